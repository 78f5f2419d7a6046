#include "game/battle/spells/spell_shots.h"

#include <gtest/gtest.h>
