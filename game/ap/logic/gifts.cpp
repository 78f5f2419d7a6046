#include "game/ap/logic/gifts.h"
