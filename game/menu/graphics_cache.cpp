#include "game/menu/graphics_cache.h"
