#include "game/battle/party_tactics.h"
