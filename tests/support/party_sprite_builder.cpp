#include "tests/support/party_sprite_builder.h"
