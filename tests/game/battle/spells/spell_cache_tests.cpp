#include "game/battle/spells/spell_cache.h"

#include <gtest/gtest.h>
