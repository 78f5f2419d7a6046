#include "game/battle/spells/spell_charge.h"

#include <gtest/gtest.h>
