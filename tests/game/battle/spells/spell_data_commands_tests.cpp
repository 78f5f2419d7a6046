#include "game/battle/spells/spell_cast.h"

#include <gtest/gtest.h>
