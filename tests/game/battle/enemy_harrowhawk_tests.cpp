// Enemy kinds: the two bosses with volleys, dives and leaps, played through MoveRunner.
#include <gtest/gtest.h>
