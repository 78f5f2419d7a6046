// Enemy kinds: the splitting slime and the swallowing eyegaunt.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_slime() { return create_unported_enemy_kind("slime"); }
std::unique_ptr<EnemyUnit> create_enemy_eyegaunt() { return create_unported_enemy_kind("eyegaunt"); }

}  // namespace kv::game::battle
