#include "game/battle/member_status.h"
