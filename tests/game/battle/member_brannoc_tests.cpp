#include "game/battle/member_classes.h"
