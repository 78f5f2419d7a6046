#include "game/battle/sprite_draw.h"
