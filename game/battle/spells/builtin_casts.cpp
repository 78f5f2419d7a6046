// The built-in bolt and flash casts.
#include "game/battle/spells/spell_cast.h"

namespace kv::game::battle {

void SpellCast::run_bolt() { done = 1; }
void SpellCast::run_flash() { done = 1; }

}  // namespace kv::game::battle
