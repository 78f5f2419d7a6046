#include "tests/support/move_runner.h"
