// Enemy kinds: four kinds, the guardbox throwing commands to its wards, played through MoveRunner.
#include <gtest/gtest.h>
