#include "game/menu/creation_page.h"
