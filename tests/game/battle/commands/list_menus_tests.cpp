#include "game/battle/commands/list_menus.h"

#include <gtest/gtest.h>
