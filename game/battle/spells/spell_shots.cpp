// The shot behaviours of the spell and item shot kinds.
#include "game/battle/spells/spell_shots.h"

namespace kv::game::battle {

}  // namespace kv::game::battle
