#include "game/battle/shot_pool.h"
