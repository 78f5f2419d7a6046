// The shot callbacks and handler state of wind_of_destruction, reachable by the tests that follow its sparks.
#pragma once

#include <cstddef>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::wind_of_destruction_detail {

/// Phase 2's gathering spark: closes in on its centre on a turning sphere and ends below radius 32.
void wind_gather_step(Shot* shot);
/// Phase 3's falling spark with its ribbon trail: its centre sinks, the sphere widens then narrows.
void wind_fall_step(Shot* shot);
/// Phase 4's funnel spark: spirals down the funnel wall to the floor.
void wind_funnel_step(Shot* shot);

/// Live entries of the caster doubles (one per cast whose caster has no second body of its own).
std::size_t wind_double_count();
/// Live entries of the falling sparks' trails.
std::size_t wind_trail_count();

}  // namespace kv::game::battle::wind_of_destruction_detail
