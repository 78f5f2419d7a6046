#include "game/battle/spells/effect_geometry.h"

#include <gtest/gtest.h>
