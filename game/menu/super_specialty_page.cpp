#include "game/menu/super_specialty_page.h"
