// Enemy kinds: the two bosses with breath, blades and the homing orb, played through MoveRunner.
#include <gtest/gtest.h>
