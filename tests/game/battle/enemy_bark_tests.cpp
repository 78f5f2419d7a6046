// Enemy kinds: the bark and its spell routine, played through MoveRunner.
#include <gtest/gtest.h>
