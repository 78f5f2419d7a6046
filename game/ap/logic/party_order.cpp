#include "game/ap/logic/party_order.h"

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
std::span<std::uint8_t> ap_bench() { return {}; }
bool ap_bench_enabled() { return false; }
void ap_camp_closed() {  }
bool ap_party_split_now() { return false; }
void ap_restore_hero_slot() {  }
void party_order_closed() {  }
std::string party_order_swap(int /*leaving_character*/, int /*coming_character*/) { return {}; }

}  // namespace kv::game::ap::logic
