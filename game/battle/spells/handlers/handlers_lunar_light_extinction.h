// The parts of the lunar_light and extinction handlers that tests reach: the shot callbacks and the trail maps
// kept outside the cast.
#pragma once

#include <cstddef>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// One frame of a lunar_light comet (a kind-33 shot, not drawn itself): falls at 32.0 a tick while steering
/// toward the stage's middle, with a ribbon trail; ends on reaching the origin's height.
void lunar_light_comet_step(Shot* shot);
/// One frame of an extinction meteor (a kind-33 shot): flies to its target point with a ribbon trail and bursts
/// on passing below the floor under it.
void extinction_meteor_step(Shot* shot);

/// Entries of the comet and meteor trail maps.
std::size_t lunar_light_trail_count();
std::size_t extinction_trail_count();

}  // namespace kv::game::battle::spell_handlers
