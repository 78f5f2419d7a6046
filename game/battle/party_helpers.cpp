#include "game/battle/party_helpers.h"
