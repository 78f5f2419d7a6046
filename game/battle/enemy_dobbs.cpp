// Enemy kinds: three lesser kinds with their own attacks.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_dobbs() { return create_unported_enemy_kind("dobbs"); }
std::unique_ptr<EnemyUnit> create_enemy_ogre() { return create_unported_enemy_kind("ogre"); }
std::unique_ptr<EnemyUnit> create_enemy_snowman() { return create_unported_enemy_kind("snowman"); }

}  // namespace kv::game::battle
