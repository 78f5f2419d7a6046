// Enemy kinds: two kinds, the swirl shot and the prepared special cast.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_kranvel() { return create_unported_enemy_kind("kranvel"); }
std::unique_ptr<EnemyUnit> create_enemy_nocthar() { return create_unported_enemy_kind("nocthar"); }

}  // namespace kv::game::battle
