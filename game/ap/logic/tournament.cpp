#include "game/ap/logic/tournament.h"
