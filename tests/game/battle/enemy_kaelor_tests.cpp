// Enemy kinds: the two leaping slashers with marks, trails and waves, played through MoveRunner.
#include <gtest/gtest.h>
