// The table of the 55 native spell handlers, found by code-module identity.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
