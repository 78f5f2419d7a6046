// Enemy kinds: the teleporting caster with its spell cycle, played through MoveRunner.
#include <gtest/gtest.h>
