// The swallowing eyegaunt's release, callable from outside its class.
#pragma once

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Puts every unit the eyegaunt holds back into the fight beside it (spread in z over free places), then
/// sound 36; nothing but the sound for an eyegaunt holding nothing, nothing at all for another unit or null.
void eyegaunt_release(EnemyUnit* eyegaunt);

}  // namespace kv::game::battle
