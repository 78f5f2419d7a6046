#include "game/menu/save_block.h"
