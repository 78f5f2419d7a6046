// The stingray's stinger: the per-frame callback it gives shot_spawn_51, and the map from each stinger to the
// afterimage that trails it.
#pragma once

#include "game/battle/core/battle_objects.h"
#include "game/battle/members/move_helpers.h"

namespace kv::game::battle {

/// One frame of a stingray stinger (kind-51 shot): flies at its target's centre, fades after leaving the stage,
/// and on its first hit deals the owner's damage (monster types above 150) and rolls each unit hit for stone.
void stingray_stinger_step(Shot* shot);

/// The stingers' afterimages, keyed by the stinger shot; an entry clears when its afterimage task ends, so no
/// entry outlives its task. Created empty on first use, destroyed at program exit.
AfterimageBindings& stinger_afterimages();

}  // namespace kv::game::battle
