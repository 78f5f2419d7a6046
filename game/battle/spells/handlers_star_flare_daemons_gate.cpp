// Spell handlers star_flare, daemons_gate: placeholder until the handlers land.
#include "game/battle/spells/spell_handlers.h"

#include "game/battle/spells/spell_handler_kit.h"

namespace kv::game::battle::spell_handlers {

void star_flare(SpellCast* cast) { cast->done = 1; }
void daemons_gate(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle::spell_handlers
