#include "tests/support/battle_ot_reader.h"
