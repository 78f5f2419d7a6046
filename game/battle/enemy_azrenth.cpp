// Enemy kinds: the code-slot C azrenth and the expanding shock ring.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_azrenth() { return create_unported_enemy_kind("azrenth"); }

}  // namespace kv::game::battle
