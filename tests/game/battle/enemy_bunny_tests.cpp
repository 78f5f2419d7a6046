// Enemy kinds: the bunny, the diving gargoyle and the stingray, played through MoveRunner.
#include <gtest/gtest.h>
