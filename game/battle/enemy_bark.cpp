// Enemy kinds: the bark and its spell routine.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_bark() { return create_unported_enemy_kind("bark"); }

}  // namespace kv::game::battle
