// The parts of the blood_sucker and fairy_heal handlers that tests reach: the fairy callback and the fairies'
// trail entries.
#pragma once

#include <cstddef>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// One frame of a fairy_heal fairy: circles its unit while sinking onto it, trailing sprites, then bursts.
void fairy_heal_fairy_step(Shot* shot);

/// Fairies that have a trail entry.
std::size_t fairy_heal_trail_count();

}  // namespace kv::game::battle::spell_handlers
