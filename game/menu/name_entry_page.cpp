#include "game/menu/name_entry_page.h"
