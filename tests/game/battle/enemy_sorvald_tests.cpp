// Enemy kinds: the two-form boss, played through MoveRunner.
#include <gtest/gtest.h>
