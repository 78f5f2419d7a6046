#include "game/battle/particles.h"
