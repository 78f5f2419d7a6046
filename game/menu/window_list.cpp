#include "game/menu/window_list.h"
