#include "game/battle/enemy_contract.h"
