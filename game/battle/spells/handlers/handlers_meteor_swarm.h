// The meteor callbacks of the meteor_swarm spell handler, one copy per cast slot, and the per-slot count of small
// meteors still falling.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// Small meteors of the cast in slot 0 and slot 1 (each lowers its own slot's pending count).
void meteor_swarm_small_step(Shot* shot);
void meteor_swarm_small_step_2(Shot* shot);
/// Large meteors of the cast in slot 0 and slot 1 (the same behaviour; the cast waits for its own by callback).
void meteor_swarm_big_step(Shot* shot);
void meteor_swarm_big_step_2(Shot* shot);

/// Small meteors of the slot's cast still falling (0 or 1).
std::int32_t meteor_swarm_pending_in(std::int32_t slot);

}  // namespace kv::game::battle::spell_handlers
