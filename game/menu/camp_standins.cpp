#include "game/menu/camp_standins.h"
