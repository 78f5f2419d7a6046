#include "game/battle/battle_windows.h"
