// Effect geometry and drawing helpers: line and orbit shots, polygons, model vertices, effect models, held fixes.
#pragma once

#include <cstdint>

namespace kv::game::battle {

}  // namespace kv::game::battle
