#include "game/battle/tex_cache.h"
