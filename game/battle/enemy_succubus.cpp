// Enemy kinds: three kinds, the pellick with its barrier.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_succubus() { return create_unported_enemy_kind("succubus"); }
std::unique_ptr<EnemyUnit> create_enemy_ghost() { return create_unported_enemy_kind("ghost"); }
std::unique_ptr<EnemyUnit> create_enemy_pellick() { return create_unported_enemy_kind("pellick"); }

}  // namespace kv::game::battle
