// The least of the field world (actors, background, camera script, callways, scene effects, world map, field
// movie and overlays) until the field world is built: every instance accessor answers null, every operation
// does nothing and every query answers neutrally.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "game/field/field_tasks.h"

namespace kv::game::field {

struct Field;

/// Actor slots of the actor system (0-193).
inline constexpr int kActorSlots = 194;
/// Flag words of one actor (word 0 first).
inline constexpr int kActorFlagWords = 4;

/// A world position (1.12 fixed point), or a point of three script values.
struct WorldPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
};

/// A position handed to the effect spawners: x, y, z and a fourth word 0.
using FxVec = std::array<std::int32_t, 4>;

// ---- Actors ----

/// One actor: the fields the field core and its services read or write.
struct Actor {
  std::int32_t pos_x = 0;  // 1.12 fixed point
  std::int32_t pos_y = 0;
  std::int32_t pos_z = 0;
  std::int32_t angle = 0;  // 4096 per turn
  std::int32_t anim = 0;
  std::int32_t layer = 0;
  std::int32_t value_48 = 0;  // the value the scripts reach as "offset 0x48"
  std::array<std::uint32_t, kActorFlagWords> flags{};
  std::int16_t talk_entry = -1;
  std::int16_t pickpocket_entry = -1;
  std::int16_t view_x = 0;
  std::int16_t view_y = 0;
  std::int32_t screen_y = 0;
  std::int32_t talk_radius = 0;
  Actor* child = nullptr;  // the attached child actor
  std::int32_t value_16 = 0;
  std::uint8_t byte_7f = 0;
  std::uint8_t byte_8c = 0;
  std::array<std::int16_t, 2> half_9c{};
  std::int32_t value_a0 = 0;
  std::uint8_t byte_3e1 = 0;
  std::array<std::int32_t, 2> speed{};
  std::uint16_t kind_word = 0;
  std::uint8_t hidden = 0;
  std::uint8_t kind = 0;
  std::uint8_t ride = 0;
  std::uint32_t motion = 0;
};

/// The field task that owns the 194 actor slots.
class ActorSystem : public Task {
 public:
  void update() override;
  std::array<std::uint8_t, 3> brightness{128, 128, 128};
  std::uint8_t sprite_flag = 0;
};

/// The actor system, or null (always null until the field world is built).
ActorSystem* actor_system();
/// Makes the actor system at field entry; null while the field world is not built.
ActorSystem* actor_system_create();
/// Deletes the actor system (null allowed).
void actor_system_destroy(ActorSystem* system, int mode);
/// The 194 actor pointers (all null without an actor system).
std::array<Actor*, kActorSlots>& actor_table();
/// The actor in slot 0 to 193, or null (empty slot, slot outside 0-193, or no actor system).
Actor* actor_by_slot(int slot);

/// Spawns an actor in a slot; null when nothing was spawned.
Actor* actor_spawn(ActorSystem* system, int slot, int model, const WorldPoint& position, int angle, int param,
                   int talk_entry, int pickpocket_entry, std::uint32_t flags);
Actor* actor_spawn_or_place(ActorSystem* system, int a, int b, int c, int d, int e);
/// Deletes the actor of a slot; -1 deletes every actor.
void actor_delete(ActorSystem* system, int slot);
void actor_step(ActorSystem* system, int slot);
/// Brings back the actor snapshot kept over a battle.
void actors_restore(ActorSystem* system);
void actor_world_reset(ActorSystem* system);
void actor_world_setup_view(ActorSystem* system);
void actors_invalidate_sprites(ActorSystem* system);

// Operations on one actor; each ignores a null actor.
void actor_state_push(Actor* actor);
void actor_state_push_turn(Actor* actor, int angle, int mode);
void actor_state_pop(Actor* actor, int mode);
void actor_halt(Actor* actor);
void actor_start_anim(Actor* actor, int anim);
/// Sets flag word `word`; acts only on word 0.
void actor_flags_set(Actor* actor, int word, std::uint32_t value);
void actor_flags_or(Actor* actor, int word, std::uint32_t mask);
void actor_flags_and(Actor* actor, int word, std::uint32_t mask);
void actor_invalidate_sprite(Actor* actor);
void actor_release_child(Actor* actor);
/// Sets flag bits 0x6000000 and stores a and b.
void actor_set_special_flags(Actor* actor, int a, int b);
/// Whether the actor's command ring still runs (false for a null actor).
bool actor_is_busy(const Actor* actor);
void actor_update_screen_pos(Actor* actor);
int actor_screen_x(const Actor* actor);
int actor_screen_y(const Actor* actor);

