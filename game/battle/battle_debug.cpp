#include "game/battle/battle_debug.h"
