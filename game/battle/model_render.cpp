#include "game/battle/model_render.h"
