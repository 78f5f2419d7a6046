// The hallowed_verse handler's callback and a look at its per-cast ring objects, for tests.
#pragma once

#include <cstddef>

#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/spell_cast.h"

namespace kv::game::battle::spell_handlers {

/// Per-frame callback of the rising light bolts (shots of kind 33).
void hallowed_verse_bolt_step(Shot* shot);
/// The cast's ring object (the owned object whose frames draw the spirals and the pillar), or null.
BObj* hallowed_verse_ring_of(const SpellCast* cast);
/// Casts that hold a ring object.
std::size_t hallowed_verse_ring_count();

}  // namespace kv::game::battle::spell_handlers
