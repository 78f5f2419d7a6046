#include "game/battle/commands/info_windows.h"

#include <gtest/gtest.h>
