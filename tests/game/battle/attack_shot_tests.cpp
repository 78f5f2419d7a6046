#include "game/battle/attack_shot.h"
