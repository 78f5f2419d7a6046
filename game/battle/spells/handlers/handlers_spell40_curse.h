// What the spell40 and curse spell handlers expose to their tests: spell40's trail lookup and the callback of
// curse's falling motes.
#pragma once

#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/spells/spell_cast.h"

namespace kv::game::battle::spell_handlers {

/// The afterimage that trails the cast's double, or null (the cast has none, or it has ended).
Afterimage* spell40_find_trail(const SpellCast* cast);

/// A cursed mote of curse: falls faster and faster with a short afterimage, bounces while it lands faster than
/// 16 units per tick, then bursts into sparks and ends.
void curse_mote_step(Shot* shot);

}  // namespace kv::game::battle::spell_handlers
