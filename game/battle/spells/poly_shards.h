// Polygon shards: a model broken into flying, fading polygons.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
