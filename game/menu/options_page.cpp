#include "game/menu/options_page.h"
