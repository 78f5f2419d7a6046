// Enemy kinds: the splitting gelatin and the quillam.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_gelatin() { return create_unported_enemy_kind("gelatin"); }
std::unique_ptr<EnemyUnit> create_enemy_quillam() { return create_unported_enemy_kind("quillam"); }

}  // namespace kv::game::battle
