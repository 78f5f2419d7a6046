#include "game/menu/creation_anim.h"
