#include "game/battle/effect_tasks.h"
