#include "game/menu/equip_page.h"
