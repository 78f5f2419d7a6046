#include "game/ap/logic/checks.h"

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
bool ap_add_money(int /*amount*/) { return false; }
bool ap_first_drop(std::int32_t /*enemy_type*/, std::int32_t /*item*/) { return true; }
void ap_flag_set(int /*n*/) {  }
bool ap_give_item(int /*id*/) { return false; }

}  // namespace kv::game::ap::logic
