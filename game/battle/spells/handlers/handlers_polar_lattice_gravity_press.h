// The parts of the polar_lattice and gravity_press handlers that tests reach: the shot callbacks (to find the
// shots they run) and the handler state kept outside the cast.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// One frame of a polar_lattice pillar of the cast in cast slot `kSlot` (0 or 1): sinks toward its point once
/// released, darkens near it and ends when its life runs out.
template <int kSlot>
void polar_lattice_pillar_step(Shot* shot);
/// One frame of a polar_lattice comet of the cast in cast slot `kSlot`: falls with its beam and trail and
/// strikes the floor.
template <int kSlot>
void polar_lattice_comet_step(Shot* shot);

extern template void polar_lattice_pillar_step<0>(Shot* shot);
extern template void polar_lattice_pillar_step<1>(Shot* shot);
extern template void polar_lattice_comet_step<0>(Shot* shot);
extern template void polar_lattice_comet_step<1>(Shot* shot);

/// The pillars alive of the polar_lattice cast in the slot.
std::int32_t polar_lattice_pillars_alive(int slot);
/// Comets that have a trail entry.
std::size_t polar_lattice_comet_trail_count();

/// One frame of a gravity_press swirl spark: spirals out around its centre, trails sprites, fades and ends.
void gravity_press_swirl_step(Shot* shot);
/// One frame of a gravity_press boulder: falls onto the floor, raises dust, shrinks and ends.
void gravity_press_boulder_step(Shot* shot);
/// One frame of a gravity_press marker: three sprites circling the marked unit for 120 ticks.
void gravity_press_marker_step(Shot* shot);

}  // namespace kv::game::battle::spell_handlers
