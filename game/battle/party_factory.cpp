#include "game/battle/party_factory.h"
