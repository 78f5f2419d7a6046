// Enemy kinds: the sorvald's transformation cast, played through MoveRunner.
#include <gtest/gtest.h>
