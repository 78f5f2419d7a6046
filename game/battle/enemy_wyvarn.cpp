// Enemy kinds: the two bosses with breath, blades and the homing orb.
#include <memory>

#include "game/battle/enemy_registry.h"

namespace kv::game::battle {

std::unique_ptr<EnemyUnit> create_enemy_wyvarn() { return create_unported_enemy_kind("wyvarn"); }
std::unique_ptr<EnemyUnit> create_enemy_ysmere() { return create_unported_enemy_kind("ysmere"); }

}  // namespace kv::game::battle
