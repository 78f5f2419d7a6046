#include "game/menu/text_sprites.h"
