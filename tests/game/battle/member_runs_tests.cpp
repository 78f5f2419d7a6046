// The party's character classes across whole runs and seeded draws: every character created in a real
// battle, and the draw sequences of seeded killer moves worked out by hand.
#include <gtest/gtest.h>
