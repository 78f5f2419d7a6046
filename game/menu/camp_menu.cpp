#include "game/menu/camp_menu.h"
