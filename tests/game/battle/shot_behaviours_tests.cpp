#include "game/battle/shot_behaviours.h"
