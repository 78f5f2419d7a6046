#include "game/battle/battle_install.h"
