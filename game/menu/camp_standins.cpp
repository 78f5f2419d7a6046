// Stand-ins for camp-menu services of the later pages (none needed at present; see camp_standins.h).
#include "game/menu/camp_standins.h"
