#include "game/menu/event_timer.h"
