// Stand-ins of the later battle services: each does the least that lets a battle run from start to exit and
// reports once where it stands in for real behaviour.
#include "game/battle/battle_standins.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/battle/battle_globals.h"
#include "game/battle/battle_math.h"
#include "game/battle/battle_sound.h"
#include "game/battle/battle_startup.h"
#include "game/battle/model_render.h"
#include "game/battle/task_table.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::battle {

namespace {

std::map<std::pair<int, int>, std::int32_t>& spell_files() {
  static std::map<std::pair<int, int>, std::int32_t> table;
  return table;
}

}  // namespace

void report_not_ported(const char* name) {
  runtime::warn_once(std::string("battle-not-ported-") + name, std::string("battle: ") + name + " not ported yet");
}

std::unique_ptr<PartyUnit> create_party_unit(int) {
  report_not_ported("party member classes");
  return std::make_unique<PartyUnit>();
}
void clear_member_data() {}

bool enemy_kind_known(int) { return false; }
std::unique_ptr<EnemyUnit> create_enemy_unit(int) { return std::make_unique<EnemyUnit>(); }
void reset_enemy_slots() {}
void identify_enemy_code(int, std::span<const std::uint8_t>) { report_not_ported("enemy code identification"); }


void enemy_common_update(EnemyUnit*) {}
void enemy_charge_step(EnemyUnit*) { report_not_ported("enemy_charge_step"); }
void enemy_choose_spell(EnemyUnit*) { report_not_ported("EnemyUnit::choose_spell"); }
void random_stage_point(Vec4& out, std::int32_t) { out = {0, 0, 0, 0}; }
void spawn_orbit_shot(const Vec4&, const Vec4&, std::uint32_t, std::uint32_t, std::int32_t, std::int32_t,
                      std::int32_t, std::int32_t) {}

void spell_cache_reset() {}
void spell_cache_update() {}
void spell_cache_free_slots() {}
void spell_file_table_set(int spell, int variant, std::int32_t entry) { spell_files()[{spell, variant}] = entry; }
std::int32_t spell_file_table_get(int spell, int variant) {
  const auto it = spell_files().find({spell, variant});
  return it == spell_files().end() ? 0 : it->second;
}
void spell_file_table_clear() { spell_files().clear(); }
void close_battle_info_windows() {}
void destroy_battle_menus() {}

void deathlink_in_battle() {}



// ---- Shots, sprites and effects the stage hazards use ----

// The spell and item shot kinds come with the spell code; until then none is taken.
bool shot_behaviour_step(Shot&) { return false; }
std::uint8_t* spell_trigger_flag() {
  static std::uint8_t flag = 0;
  return &flag;
}




void render_effect_model(std::span<const std::uint8_t> model, std::uint16_t clut, std::uint16_t tpage_offset,
                         std::int32_t bias) {
  ViewGlobals& v = view_globals();
  const std::uint16_t saved = v.cull_tolerance;
  v.cull_tolerance = 0xFFFF;
  render_model(battle_globals().scene_list, model, clut, tpage_offset, false, bias);
  v.cull_tolerance = saved;
}

void spawn_shard_burst(std::span<const std::uint8_t>, const BObj*, std::uint16_t, std::uint16_t) {
  report_not_ported("spawn_shard_burst");
}

void open_skill_notice_window(std::int32_t /*skill*/) { report_not_ported("skill notice window"); }




// PartyUnit slots whose bodies come with the spell code and the voices.
void PartyUnit::wait_pose() { report_not_ported("PartyUnit::wait_pose"); }
void PartyUnit::cast() { report_not_ported("PartyUnit::cast"); }
void spell_cache_cancel_owner(Unit*) {}

// ---- Command ring, battle menus, orders and AI ----

void command_ring_open(PlayerControl*, int) { report_not_ported("command ring"); }
void command_ring_build(PlayerControl* control) {
  report_not_ported("command ring");
  control->mode = 0;
  battle_globals().flags = static_cast<std::uint8_t>(battle_globals().flags & ~kFlagMenu);
}
void command_ring_update(PlayerControl*, int) {}
void command_input_step(PlayerControl* control) { control->mode = 0; }
void battle_spell_test_hooks() {}
void battle_item_test_hook() {}
void open_spell_menu(PlayerControl* control) {
  control->mode = 0;
  battle_globals().flags = static_cast<std::uint8_t>(battle_globals().flags & ~kFlagMenu);
}
void open_item_menu(PlayerControl* control) { open_spell_menu(control); }
void use_battle_item(Unit*, Unit*, std::int32_t) { report_not_ported("battle items"); }
std::int32_t battle_menu_selected_spell() { return 0; }
std::int32_t battle_menu_selected_item() { return 0; }
void begin_spell_charge(Unit* unit) {
  report_not_ported("spell charge");
  unit->state = 0;
}
void ai_tactics_a(PartyUnit*) {}
void ai_tactics_b(PartyUnit*) {}
void ai_tactics_c(PartyUnit*) {}

}  // namespace kv::game::battle
