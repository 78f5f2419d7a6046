#include "tests/support/menu_builder.h"
