#include "game/battle/battle_standins.h"
