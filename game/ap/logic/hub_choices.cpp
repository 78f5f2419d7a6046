#include "game/ap/logic/hub.h"
