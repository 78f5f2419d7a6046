// The shot callbacks and handler state of shadow_flare and light_cross, reachable by the tests that follow their
// bolts and crosses.
#pragma once

#include <cstddef>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// Per-frame callback of shadow_flare's burning bolts: falls toward its target point and bursts on the floor.
void shadow_flare_bolt_step(Shot* bolt);
/// Per-frame callback of light_cross's spinning crosses: flies to its target point and bursts there.
void light_cross_cross_step(Shot* cross);

/// Entries of light_cross's cross-to-model map.
std::size_t light_cross_model_count();

}  // namespace kv::game::battle::spell_handlers
