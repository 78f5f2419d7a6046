// The rock callback of the eruption spell handler.
#pragma once

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// Per-frame callback of a falling rock (a kind-33 shot): flies at 32 units a tick to its target point, then
/// lands (dust, sound, shake), vanishes at a clash point, or first passes the clash point and flies on.
void eruption_rock_step(Shot* shot);

}  // namespace kv::game::battle::spell_handlers
