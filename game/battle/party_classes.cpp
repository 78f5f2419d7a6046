#include "game/battle/party_classes.h"
