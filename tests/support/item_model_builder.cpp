#include "tests/support/item_model_builder.h"
