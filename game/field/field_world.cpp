// The least of the field world until it is built: no actor system, background, camera script, callways,
// scene renderer, glow, world background or field movie ever exists, so every accessor answers null, every
// operation does nothing and every query answers neutrally. The overlay routines that read their arguments
// from the running script still read them, so the script stays aligned on the words after them.
#include "game/field/field_world.h"

#include "game/field/script_vm.h"

namespace kv::game::field {

namespace {

// Argument counts of the overlay routines (they read them from the running script's code stream).
constexpr int kRoutineAArgs = 10;
constexpr int kRoutineBArgs = 3;
constexpr int kRoutineCArgs = 5;
constexpr int kMovieStartArgs = 2;
constexpr int kMovieSequenceArgs = 8;
// An op word whose bits 16-22 hold this code reads two arguments, every other one.
constexpr std::uint32_t kTwoArgOpCode = 0x16;
// The event timer's answer while it is off.
constexpr int kTimerOffSeconds = 300;

struct WorldRecords {
  FieldSceneFlags scene_flags{};
  WorldMapState world_map{};
};

WorldRecords& records() {
  static WorldRecords r;
  return r;
}

void read_script_args(int n) {
  if (ScriptCtx* ctx = script_vm()) ctx->read_args(n);
}

}  // namespace

// ---- Callways ----

void Callways::update() {}
int Callways::music_kind() const { return 0; }
void Callways::stop_music(bool /*restart*/) {}
Callways* callways() { return nullptr; }
Callways* callways_create() { return nullptr; }
void callways_destroy() {}
void callways_set_step_flag(Callways* task) {
  if (task) task->step_flag = 1;
}
void callways_after_battle(Callways* /*task*/) {}

// ---- Scene renderer and effects ----

void SceneRenderer::update() {}
SceneRenderer* scene_renderer() { return nullptr; }
SceneRenderer* scene_renderer_create() { return nullptr; }
void scene_renderer_remove() {}
void fx_free_layer_buffers() {}
void fx_link_layers() {}
psyq::GpuPacket* fx_layer_current_ot(int /*layer_id*/) { return nullptr; }
void fx_spawn_burst_fx(int /*id*/, const FxVec& /*position*/, int /*frames*/) {}
void fx_spawn_ring_textured_fx(int /*id*/, const FxVec& /*position*/, std::span<const std::int32_t> /*values*/) {}
void fx_spawn_beam_fx(int /*id*/, const FxVec& /*start*/, const FxVec& /*end*/,
                      std::span<const std::int32_t> /*values*/) {}
void fx_spawn_triangle_fx(int /*id*/, const FxVec& /*a*/, const FxVec& /*b*/, const FxVec& /*c*/,
                          std::span<const std::int32_t> /*values*/) {}
void fx_spawn_orb_fx(int /*id*/, const FxVec& /*position*/, std::span<const std::int32_t> /*values*/) {}
void fx_spawn_streak_fx(int /*id*/, const FxVec& /*start*/, const FxVec& /*end*/,
                        std::span<const std::int32_t> /*values*/) {}
void fx_spawn_spark_fx(int /*id*/, const FxVec& /*a*/, const FxVec& /*b*/, std::span<const std::int32_t> /*values*/) {}
void fx_spawn_ring_fx(int /*id*/, const FxVec& /*position*/, std::span<const std::int32_t> /*values*/) {}

void GlowFx::update() {}
GlowFx* glow_fx() { return nullptr; }
GlowFx* glow_fx_create(int /*a*/, int /*b*/, int /*c*/, int /*d*/) { return nullptr; }
void glow_fx_destroy() {}
void glow_fx_clear() {}

void Rainbow::update() {}
Rainbow* rainbow() { return nullptr; }

// ---- Scene flags ----

FieldSceneFlags& field_scene_flags() { return records().scene_flags; }

// ---- World map ----

void world_state_machine(Field& /*field*/) {}
bool world_requests(Field& /*field*/) { return false; }
WorldMapState& world_map_state() { return records().world_map; }
void WorldBg::update() {}
void WorldBg::update(int /*word*/) {}
void WorldBg::update2(int /*x*/, int /*z*/) {}
WorldBg* world_bg() { return nullptr; }
WorldBg* world_bg_create() { return nullptr; }
void world_bg_destroy() {}
void world_map_load(std::span<const std::uint8_t> /*data*/) {}
void world_map_free_data(WorldBg* /*background*/) {}
void world_entries_clear() {}
void world_entries_restore() {}
void world_add_entry(std::span<const std::int32_t> /*entry*/) {}
void world_load_extra_model(Field& /*field*/, int /*entry*/, int /*slot*/) {}
void world_return(Field& /*field*/) {}
bool is_controller_actor(const Actor* /*actor*/) { return false; }

// ---- Field movie and overlays ----

FieldMovie* field_movie() { return nullptr; }
int field_movie_current_frame() { return 0; }
void set_field_movie_skip(bool /*skip*/) {}
void movie_frame_draw() {}
void field_movie_start_overlay() { read_script_args(kMovieStartArgs); }
bool field_movie_end_overlay(Field& /*field*/) { return true; }
bool field_movie_sequence_overlay() {
  read_script_args(kMovieSequenceArgs);
  return false;
}
void overlay_op_routine(std::uint32_t op_word) { read_script_args(((op_word >> 16) & 0x7F) == kTwoArgOpCode ? 2 : 1); }
void overlay_routine_a() { read_script_args(kRoutineAArgs); }
void overlay_routine_b() { read_script_args(kRoutineBArgs); }
void overlay_routine_c() { read_script_args(kRoutineCArgs); }
void overlay_pair_a_set(int /*a*/, int /*b*/) {}
void overlay_pair_b_set(int /*a*/, int /*b*/) {}
std::uint8_t overlay_state_get() { return 0; }
std::int32_t overlay_value_get() { return 0; }
std::uint8_t overlay_index_value(int /*index*/) { return 0; }
bool text_panel_overlay_exists() { return false; }
void text_panel_overlay_create(int /*a*/, int /*b*/) {}
void text_panel_overlay_destroy() {}
int timer_seconds_left() { return kTimerOffSeconds; }
void timer_panel_update() {}
void overlays_teardown() {}
void run_ending(int /*value*/) {}
bool run_section6_program(Field& /*field*/) { return false; }

std::span<const std::uint8_t> rewrite_standin_message(std::span<const std::uint8_t> text) { return text; }

void field_world_reset_for_tests() { records() = WorldRecords{}; }

}  // namespace kv::game::field
