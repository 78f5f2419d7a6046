// Enemy kinds: the code-slot C azrenth and the expanding shock ring, played through MoveRunner.
#include <gtest/gtest.h>
