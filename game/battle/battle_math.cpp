#include "game/battle/battle_math.h"
