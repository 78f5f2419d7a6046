#include "tests/support/menu_harness.h"
