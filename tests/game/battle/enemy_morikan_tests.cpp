// Enemy kinds: the morikan and the enemy death burst, played through MoveRunner.
#include <gtest/gtest.h>
