#include "game/battle/hits.h"
