// Enemy kinds: the splitting fennik, the holding controller and the merging zerith.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_fennik() { return create_unported_enemy_kind("fennik"); }
std::unique_ptr<EnemyUnit> create_enemy_controller() { return create_unported_enemy_kind("controller"); }
std::unique_ptr<EnemyUnit> create_enemy_zerith() { return create_unported_enemy_kind("zerith"); }

}  // namespace kv::game::battle
