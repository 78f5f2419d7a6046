// Spell handlers magnum_tornado, cure_all: placeholder until the handlers land.
#include "game/battle/spells/spell_handlers.h"

#include "game/battle/spells/spell_handler_kit.h"

namespace kv::game::battle::spell_handlers {

void magnum_tornado(SpellCast* cast) { cast->done = 1; }
void cure_all(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle::spell_handlers
