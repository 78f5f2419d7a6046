#include "game/menu/picture_page.h"
