// The field world in one include (actors, background, camera script, callways, effects, glow, afterimages,
// overlays, the ending and the leader stand-in), with the scene flags and the least of the world map and the
// field movie until they are built: their instance accessors answer null, their operations do nothing and their
// queries answer neutrally.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/actor_system.h"
#include "game/field/afterimage.h"
#include "game/field/bg_renderer.h"
#include "game/field/callways.h"
#include "game/field/cam_script.h"
#include "game/field/ending.h"
#include "game/field/field_tasks.h"
#include "game/field/field_world_types.h"
#include "game/field/fx_pool.h"
#include "game/field/glow_fx.h"
#include "game/field/leader_standin.h"
#include "game/field/overlay_state.h"
#include "game/field/rainbow.h"
#include "game/field/scene_renderer.h"
#include "game/field/sprite_packs.h"
#include "game/field/walk_regions.h"

namespace kv::game::field {

struct Field;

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
/// False when the map carries no section-6 program; otherwise it leaves the field and does not return.
bool run_section6_program(Field& field);

/// The field world's records back to their start state (tests).
void field_world_reset_for_tests();

}  // namespace kv::game::field
