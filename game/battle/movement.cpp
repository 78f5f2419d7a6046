#include "game/battle/movement.h"
