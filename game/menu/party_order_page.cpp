#include "game/menu/party_order_page.h"
