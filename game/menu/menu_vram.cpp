#include "game/menu/menu_vram.h"
