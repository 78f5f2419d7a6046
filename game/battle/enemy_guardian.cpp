// Enemy kinds: the code-slot A guardian in its three phases.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_guardian() { return create_unported_enemy_kind("guardian"); }

}  // namespace kv::game::battle
