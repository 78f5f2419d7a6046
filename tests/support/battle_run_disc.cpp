#include "tests/support/battle_run_disc.h"
