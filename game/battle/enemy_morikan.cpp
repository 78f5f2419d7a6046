// Enemy kinds: the morikan and the enemy death burst.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_morikan() { return create_unported_enemy_kind("morikan"); }

}  // namespace kv::game::battle
