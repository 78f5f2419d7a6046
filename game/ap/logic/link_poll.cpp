#include "game/ap/logic/link_poll.h"
