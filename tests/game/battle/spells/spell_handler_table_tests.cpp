#include "game/battle/spells/spell_handler_table.h"

#include <gtest/gtest.h>
