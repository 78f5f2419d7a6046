#include "game/battle/party_unit.h"
