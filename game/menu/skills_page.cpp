#include "game/menu/skills_page.h"
