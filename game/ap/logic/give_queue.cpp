#include "game/ap/logic/give_queue.h"
