#include "game/battle/party_loader.h"
