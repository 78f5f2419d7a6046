#include "game/battle/frame_director.h"
