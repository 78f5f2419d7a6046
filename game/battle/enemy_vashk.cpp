// Enemy kinds: the hovering flier that swoops, grabs and drains.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_vashk() { return create_unported_enemy_kind("vashk"); }

}  // namespace kv::game::battle
