#include "game/battle/spells/spell_clash.h"

#include <gtest/gtest.h>
