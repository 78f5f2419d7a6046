#include "game/menu/camp_root.h"
