#include "game/menu/menu_session.h"
