#include "game/menu/text_box.h"
