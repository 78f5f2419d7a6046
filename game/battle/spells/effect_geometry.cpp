// Effect geometry and drawing helpers: line and orbit shots, polygons, model vertices, effect models, held fixes.
#include "game/battle/spells/effect_geometry.h"

namespace kv::game::battle {

}  // namespace kv::game::battle
