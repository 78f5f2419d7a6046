#include "game/battle/enemy_factory.h"
