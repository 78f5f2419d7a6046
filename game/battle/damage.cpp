#include "game/battle/damage.h"
