// Polygon shards: a model broken into flying, fading polygons.
#include "game/battle/spells/poly_shards.h"

namespace kv::game::battle {

}  // namespace kv::game::battle
