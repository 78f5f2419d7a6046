#include "game/battle/enemy_base.h"
