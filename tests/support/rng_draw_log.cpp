#include "tests/support/rng_draw_log.h"
