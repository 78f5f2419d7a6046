// Plays one spell cast with its module injected in a headless fight and records what it did.
#include "tests/support/cast_runner.h"
