#include "game/ap/ap_battle.h"
