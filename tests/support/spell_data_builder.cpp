#include "tests/support/spell_data_builder.h"
