#include "game/battle/spells/screen_fade.h"

#include <gtest/gtest.h>
