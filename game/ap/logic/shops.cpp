#include "game/ap/logic/shops.h"

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
void ap_battle_rewards(std::int32_t& /*exp*/, std::int32_t& /*money*/) {  }
int ap_courier_order(int /*id*/, int /*count*/) { return 0; }
void ap_craft_made(int /*item*/, bool /*success*/) {  }
bool ap_no_fail_crafting() { return false; }
bool ap_no_random_battles() { return false; }
std::int32_t ap_scale_encounter(std::int32_t steps) { return steps; }
void ap_shop_bought(int /*shop*/, int /*index*/, int /*item*/, int /*quantity*/) {  }
bool ap_shop_slot_matches(int /*shop*/, int /*index*/, int /*item*/) { return false; }
bool shop_sell_list_filter(int /*item*/) { return false; }

}  // namespace kv::game::ap::logic
