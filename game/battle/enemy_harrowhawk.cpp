// Enemy kinds: the two bosses with volleys, dives and leaps.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_harrowhawk() { return create_unported_enemy_kind("harrowhawk"); }
std::unique_ptr<EnemyUnit> create_enemy_garmoth() { return create_unported_enemy_kind("garmoth"); }

}  // namespace kv::game::battle
