// Spell handlers thunderstorm, thundercloud, acid_rain: placeholder until the handlers land.
#include "game/battle/spells/spell_handlers.h"

#include "game/battle/spells/spell_handler_kit.h"

namespace kv::game::battle::spell_handlers {

void thunderstorm(SpellCast* cast) { cast->done = 1; }
void thundercloud(SpellCast* cast) { cast->done = 1; }
void acid_rain(SpellCast* cast) { cast->done = 1; }

}  // namespace kv::game::battle::spell_handlers
