#include "game/menu/status_page.h"
