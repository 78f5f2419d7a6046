// The landing-ring callback of the tractor_beam spell handler (tests find its shots by it).
#pragma once

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// One frame of a landing ring: a flat widening square on the floor that fades out after 40 ticks.
void tractor_beam_ring_step(Shot* ring);

}  // namespace kv::game::battle::spell_handlers
