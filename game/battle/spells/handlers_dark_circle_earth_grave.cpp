// Spell handlers dark_circle, earth_grave: placeholder until the handlers land.
#include "game/battle/spells/spell_handlers.h"

#include "game/battle/spells/spell_handler_kit.h"

namespace kv::game::battle::spell_handlers {

void dark_circle(SpellCast* cast) { cast->done = 1; }
void earth_grave(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle::spell_handlers
