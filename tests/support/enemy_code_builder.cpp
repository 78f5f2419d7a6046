#include "tests/support/enemy_code_builder.h"
