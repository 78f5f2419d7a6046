#include "game/menu/camp_voice.h"
