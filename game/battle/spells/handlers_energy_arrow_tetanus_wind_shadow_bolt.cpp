// Spell handlers energy_arrow, tetanus_wind, shadow_bolt: placeholder until the handlers land.
#include "game/battle/spells/spell_handlers.h"

#include "game/battle/spells/spell_handler_kit.h"

namespace kv::game::battle::spell_handlers {

void energy_arrow(SpellCast* cast) { cast->done = 1; }
void tetanus_wind(SpellCast* cast) { cast->done = 1; }
void shadow_bolt(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle::spell_handlers
