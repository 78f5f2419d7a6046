// The Archipelago hooks of the field, title, battle and menus: each calls the logic's operation of the same name
// when the logic has installed its table, and otherwise gives the no-seed answer (nothing done, false, an empty
// text, its "no seed" value or the value it was given), so the game behaves as the plain game.
#include "game/ap/ap_hooks.h"

#include <algorithm>
#include <optional>

#include "game/ap/ap_battle.h"

namespace kv::game::ap {

namespace {

// These flags sit beside the table, not in it, so installing or removing a table leaves both as
// they were.
struct HookFlags {
  int hub_ask_armed = 0;
  std::uint8_t story_view_active = 0;
};

// The static is built on the first call and lives until the program ends, so references to its
// fields, as the two accessors below hand out, stay valid.
HookFlags& hook_flags() {
  static HookFlags flags;
  return flags;
}

// An empty optional means that no table is installed. As a function-local static it exists as soon
// as the first caller needs it, whatever the order in which other files' statics are built.
std::optional<ApHooks>& table_slot() {
  static std::optional<ApHooks> table;
  return table;
}

// Gives the installed table or, without one, a table whose entries are all null. Each hook
// therefore needs a single test on its own entry, which covers both a missing table and a table
// that leaves that entry unset.
const ApHooks& hooks() {
  static const ApHooks empty{};
  const auto& table = table_slot();
  return table ? *table : empty;
}

}  // namespace

// Replaces the whole table and does not merge: an entry that is null in the new table goes back to
// its no-seed answer even if the previous table had set it. Since the table is copied, later
// changes to the caller's own struct have no effect until it is installed again.
void install_ap_hooks(const ApHooks* table) {
  if (table) {
    table_slot() = *table;
  } else {
    table_slot().reset();
  }
}

// The pointer leads to the stored copy, not to the struct passed to install_ap_hooks. A later
// install overwrites what it points to and a removal ends its life, so it must not be kept across
// either.
const ApHooks* installed_ap_hooks() {
  const auto& table = table_slot();
  return table ? &*table : nullptr;
}

// Hands out the field itself, so callers both read and set the flag through the reference. The
// table is not consulted, and the flag works the same with or without one.
int& hub_ask_hook_armed() { return hook_flags().hub_ask_armed; }
std::uint8_t& hub_story_view_active() { return hook_flags().story_view_active; }

// The pattern of the hooks below: the entry is copied into f, tested and called in one statement,
// and the line after it is the no-seed answer. f is a copy of the pointer, so the call does not
// depend on the table staying installed while it runs.
bool ap_active() {
  if (const auto f = hooks().ap_active) return f();
  return false;
}

const Seed* active_seed() {
  if (const auto f = hooks().active_seed) return f();
  return nullptr;
}

void ap_field_update() {
  if (const auto f = hooks().ap_field_update) f();
}

void ap_game_over() {
  if (const auto f = hooks().ap_game_over) f();
}

bool ap_no_random_battles() {
  if (const auto f = hooks().ap_no_random_battles) return f();
  return false;
}

std::int32_t ap_scale_encounter(std::int32_t steps) {
  if (const auto f = hooks().ap_scale_encounter) return f(steps);
  return steps;
}

bool ap_new_game_flag() {
  if (const auto f = hooks().ap_new_game_flag) return f();
  return false;
}

// Only the installed operation can clear the flag; the fallback has no flag of its own and merely
// answers false.
bool ap_take_new_game_flag() {
  if (const auto f = hooks().ap_take_new_game_flag) return f();
  return false;
}

void hub_new_game(std::span<std::uint8_t> state_block, bool start_map_given) {
  if (const auto f = hooks().hub_new_game) f(state_block, start_map_given);
}

void ap_doors_on_map_load(int map, std::span<std::uint8_t> script_block) {
  if (const auto f = hooks().ap_doors_on_map_load) f(map, script_block);
}

bool ap_door_hooked(std::int64_t code_offset) {
  if (const auto f = hooks().ap_door_hooked) return f(code_offset);
  return false;
}

bool ap_door_triggered(std::int64_t code_offset) {
  if (const auto f = hooks().ap_door_triggered) return f(code_offset);
  return false;
}

// On the fallback path args keeps the caller's values, so the transfer goes ahead with its
// original destination.
bool ap_door_transfer(std::int64_t word_offset, std::span<std::int32_t> args) {
  if (const auto f = hooks().ap_door_transfer) return f(word_offset, args);
  return false;
}

bool ap_door_result() {
  if (const auto f = hooks().ap_door_result) return f();
  return false;
}

bool hub_ask_choice(kv::game::field::ScriptCtx& ctx) {
  if (const auto f = hooks().hub_ask_choice) return f(ctx);
  return false;
}

// The fallback does not write value, so the caller must already have put its own read there before
// relying on it after a false answer.
bool hub_read_globals(int offset, int width, std::int64_t address, std::int32_t& value) {
  if (const auto f = hooks().hub_read_globals) return f(offset, width, address, value);
  return false;
}

bool hub_store_globals(int offset, int width, std::int32_t value, std::int64_t address, std::int64_t word_offset) {
  if (const auto f = hooks().hub_store_globals) return f(offset, width, value, address, word_offset);
  return false;
}

bool hub_read_flag(int n, std::int32_t& value) {
  if (const auto f = hooks().hub_read_flag) return f(n, value);
  return false;
}

bool hub_store_flag(int n, std::int32_t value) {
  if (const auto f = hooks().hub_store_flag) return f(n, value);
  return false;
}

void ap_flag_set(int n) {
  if (const auto f = hooks().ap_flag_set) f(n);
}

bool ap_flag112_kept(int n) {
  if (const auto f = hooks().ap_flag112_kept) return f(n);
  return false;
}

bool ap_give_item(int id) {
  if (const auto f = hooks().ap_give_item) return f(id);
  return false;
}

bool ap_add_money(int amount) {
  if (const auto f = hooks().ap_add_money) return f(amount);
  return false;
}

bool skillsanity_learn_point_reached(int character_plus_one, int move) {
  if (const auto f = hooks().skillsanity_learn_point_reached) return f(character_plus_one, move);
  return false;
}

bool skillsanity_skills_on() {
  if (const auto f = hooks().skillsanity_skills_on) return f();
  return false;
}

bool ap_skill_listed(int skill) {
  if (const auto f = hooks().ap_skill_listed) return f(skill);
  return false;
}

// The fallback has to be -1, because 0 would report a location whose check was already made.
int skillsanity_learn_point_open(int character, int point) {
  if (const auto f = hooks().skillsanity_learn_point_open) return f(character, point);
  return -1;
}

void skillsanity_learn_point_used(int character, int point) {
  if (const auto f = hooks().skillsanity_learn_point_used) f(character, point);
}

bool hub_party_change(int join_flag, int character) {
  if (const auto f = hooks().hub_party_change) return f(join_flag, character);
  return false;
}

bool ap_join_op(int character, std::int64_t word_offset, std::int64_t caller_offset) {
  if (const auto f = hooks().ap_join_op) return f(character, word_offset, caller_offset);
  return false;
}

bool ap_member_leaves(int character, std::int64_t word_offset, std::int64_t caller_offset) {
  if (const auto f = hooks().ap_member_leaves) return f(character, word_offset, caller_offset);
  return false;
}

void ap_member_joined(int slot) {
  if (const auto f = hooks().ap_member_joined) f(slot);
}

int ap_courier_order(int id, int count) {
  if (const auto f = hooks().ap_courier_order) return f(id, count);
  return 0;
}

std::span<const std::uint8_t> ap_show_banner_text() {
  if (const auto f = hooks().ap_show_banner_text) return f();
  return {};
}

std::span<const std::uint8_t> harbour_ask(int index, std::span<const std::uint8_t> raw_text) {
  if (const auto f = hooks().harbour_ask) return f(index, raw_text);
  return {};
}

std::int32_t harbour_options(std::int32_t v, std::int32_t next) {
  if (const auto f = hooks().harbour_options) return f(v, next);
  // Without a seed the sailor offers his own two choices: Cross and Not now.
  return 2;
}

// The early return keeps the operation's seven values from being overwritten by the zeros below.
void harbour_voyage_start(std::array<std::int32_t, 7>& out) {
  if (const auto f = hooks().harbour_voyage_start) {
    f(out);
    return;
  }
  // Every element is written, so nothing from an earlier use of the caller's array survives.
  out.fill(0);
}

// Without an operation, choice 0 gives kind 1 with value -1, while choice 1, or a negative choice,
// gives kind 0 with value -1.
HarbourOption ap_harbour_option(int choice) {
  if (const auto f = hooks().ap_harbour_option) return f(choice);
  // Without a seed the first choice is the sailor's own crossing, any other is "not now".
  return {choice == 0 ? 1 : 0, -1};
}

std::uint8_t ap_harbour_sail_door(int index) {
  if (const auto f = hooks().ap_harbour_sail_door) return f(index);
  // Without a seed no door holds a sail back.
  return 1;
}

bool hub_disc_switch() {
  if (const auto f = hooks().hub_disc_switch) return f();
  return false;
}

void ap_new_game() {
  if (const auto f = hooks().ap_new_game) f();
}

int ap_story_route() {
  if (const auto f = hooks().ap_story_route) return f();
  return 0;
}

// The fallback is -1 and not 0, since 0 is itself a rank that a seed can fix.
int ap_difficulty() {
  if (const auto f = hooks().ap_difficulty) return f();
  return -1;
}

// Emptying the vector on the fallback path matters when the caller reuses it: old candidates would
// otherwise look like the seed's.
void ap_starting_candidates(std::vector<int>& out) {
  if (const auto f = hooks().ap_starting_candidates) {
    f(out);
    return;
  }
  out.clear();
}

int ap_starting_character() {
  if (const auto f = hooks().ap_starting_character) return f();
  return 0;
}

void ap_set_starting_character(int member) {
  if (const auto f = hooks().ap_set_starting_character) f(member);
}

// The fallback must be true here, unlike most yes-or-no hooks: false would refuse every load in
// the plain game.
bool verify_save(const std::string& card_path, int file_slot, std::span<const std::uint8_t> block, int size) {
  if (const auto f = hooks().verify_save) return f(card_path, file_slot, block, size);
  return true;
}

void load_sidecar(const std::string& card_path, int file_slot) {
  if (const auto f = hooks().load_sidecar) f(card_path, file_slot);
}

void save_sidecar(const std::string& card_path, int file_slot, std::span<const std::uint8_t> block, int size) {
  if (const auto f = hooks().save_sidecar) f(card_path, file_slot, block, size);
}

// On the fallback path name and price are left alone, so the caller's own texts and prices stand.
bool ap_shop_list(int shop, int index, int item, std::string& name, std::int32_t& price) {
  if (const auto f = hooks().ap_shop_list) return f(shop, index, item, name, price);
  return false;
}

bool ap_shop_slot_matches(int shop, int index, int item) {
  if (const auto f = hooks().ap_shop_slot_matches) return f(shop, index, item);
  return false;
}

bool ap_shop_bought(int shop, int index, int item, int quantity) {
  if (const auto f = hooks().ap_shop_bought) return f(shop, index, item, quantity);
  return false;
}

bool shop_sell_list_filter(int item) {
  if (const auto f = hooks().shop_sell_list_filter) return f(item);
  return false;
}

bool ap_no_fail_crafting() {
  if (const auto f = hooks().ap_no_fail_crafting) return f();
  return false;
}

void ap_craft_made(int item, bool success) {
  if (const auto f = hooks().ap_craft_made) f(item, success);
}

void ap_restore_hero_slot() {
  if (const auto f = hooks().ap_restore_hero_slot) f();
}

void ap_camp_closed() {
  if (const auto f = hooks().ap_camp_closed) f();
}

// The empty span can go straight to the two record helpers below: party_member_at then answers 0
// and store_member_records writes nothing.
std::span<std::uint8_t> ap_bench() {
  if (const auto f = hooks().ap_bench) return f();
  return {};
}

bool ap_bench_enabled() {
  if (const auto f = hooks().ap_bench_enabled) return f();
  return false;
}

bool ap_party_split_now() {
  if (const auto f = hooks().ap_party_split_now) return f();
  return false;
}

// The sense is reversed from a yes-or-no hook: the empty string is the permission, and any text is
// a refusal.
std::string party_order_swap(int leaving_character, int coming_character) {
  if (const auto f = hooks().party_order_swap) return f(leaving_character, coming_character);
  return {};
}

void party_order_closed() {
  if (const auto f = hooks().party_order_closed) f();
}

void ap_battle_rewards(std::int32_t& exp, std::int32_t& money) {
  if (const auto f = hooks().ap_battle_rewards) f(exp, money);
}

bool ap_first_drop(std::int32_t enemy_type, std::int32_t item) {
  if (const auto f = hooks().ap_first_drop) return f(enemy_type, item);
  return true;
}

void deathlink_in_battle() {
  if (const auto f = hooks().deathlink_in_battle) f();
}

// Reads the id from the first two bytes of a place, low byte first. Place 2 starts at 2 * 304 =
// 608, so the id is in bytes 608 and 609. Works on the record alone, without the table.
int party_member_at(std::span<const std::uint8_t> record, int place) {
  // The negative test must come before the conversion to size_t below, which would turn -1 into a
  // huge offset.
  if (place < 0 || place >= static_cast<int>(kApBenchPlaces)) return 0;
  const std::size_t at = static_cast<std::size_t>(place) * kApBenchPlaceBytes;
  // Only the two id bytes have to be present, not the full 304 of the place.
  if (record.size() < at + 2) return 0;
  // The cast to 16 bits keeps the sign: bytes FF FF become -1, not 65535, and the range test below
  // turns that into 0.
  const int id = static_cast<std::int16_t>(record[at] | (record[at + 1] << 8));
  return id >= 1 && id <= 12 ? id : 0;
}

// Writes the status at the start of the place and the stats right after its 96 bytes. For place 1
// the status goes to bytes 304 to 399 and the stats to 400 to 607.
void store_member_records(std::span<std::uint8_t> table, int place, std::span<const std::uint8_t> status,
                          std::span<const std::uint8_t> stats) {
  if (place < 0 || place >= static_cast<int>(kApBenchPlaces)) return;
  const std::size_t at = static_cast<std::size_t>(place) * kApBenchPlaceBytes;
  // The whole place must fit before anything is written, so a short table is never left with a
  // status but no stats.
  if (table.size() < at + kApBenchPlaceBytes) return;
  // A longer source is cut at the record size, so it cannot run into the stats. A shorter one
  // overwrites only its own length: with 90 bytes, the last 6 of the status keep their old
  // contents.
  std::copy_n(status.begin(), std::min(status.size(), kApBenchStatusBytes),
              table.begin() + static_cast<std::ptrdiff_t>(at));
  // The stats offset is fixed and does not depend on how many status bytes were copied.
  std::copy_n(stats.begin(), std::min(stats.size(), kApBenchStatsBytes),
              table.begin() + static_cast<std::ptrdiff_t>(at + kApBenchStatusBytes));
}

// Assigns into the existing object, so references taken earlier stay valid and see zeros. An
// installed table remains; a test that needs it gone must call install_ap_hooks with null.
void ap_hooks_reset_for_tests() { hook_flags() = HookFlags{}; }

}  // namespace kv::game::ap
