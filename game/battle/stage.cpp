#include "game/battle/stage.h"
