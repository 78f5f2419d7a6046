#include "game/menu/items_page.h"
