// The teleporting caster: its overlay layer (reached by the spell effects, which draw their own animation on it)
// and the per-frame callbacks of its two kind-51 shots. The class itself lives in enemy_tobrin.cpp and is created
// through the registry (create_enemy_tobrin).
#pragma once

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// The overlay layer of `unit` when it is a tobrin (a run-time type test on the unit), else null; null for null.
BObj* as_enemy_tobrin(Unit* unit);

/// Per-frame behaviour of the tobrin's lightning shot (owner the tobrin): plays animation 26 once with its shadow,
/// hits the first unit of the side the owner's side byte selects once, releases itself when the animation ends.
void tobrin_strike_step(Shot* shot);

/// Per-frame behaviour of the tobrin's teleport pillar: a textured cylinder 768 high drawn around the shot
/// (work0 spin angle, work1 fade, work2 radius, work3 radius change per tick); released once faded out.
void tobrin_pillar_step(Shot* shot);

}  // namespace kv::game::battle
