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
#include "game/battle/camera.h"
#include "game/battle/enemy_bark.h"
#include "game/battle/enemy_sorvald.h"
#include "game/battle/model_render.h"
#include "game/battle/task_table.h"
#include "game/battle/tex_cache.h"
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


bool enemy_kind_known(int) { return false; }


void enemy_charge_step(EnemyUnit*) { report_not_ported("enemy_charge_step"); }

namespace {
std::array<std::int32_t, 3>& scene_tint_target() {
  static std::array<std::int32_t, 3> target{128, 128, 128};
  return target;
}
}  // namespace

void spell_next_phase(SpellCast* cast, std::int32_t wait) {
  cast->phase += 1;
  cast->wait_frames = wait;
}

void spell_set_scene_tint(SpellCast*, std::int32_t r, std::int32_t g, std::int32_t b) {
  report_not_ported("spell_set_scene_tint");
  scene_tint_target() = {r, g, b};
}
const std::array<std::int32_t, 3>& spell_scene_tint() { return scene_tint_target(); }
void spell_filter_end(SpellCast*) {}
Task* create_screen_fade(std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {
  report_not_ported("create_screen_fade");
  return nullptr;
}
void spell_ring_polys(std::int32_t, std::int32_t, std::uint32_t, std::uint32_t, std::int32_t, std::int32_t) {
  report_not_ported("spell_ring_polys");
}
void enemy_choose_spell(EnemyUnit*) { report_not_ported("EnemyUnit::choose_spell"); }
void random_stage_point(Vec4& out, std::int32_t) { out = {0, 0, 0, 0}; }
void spawn_orbit_shot(const Vec4&, const Vec4&, std::uint32_t, std::uint32_t, std::int32_t, std::int32_t,
                      std::int32_t, std::int32_t) {}

void spell_cache_reset() {
  *spell_trigger_flag() = 0;
  enemy_cast_flag() = 0;
  scene_tint_target() = {128, 128, 128};
  spell_cast_reset();
}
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
std::vector<SpellCacheCall>& spell_cache_calls() {
  static std::vector<SpellCacheCall> calls;
  return calls;
}
std::int32_t& spell_cache_state_answer() {
  static std::int32_t answer = 0;
  return answer;
}
void spell_cache_cancel_owner(Unit* unit) {
  if (spell_cache_calls().size() < 64) spell_cache_calls().push_back({0, 0, unit, true});
}
void spell_cache_request(std::int32_t spell, std::int32_t countdown, Unit* owner) {
  if (spell_cache_calls().size() < 64) spell_cache_calls().push_back({spell, countdown, owner, false});
}
std::int32_t spell_cache_state(std::int32_t, const Unit*) { return spell_cache_state_answer(); }
void spell_gte_point(const std::array<Vec4, 4>&, const std::array<std::uint32_t, 4>&) {
  report_not_ported("spell_gte_point");
}
Sprite* overlay_sprite_spawn_32(std::int32_t kind, std::int32_t count, std::uint8_t* done_flag) {
  return scene_sprite_spawn_32(kind, count, done_flag);
}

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
std::vector<CastSpellRequest>& cast_spell_requests() {
  static std::vector<CastSpellRequest> requests;
  return requests;
}
void cast_spell(std::int32_t spell, Unit* caster, Unit* target, std::int32_t power) {
  report_not_ported("cast_spell");
  std::vector<CastSpellRequest>& requests = cast_spell_requests();
  if (requests.size() < 64) requests.push_back({spell, caster, target, power});
}
std::uint32_t spell_list(const PartyUnit* member) {
  static constexpr std::array<std::uint32_t, 4> kLists = {0x8006B1B8u, 0x8006B1D0u, 0x8006B1E4u, 0x8006B1FCu};
  const std::uint8_t ai_class = member != nullptr && member->stats != nullptr ? member->stats->u8(3) : 0;
  if (ai_class < 9 || ai_class > 12) return 0;
  return kLists[static_cast<std::size_t>(ai_class - 9)];
}
std::int32_t spell_mp_cost(PartyUnit*, std::int32_t) {
  report_not_ported("spell costs");
  return 0;
}
bool has_affordable_spell(PartyUnit* member, std::int32_t spell) {
  const std::uint32_t list = spell_list(member);
  if (list == 0 || member->member == nullptr) return false;
  const std::uint8_t* length = battle_image_ptr(0x8006B1ABu + member->stats->u8(3));
  const int n = length != nullptr ? std::min<int>(*length, 64) : 0;
  for (int pos = 0; pos < n; ++pos) {
    const std::uint8_t* id = battle_image_ptr(list + static_cast<std::uint32_t>(pos));
    if (id == nullptr || *id != spell) continue;
    const std::size_t learned = 60 + static_cast<std::size_t>(pos);
    if (learned >= member->member->bytes.size() || static_cast<std::int8_t>(member->member->bytes[learned]) < 1) {
      return false;
    }
    return member->stats->s16(kStatsMp) >= spell_mp_cost(member, spell - 1);
  }
  return false;
}

}  // namespace kv::game::battle
