// The scene flags, and the least of the world map and the field movie until they are built: no world
// background or field movie ever exists, so every accessor answers null, every operation does nothing and every
// query answers neutrally. The movie overlays that read their arguments from the running script still read
// them, so the script stays aligned on the words after them.
#include "game/field/field_world.h"

#include "game/field/script_vm.h"

namespace kv::game::field {

namespace {

// Argument counts of the movie overlays (they read them from the running script's code stream).
constexpr int kMovieStartArgs = 2;
constexpr int kMovieSequenceArgs = 8;
// An op word whose bits 16-22 hold this code reads two arguments, every other one.
constexpr std::uint32_t kTwoArgOpCode = 0x16;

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
bool run_section6_program(Field& /*field*/) { return false; }

void field_world_reset_for_tests() { records() = WorldRecords{}; }

}  // namespace kv::game::field
