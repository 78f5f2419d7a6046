// Developer injections of enemy spells, action odds and casts at given battle frames.
#include "game/battle/spells/spell_test_hooks.h"

namespace kv::game::battle {

}  // namespace kv::game::battle
