// The silence handler's seal callback, for tests.
#pragma once

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle::spell_handlers {

/// Per-frame callback of the rising seal shown over each silenced unit (a shot of kind 33).
void silence_seal_step(Shot* seal);

}  // namespace kv::game::battle::spell_handlers
