#include "tests/support/member_data_builder.h"
