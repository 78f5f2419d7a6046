#include "tests/support/ram_dump_builder.h"
