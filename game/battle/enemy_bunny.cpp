// Enemy kinds: the bunny, the diving gargoyle and the stingray.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_bunny() { return create_unported_enemy_kind("bunny"); }
std::unique_ptr<EnemyUnit> create_enemy_gargoyle() { return create_unported_enemy_kind("gargoyle"); }
std::unique_ptr<EnemyUnit> create_enemy_stingray() { return create_unported_enemy_kind("stingray"); }

}  // namespace kv::game::battle
