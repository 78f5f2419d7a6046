#include "game/battle/spells/spell_test_hooks.h"

#include <gtest/gtest.h>
