#include "game/battle/commands/command_ring.h"

#include <gtest/gtest.h>
