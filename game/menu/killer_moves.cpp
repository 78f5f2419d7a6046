#include "game/menu/killer_moves.h"
