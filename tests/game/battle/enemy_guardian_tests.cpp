// Enemy kinds: the code-slot A guardian in its three phases, played through MoveRunner.
#include <gtest/gtest.h>
