// The Archipelago hooks of the field and title programs while no seed is active: each does nothing and answers
// false, an empty text, its "no seed" value or the value it was given, so the game behaves as the plain game.
#include "game/ap/ap_hooks.h"

#include <algorithm>

namespace kv::game::ap {

namespace {

struct HookFlags {
  int hub_ask_armed = 0;
  std::uint8_t story_view_active = 0;
};

HookFlags& hook_flags() {
  static HookFlags flags;
  return flags;
}

}  // namespace

bool ap_active() { return false; }
const Seed* active_seed() { return nullptr; }

void ap_field_update() {}
void ap_game_over() {}

bool ap_no_random_battles() { return false; }
std::int32_t ap_scale_encounter(std::int32_t steps) { return steps; }

bool ap_new_game_flag() { return false; }
bool ap_take_new_game_flag() { return false; }
void hub_new_game(std::span<std::uint8_t> /*state_block*/, bool /*start_map_given*/) {}

void ap_doors_on_map_load(int /*map*/, std::span<std::uint8_t> /*script_block*/) {}
bool ap_door_hooked(std::int64_t /*code_offset*/) { return false; }
bool ap_door_triggered(std::int64_t /*code_offset*/) { return false; }
bool ap_door_transfer(std::int64_t /*word_offset*/, std::span<const std::int32_t> /*args*/) { return false; }
bool ap_door_result() { return false; }

int& hub_ask_hook_armed() { return hook_flags().hub_ask_armed; }
std::uint8_t& hub_story_view_active() { return hook_flags().story_view_active; }
bool hub_ask_choice(kv::game::field::ScriptCtx& /*ctx*/) { return false; }
bool hub_read_globals(int /*offset*/, int /*width*/, std::int64_t /*address*/, std::int32_t& /*value*/) {
  return false;
}
bool hub_store_globals(int /*offset*/, int /*width*/, std::int32_t /*value*/, std::int64_t /*address*/,
                       std::int64_t /*word_offset*/) {
  return false;
}
bool hub_read_flag(int /*n*/, std::int32_t& /*value*/) { return false; }
bool hub_store_flag(int /*n*/, std::int32_t /*value*/) { return false; }

void ap_flag_set(int /*n*/) {}
bool ap_flag112_kept(int /*n*/) { return false; }

bool ap_give_item(int /*id*/) { return false; }
bool ap_add_money(int /*amount*/) { return false; }
bool skillsanity_learn_point_reached(int /*character_plus_one*/, int /*move*/) { return false; }
bool skillsanity_skills_on() { return false; }
bool ap_skill_listed(int /*skill*/) { return false; }
int skillsanity_learn_point_open(int /*character*/, int /*point*/) { return -1; }
void skillsanity_learn_point_used(int /*character*/, int /*point*/) {}

bool hub_party_change(int /*join_flag*/, int /*character*/) { return false; }
bool ap_join_op(int /*character*/, std::int64_t /*word_offset*/, std::int64_t /*caller_offset*/) { return false; }
bool ap_member_leaves(int /*character*/, std::int64_t /*word_offset*/, std::int64_t /*caller_offset*/) { return false; }
void ap_member_joined(int /*slot*/) {}
int ap_courier_order(int /*id*/, int /*count*/) { return 0; }

std::span<const std::uint8_t> ap_show_banner_text() { return {}; }

std::span<const std::uint8_t> harbour_ask(int /*index*/, std::span<const std::uint8_t> /*raw_text*/) { return {}; }
std::int32_t harbour_options(std::int32_t /*v*/, std::int32_t next) { return next; }
void harbour_voyage_start(std::array<std::int32_t, 7>& out) { out.fill(0); }
HarbourOption ap_harbour_option(int /*choice*/) { return {}; }
std::uint8_t ap_harbour_sail_door(int /*index*/) { return 0; }
bool hub_disc_switch() { return false; }

void ap_new_game() {}
int ap_story_route() { return 0; }
int ap_difficulty() { return -1; }
void ap_starting_candidates(std::vector<int>& out) { out.clear(); }
int ap_starting_character() { return 0; }
void ap_set_starting_character(int /*member*/) {}

bool verify_save(const std::string& /*card_path*/, int /*file_slot*/, std::span<const std::uint8_t> /*block*/,
                 int /*size*/) {
  return true;
}
void load_sidecar(const std::string& /*card_path*/, int /*file_slot*/) {}
void save_sidecar(const std::string& /*card_path*/, int /*file_slot*/, std::span<const std::uint8_t> /*block*/,
                  int /*size*/) {}

bool ap_shop_list(int /*shop*/, int /*index*/, int /*item*/, std::string& /*name*/, std::int32_t& /*price*/) {
  return false;
}
bool ap_shop_slot_matches(int /*shop*/, int /*index*/, int /*item*/) { return false; }
void ap_shop_bought(int /*shop*/, int /*index*/, int /*item*/, int /*quantity*/) {}
bool shop_sell_list_filter(int /*item*/) { return false; }

bool ap_no_fail_crafting() { return false; }
void ap_craft_made(int /*item*/, bool /*success*/) {}

void ap_restore_hero_slot() {}
void ap_camp_closed() {}
std::span<std::uint8_t> ap_bench() { return {}; }
bool ap_bench_enabled() { return false; }
bool ap_party_split_now() { return false; }

int party_member_at(std::span<const std::uint8_t> record, int place) {
  if (place < 0 || place >= static_cast<int>(kApBenchPlaces)) return 0;
  const std::size_t at = static_cast<std::size_t>(place) * kApBenchPlaceBytes;
  if (record.size() < at + 2) return 0;
  const int id = static_cast<std::int16_t>(record[at] | (record[at + 1] << 8));
  return id >= 1 && id <= 12 ? id : 0;
}

void store_member_records(std::span<std::uint8_t> table, int place, std::span<const std::uint8_t> status,
                          std::span<const std::uint8_t> stats) {
  if (place < 0 || place >= static_cast<int>(kApBenchPlaces)) return;
  const std::size_t at = static_cast<std::size_t>(place) * kApBenchPlaceBytes;
  if (table.size() < at + kApBenchPlaceBytes) return;
  std::copy_n(status.begin(), std::min(status.size(), kApBenchStatusBytes),
              table.begin() + static_cast<std::ptrdiff_t>(at));
  std::copy_n(stats.begin(), std::min(stats.size(), kApBenchStatsBytes),
              table.begin() + static_cast<std::ptrdiff_t>(at + kApBenchStatusBytes));
}

// Without a seed every swap is allowed and nothing is logged.
std::string party_order_swap(int /*leaving_character*/, int /*coming_character*/) { return {}; }
void party_order_closed() {}

void ap_hooks_reset_for_tests() { hook_flags() = HookFlags{}; }

}  // namespace kv::game::ap
