#include "tests/support/camp_builder.h"
