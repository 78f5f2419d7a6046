#include "game/menu/camp_dump.h"
