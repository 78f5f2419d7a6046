// Enemy kinds: four kinds, the guardbox throwing commands to its wards.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_vethrix() { return create_unported_enemy_kind("vethrix"); }
std::unique_ptr<EnemyUnit> create_enemy_guardbox() { return create_unported_enemy_kind("guardbox"); }
std::unique_ptr<EnemyUnit> create_enemy_lover() { return create_unported_enemy_kind("lover"); }
std::unique_ptr<EnemyUnit> create_enemy_brisa() { return create_unported_enemy_kind("brisa"); }

}  // namespace kv::game::battle
