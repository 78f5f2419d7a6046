// The operations spell handlers and built-in casts call on their cast: phases, tint, palette filter, hits, statuses, re-targeting, aim points.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
