#include "game/battle/enemy_setup.h"
