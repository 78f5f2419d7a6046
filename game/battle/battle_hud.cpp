#include "game/battle/battle_hud.h"
