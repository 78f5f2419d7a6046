// Spell handlers spell40, curse: placeholder until the handlers land.
#include "game/battle/spells/spell_handlers.h"

#include "game/battle/spells/spell_handler_kit.h"

namespace kv::game::battle::spell_handlers {

void spell40(SpellCast* cast) { cast->done = 1; }
void curse(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle::spell_handlers
