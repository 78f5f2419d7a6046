// Spell handlers lunar_light, extinction: placeholder until the handlers land.
#include "game/battle/spells/spell_handlers.h"

#include "game/battle/spells/spell_handler_kit.h"

namespace kv::game::battle::spell_handlers {

void lunar_light(SpellCast* cast) { cast->done = 1; }
void extinction(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle::spell_handlers
