#include "game/battle/effect_draw.h"
