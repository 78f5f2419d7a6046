#include "game/battle/level_rules.h"
