#include "game/menu/menu_task.h"
