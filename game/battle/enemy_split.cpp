// The copy a splitting enemy makes of itself in a free enemy slot.
#include "game/battle/enemy_split.h"
