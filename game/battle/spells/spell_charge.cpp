// Spell charging and casting of party members and enemies: costs, delays, release and cast.
#include "game/battle/spells/spell_charge.h"

namespace kv::game::battle {

}  // namespace kv::game::battle
