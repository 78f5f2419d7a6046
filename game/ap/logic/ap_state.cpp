#include "game/ap/logic/ap_state.h"

#include <utility>

#include "game/ap/logic/logic_hooks.h"

namespace kv::game::ap::logic {

// Stand-ins until this file's rules are written: each gives the no-seed answer.
bool ap_active() { return false; }
const Seed* active_seed() { return nullptr; }
std::span<const std::uint8_t> ap_show_banner_text() { return {}; }
bool ap_take_new_game_flag() { return false; }
bool ap_new_game_flag() { return false; }

}  // namespace kv::game::ap::logic

namespace kv::game::ap::logic {

ApState& ap_state() {
  static ApState state;
  return state;
}

void ap_reset() {
  ApState fresh;
  ap_state() = std::move(fresh);
  remove_logic_hooks();
}

}  // namespace kv::game::ap::logic
