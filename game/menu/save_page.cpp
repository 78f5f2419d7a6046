#include "game/menu/save_page.h"
