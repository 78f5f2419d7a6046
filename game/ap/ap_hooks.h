// The Archipelago logic's hooks into the field and title programs: the per-frame and game-over hooks, encounters,
// doors, the hub world's story view and ask hook, flags, items, party joins, the harbour operations and the New
// Game rules (story route, battle rank, starting member). Each hook calls the Archipelago logic's own operation when
// the logic has installed its table (`install_ap_hooks`); the logic lies above the field, battle and menus, which
// call these hooks, so it reaches them through the table. Without a table, and while no seed is active, every hook
// does nothing and answers false, null (an empty text), its "no seed" value or the value it was given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kv::game::field {
class ScriptCtx;
}  // namespace kv::game::field

namespace kv::game::ap {

struct Seed;

// ---- The active seed ----

/// True while a seed is loaded and active.
bool ap_active();
/// The active seed, or null.
const Seed* active_seed();

// ---- Field frame and game over ----

/// The per-frame field hook, called before the field's state dispatch; it may start a forced encounter.
void ap_field_update();
/// Called when the field's game-over sequence begins.
void ap_game_over();

// ---- Encounters ----

/// True when the seed turns random battles off.
bool ap_no_random_battles();
/// The encounter distance scaled by the seed's encounter-rate setting (unchanged without a seed).
std::int32_t ap_scale_encounter(std::int32_t steps);

// ---- New game in the hub world ----

/// Whether the hub New Game flag is set.
bool ap_new_game_flag();
/// The hub New Game flag, which it clears.
bool ap_take_new_game_flag();
/// Prepares a new field state block (handoff block 9 bytes) for the hub world mode.
void hub_new_game(std::span<std::uint8_t> state_block, bool start_map_given);

// ---- Doors ----

/// Applies the seed's door rules to the freshly loaded script block of a map.
void ap_doors_on_map_load(int map, std::span<std::uint8_t> script_block);
/// Whether the seed holds the door of the map transfer at that byte offset of the current script locked.
bool ap_door_hooked(std::int64_t code_offset);
/// True when the door at that byte offset is locked (after showing its banner); false when no locked door is there.
bool ap_door_triggered(std::int64_t code_offset);
/// True when the logic decided the door operation at that word offset itself. When it returns false the transfer
/// goes ahead with `args` (map, transition, x, y, z, direction, one more), which the logic may have rewritten.
bool ap_door_transfer(std::int64_t word_offset, std::span<std::int32_t> args);
/// True asks the script VM to run the door word again.
bool ap_door_result();

// ---- Hub story view and ask hook ----

/// The hub ask hook armed (read by the script VM before every word; 0 = not armed).
int& hub_ask_hook_armed();
/// The hub story view active (read by the script VM on global reads and stores; 0 = inactive).
std::uint8_t& hub_story_view_active();
/// True when the hook handled the current VM word itself (called while the ask hook is armed).
bool hub_ask_choice(kv::game::field::ScriptCtx& ctx);
/// True while the story view masks at least one byte of a script-global read (offsets 0 to 831); `value` then
/// holds the read with the masked bytes taken from the view. Without a view `value` is unchanged.
bool hub_read_globals(int offset, int width, std::int64_t address, std::int32_t& value);
/// True when a script-global store went into the view or was dropped (the VM skips its own store).
bool hub_store_globals(int offset, int width, std::int32_t value, std::int64_t address, std::int64_t word_offset);
/// The story view of global flag n: true when `value` was taken from the view.
bool hub_read_flag(int n, std::int32_t& value);
/// True when the store of global flag n went into the view (the VM's store ends).
bool hub_store_flag(int n, std::int32_t value);

// ---- Flags ----

/// Told before a global flag changes from 0 to 1.
void ap_flag_set(int n);
/// True when a clear of flag n (only flag 112) must leave the flag set.
bool ap_flag112_kept(int n);

// ---- Items and money ----

/// True when the id is a placeholder of the seed and its item was given.
bool ap_give_item(int id);
/// True when the amount is a money placeholder of the seed and it was given.
bool ap_add_money(int amount);
/// True when the learn point is a skillsanity location (the VM then does not set the move).
bool skillsanity_learn_point_reached(int character_plus_one, int move);
/// True when a seed is active and its skillsanity option lists skills (the camp menu's skills then follow it).
bool skillsanity_skills_on();
/// Whether the skill is in the Archipelago state's skill list.
bool ap_skill_listed(int skill);
/// -1 when the learn point is no Archipelago location, 1 while its check is open, 0 once it has been checked.
int skillsanity_learn_point_open(int character, int point);
/// Sends the check of a learn point that is an Archipelago location and logs it.
void skillsanity_learn_point_used(int character, int point);

// ---- Party ----

/// The hub's party change hook: true ends the VM's join or leave operation.
bool hub_party_change(int join_flag, int character);
/// The join hook: true ends the VM's join operation.
bool ap_join_op(int character, std::int64_t word_offset, std::int64_t caller_offset);
/// The leave hook: told before a member leaves; true ends the VM's leave operation.
bool ap_member_leaves(int character, std::int64_t word_offset, std::int64_t caller_offset);
/// Applies the seed's join rules to the member just placed in a party slot.
void ap_member_joined(int slot);
/// The courier's ordered items that did not fit the inventory: non-zero when the seed took them over (they
/// wait in the Archipelago state); without an active seed nothing happens and the answer is 0.
int ap_courier_order(int id, int count);

// ---- Texts ----

/// The queued banner text for the next window opened with an explicit rectangle; empty when none.
std::span<const std::uint8_t> ap_show_banner_text();

// ---- Harbour and hub page operations ----

/// The harbour question text when the message is the harbour question; empty otherwise.
std::span<const std::uint8_t> harbour_ask(int index, std::span<const std::uint8_t> raw_text);
/// The number of harbour choices; without a seed the sailor's own two (Cross and Not now).
std::int32_t harbour_options(std::int32_t v, std::int32_t next);
/// The seven values of a voyage's door (map, mode, position x, y, z, angle, parameter); zeros without a seed.
void harbour_voyage_start(std::array<std::int32_t, 7>& out);
/// What a harbour choice does: kind 0 none, 1 push 1, 2 jump to a code offset, 3 sail.
struct HarbourOption {
  int kind = 0;
  std::int32_t value = 0;
};
HarbourOption ap_harbour_option(int choice);
/// Whether a harbour sail may go (1) or its door is locked (0); 1 without a seed.
std::uint8_t ap_harbour_sail_door(int index);
/// True when the hub handled the disc switch itself.
bool hub_disc_switch();

// ---- New Game (title program) ----

/// The New Game hook: a fresh state for the seed.
void ap_new_game();
/// 0 any hero, or 1 or 2 when the seed fixes the first or the second hero.
int ap_story_route();
/// -1 without a seed, 0-2 when the seed fixes the battle rank, 3 when any rank may be chosen.
int ap_difficulty();
/// The members (1-12) the seed lets join at the start, into `out` (emptied first; empty without a seed).
void ap_starting_candidates(std::vector<int>& out);
/// The member (1-12) that joins at the start, or 0.
int ap_starting_character();
/// Records the member chosen at the character select (0: the hero, nobody extra).
void ap_set_starting_character(int member);

// ---- Saves (the save and load menus) ----

/// Whether the save of `file_slot` on the card at `card_path` may be loaded (`block` is the read block of `size`
/// bytes); true while no seed is active.
bool verify_save(const std::string& card_path, int file_slot, std::span<const std::uint8_t> block, int size);
/// After a successful load: takes the Archipelago state from the save's sidecar; nothing while no seed is active.
void load_sidecar(const std::string& card_path, int file_slot);
/// After a verified write: writes the save's sidecar; nothing while no seed is active.
void save_sidecar(const std::string& card_path, int file_slot, std::span<const std::uint8_t> block, int size);

// ---- Shops (the shop page) ----

/// Whether entry `index` (item `item`) of shop `shop` is an unchecked shop location whose placeholder is the
/// item; then fills the name and price to show. False while no seed is active.
bool ap_shop_list(int shop, int index, int item, std::string& name, std::int32_t& price);
/// Whether entry `index` of shop `shop` is an unchecked shop location whose placeholder equals `item`.
bool ap_shop_slot_matches(int shop, int index, int item);
/// For such a location and a quantity above 0: gives the seed's item and sends the check, and answers true;
/// nothing otherwise, and false.
bool ap_shop_bought(int shop, int index, int item, int quantity);
/// Whether the item must stay off the sell list (a story item whose quest flag is not set); false without a seed.
bool shop_sell_list_filter(int item);

// ---- Item creation ----

/// True when a seed is active and its no_fail_crafting option is set (item creation never fails).
bool ap_no_fail_crafting();
/// Checks the crafting location of an item the creation pages made (success or failure); nothing without a seed.
void ap_craft_made(int item, bool success);

// ---- Camp menu and the bench ----

/// Bytes of the bench record: four places, each a 96-byte status record followed by a 208-byte stats record.
inline constexpr std::size_t kApBenchPlaces = 4;
inline constexpr std::size_t kApBenchStatusBytes = 96;
inline constexpr std::size_t kApBenchStatsBytes = 208;
inline constexpr std::size_t kApBenchPlaceBytes = kApBenchStatusBytes + kApBenchStatsBytes;
inline constexpr std::size_t kApBenchBytes = kApBenchPlaces * kApBenchPlaceBytes;

/// Puts the hero-slot arrangement back before the menu button opens a menu (it may request a camp-menu kind);
/// nothing without a seed.
void ap_restore_hero_slot();
/// Re-applies the hero-slot rule after a main menu closed, unless the party is split; nothing without a seed.
void ap_camp_closed();
/// The bench record (kApBenchBytes) of a seed whose bench option is on; empty otherwise.
std::span<std::uint8_t> ap_bench();
/// True when a seed is active and its bench option is on.
bool ap_bench_enabled();
/// With the bench option: whether the game's events have the party set aside or split now; false otherwise.
bool ap_party_split_now();
/// The party member id 1-12 in place 0-3 of a bench record, else 0.
int party_member_at(std::span<const std::uint8_t> record, int place);
/// Copies a status and a stats record into place 0-3 of a bench record; nothing for another place.
void store_member_records(std::span<std::uint8_t> table, int place, std::span<const std::uint8_t> status,
                          std::span<const std::uint8_t> stats);
/// Whether a party-order swap between the bench and the rest may happen: empty when it is allowed (always without
/// a seed), else the refusal's reason (which the hook has logged).
std::string party_order_swap(int leaving_character, int coming_character);
/// With the bench option: logs the party and the bench as the party-order page leaves them; nothing otherwise.
void party_order_closed();

// ---- The logic's table ----

/// One entry per hook of this header and of game/ap/ap_battle.h: the logic's operation of the same name, or null
/// for the no-seed answer.
struct ApHooks {
  bool (*ap_active)() = nullptr;
  const Seed* (*active_seed)() = nullptr;
  void (*ap_field_update)() = nullptr;
  void (*ap_game_over)() = nullptr;
  bool (*ap_no_random_battles)() = nullptr;
  std::int32_t (*ap_scale_encounter)(std::int32_t) = nullptr;
  bool (*ap_new_game_flag)() = nullptr;
  bool (*ap_take_new_game_flag)() = nullptr;
  void (*hub_new_game)(std::span<std::uint8_t>, bool) = nullptr;
  void (*ap_doors_on_map_load)(int, std::span<std::uint8_t>) = nullptr;
  bool (*ap_door_hooked)(std::int64_t) = nullptr;
  bool (*ap_door_triggered)(std::int64_t) = nullptr;
  bool (*ap_door_transfer)(std::int64_t, std::span<std::int32_t>) = nullptr;
  bool (*ap_door_result)() = nullptr;
  bool (*hub_ask_choice)(kv::game::field::ScriptCtx&) = nullptr;
  bool (*hub_read_globals)(int, int, std::int64_t, std::int32_t&) = nullptr;
  bool (*hub_store_globals)(int, int, std::int32_t, std::int64_t, std::int64_t) = nullptr;
  bool (*hub_read_flag)(int, std::int32_t&) = nullptr;
  bool (*hub_store_flag)(int, std::int32_t) = nullptr;
  void (*ap_flag_set)(int) = nullptr;
  bool (*ap_flag112_kept)(int) = nullptr;
  bool (*ap_give_item)(int) = nullptr;
  bool (*ap_add_money)(int) = nullptr;
  bool (*skillsanity_learn_point_reached)(int, int) = nullptr;
  bool (*skillsanity_skills_on)() = nullptr;
  bool (*ap_skill_listed)(int) = nullptr;
  int (*skillsanity_learn_point_open)(int, int) = nullptr;
  void (*skillsanity_learn_point_used)(int, int) = nullptr;
  bool (*hub_party_change)(int, int) = nullptr;
  bool (*ap_join_op)(int, std::int64_t, std::int64_t) = nullptr;
  bool (*ap_member_leaves)(int, std::int64_t, std::int64_t) = nullptr;
  void (*ap_member_joined)(int) = nullptr;
  int (*ap_courier_order)(int, int) = nullptr;
  std::span<const std::uint8_t> (*ap_show_banner_text)() = nullptr;
  std::span<const std::uint8_t> (*harbour_ask)(int, std::span<const std::uint8_t>) = nullptr;
  std::int32_t (*harbour_options)(std::int32_t, std::int32_t) = nullptr;
  void (*harbour_voyage_start)(std::array<std::int32_t, 7>&) = nullptr;
  HarbourOption (*ap_harbour_option)(int) = nullptr;
  std::uint8_t (*ap_harbour_sail_door)(int) = nullptr;
  bool (*hub_disc_switch)() = nullptr;
  void (*ap_new_game)() = nullptr;
  int (*ap_story_route)() = nullptr;
  int (*ap_difficulty)() = nullptr;
  void (*ap_starting_candidates)(std::vector<int>&) = nullptr;
  int (*ap_starting_character)() = nullptr;
  void (*ap_set_starting_character)(int) = nullptr;
  bool (*verify_save)(const std::string&, int, std::span<const std::uint8_t>, int) = nullptr;
  void (*load_sidecar)(const std::string&, int) = nullptr;
  void (*save_sidecar)(const std::string&, int, std::span<const std::uint8_t>, int) = nullptr;
  bool (*ap_shop_list)(int, int, int, std::string&, std::int32_t&) = nullptr;
  bool (*ap_shop_slot_matches)(int, int, int) = nullptr;
  bool (*ap_shop_bought)(int, int, int, int) = nullptr;
  bool (*shop_sell_list_filter)(int) = nullptr;
  bool (*ap_no_fail_crafting)() = nullptr;
  void (*ap_craft_made)(int, bool) = nullptr;
  void (*ap_restore_hero_slot)() = nullptr;
  void (*ap_camp_closed)() = nullptr;
  std::span<std::uint8_t> (*ap_bench)() = nullptr;
  bool (*ap_bench_enabled)() = nullptr;
  bool (*ap_party_split_now)() = nullptr;
  std::string (*party_order_swap)(int, int) = nullptr;
  void (*party_order_closed)() = nullptr;
  void (*ap_battle_rewards)(std::int32_t&, std::int32_t&) = nullptr;
  bool (*ap_first_drop)(std::int32_t, std::int32_t) = nullptr;
  void (*deathlink_in_battle)() = nullptr;
};

/// Installs the logic's table (copied; null removes it, so every hook gives its no-seed answer again).
void install_ap_hooks(const ApHooks* table);
/// The installed table, or null.
const ApHooks* installed_ap_hooks();

/// The two process-wide flags back to their start state (tests).
void ap_hooks_reset_for_tests();

}  // namespace kv::game::ap
