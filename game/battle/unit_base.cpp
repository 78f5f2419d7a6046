#include "game/battle/unit_base.h"
