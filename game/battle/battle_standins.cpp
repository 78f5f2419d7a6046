// Stand-ins of the later battle services: each does the least that lets a battle run from start to exit and
// reports once where it stands in for real behaviour.
#include "game/battle/battle_standins.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "game/battle/battle_globals.h"
#include "game/battle/battle_math.h"
#include "game/battle/battle_startup.h"
#include "game/battle/model_render.h"
#include "game/battle/task_table.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "runtime/host/texture_upload.h"

namespace kv::game::battle {

struct PlayerControl {
  std::uint16_t buttons = 0;
};

namespace {

// The party loader of the stand-in party: builds no member and opens the fight at once.
class StandInPartyLoader final : public Task {
 public:
  void update() override {
    BattleGlobals& g = battle_globals();
    if (done_) return;
    done_ = true;
    report_not_ported("party loader");
    g.party_built = 1;
    battle_prepare_units();
    g.state = kStateFight;
    g.flags = static_cast<std::uint8_t>(g.flags & ~kFlagOpening);
    task_remove(this);
  }

 private:
  bool done_ = false;
};

std::map<std::pair<int, int>, std::int32_t>& spell_files() {
  static std::map<std::pair<int, int>, std::int32_t> table;
  return table;
}

PlayerControl& control_record() {
  static PlayerControl record;
  return record;
}

}  // namespace

void report_not_ported(const char* name) {
  runtime::warn_once(std::string("battle-not-ported-") + name, std::string("battle: ") + name + " not ported yet");
}

std::unique_ptr<Task> party_loader_create() { return std::make_unique<StandInPartyLoader>(); }
void party_buffers_reset() {}
void party_keep_stage_copy(std::span<const std::uint8_t>) {}
std::unique_ptr<PartyUnit> create_party_unit(int) {
  report_not_ported("party member classes");
  return nullptr;
}
void clear_member_data() {}

int party_active_count() {
  int n = 0;
  for (Unit* unit : battle_globals().party_units) n += unit_is_out(unit) ? 0 : 1;
  return n;
}

int party_fled_count() {
  int n = 0;
  for (Unit* unit : battle_globals().party_units) n += (unit != nullptr && unit->removed == 2) ? 1 : 0;
  return n;
}

bool enemy_kind_known(int) { return false; }
std::unique_ptr<EnemyUnit> create_enemy_unit(int) { return std::make_unique<EnemyUnit>(); }
void reset_enemy_slots() {}
void identify_enemy_code(int, std::span<const std::uint8_t>) { report_not_ported("enemy code identification"); }

void shot_pool_reset() {}
void shot_pool_free() {}
void shots_update() {}
Shot* shot_at(int) { return nullptr; }
void particles_reset() {}
void particles_free() {}
void update_particles() {}
void sprite_pool_reset() {}
void sprite_pool_free() {}
void sprite_pool_update() {}
Sprite* sprite_at(int) { return nullptr; }

void voice_streams_reset() {}
void voice_update() {}
void bload_queue_reset() {}
void bload_service() {}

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

PlayerControl* player_control_state() { return &control_record(); }
void player_control_reset() { control_record() = PlayerControl{}; }
void read_battle_pad(PlayerControl*) {}
void party_marker_reset() {}
void damage_popups_reset() {}
void battle_se_reset() {}
void battle_se_update() {}
void play_battle_se_at(int, const psyq::LongVector&) { report_not_ported("battle sound effects"); }
void talk_reset() {}
void battle_frame_director() { report_not_ported("battle frame director"); }
void text_buffer_frame_start() {}
void text_buffer_upload() {}
void text_buffer_clear() { report_not_ported("text_buffer_clear"); }
void deathlink_in_battle() {}

std::int32_t flat_distance(const psyq::LongVector& a, const psyq::LongVector& b) {
  // The integer parts of the differences as signed 16-bit values; the sum of squares wraps as on the console.
  const auto part = [](std::int32_t from, std::int32_t to) {
    return std::int64_t{
        static_cast<std::int16_t>((static_cast<std::uint32_t>(from) - static_cast<std::uint32_t>(to)) >> 12)};
  };
  const std::int64_t dx = part(a.x, b.x);
  const std::int64_t dz = part(a.z, b.z);
  const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(dx * dx + dz * dz));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(battle_sqrt(sum)) << 12);
}

