#include "game/menu/item_use.h"
