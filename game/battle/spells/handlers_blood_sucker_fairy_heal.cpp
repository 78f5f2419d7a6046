// Spell handlers blood_sucker, fairy_heal: placeholder until the handlers land.
#include "game/battle/spells/spell_handlers.h"

#include "game/battle/spells/spell_handler_kit.h"

namespace kv::game::battle::spell_handlers {

void blood_sucker(SpellCast* cast) { cast->done = 1; }
void fairy_heal(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle::spell_handlers
