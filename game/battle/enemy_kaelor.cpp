// Enemy kinds: the two leaping slashers with marks, trails and waves.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_kaelor() { return create_unported_enemy_kind("kaelor"); }
std::unique_ptr<EnemyUnit> create_enemy_drouth() { return create_unported_enemy_kind("drouth"); }

}  // namespace kv::game::battle
