#include "game/menu/item_viewer.h"
