// Spell handlers energy_net, deep_mist, forget: placeholder until the handlers land.
#include "game/battle/spells/spell_handlers.h"

#include "game/battle/spells/spell_handler_kit.h"

namespace kv::game::battle::spell_handlers {

void energy_net(SpellCast* cast) { cast->done = 1; }
void deep_mist(SpellCast* cast) { cast->done = 1; }
void forget(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle::spell_handlers
