// The shot callbacks of the black_saber handler, named so that tests can find the shots they run.
#pragma once

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// Per-frame step of the flat blade (a kind-33 shot): draws it, flies it to its point, turns, fades or hits.
void black_saber_blade_step(Shot* blade);
/// Per-frame step of one spinning spike around the caster's head (a kind-33 shot).
void black_saber_spike_step(Shot* spike);

}  // namespace kv::game::battle::spell_handlers
