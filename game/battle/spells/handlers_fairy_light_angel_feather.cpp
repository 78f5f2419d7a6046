// Spell handlers fairy_light, angel_feather: placeholder until the handlers land.
#include "game/battle/spells/spell_handlers.h"

#include "game/battle/spells/spell_handler_kit.h"

namespace kv::game::battle::spell_handlers {

void fairy_light(SpellCast* cast) { cast->done = 1; }
void angel_feather(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle::spell_handlers