// Actor command pushers: each appends one command to the actor's command ring when it fits.
void actor_push_wait(Actor* actor, int frames);
void actor_push_wait_move(Actor* actor);
void actor_push_wait_move_b(Actor* actor);
void actor_push_wait_turn(Actor* actor);
void actor_push_turn_to(Actor* actor, int a, int b, int c);
void actor_push_turn_by(Actor* actor, int a, int b, int c);
void actor_push_turn_to_actor(Actor* actor, int a, int b, int c);
void actor_push_turn_to_point(Actor* actor, int a, int b, int c, int d);
void actor_push_move_to_xz(Actor* actor, int a, int b, int c);
void actor_push_move_to(Actor* actor, int a, int b, int c, int d);
void actor_push_move_to_far(Actor* actor, int x, int y, int z, int speed);
void actor_push_move_by_xz(Actor* actor, int a, int b, int c);
void actor_push_move_by(Actor* actor, int a, int b, int c, int d);
void actor_push_move_dir(Actor* actor, int a, int b, int c);
void actor_push_move_dir_rel(Actor* actor, int a, int b, int c);
void actor_push_set_anim(Actor* actor, int anim);
void actor_push_wait_anim(Actor* actor, int a, int b);
void actor_push_signal(Actor* actor, int value);
void actor_push_emote(Actor* actor, int a, int b, int c);
void actor_push_clear_emote(Actor* actor);
void actor_push_delete(Actor* actor);
void actor_push_queue_move_to(Actor* actor, int a, int b, int c, int d, int e);
void actor_push_queue_move_by(Actor* actor, int a, int b, int c, int d, int e);
void actor_push_fade_colour(Actor* actor, int r, int g, int b, int frames, int mode);
void actor_push_wait_fade(Actor* actor);

/// Attaches an afterimage trail to an actor.
void afterimage_attach_actor(Actor* actor, int a, int b, int c, int d);
void afterimage_detach_actor(Actor* actor);
void afterimage_remove_all();

/// The leader-control record.
struct LeaderControlMode {
  std::uint8_t mode = 0;
  std::uint8_t kind5_section = 0;   // byte 1: the map has a kind-5 section
  std::uint8_t overlay_drives = 0;  // byte 2: an overlay drives the leader
  std::uint8_t spare = 0;
  std::uint8_t steering = 0;  // byte 4: set by map loading
};
LeaderControlMode& leader_control_mode();
/// The leader's stick input.
struct LeaderInput {
  bool stick_valid = false;
  std::array<std::int32_t, 4> stick{};
};
LeaderInput& leader_input();

// ---- Zones and walking ----

/// The index of the 128-unit zone cell containing (x, y), -1 outside (always -1 without zone data).
int zone_cell_index(const Actor* actor, int x, int y);
/// Whether zone shape `shape` contains the point at that height.
bool zone_region_contains(const Actor* actor, int shape, int x, int y, int height);
/// Whether the actor's walk to the point is blocked; `out` (may be null) receives the stop point.
bool actor_walk_blocked(const Actor* actor, const WorldPoint& point, WorldPoint* out);
void walk_group_set_enabled(int group, bool enabled);

// ---- Sprite packs ----

void tint_sprite_packs(Field* field, int r, int g, int b);
void restore_sprite_pack_palettes();
/// The sprite-animation writers; nothing without a field.
void sprite_anim_write_frame_bytes(Field* field, int pack, int anim, std::span<const std::int32_t> words);
void sprite_anim_write_frame_byte(Field* field, int pack, int anim, int a, int b);
void sprite_anim_write_byte2(Field* field, int pack, int anim, int value);
void sprite_anim_write_loop_frame(Field* field, int pack, int anim, int value);

// ---- Background renderer ----

/// The field background renderer (created by map loading, priority 3).
class BgRenderer : public Task {
 public:
  void update() override;
  /// Back to the state kept over a battle.
  void restore_state();
  void setup_layers();
  /// Applies the scroll target.
  void apply_scroll();
  void set_tint_mode(int mode);
  /// The screen origin of the background.
  void screen_origin(int& x, int& y) const;

  std::array<std::uint8_t, 3> colour{};
  std::int32_t scroll_target_x = 0;
  std::int32_t scroll_target_y = 0;
  std::array<std::int16_t, 2> value_114{};
  std::uint8_t value_121 = 0;
  std::uint8_t value_122 = 0;
  std::int16_t value_124 = 0;
  std::int16_t value_126 = 0;
};
BgRenderer* bg_renderer();
/// Makes the background renderer; null while the field world is not built.
BgRenderer* bg_renderer_create();
void bg_renderer_destroy();
/// The background animations: frame and state 0 without a renderer.
int bg_anim_frame(int anim);
void bg_anim_set_frame_body(int anim, int frame);
void bg_anim_start(int anim, int value);
int bg_anim_state(int anim);

// ---- Camera script ----

/// The camera script (created by map loading, priority 1).
class CamScript : public Task {
 public:
  void update() override;
  /// Whether the camera script still moves.
  bool busy() const;
};
CamScript* cam_script();
/// Makes the camera script; null while the field world is not built.
CamScript* cam_script_create();
void cam_script_destroy(CamScript* script, int mode);
void cam_script_push_bg(int a, int b, int c, int d, int e, int f, int g);
void cam_script_push_point(int a, int b, int c, int d, int e, int f, int g, int h);
void cam_script_push_actor(int a, int b, int c, int d, int e, int f);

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
