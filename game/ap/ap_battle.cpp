#include "game/ap/ap_battle.h"

namespace kv::game::ap {

// No seed reaches the battle yet: every hook answers as for a game without a seed.

void ap_battle_rewards(std::int32_t& /*exp*/, std::int32_t& /*money*/) {}

bool ap_first_drop(std::int32_t /*enemy_type*/, std::int32_t /*item*/) { return true; }

}  // namespace kv::game::ap
