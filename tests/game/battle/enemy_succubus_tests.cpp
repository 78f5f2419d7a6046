// Enemy kinds: three kinds, the pellick with its barrier, played through MoveRunner.
#include <gtest/gtest.h>
