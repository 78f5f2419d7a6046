#include "game/battle/battle_startup.h"
