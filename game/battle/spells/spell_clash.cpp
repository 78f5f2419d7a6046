// Spell clashes: two casters that release together cast together with clash roles.
#include "game/battle/spells/spell_clash.h"

namespace kv::game::battle {

}  // namespace kv::game::battle
