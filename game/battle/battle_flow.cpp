#include "game/battle/battle_flow.h"
