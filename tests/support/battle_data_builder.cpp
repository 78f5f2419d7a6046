#include "tests/support/battle_data_builder.h"
