#include "game/menu/shop_page.h"
