// Enemy kinds: the malvek and the code-slot B hollan, played through MoveRunner.
#include <gtest/gtest.h>
