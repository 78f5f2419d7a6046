// The battle-wide spell-data cache: requests, loading ahead of casts, ageing and slots.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
