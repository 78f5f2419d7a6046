// The per-frame callbacks of the starlight handler's stars, for tests that find the shots they run.
#pragma once

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// A rising star: fades once near its top point, draws its model and leaves a trail of sparkles.
void starlight_rise_step(Shot* star);
/// A diving star: a beam that grows toward its unit, then flies down it and bursts at the unit's feet.
void starlight_dive_step(Shot* star);

}  // namespace kv::game::battle::spell_handlers
