// The hooks' table filled with the logic's operations: installed when a seed is applied, removed at the reset.
#include "game/ap/logic/logic_hooks.h"

#include "game/ap/logic/tournament.h"

namespace kv::game::ap::logic {

namespace {

// Connects the hook calls of the field, battle, title and menus to the logic's functions while a
// seed is applied. Each assignment puts one function address in a fresh table, so a new operation
// needs its own line here to be reached through it. `install_logic_hooks` hands the filled table
// to `install_ap_hooks` and then adds the tournament's hooks; `remove_logic_hooks` undoes both
// steps. The addresses carry no data of their own: what an operation needs comes from its
// arguments or from the logic's state at the time of the call.
ApHooks logic_table() {
  ApHooks table;
  table.ap_active = &logic::ap_active;
  table.active_seed = &logic::active_seed;
  table.ap_field_update = &logic::ap_field_update;
  table.ap_game_over = &logic::ap_game_over;
  table.ap_no_random_battles = &logic::ap_no_random_battles;
  table.ap_scale_encounter = &logic::ap_scale_encounter;
  table.ap_new_game_flag = &logic::ap_new_game_flag;
  table.ap_take_new_game_flag = &logic::ap_take_new_game_flag;
  table.hub_new_game = &logic::hub_new_game;
  table.ap_doors_on_map_load = &logic::ap_doors_on_map_load;
  table.ap_door_hooked = &logic::ap_door_hooked;
  table.ap_door_triggered = &logic::ap_door_triggered;
  table.ap_door_transfer = &logic::ap_door_transfer;
  table.ap_door_result = &logic::ap_door_result;
  table.hub_ask_choice = &logic::hub_ask_choice;
  table.hub_read_globals = &logic::hub_read_globals;
  table.hub_store_globals = &logic::hub_store_globals;
  table.hub_read_flag = &logic::hub_read_flag;
  table.hub_store_flag = &logic::hub_store_flag;
  table.ap_flag_set = &logic::ap_flag_set;
  table.ap_flag112_kept = &logic::ap_flag112_kept;
  table.ap_give_item = &logic::ap_give_item;
  table.ap_add_money = &logic::ap_add_money;
  table.skillsanity_learn_point_reached = &logic::skillsanity_learn_point_reached;
  table.skillsanity_skills_on = &logic::skillsanity_skills_on;
  table.ap_skill_listed = &logic::ap_skill_listed;
  table.skillsanity_learn_point_open = &logic::skillsanity_learn_point_open;
  table.skillsanity_learn_point_used = &logic::skillsanity_learn_point_used;
  table.hub_party_change = &logic::hub_party_change;
  table.ap_join_op = &logic::ap_join_op;
  table.ap_member_leaves = &logic::ap_member_leaves;
  table.ap_member_joined = &logic::ap_member_joined;
  table.ap_courier_order = &logic::ap_courier_order;
  table.ap_show_banner_text = &logic::ap_show_banner_text;
  table.harbour_ask = &logic::harbour_ask;
  table.harbour_options = &logic::harbour_options;
  table.harbour_voyage_start = &logic::harbour_voyage_start;
  table.ap_harbour_option = &logic::ap_harbour_option;
  table.ap_harbour_sail_door = &logic::ap_harbour_sail_door;
  table.hub_disc_switch = &logic::hub_disc_switch;
  table.ap_new_game = &logic::ap_new_game;
  table.ap_story_route = &logic::ap_story_route;
  table.ap_difficulty = &logic::ap_difficulty;
  table.ap_starting_candidates = &logic::ap_starting_candidates;
  table.ap_starting_character = &logic::ap_starting_character;
  table.ap_set_starting_character = &logic::ap_set_starting_character;
  table.verify_save = &logic::verify_save;
  table.load_sidecar = &logic::load_sidecar;
  table.save_sidecar = &logic::save_sidecar;
  table.ap_shop_list = &logic::ap_shop_list;
  table.ap_shop_slot_matches = &logic::ap_shop_slot_matches;
  table.ap_shop_bought = &logic::ap_shop_bought;
  table.shop_sell_list_filter = &logic::shop_sell_list_filter;
  table.ap_no_fail_crafting = &logic::ap_no_fail_crafting;
  table.ap_craft_made = &logic::ap_craft_made;
  table.ap_restore_hero_slot = &logic::ap_restore_hero_slot;
  // Closing the camp menu rearranges nothing unless the seed is open world or hub, a non-hero
  // starting member exists and the party is not split.
  table.ap_camp_closed = &logic::ap_camp_closed;
  // The span is empty while the bench is off; otherwise it points into the progress record, so the
  // menu's writes change that record directly.
  table.ap_bench = &logic::ap_bench;
  table.ap_bench_enabled = &logic::ap_bench_enabled;
  // False whenever the bench is off, even with a split party.
  table.ap_party_split_now = &logic::ap_party_split_now;
  // Answers with the reason for a refusal; an empty string means the swap is not refused.
  table.party_order_swap = &logic::party_order_swap;
  table.party_order_closed = &logic::party_order_closed;
  table.ap_battle_rewards = &logic::ap_battle_rewards;
  table.ap_first_drop = &logic::ap_first_drop;
  table.deathlink_in_battle = &logic::deathlink_in_battle;
  return table;
}

}  // namespace

// The table is rebuilt from the same fixed addresses on each call, so nothing of an earlier seed
// is carried over in it.
void install_logic_hooks() {
  const ApHooks table = logic_table();
  install_ap_hooks(&table);
  // The tournament's keep and end hooks live in the field's party hooks, not in the table.
  install_tournament_hooks();
}

// Both steps are needed: the null table alone would leave the tournament's hooks in the field's
// party hooks.
void remove_logic_hooks() {
  install_ap_hooks(nullptr);
  remove_tournament_hooks();
}

}  // namespace kv::game::ap::logic
