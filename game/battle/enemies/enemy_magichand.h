// The magichand's kind-51 thrown object: the per-frame callback it gives shot_spawn_51.
#pragma once

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// One frame of the magichand's thrown object: animation 10 with a floor shadow; unless paused it moves and
/// falls (gravity 0.5 per tick); on reaching the floor it stops there, else a party unit it overlaps takes a
/// hit of power 512 from its owner; either way it scatters 12 sprites, plays sound 80 and is released.
void magichand_throw_step(Shot* shot);

}  // namespace kv::game::battle
