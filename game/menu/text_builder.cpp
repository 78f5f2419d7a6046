#include "game/menu/text_builder.h"
