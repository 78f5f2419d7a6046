// The shot behaviours of the spell and item shot kinds.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
