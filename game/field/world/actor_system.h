// The actor system and the actor table: the Actor record, the 194 actor slots, the ActorSystem task that steps,
// draws and links the actors every frame, creation and deletion, and the actor snapshot kept over a battle.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/world/cel_cache.h"
#include "game/field/world/field_world_types.h"
#include "game/field/world/sprite_packs.h"
#include "psyq/gpu_library.h"
#include "psyq/gte_library.h"

namespace kv::game::field {

struct Field;
struct Actor;

// ---- Slots ----

/// Slots 0-129 hold the script actors, stepped every frame; 130-193 the spawned copies (afterimage ghosts),
/// drawn and linked but never stepped.
inline constexpr int kSteppedActorSlots = 130;
/// The marker actor whose range box the camp menu tests.
inline constexpr int kMarkerActorSlot = 128;

// ---- Flag word 0 (`Actor::flags`) ----

namespace actor_flag {
inline constexpr std::uint32_t kLit = 1u << 0;              // takes the light colour; tint and mask regions apply
inline constexpr std::uint32_t kFollowsFloor = 1u << 1;     // follows walk regions and floor planes
inline constexpr std::uint32_t kStopsAtActors = 1u << 2;    // stops at blocking actors
inline constexpr std::uint32_t kBlocksActors = 1u << 3;     // blocks other actors
inline constexpr std::uint32_t kLayerKept = 1u << 4;        // walk regions and layer zones leave `layer` alone
inline constexpr std::uint32_t kClampOversize = 1u << 5;    // an oversized sprite is clamped to the scaled cache
inline constexpr std::uint32_t kHoldAnimSize = 1u << 6;     // size held at the depth of the animation's start
inline constexpr std::uint32_t kAnimStopped = 1u << 7;      // animation clock stopped; the draw keeps `pose`
inline constexpr std::uint32_t kAbsoluteSize = 1u << 8;     // cel pixels times the scale, without depth
inline constexpr std::uint32_t kFlatScreen = 1u << 9;       // flat screen sprite
inline constexpr std::uint32_t kShadow = 1u << 16;          // shadow drawn
inline constexpr std::uint32_t kScreenSpace = 1u << 17;     // lives and moves in `screen_pos`
inline constexpr std::uint32_t kKeepFacing = 1u << 18;      // keeps its facing over a state push or pop
inline constexpr std::uint32_t kMirrorX = 1u << 19;         // mirrored in x
inline constexpr std::uint32_t kMirrorY = 1u << 20;         // mirrored in y
inline constexpr std::uint32_t kSteers = 1u << 21;          // steers around obstacles
inline constexpr std::uint32_t kRunning = 1u << 22;         // running: run poses
inline constexpr std::uint32_t kNoScaledCache = 1u << 23;   // never drawn through the scaled cache
inline constexpr std::uint32_t kTurnLimit = 1u << 24;       // turn limit of world-map actors
inline constexpr std::uint32_t kPatrol = 1u << 25;          // bounces back when it stalls
inline constexpr std::uint32_t kPatrolEmote = 1u << 26;     // patrol spawns an emote child after its bounces
inline constexpr std::uint32_t kKeepColour = 1u << 27;      // keeps its packet colour
inline constexpr std::uint32_t kHidden = 1u << 28;          // no packets
inline constexpr std::uint32_t kNoScreenOrigin = 1u << 29;  // drawn without the background's screen origin

/// The flags every new actor starts with: lit, follows the floor, stops at and blocks actors, shadow.
inline constexpr std::uint32_t kDefaults = kLit | kFollowsFloor | kStopsAtActors | kBlocksActors | kShadow;
/// The flags of a screen-space actor: absolute size, flat, screen-space, never the scaled cache.
inline constexpr std::uint32_t kScreenActor = kAbsoluteSize | kFlatScreen | kScreenSpace | kNoScaledCache;
}  // namespace actor_flag

/// `move_kind` values.
namespace move_kind {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kStraight = 1;  // straight in 3D
inline constexpr std::uint8_t kFloor = 2;     // on the floor
inline constexpr std::uint8_t kHop = 3;
inline constexpr std::uint8_t kArc = 4;  // vertical arc
}  // namespace move_kind

// ---- Sizes of the record ----

/// Words of an actor's command ring (at most 255 are queued at a time).
inline constexpr int kActorRingWords = 256;
/// Packets one actor builds per frame.
inline constexpr int kActorPacketSlots = 24;
/// Cel-cache slots one actor remembers.
inline constexpr int kActorCelSlots = 4;
/// Bytes of the record's saved prefix (`position` to `tilt_speed`), which the snapshot and the state stack copy.
inline constexpr std::size_t kActorSavedBytes = 162;
/// `size` and the other placement defaults.
inline constexpr std::uint8_t kActorDefaultSize = 24;
/// `sprite_id` of an actor without a sprite.
inline constexpr std::int16_t kNoSprite = 0x7FFF;

// ---- Operations of an actor kind ----

/// The four operations of an actor kind, in slot order. A null entry does nothing.
struct ActorOps {
  /// Builds the actor's packets and `view_depth` for this frame (pass 1 from the draw pass).
  void (*draw)(Actor* actor, int pass) = nullptr;
  /// Steers the controlled actor; `is_camera` when it is also the camera actor.
  void (*control)(Actor* actor, int is_camera) = nullptr;
  /// Run at the end of the camera actor's step.
  void (*screen_position)(Actor* actor) = nullptr;
  /// Carries out the running move while `move_kind` is not 0.
  void (*motion)(Actor* actor) = nullptr;
};

/// The table of four null entries that marks an actor under construction or being destroyed.
const ActorOps& empty_actor_ops();

// ---- The actor record ----

/// One actor. Positions are 1.12 fixed point with y pointing down; angles are 12-bit. The fields from `position`
/// to `tilt_speed` form the saved prefix (kActorSavedBytes bytes in the console layout, written field by field by
/// actor_record_save). The world-map controller actor derives from this record and adds its own fields.
struct Actor {
  Actor() = default;
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;
  virtual ~Actor() = default;

