#include "game/battle/common_enemies.h"
