// Enemy kinds: the splitting slime and the swallowing eyegaunt, played through MoveRunner.
#include <gtest/gtest.h>
