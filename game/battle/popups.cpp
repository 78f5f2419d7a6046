#include "game/battle/popups.h"
