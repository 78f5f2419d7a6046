// Enemy kinds: the splitting fennik, the holding controller and the merging zerith, played through MoveRunner.
#include <gtest/gtest.h>