  /// `position` x, y, z as a 1.12 point (the pad word is not part of it).
  [[nodiscard]] FxPoint pos() const noexcept { return fx_point(position[0], position[1], position[2]); }
  /// Sets `position` x, y, z; the pad word keeps its value.
  void set_pos(const FxPoint& p) noexcept {
    position[0] = p.x.raw;
    position[1] = p.y.raw;
    position[2] = p.z.raw;
  }

  // -- Saved prefix (console offsets in comments) --
  std::array<std::int32_t, 4> position{};                   // 0x00: x, y, z and a pad word
  std::int16_t fixed_pose = -1;                             // 0x10: -1 follows the facing, else the pose shown
  std::int16_t anim_timer = 0;                              // 0x12
  std::int16_t anim_step = 0;                               // 0x14
  std::int16_t sprite_id = kNoSprite;                       // 0x16
  std::int16_t wait_count = 0;                              // 0x18: argument of the current wait
  std::int16_t turn_target = 0;                             // 0x1A
  std::int16_t turn_step = 0;                               // 0x1C: signed angle per frame
  std::int16_t turn_frames = 0;                             // 0x1E
  std::int16_t angle = 0;                                   // 0x20: facing
  std::uint16_t layer = 0;                                  // 0x22: ordering-table layer; 0 = not linked
  std::uint8_t size = kActorDefaultSize;                    // 0x24
  std::uint8_t turning = 0;                                 // 0x25
  std::uint8_t anim_dir = 1;                                // 0x26: 1 forward
  std::uint8_t move_kind = 0;                               // 0x27: move_kind::
  std::array<std::int32_t, 4> move_target{};                // 0x28: x, y, z, arc base height
  std::array<std::int32_t, 4> move_origin{};                // 0x38
  std::int32_t height_offset = 0;                           // 0x48
  std::uint32_t flags = actor_flag::kDefaults;              // 0x4C: actor_flag::
  std::int16_t arc_amplitude = 0;                           // 0x50
  std::int16_t talk_entry = -1;                             // 0x52
  std::int32_t speed = 0;                                   // 0x54: 1.12 units per frame
  std::int16_t child_timer = -1;                            // 0x58: frames until the child goes; -1 keeps it
  std::int16_t saved_child_pose = -1;                       // 0x5A: in a snapshot, the child's `fixed_pose`
  std::int16_t move_frames = 0;                             // 0x5C
  std::uint16_t move_left = 0;                              // 0x5E
  std::int16_t arc_start = 0;                               // 0x60
  std::int16_t arc_end = 0;                                 // 0x62
  std::int32_t scale_x = 4096;                              // 0x64
  std::int32_t scale_y = 4096;                              // 0x68
  std::array<std::int32_t, 2> move_step{};                  // 0x6C: timed x/z step, or start screen x/y
  std::array<std::int16_t, 2> screen_pos{};                 // 0x74
  std::array<std::uint8_t, 3> colour_scale{128, 128, 128};  // 0x78
  std::uint8_t fade_active = 0;                             // 0x7B
  std::array<std::uint8_t, 3> fade_from{};                  // 0x7C
  std::uint8_t blend = 0;                                   // 0x7F: 0 opaque, 1-4 modes 0-3
  std::array<std::uint8_t, 3> fade_to{};                    // 0x80
  std::uint8_t use_scene_tint = 1;                          // 0x83
  std::uint8_t wait_kind = 0;                               // 0x84
  std::int8_t vehicle_kind = -1;                            // 0x85: -1 characters; 1, 3, 4 vehicles
  std::uint8_t acted = 0;                                   // 0x86
  std::uint8_t patrol_leg = 0;                              // 0x87
  std::int16_t fade_frames = 0;                             // 0x88
  std::int16_t fade_elapsed = 0;                            // 0x8A
  std::int16_t tilt = 0;                                    // 0x8C
  std::int16_t move_angle = 0;                              // 0x8E
  std::int16_t pickpocket_entry = -1;                       // 0x90 (0x92-0x93 pad)
  std::int32_t base_speed = 0;                              // 0x94
  std::int16_t prev_angle = 0;                              // 0x98
  std::int16_t pose = 0;                                    // 0x9A: 0-11 compass, +12 standing, +24 running
  std::array<std::int16_t, 2> shadow_scale{1024, 1024};     // 0x9C: 1,024 = 1.0
  std::int16_t tilt_speed = 0;                              // 0xA0

