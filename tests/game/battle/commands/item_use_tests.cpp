#include "game/battle/commands/item_use.h"

#include <gtest/gtest.h>
