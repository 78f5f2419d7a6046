// Enemy kinds: two kinds, the swirl shot and the prepared special cast, played through MoveRunner.
#include <gtest/gtest.h>
