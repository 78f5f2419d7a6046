#include "game/battle/result_screen.h"
