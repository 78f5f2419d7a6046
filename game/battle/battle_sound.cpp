#include "game/battle/battle_sound.h"
