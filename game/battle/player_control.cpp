#include "game/battle/player_control.h"
