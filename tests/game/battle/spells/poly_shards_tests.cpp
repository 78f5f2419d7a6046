#include "game/battle/spells/poly_shards.h"

#include <gtest/gtest.h>
