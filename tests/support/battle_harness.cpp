#include "tests/support/battle_harness.h"
