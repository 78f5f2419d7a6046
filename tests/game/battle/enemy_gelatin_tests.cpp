// Enemy kinds: the splitting gelatin and the quillam, played through MoveRunner.
#include <gtest/gtest.h>
