// Spell handlers shadow_flare, light_cross: placeholder until the handlers land.
#include "game/battle/spells/spell_handlers.h"

#include "game/battle/spells/spell_handler_kit.h"

namespace kv::game::battle::spell_handlers {

void shadow_flare(SpellCast* cast) { cast->done = 1; }
void light_cross(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle::spell_handlers
