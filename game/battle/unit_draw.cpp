#include "game/battle/unit_draw.h"
