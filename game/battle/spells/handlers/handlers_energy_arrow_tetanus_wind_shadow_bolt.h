// The shot callbacks of the energy_arrow, tetanus_wind and shadow_bolt spell handlers, for tests that look for
// their shots.
#pragma once

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// An arrow of energy_arrow: homes in on its point with an afterimage and bursts there.
void energy_arrow_bolt_step(Shot* shot);
/// A blade of tetanus_wind: homes in on its point with an afterimage and leaves a puff there.
void tetanus_wind_blade_step(Shot* shot);
/// A dark orb of shadow_bolt: plays its rising animation, then flies to its point and bursts.
void shadow_bolt_orb_step(Shot* shot);

}  // namespace kv::game::battle::spell_handlers
