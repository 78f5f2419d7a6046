// Enemy kinds: the teleporting caster with its spell cycle.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_tobrin() { return create_unported_enemy_kind("tobrin"); }

}  // namespace kv::game::battle
