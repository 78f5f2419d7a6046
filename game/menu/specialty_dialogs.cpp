#include "game/menu/specialty_dialogs.h"
