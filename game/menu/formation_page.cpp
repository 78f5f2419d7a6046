#include "game/menu/formation_page.h"
