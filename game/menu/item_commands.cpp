#include "game/menu/item_commands.h"
