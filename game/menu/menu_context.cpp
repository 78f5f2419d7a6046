#include "game/menu/menu_context.h"
