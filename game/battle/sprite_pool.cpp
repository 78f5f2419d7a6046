#include "game/battle/sprite_pool.h"
