#include "game/battle/spells/effect_runtime.h"

#include <gtest/gtest.h>
