// The per-frame callback of the cure_all handler's light orb, for tests that find the shot it runs.
#pragma once

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// The orb: fades in, holds and fades out while rising, with an afterimage and sparkles.
void cure_all_orb_step(Shot* orb);

}  // namespace kv::game::battle::spell_handlers
