#include "game/menu/creation_variants.h"
