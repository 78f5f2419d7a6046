#include "game/battle/member_control.h"
