#include "game/menu/dialog.h"
