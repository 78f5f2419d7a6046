#include "game/battle/move_helpers.h"
