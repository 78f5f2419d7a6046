// Enemy kinds: the hand that turns commands into its four attacks, played through MoveRunner.
#include <gtest/gtest.h>
