#include "game/battle/thrown_shots.h"
