// Enemy kinds: three lesser kinds with their own attacks, played through MoveRunner.
#include <gtest/gtest.h>
