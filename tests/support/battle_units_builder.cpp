#include "tests/support/battle_units_builder.h"
