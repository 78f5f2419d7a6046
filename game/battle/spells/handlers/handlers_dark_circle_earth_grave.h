// The shot callbacks of the dark_circle and earth_grave spell handlers, for tests that look for their shots.
#pragma once

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// The vortex core of dark_circle: grows, holds, then fades once its work0 is 2; sparkles and lightning.
void dark_circle_core_step(Shot* shot);
/// A mote of dark_circle's gathering phase: flies through the gathering point with an afterimage.
void dark_circle_mote_step(Shot* shot);
/// A rock spike of earth_grave: rises under its unit, holds, sinks away.
void earth_grave_spike_step(Shot* shot);

}  // namespace kv::game::battle::spell_handlers
