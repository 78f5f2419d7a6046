// Enemy kinds: the two-form boss.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_sorvald() { return create_unported_enemy_kind("sorvald"); }

}  // namespace kv::game::battle
