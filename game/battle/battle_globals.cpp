#include "game/battle/battle_globals.h"