  // -- Command ring --
  std::array<std::uint16_t, kActorRingWords> cmd_ring{};
  std::uint16_t cmd_read = 0;
  std::uint16_t cmd_write = 0;
  std::uint16_t anim_loops = 0;

  // -- Renderer state --
  std::array<std::int32_t, 4> last_drawn_pos{};
  std::array<std::int16_t, 8> quad_corners{};  // x, y of the four corners
  std::array<std::uint8_t, kActorCelSlots> cel_slots{255, 255, 255, 255};
  std::uint8_t cel_slot_count = 0;
  std::uint8_t moved = 0;
  std::int16_t resolved_pose = -1;  // -1 forces a reload
  PackPtr anim_set{};               // the `PackSet` in use
  std::uint8_t stick_mode = 0;

  std::uint8_t state_saved = 0;
  std::int32_t radius = 0;  // talk and collision radius in whole units
  BlockView walk_region{};  // the walk record under the actor; invalid none

  // -- Sprite records (pointers into the loaded sprite packs) --
  PackPtr set_header{};
  PackPtr frame_table{};
  PackPtr cel_table{};
  PackPtr last_cel{};  // null forces the sprite quads to be rebuilt
  PackPtr pixel_base{};
  PackPtr palette_block{};
  PackPtr anim_record{};
  std::uint16_t frame_index = 0;

  // -- Packets of this frame --
  std::int32_t view_depth = 0;  // the draw-order key
  std::array<psyq::GpuPacket*, kActorPacketSlots> packets{};
  std::array<std::uint16_t, kActorPacketSlots> packet_layers{};
  std::int32_t packet_count = 0;
  std::int32_t last_height_offset = 1;
  std::int32_t last_origin = 0;
  std::int32_t held_depth = 0;  // the depth of the animation's first frame, for the held size (flags bit 6)

  // -- Facing turn and state stack --
  std::int16_t saved_angle = 0;
  std::array<std::int16_t, 2> quad_origin{};
  std::array<std::int16_t, 3> facing_save{};  // turn target, step, frames
  std::uint8_t facing_save_turning = 0;
  std::uint8_t facing_turn = 0;  // a facing turn runs and commands wait
  std::array<std::uint8_t, 3> colour{};
  std::uint16_t loop_mark = 0;
  std::uint8_t loop_absolute = 0;
  std::uint8_t facing_mode = 0;

  // -- Owned attachments --
  std::unique_ptr<Actor> child;                      // emote balloon
  std::array<std::unique_ptr<Actor>, 2> companions;  // drawn in the overlay leader mode
  std::vector<std::uint8_t> state_stack;             // one saved state block (actor_record_save form); empty none

  std::uint8_t drawn_flag = 0;
  std::uint8_t moved_last = 0;
  std::int16_t anim_id = -1;
  std::array<std::uint8_t, 3> walk_state{};  // avoiding, avoid sector, last sector
  std::uint8_t patrol_count = 0;
  std::uint8_t patrol_limit = 8;
  std::int16_t stuck_frames = 0;
  std::int16_t patrol_anim = 37;
  const ActorOps* ops = &empty_actor_ops();

