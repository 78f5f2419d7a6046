// Enemy kinds: three lesser kinds with their own attacks.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_hounddog() { return create_unported_enemy_kind("hounddog"); }
std::unique_ptr<EnemyUnit> create_enemy_salamander() { return create_unported_enemy_kind("salamander"); }
std::unique_ptr<EnemyUnit> create_enemy_kitty() { return create_unported_enemy_kind("kitty"); }

}  // namespace kv::game::battle
