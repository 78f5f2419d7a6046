#include "tests/support/save_block_builder.h"
