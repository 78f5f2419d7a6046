#include "game/ap/logic/status_line.h"
