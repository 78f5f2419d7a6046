#include "game/menu/name_entry_windows.h"
