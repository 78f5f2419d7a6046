#include "game/menu/cursor.h"
