#include "game/battle/spells/handlers/spell_handler_table.h"

#include <gtest/gtest.h>
