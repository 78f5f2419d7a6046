// The operations spell handlers and built-in casts call on their cast: phases, tint, palette filter, hits, statuses, re-targeting, aim points.
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/spell_cast.h"

namespace kv::game::battle {

void SpellCast::filter_step() {}
void SpellCast::filter_step_if_active() {
  if (filter_state != 0) filter_step();
}

}  // namespace kv::game::battle
