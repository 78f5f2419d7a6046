#include "game/battle/enemy_registry.h"
