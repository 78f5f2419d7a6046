// The shot callbacks and handler state of star_flare and daemons_gate, reachable by the tests that follow their
// meteors and daemon.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/spell_cast.h"

namespace kv::game::battle::star_flare_daemons_gate_detail {

/// A star_flare meteor: a small lit ball that falls to its target point and bursts there.
void star_flare_meteor_step(Shot* shot);
/// The daemon of daemons_gate: rises, turns, strikes the target's side, leaves.
void daemons_gate_daemon_step(Shot* shot);

/// The data star_flare holds for a cast slot after its second load (null before any).
const SpellBytes* star_flare_held_data(std::int32_t slot);
/// daemons_gate's mark of a cast slot that its daemon has gone.
std::uint8_t daemons_gate_daemon_gone(std::int32_t slot);
/// Live entries of the daemons' afterimages.
std::size_t daemons_gate_trail_count();

}  // namespace kv::game::battle::star_flare_daemons_gate_detail
