// Enemy kinds: the two bosses with charge and teleport.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_zelphine() { return create_unported_enemy_kind("zelphine"); }
std::unique_ptr<EnemyUnit> create_enemy_ondrake() { return create_unported_enemy_kind("ondrake"); }

}  // namespace kv::game::battle
