// The logic's own operations behind the hooks of game/ap/ap_hooks.h and game/ap/ap_battle.h: each has the hook's
// name and arguments. `install_logic_hooks` puts them in the hooks' table, so the field, battle, title and menus
// reach them; grouped by the rule each belongs to.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "game/ap/ap_hooks.h"

namespace kv::game::ap::logic {

/// Puts every operation below in the hooks' table (the seed's application does it).
void install_logic_hooks();
/// Takes the table away again: every hook gives its no-seed answer (the state's reset does it).
void remove_logic_hooks();

// ---- state (14.101) ----

bool ap_active();
const Seed* active_seed();
bool ap_new_game_flag();
bool ap_take_new_game_flag();
std::span<const std::uint8_t> ap_show_banner_text();

// ---- field frame (14.204) ----

void ap_field_update();

// ---- DeathLink (14.105) ----

void ap_game_over();
void deathlink_in_battle();

// ---- shops and rewards (14.115) ----

bool ap_no_random_battles();
std::int32_t ap_scale_encounter(std::int32_t steps);
int ap_courier_order(int id, int count);
bool ap_shop_slot_matches(int shop, int index, int item);
bool ap_shop_bought(int shop, int index, int item, int quantity);
bool shop_sell_list_filter(int item);
bool ap_no_fail_crafting();
void ap_craft_made(int item, bool success);
void ap_battle_rewards(std::int32_t& exp, std::int32_t& money);

// ---- New Game (14.111) ----

void hub_new_game(std::span<std::uint8_t> state_block, bool start_map_given);
void ap_new_game();
int ap_story_route();
int ap_difficulty();
void ap_starting_candidates(std::vector<int>& out);
int ap_starting_character();
void ap_set_starting_character(int member);

// ---- doors and harbour (14.114) ----

void ap_doors_on_map_load(int map, std::span<std::uint8_t> script_block);
bool ap_door_hooked(std::int64_t code_offset);
bool ap_door_triggered(std::int64_t code_offset);
bool ap_door_transfer(std::int64_t word_offset, std::span<std::int32_t> args);
bool ap_door_result();
std::span<const std::uint8_t> harbour_ask(int index, std::span<const std::uint8_t> raw_text);
std::int32_t harbour_options(std::int32_t v, std::int32_t next);
void harbour_voyage_start(std::array<std::int32_t, 7>& out);
HarbourOption ap_harbour_option(int choice);
std::uint8_t ap_harbour_sail_door(int index);

// ---- hub (14.211-14.214) ----

bool hub_ask_choice(kv::game::field::ScriptCtx& ctx);
bool hub_read_globals(int offset, int width, std::int64_t address, std::int32_t& value);
bool hub_store_globals(int offset, int width, std::int32_t value, std::int64_t address, std::int64_t word_offset);
bool hub_read_flag(int n, std::int32_t& value);
bool hub_store_flag(int n, std::int32_t value);
bool hub_party_change(int join_flag, int character);
bool hub_disc_switch();

// ---- checks (14.112) ----

void ap_flag_set(int n);
bool ap_give_item(int id);
bool ap_add_money(int amount);
bool ap_first_drop(std::int32_t enemy_type, std::int32_t item);

// ---- party slots (14.107) ----

bool ap_flag112_kept(int n);

// ---- skillsanity (14.221) ----

bool skillsanity_learn_point_reached(int character_plus_one, int move);
bool skillsanity_skills_on();
bool ap_skill_listed(int skill);
int skillsanity_learn_point_open(int character, int point);
void skillsanity_learn_point_used(int character, int point);
bool ap_shop_list(int shop, int index, int item, std::string& name, std::int32_t& price);

// ---- joins and loans (14.108) ----

bool ap_join_op(int character, std::int64_t word_offset, std::int64_t caller_offset);
bool ap_member_leaves(int character, std::int64_t word_offset, std::int64_t caller_offset);

// ---- member join rules (14.222) ----

void ap_member_joined(int slot);

// ---- sidecar (14.104, 14.203) ----

bool verify_save(const std::string& card_path, int file_slot, std::span<const std::uint8_t> block, int size);
void load_sidecar(const std::string& card_path, int file_slot);
void save_sidecar(const std::string& card_path, int file_slot, std::span<const std::uint8_t> block, int size);

// ---- party order and bench (14.109) ----

void ap_restore_hero_slot();
void ap_camp_closed();
std::span<std::uint8_t> ap_bench();
bool ap_bench_enabled();
bool ap_party_split_now();
std::string party_order_swap(int leaving_character, int coming_character);
void party_order_closed();

}  // namespace kv::game::ap::logic
