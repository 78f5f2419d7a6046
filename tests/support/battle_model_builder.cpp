#include "tests/support/battle_model_builder.h"
