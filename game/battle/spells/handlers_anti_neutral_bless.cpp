// Spell handlers anti, neutral, bless: placeholder until the handlers land.
#include "game/battle/spells/spell_handlers.h"

#include "game/battle/spells/spell_handler_kit.h"

namespace kv::game::battle::spell_handlers {

void anti(SpellCast* cast) { cast->done = 1; }
void neutral(SpellCast* cast) { cast->done = 1; }
void bless(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle::spell_handlers
