#include "game/battle/battle_talk.h"
