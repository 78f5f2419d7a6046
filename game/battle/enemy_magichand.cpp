// Enemy kinds: the hand that turns commands into its four attacks.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_magichand() { return create_unported_enemy_kind("magichand"); }

}  // namespace kv::game::battle
