#include "game/ap/logic/console_gifts.h"
