// Enemy kinds: the hovering flier that swoops, grabs and drains, played through MoveRunner.
#include <gtest/gtest.h>
