#include "game/battle/stage_hazards.h"
