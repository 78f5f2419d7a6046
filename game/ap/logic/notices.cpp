#include "game/ap/logic/notices.h"
