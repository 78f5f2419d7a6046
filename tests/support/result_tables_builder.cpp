#include "tests/support/result_tables_builder.h"
