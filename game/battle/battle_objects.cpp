#include "game/battle/battle_objects.h"
