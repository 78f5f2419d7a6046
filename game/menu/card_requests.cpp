#include "game/menu/card_requests.h"
