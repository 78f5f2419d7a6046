#include "game/menu/tactics_page.h"
