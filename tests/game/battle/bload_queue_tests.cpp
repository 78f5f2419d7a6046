#include "game/battle/bload_queue.h"