  // -- Values the field core's game-over and encounter code keep on an actor --
  std::uint16_t kind_word = 0;  // 0xFFFF party member, 255 kept over a game over
  std::uint8_t hidden = 0;
  std::uint8_t ride = 0;                            // the leader rides
  std::uint32_t motion = 0;                         // the game-over motion word
  std::array<std::int32_t, 2> controller_motion{};  // the world-map controller's two motion values
};

// ---- The actor system ----

/// The field task (priority 2) that owns the 194 actor slots during a field run, with the actors' shared world
/// state: light cycle, scene tint, view and the two cel caches.
class ActorSystem : public Task {
 public:
  ActorSystem();
  ~ActorSystem() override;
  /// The per-frame work: trace, cache reset request, background scroll, the script actors' steps, the draw pass.
  void update() override;

  std::array<std::uint8_t, 3> light{};                    // current ambient light colour
  std::uint8_t light_clock = 0;                           // position in the light cycle, in frames
  std::array<std::uint8_t, 3> scene_tint{128, 128, 128};  // what screen fades apply to actors
  std::uint8_t scene_tint_active = 0;
  std::array<std::int16_t, 3> view_angles{};  // x, y, z
  psyq::GteMatrix view_matrix{};              // the field view: 1.12 rotation and the eye point as translation
  std::int32_t view_yaw = 0;                  // camera heading
  ScaledCelCache scaled_cache{};
  PaletteCelCache palette_cache{};
  std::int16_t half_fov = 0;
};

/// The current actor system, or null while no field program runs.
ActorSystem* actor_system();
/// Makes a new actor system (freeing the previously owned one), initialised, current and scheduled.
ActorSystem* actor_system_create();
/// Clears the view angles, the scene tint flag, the caches and the table (without deleting actors), makes the
/// system current, schedules it at priority 2 and installs the scene tint hook. Null is ignored.
void actor_system_init(ActorSystem* system);
/// Deletes every actor, unschedules the system and stops it being current; bit 0 of `free_it` frees it when it
/// is the owned instance. Null is ignored.
void actor_system_destroy(ActorSystem* system, int free_it);
/// The 194 actor slots (the table owns its actors).
std::array<Actor*, kActorSlots>& actor_table();
/// The actor in slot 0 to 193, or null (empty slot, or a slot outside 0-193).
Actor* actor_by_slot(int slot);
/// The slot holding the actor, or -1.
int actor_slot_of(const Actor* actor);

/// The scale of map units that means 1.0.
inline constexpr std::int32_t kMapScaleUnit = 100;

/// The loaded map's scale (kMapScaleUnit = 1.0); the world map counts as 1.0.
std::int32_t field_map_scale();

/// Empties both cel caches (keys, cursors, shelves, victims; the in-use marks stay). Null is ignored.
void actor_world_reset(ActorSystem* system);
/// The view set-up from the map header (view angles and matrix, yaw, half field of view, field view). Nothing
/// for null or without a map header.
void actor_world_setup_view(ActorSystem* system);
/// Every actor rebuilds its sprite quads at its next draw. Null is ignored.
void actors_invalidate_sprites(ActorSystem* system);
/// Steps the actor in a slot (0-193) once; nothing for an empty slot or a null system.
void actor_step(ActorSystem* system, int slot);
/// One actor step with the `KV_DBG_SLOT` trace; nothing for an empty slot.
void actor_step_traced(int slot);
/// The world point at `height` (map units) under the screen point (sx, sy). Null system: out untouched.
void actor_screen_to_ground(ActorSystem* system, int sx, int sy, runtime::Whole height, WholePoint* out);
/// Marks slot `index` of the scaled (palette) cache as used this frame; negative indexes are ignored.
void cel_cache_touch(ActorSystem* system, int index);
void palette_cache_touch(ActorSystem* system, int index);

// ---- Creating and deleting ----

/// Body of "actor_create": a default actor (the controller's on the world map) in the slot, replacing one
/// there; position in map units, angle in degrees, layer -1 for the map's default, talk and pick 0 for none.
/// Null when the slot is outside 0-193 or without a system.
Actor* actor_spawn(ActorSystem* system, int slot, int model, const WholePoint& position, int angle, int layer,
                   int talk_entry, int pickpocket_entry, std::uint32_t flags);
/// Body of "actor_create_or_place": re-places the slot's actor as a screen-space actor, or makes one.
Actor* actor_spawn_or_place(ActorSystem* system, int slot, int model, int screen_x, int screen_y, int layer);
/// Body of "actor_delete_slot": destroys the slot's actor; -1 every actor; other slots outside 0-193 nothing.
void actor_delete(ActorSystem* system, int slot);
/// Destroys the actor wherever it stands in the table; a controlled or camera slot holding it becomes -1.
void actor_delete_ptr(ActorSystem* system, Actor* actor);
/// Frees what the actor owns (state block, child, companions, afterimages) and, with bit 0 of `free_it`, the
/// actor itself. Null is ignored.
void actor_destroy(Actor* actor, int free_it);

/// Construction steps (also used by the controller's constructors).
void actor_init_base(Actor* actor);
void actor_set_defaults(Actor* actor);
void actor_place(Actor* actor, int model, const WholePoint& position, int angle, int layer, int talk_entry,
                 int pickpocket_entry, std::uint32_t flags);
void actor_place_screen(Actor* actor, int model, int screen_x, int screen_y, int layer);

// ---- Snapshot over a battle ----

/// Snapshot layout: u32 total length, u32 count n, n u32 slots (ascending), n u32 record offsets, records.
inline constexpr std::size_t kSnapshotHeadBytes = 8;
/// One record: the saved prefix, u16 m (queued words), 2 unused bytes, m words.
inline constexpr std::size_t kActorRecordHeadBytes = kActorSavedBytes + 4;

/// Builds the snapshot of every actor in the table into the snapshot buffer (replacing the previous one).
void actors_save_snapshot(ActorSystem* system);
/// The current snapshot buffer, or null.
std::vector<std::uint8_t>* actors_snapshot();
/// Frees the snapshot buffer (program exit, tests).
void actors_snapshot_free();
/// Re-creates the actors listed in handoff block 11 at their places and releases id 11; nothing without it.
void actors_restore(ActorSystem* system);
/// Bytes of one actor's saved record: 166 + 2 x queued words.
std::size_t actor_record_size(const Actor* actor);
/// Writes the actor's record (actor_record_size bytes) to `out`; false when `out` is too small.
bool actor_record_save(Actor* actor, std::span<std::uint8_t> out);
/// Loads a record back: the saved prefix, the queued words at the ring's start, an emote child when
/// `with_child` and the record had one. False (actor untouched) when the record is short.
bool actor_record_load(Actor* actor, std::span<const std::uint8_t> record, bool with_child);

// ---- Accessors ----

int actor_screen_x(const Actor* actor);
int actor_screen_y(const Actor* actor);

// ---- Hooks ----

/// The screen fade's actor hook: sets the scene tint to `level` on all channels and rebuilds every sprite.
void actor_scene_tint_hook(int level);
/// The VM service trace hook installed when `KV_ACTOR_TRACE` is above 1.
void actor_vm_trace_hook(const char* name, const char* args);
/// Forgets the values of `KV_ACTOR_TRACE` and `KV_DBG_SLOT` read so far and the installed-hook mark (tests).
void actor_trace_env_reset();
/// Frees the owned system, every actor and the snapshot, and forgets the environment read (tests).
void actor_system_reset_for_tests();

// ---- Operations on one actor (bodies with the actor commands); each ignores a null actor ----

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
/// Arms the patrol bounce: flag bits 25 and 26, `patrol_limit` a and `patrol_anim` b (with actor motion).
void actor_set_special_flags(Actor* actor, int a, int b);
/// Whether the actor's command ring still runs (false for a null actor).
bool actor_is_busy(const Actor* actor);
/// Re-projects the actor to the screen and settles it on the floor (with actor motion).
void actor_update_screen_pos(Actor* actor);

// Actor command pushers (bodies with the actor commands): each appends one command to the actor's command ring
// when it fits.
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

/// The leader control-mode record (bodies with actor motion).
struct LeaderControlMode {
  std::uint8_t overlay_leader = 0;    // byte 0: the draw also draws the two companions
  std::uint8_t blob_shadows = 0;      // byte 1: set at map load for maps with a leader-control section
  std::uint8_t overlay_steering = 0;  // byte 2: an overlay steers the leader
  std::uint8_t spare = 0;
  std::int16_t camera_relative = 0;  // byte 4: the stick is read relative to the camera
};
LeaderControlMode& leader_control_mode();
/// The leader's stick input, filled by the field loop from port 0.
struct LeaderInput {
  bool stick_valid = false;
  std::array<std::int32_t, 4> stick{};
};
LeaderInput& leader_input();

}  // namespace kv::game::field