void battle_windows_create() {}
void battle_windows_destroy() {}
BWindow* battle_hud() { return nullptr; }
void battle_hud_start() { battle_globals().member_values = {}; }
void battle_windows_open() {}
void result_screen_create() { report_not_ported("result screen"); }
bool result_screen_exists() { return false; }
int result_screen_phase() { return 0; }
void result_screen_destroy() {}
void closing_fade_start() {
  report_not_ported("closing fade");
  battle_globals().state = kStateLeave;
}
void closing_pose_start() { report_not_ported("closing pose"); }
void show_battle_message(int /*id*/) { report_not_ported("battle message"); }

void draw_stage_glow(const psyq::LongVector&, std::int32_t, std::uint32_t, std::int32_t, std::int32_t) {
  report_not_ported("stage glow");
}

// ---- Colour tables and images of the party loader (used by the enemy set-up) ----

namespace {
std::uint16_t span_colour(std::span<const std::uint8_t> span, std::size_t off) {
  if (off > span.size() || span.size() - off < 2) return 0;
  return static_cast<std::uint16_t>(span[off] | (span[off + 1] << 8));
}
}  // namespace

void span_build_clut(std::uint16_t* out, std::span<const std::uint8_t> span, std::size_t offset, std::int32_t count) {
  for (int i = 0; i < 256; ++i) out[i] = 0;
  const int n = std::clamp(count, 0, 128);
  for (int i = 0; i < n; ++i) {
    const std::uint16_t c = span_colour(span, offset + 2 * static_cast<std::size_t>(i));
    out[i] = c;
    out[128 + i] = c == 0 ? 0 : static_cast<std::uint16_t>(c | 0x8000);
  }
}

std::int32_t party_upload_clut(const std::uint16_t* table, int x, int y) {
  return upload_clut(psyq::gpu_state(), table, x, y);
}

std::int32_t span_upload_clut(std::span<const std::uint8_t> span, std::size_t offset, int x, int y) {
  std::uint16_t colours[256];
  for (std::size_t i = 0; i < 256; ++i) colours[i] = span_colour(span, offset + 2 * i);
  return upload_clut(psyq::gpu_state(), colours, x, y);
}

std::int32_t span_upload_image(std::span<const std::uint8_t> span, std::size_t offset, int mode, int /*flags*/, int x,
                               int y, std::int32_t w, std::int32_t h) {
  // Video memory holds 1,024 x 512 words: no upload needs more, whatever the data claims.
  const int depth = mode == 0 ? 0 : (mode == 1 ? 1 : 2);
  const int per_unit = depth == 0 ? 4 : (depth == 1 ? 2 : 1);
  const int units = std::min(std::max(w, 0) / per_unit, 1024);
  const int rows = std::min(std::max(h, 0), 512);
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(units) * static_cast<std::size_t>(rows));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = span_colour(span, offset + 2 * i);
  if (pixels.empty()) return 0;
  return upload_texture(psyq::gpu_state(), pixels.data(), depth, 0, x, y, units * per_unit, rows);
}

// ---- Shots, sprites and effects the stage hazards use ----

Shot* shot_spawn(std::int32_t) {
  report_not_ported("shot_spawn");
  return nullptr;
}

void shot_release(Shot* shot) {
  if (shot != nullptr) shot->kind = 0;
}

std::int32_t Shot::fade_out() {
  report_not_ported("Shot::fade_out");
  return 0;
}

std::int32_t random_between(std::int32_t a, std::int32_t b) {
  if (a == b) return b;
  const std::uint32_t span = b > a ? static_cast<std::uint32_t>(b) - static_cast<std::uint32_t>(a)
                                   : static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + runtime::rng_next() % span);
}

std::uint8_t* spell_trigger_flag() {
  static std::uint8_t flag = 0;
  return &flag;
}

void play_battle_se(int, const BObj*) { report_not_ported("play_battle_se"); }

void push_scene_tint(std::int32_t, std::int32_t, std::int32_t) { report_not_ported("push_scene_tint"); }

void pop_scene_tint() {}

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

Sprite* scene_sprite_spawn_36(std::int32_t, std::int32_t, std::uint8_t*) { return nullptr; }
Sprite* scene_sprite_spawn_32(std::int32_t, std::int32_t, std::uint8_t*) { return nullptr; }
Sprite* sprite_spawn_anchor5(std::int32_t, std::int32_t, std::uint8_t*) { return nullptr; }

void sprite_scatter(const psyq::LongVector&, const psyq::LongVector&, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, std::int32_t) {
  report_not_ported("sprite_scatter");
}

void Unit::show_popup(std::int32_t, std::int32_t, std::int32_t) { report_not_ported("Unit::show_popup"); }

void Unit::change_hp(std::int32_t) { report_not_ported("Unit::change_hp"); }

}  // namespace kv::game::battle
