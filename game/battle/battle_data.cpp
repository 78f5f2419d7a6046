#include "game/battle/battle_data.h"
