// The least of the field world (actors, background, camera script, callways, scene effects, world map, field
// movie and overlays) until the field world is built: every instance accessor answers null, every operation
// does nothing and every query answers neutrally.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/actor_system.h"
#include "game/field/bg_renderer.h"
#include "game/field/cam_script.h"
#include "game/field/field_tasks.h"
#include "game/field/field_world_types.h"
#include "game/field/sprite_packs.h"
#include "game/field/walk_regions.h"

namespace kv::game::field {

struct Field;

// ---- Callways ----

/// The callways task (created with the field subsystems, priority 1).
class Callways : public Task {
 public:
  void update() override;
  /// The special music playing, or 0.
  int music_kind() const;
  void stop_music(bool restart);
  std::uint8_t step_flag = 0;
};
Callways* callways();
/// Makes the callways task; null while the field world is not built.
Callways* callways_create();
void callways_destroy();
/// Sets the task's step flag (a null task is ignored).
void callways_set_step_flag(Callways* task);
/// Clears bits 4 and 6 of flag-bit byte 4 (a null task is ignored).
void callways_after_battle(Callways* task);

// ---- Scene renderer and effects ----

/// The scene renderer (created with the field subsystems, priority 1).
class SceneRenderer : public Task {
 public:
  void update() override;
};
SceneRenderer* scene_renderer();
/// Makes the scene renderer; null while the field world is not built.
SceneRenderer* scene_renderer_create();
void scene_renderer_remove();
void fx_free_layer_buffers();
/// Splices the drawn effect layers' ordering tables into the field's main table (does nothing until the
/// effect layers exist).
void fx_link_layers();
/// The current ordering table of the drawn effect layer with this id, or null (always null until the effect
/// layers exist).
psyq::GpuPacket* fx_layer_current_ot(int layer_id);
/// The effect spawners: one effect of the pool each; `values` are read up to their count.
void fx_spawn_burst_fx(int id, const FxVec& position, int frames);
void fx_spawn_ring_textured_fx(int id, const FxVec& position, std::span<const std::int32_t> values);
void fx_spawn_beam_fx(int id, const FxVec& start, const FxVec& end, std::span<const std::int32_t> values);
void fx_spawn_triangle_fx(int id, const FxVec& a, const FxVec& b, const FxVec& c, std::span<const std::int32_t> values);
void fx_spawn_orb_fx(int id, const FxVec& position, std::span<const std::int32_t> values);
void fx_spawn_streak_fx(int id, const FxVec& start, const FxVec& end, std::span<const std::int32_t> values);
void fx_spawn_spark_fx(int id, const FxVec& a, const FxVec& b, std::span<const std::int32_t> values);
void fx_spawn_ring_fx(int id, const FxVec& position, std::span<const std::int32_t> values);

/// The glow effect (created with four values, priority 1).
class GlowFx : public Task {
 public:
  void update() override;
};
GlowFx* glow_fx();
/// Makes the glow; null while the field world is not built.
GlowFx* glow_fx_create(int a, int b, int c, int d);
void glow_fx_destroy();
void glow_fx_clear();

/// A field overlay task of the field world (priority 1).
class Rainbow : public Task {
 public:
  void update() override;
};
Rainbow* rainbow();

// ---- Scene flags ----

/// The scene flags record.
struct FieldSceneFlags {
  static constexpr std::int16_t kNoScrollOverride = 30000;
  std::uint8_t scene_loaded = 0;                                                      // byte 0
  std::array<std::uint8_t, 3> enable{};                                               // bytes 1 to 3
  std::array<std::int16_t, 2> scroll_override{kNoScrollOverride, kNoScrollOverride};  // at 4 and 6
  std::int32_t encounter_word = 0;                                                    // at 8
};
FieldSceneFlags& field_scene_flags();

// ---- World map ----

/// The world states 9 to 14 and 17 to 32 of field_update.
void world_state_machine(Field& field);
/// True when the world-map requests act this frame.
bool world_requests(Field& field);
/// The world-map state record.
struct WorldMapState {
  std::int32_t value = 0;  // -50 while the vehicle is ridden
  std::int32_t mode = 0;   // 18 ridden, 21 parked
};
WorldMapState& world_map_state();
/// The world background (priority 3).
class WorldBg : public Task {
 public:
  void update() override;
  void update(int word);
  void update2(int x, int z);
};
WorldBg* world_bg();
/// Makes the world background; null while the field world is not built.
WorldBg* world_bg_create();
void world_bg_destroy();
/// Hands a world data block to the world map.
void world_map_load(std::span<const std::uint8_t> data);
void world_map_free_data(WorldBg* background);
void world_entries_clear();
void world_entries_restore();
/// Appends an entry (id and values) to the world-map entry list; ignored when 16 are held.
void world_add_entry(std::span<const std::int32_t> entry);
void world_load_extra_model(Field& field, int entry, int slot);
void world_return(Field& field);
bool is_controller_actor(const Actor* actor);

// ---- Field movie and overlays ----

class FieldMovie;
/// The playing field movie, or null.
FieldMovie* field_movie();
int field_movie_current_frame();
void set_field_movie_skip(bool skip);
void movie_frame_draw();
/// The movie-start overlay (reads 2 arguments of the running script).
void field_movie_start_overlay();
/// False while the movie goes on.
bool field_movie_end_overlay(Field& field);
/// The movie-sequence overlay (reads 8 arguments); true when it re-bound the map script.
bool field_movie_sequence_overlay();
/// The overlay routine of an op word (reads 2 arguments when bits 16-22 of the word are 0x16, else 1).
void overlay_op_routine(std::uint32_t op_word);
/// The overlay routines (read 10, 3 and 5 arguments of the running script).
void overlay_routine_a();
void overlay_routine_b();
void overlay_routine_c();
void overlay_pair_a_set(int a, int b);
void overlay_pair_b_set(int a, int b);
std::uint8_t overlay_state_get();
std::int32_t overlay_value_get();
/// The value byte of the overlay record of that index (0 for an index of 0 or less, or past the records).
std::uint8_t overlay_index_value(int index);
bool text_panel_overlay_exists();
void text_panel_overlay_create(int a, int b);
void text_panel_overlay_destroy();
/// Seconds left on the event timer (300 when the timer is off).
int timer_seconds_left();
void timer_panel_update();
void overlays_teardown();
/// Runs the ending; once the ending exists it does not return.
void run_ending(int value);
/// False when the map carries no section-6 program; otherwise it leaves the field and does not return.
bool run_section6_program(Field& field);

/// The text to show for a field message (rewritten when it names the replaced leader).
std::span<const std::uint8_t> rewrite_standin_message(std::span<const std::uint8_t> text);

/// The field world's records back to their start state (tests).
void field_world_reset_for_tests();

}  // namespace kv::game::field
