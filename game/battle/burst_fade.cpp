#include "game/battle/burst_fade.h"
