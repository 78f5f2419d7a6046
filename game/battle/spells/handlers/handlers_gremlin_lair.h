// The gremlin_lair handler's shot callbacks and its gremlin-to-cast lookup, for tests.
#pragma once

#include <cstddef>

#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/spell_cast.h"

namespace kv::game::battle::spell_handlers {

/// Per-frame callback of the gremlin (a shot of kind 33 with its own state machine in `aux2`).
void gremlin_lair_gremlin_step(Shot* gremlin);
/// Per-frame callback of the sparks the gremlin throws.
void gremlin_lair_spark_step(Shot* spark);
/// The gremlin's cast while that cast is the one running in cast slot 0 or 1; else null.
SpellCast* gremlin_lair_cast_of(const Shot* gremlin);
/// Entries of the handler's three maps (casts to gremlins, gremlins to casts, sparks to trails).
std::size_t gremlin_lair_entries();

}  // namespace kv::game::battle::spell_handlers
