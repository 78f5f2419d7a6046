#include "game/menu/specialty_page.h"
