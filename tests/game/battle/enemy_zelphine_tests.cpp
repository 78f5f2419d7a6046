// Enemy kinds: the two bosses with charge and teleport, played through MoveRunner.
#include <gtest/gtest.h>
