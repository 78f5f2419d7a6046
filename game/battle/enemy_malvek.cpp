// Enemy kinds: the malvek and the code-slot B hollan.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_malvek() { return create_unported_enemy_kind("malvek"); }
std::unique_ptr<EnemyUnit> create_enemy_hollan() { return create_unported_enemy_kind("hollan"); }

}  // namespace kv::game::battle
