#include "tests/support/battle_program_image.h"
