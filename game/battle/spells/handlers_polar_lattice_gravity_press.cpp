// Spell handlers polar_lattice, gravity_press: placeholder until the handlers land.
#include "game/battle/spells/spell_handlers.h"

#include "game/battle/spells/spell_handler_kit.h"

namespace kv::game::battle::spell_handlers {

void polar_lattice(SpellCast* cast) { cast->done = 1; }
void gravity_press(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle::spell_handlers
