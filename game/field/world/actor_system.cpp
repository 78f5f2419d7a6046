// The actor system and the actor table: the 194 slots, the ActorSystem task's per-frame order, creation,
// placement and deletion, the view set-up, the actor snapshot kept over a battle, and the actor traces.
//
// Index:
//   ---- Globals ----
//   ---- Traces ----
//   ---- The actor system ----
//   ---- Creating and deleting ----
//   ---- View ----
//   ---- Snapshot ----
//   ---- Afterimages ----
#include "game/field/world/actor_system.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>

#include "game/field/core/field_math.h"
#include "game/field/core/field_units.h"
#include "game/field/core/field_view.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/afterimage.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/script/script_ops_ext.h"
#include "game/field/script/vm_services.h"
#include "game/field/world/actor_commands.h"
#include "game/field/world/actor_draw.h"
#include "game/field/world/actor_motion.h"
#include "game/field/world/bg_renderer.h"
#include "game/field/world/walk_regions.h"
#include "game/field/world_map/world_controller.h"
#include "runtime/base/bytes.h"
#include "runtime/base/fixed_units.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/base/wrap.h"
#include "runtime/host/runtime.h"

namespace kv::game::field {

namespace {

// Script-global bytes read here, by byte offset as the map scripts address them (besides the named values of
// namespace fs: the camera and control slots, the control lock).
namespace glob {
inline constexpr std::size_t kWalkedDistance = 24;      // s32
inline constexpr std::size_t kResetPaletteCache = 129;  // u8: empty the palette cache every frame while set
}  // namespace glob

// Map header values of the view set-up.
namespace head {
inline constexpr std::size_t kEyeX = 0x08;  // s32 x3, whole units
inline constexpr std::size_t kEyeY = 0x0C;
inline constexpr std::size_t kEyeZ = 0x10;
inline constexpr std::size_t kTargetX = 0x14;  // s32 x3, whole units
inline constexpr std::size_t kTargetZ = 0x1C;
inline constexpr std::size_t kAngleZ = 0x30;  // s32, its low 16 bits
inline constexpr std::size_t kAngleX = 0xDC;  // s16
inline constexpr std::size_t kAngleY = 0xDE;  // s16
}  // namespace head

// The game header's run-button mask (its halfword at byte 2), printed by the actor trace.
constexpr std::size_t kHeaderRunButtons = 2;

// The 3x3 base matrix of the field view in the field program image.
constexpr std::uint32_t kViewBaseMatrixAddress = 0x80072E2C;
constexpr std::size_t kViewBaseMatrixBytes = 18;

// The ActorSystem runs at scheduler priority 2.
constexpr int kActorSystemPriority = 2;
// The handoff id of the actor snapshot.
constexpr std::int32_t kSnapshotHandoffId = kHandoffKeptActors;
// The layer an actor placed with layer -1 gets on a map with a header (the layer emote children get too).
constexpr int kDefaultLayer = 255;
// The speed and radius rules of a new actor.
constexpr std::int32_t kSpeedPerScale = 12288;
constexpr std::uint32_t kRadiusFactor = 90;
constexpr std::uint32_t kRadiusDivisor = 2400;
// Script angles are degrees (kDegreesPerTurn to kFullTurn).
// Where a saved record keeps its number of queued words: right after the saved prefix.
constexpr std::size_t kRecordCountOffset = kActorSavedBytes;
// At most 255 words are queued in a 256-word ring.
constexpr std::uint32_t kRingIndexMask = kActorRingWords - 1;
// `flags` a restored actor is placed with before its record is loaded.
constexpr std::uint32_t kRestoreFlags = actor_flag::kDefaults;

// ---- Globals ----

struct TraceEnv {
  bool actor_read = false;
  bool actor_on = false;      // KV_ACTOR_TRACE is set at all
  long long actor_value = 0;  // its value as a number (0 when it is not one)
  bool hook_installed = false;
  bool dbg_read = false;
  int dbg_slot = -1;  // KV_DBG_SLOT, -1 when unset
};

struct ActorGlobals {
  std::array<Actor*, kActorSlots> table{};
  ActorSystem* current = nullptr;
  std::unique_ptr<ActorSystem> owned;
  std::unique_ptr<std::vector<std::uint8_t>> snapshot;
  TraceEnv trace;

  ActorGlobals() = default;
  ActorGlobals(const ActorGlobals&) = delete;
  ActorGlobals& operator=(const ActorGlobals&) = delete;
  // Program exit frees the owned instance, the actors left in the table and the snapshot.
  ~ActorGlobals() {
    owned.reset();
    for (Actor*& actor : table) {
      actor_destroy(actor, 1);
      actor = nullptr;
    }
  }
};

ActorGlobals& actor_globals() {
  static ActorGlobals g;
  return g;
}

// The layer placement gives for a layer argument: -1 takes the map's default; without a map header every actor
// is placed unlinked.
std::uint16_t placement_layer(int layer) {
  if (!field_map_view().valid()) return 0;
  return static_cast<std::uint16_t>(layer == -1 ? kDefaultLayer : layer);
}

// A slot index in 0-193 (negative values compare as large unsigned numbers, as the console's test does).
bool slot_ok(int slot) { return static_cast<unsigned>(slot) < static_cast<unsigned>(kActorSlots); }

void clear_slots_holding(const Actor* actor, bool clear_script_slots) {
  std::array<Actor*, kActorSlots>& table = actor_globals().table;
  BlockView g = script_globals_view();
  for (int slot = 0; slot < kActorSlots; ++slot) {
    if (table[static_cast<std::size_t>(slot)] != actor) continue;
    table[static_cast<std::size_t>(slot)] = nullptr;
    if (!clear_script_slots) continue;
    if (g.s16(fs::kControlSlot) == slot) g.set_u16(fs::kControlSlot, 0xFFFF);
    if (g.s16(fs::kCameraSlot) == slot) g.set_u16(fs::kCameraSlot, 0xFFFF);
  }
}

// ---- Traces ----

TraceEnv& trace_env() {
  TraceEnv& t = actor_globals().trace;
  if (!t.actor_read) {
    t.actor_read = true;
    if (const std::optional<std::string> text = runtime::getenv_utf8("KV_ACTOR_TRACE")) {
      t.actor_on = true;
      long long value = 0;
      const char* end = text->data() + text->size();
      if (std::from_chars(text->data(), end, value).ec == std::errc{}) t.actor_value = value;
    }
  }
  if (!t.dbg_read) {
    t.dbg_read = true;
    if (const std::optional<std::string> text = runtime::getenv_utf8("KV_DBG_SLOT")) {
      int value = -1;
      const char* end = text->data() + text->size();
      if (std::from_chars(text->data(), end, value).ec == std::errc{}) t.dbg_slot = value;
    }
  }
  return t;
}

unsigned long long vblank_count() { return runtime::runtime_instance().vblank_count; }

// The per-frame actor trace: a header line and one line per script actor (error stream).
void actor_trace_frame() {
  TraceEnv& t = trace_env();
  if (!t.actor_on) return;
  // A value above 1 adds the VM service lines, installed on the first traced frame.
  if (!t.hook_installed && t.actor_value > 1) {
    t.hook_installed = true;
    set_service_trace_hook(actor_vm_trace_hook);
  }
  const FieldContext& c = field_context();
  const BlockView g = script_globals_view();
  runtime::log_printf("[actors] vblank %llu ctrl %d cam %d lock %d held %04x run %04x dist %d\n", vblank_count(),
                      g.s16(fs::kControlSlot), g.s16(fs::kCameraSlot), g.u8(fs::kControlLock),
                      static_cast<unsigned>(c.pad_held[0]),
                      static_cast<unsigned>(c.header_block.u16(kHeaderRunButtons)), g.s32(glob::kWalkedDistance));
  for (int slot = 0; slot < kSteppedActorSlots; ++slot) {
    const Actor* a = actor_globals().table[static_cast<std::size_t>(slot)];
    if (a == nullptr) continue;
    runtime::log_printf(
        "[actor %d] pos %d %d %d ang %d anim %d/%d frame %d cel %d mv %d wait %d q %d/%d scr %d %d depth %d layer %d "
        "quad %d %d flags %x\n",
        slot, a->position[0], a->position[1], a->position[2], a->angle, a->fixed_pose, a->pose, a->anim_step,
        a->frame_index, a->move_kind, a->wait_kind, a->cmd_read, a->cmd_write, a->screen_pos[0], a->screen_pos[1],
        a->view_depth, a->layer, a->quad_corners[0], a->quad_corners[1], a->flags);
  }
}

// The KV_DBG_SLOT lines go to the standard output.
void dbg_line(const Actor& a, int slot, bool before) {
  const std::string line =
      before ? runtime::format_text(
                   "[dbg %d] before ang %d turning %d tgt %d step %d frames %d frozen %d wait %d q %d/%d\n", slot,
                   a.angle, a.turning, a.turn_target, a.turn_step, a.turn_frames, a.facing_turn, a.wait_kind,
                   a.cmd_read, a.cmd_write)
             : runtime::format_text("[dbg %d] after ang %d turning %d tgt %d step %d frames %d frozen %d wait %d\n",
                                    slot, a.angle, a.turning, a.turn_target, a.turn_step, a.turn_frames, a.facing_turn,
                                    a.wait_kind);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

void actor_vm_trace_hook(const char* name, const char* args) {
  runtime::log_printf("[vm] vblank %llu %s(%s)\n", vblank_count(), name != nullptr ? name : "",
                      args != nullptr ? args : "");
}

void actor_trace_env_reset() { actor_globals().trace = TraceEnv{}; }

// ---- The actor system ----

const ActorOps& empty_actor_ops() {
  static const ActorOps ops{};
  return ops;
}

ActorSystem::ActorSystem() = default;

ActorSystem::~ActorSystem() {
  // The Task base takes the system out of the scheduler; a current pointer to it must not outlive it.
  if (actor_globals().current == this) actor_globals().current = nullptr;
}

void ActorSystem::update() {
  FieldContext& c = field_context();
  // The service "set_field_active" switches the whole actor system on and off.
  if (c.field_active == 0) return;
  actor_trace_frame();
  const BlockView g = script_globals_view();
  if (g.u8(glob::kResetPaletteCache) != 0) palette_cache.flush();
  // Without a camera actor the background applies its own scroll (the camera actor's step does it otherwise).
  if (g.s16(fs::kCameraSlot) == -1 && g.u8(fs::kWorldMap) == 0) {
    if (BgRenderer* bg = bg_renderer()) bg->apply_scroll();
  }
  // While a loaded save waits for its map to be reloaded, actors are drawn but none steps.
  if (c.loaded_save == 0) {
    for (int slot = 0; slot < kSteppedActorSlots; ++slot) {
      // An actor deleted by an earlier actor's commands in this frame is skipped.
      if (actor_globals().table[static_cast<std::size_t>(slot)] != nullptr) actor_step_traced(slot);
    }
  }
  actors_draw_frame(this);
}

ActorSystem* actor_system() { return actor_globals().current; }

ActorSystem* actor_system_create() {
  ActorGlobals& g = actor_globals();
  // A newly built system replaces and frees the previously owned one.
  g.owned = std::make_unique<ActorSystem>();
  actor_system_init(g.owned.get());
  return g.owned.get();
}

void actor_system_init(ActorSystem* system) {
  if (system == nullptr) return;
  ActorGlobals& g = actor_globals();
  system->view_angles = {};
  system->scene_tint_active = 0;
  system->scaled_cache = ScaledCelCache{};
  system->palette_cache = PaletteCelCache{};
  // The console only forgets the table's pointers here; an actor still in it would be lost, so it is freed.
  for (Actor*& actor : g.table) {
    actor_destroy(actor, 1);
    actor = nullptr;
  }
  actor_world_reset(system);
  g.current = system;
  field_task_add(system, kActorSystemPriority);
  set_fade_actor_hook(actor_scene_tint_hook);
}

void actor_system_destroy(ActorSystem* system, int free_it) {
  if (system == nullptr) return;
  ActorGlobals& g = actor_globals();
  actor_delete(system, -1);
  field_task_remove(system);
  if (g.current == system) {
    g.current = nullptr;
    if (fade_actor_hook() == &actor_scene_tint_hook) set_fade_actor_hook(nullptr);
  }
  if ((free_it & 1) != 0 && g.owned.get() == system) g.owned.reset();
}

std::array<Actor*, kActorSlots>& actor_table() { return actor_globals().table; }

Actor* actor_by_slot(int slot) {
  if (!slot_ok(slot)) return nullptr;
  return actor_globals().table[static_cast<std::size_t>(slot)];
}

int actor_slot_of(const Actor* actor) {
  if (actor == nullptr) return -1;
  for (int slot = 0; slot < kActorSlots; ++slot) {
    if (actor_globals().table[static_cast<std::size_t>(slot)] == actor) return slot;
  }
  return -1;
}

void actor_world_reset(ActorSystem* system) {
  if (system == nullptr) return;
  system->scaled_cache.flush();
  system->palette_cache.flush();
}

void actors_invalidate_sprites(ActorSystem* system) {
  if (system == nullptr) return;
  for (Actor* actor : actor_globals().table) {
    if (actor != nullptr) actor->last_cel = PackPtr{};
  }
}

void actor_step(ActorSystem* system, int slot) {
  if (system == nullptr || actor_by_slot(slot) == nullptr) return;
  actor_step_traced(slot);
}

void actor_step_traced(int slot) {
  Actor* actor = actor_by_slot(slot);
  if (actor == nullptr) return;
  const BlockView g = script_globals_view();
  const bool controlled = slot == g.s16(fs::kControlSlot) && g.u8(fs::kControlLock) == 0;
  const bool camera = slot == g.s16(fs::kCameraSlot);
  const bool dbg = slot == trace_env().dbg_slot;
  if (dbg) dbg_line(*actor, slot, true);
  actor_command_step(actor, controlled, camera);
  // The step may have deleted the actor: the after line only for the actor still standing in the slot.
  if (dbg && actor_by_slot(slot) == actor) dbg_line(*actor, slot, false);
}

void cel_cache_touch(ActorSystem* system, int index) {
  if (system != nullptr) system->scaled_cache.touch(index);
}

void palette_cache_touch(ActorSystem* system, int index) {
  if (system != nullptr) system->palette_cache.touch(index);
}

void actor_scene_tint_hook(int level) {
  ActorSystem* system = actor_system();
  if (system == nullptr) return;
  system->scene_tint_active = 1;
  actors_invalidate_sprites(system);
  const auto v = static_cast<std::uint8_t>(level);
  system->scene_tint = {v, v, v};
}

int actor_screen_x(const Actor* actor) { return actor ? static_cast<std::uint16_t>(actor->screen_pos[0]) : 0; }
int actor_screen_y(const Actor* actor) { return actor ? static_cast<std::uint16_t>(actor->screen_pos[1]) : 0; }

// ---- Creating and deleting ----

void actor_init_base(Actor* actor) {
  if (actor == nullptr) return;
  actor->ops = &empty_actor_ops();
  actor->position = {};
  actor->move_target = {};
  actor->move_origin = {};
  actor->move_step = {};
  actor->last_drawn_pos = {};
  actor->last_origin = 0;
  actor->quad_origin = {};
}

void actor_set_defaults(Actor* actor) {
  if (actor == nullptr) return;
  Actor& a = *actor;
  a.anim_dir = 1;
  a.flags = actor_flag::kDefaults;
  a.scale_x = a.scale_y = runtime::kFx12One;
  a.colour_scale = {128, 128, 128};
  a.use_scene_tint = 1;
  a.vehicle_kind = -1;
  a.shadow_scale = {1024, 1024};
  a.cel_slots = {255, 255, 255, 255};
  a.last_height_offset = 1;
  a.patrol_limit = 8;
  a.patrol_anim = 37;
  a.anim_id = -1;
  a.height_offset = 0;
  a.cmd_read = a.cmd_write = 0;
  a.move_kind = 0;
  a.turning = 0;
  a.anim_timer = 0;
  a.anim_step = 0;
  a.facing_turn = 0;
  a.fade_active = 0;
  a.blend = 0;
  a.tilt = 0;
  a.tilt_speed = 0;
  a.state_saved = 0;
  a.stuck_frames = 0;
  a.patrol_count = 0;
  a.cel_slot_count = 0;
  a.view_depth = 0;
  a.moved_last = 0;
  a.last_cel = PackPtr{};
  a.anim_set = PackPtr{};
  a.cel_table = PackPtr{};
  a.anim_record = PackPtr{};
  a.walk_region = BlockView{};
  a.child.reset();
  a.companions[0].reset();
  a.companions[1].reset();
  a.state_stack.clear();
}

void actor_place(Actor* actor, int model, const WholePoint& position, int angle, int layer, int talk_entry,
                 int pickpocket_entry, std::uint32_t flags) {
  if (actor == nullptr) return;
  Actor& a = *actor;
  a.set_pos(from_whole(position));
  a.position[3] = 0;
  a.size = kActorDefaultSize;
  const std::int32_t scale = field_map_scale();
  a.speed = a.base_speed = runtime::low32(static_cast<std::int64_t>(scale) * kSpeedPerScale / kMapScaleUnit);
  // Unsigned arithmetic, as the console computes the radius.
  a.radius =
      static_cast<std::int32_t>(kActorDefaultSize * static_cast<std::uint32_t>(scale) * kRadiusFactor / kRadiusDivisor);
  a.layer = placement_layer(layer);
  a.fixed_pose = -1;
  a.resolved_pose = -1;
  a.talk_entry = static_cast<std::int16_t>(talk_entry);
  a.sprite_id = static_cast<std::int16_t>(model);
  a.pickpocket_entry = static_cast<std::int16_t>(pickpocket_entry);
  a.flags = flags;
  a.walk_region = BlockView{};
  a.last_cel = PackPtr{};
  a.move_kind = 0;
  a.pose = 0;
  a.turning = 0;
  a.fade_active = 0;
  a.packet_count = 0;
  a.moved = 0;
  a.walk_state[0] = 0;
  a.cmd_read = a.cmd_write = 0;
  // Degrees to 12-bit angles, truncating; the remainder keeps the sign of the angle.
  a.angle = static_cast<std::int16_t>((angle % kDegreesPerTurn) * kFullTurn / kDegreesPerTurn);
}

void actor_place_screen(Actor* actor, int model, int screen_x, int screen_y, int layer) {
  if (actor == nullptr) return;
  Actor& a = *actor;
  a.screen_pos = {static_cast<std::int16_t>(screen_x), static_cast<std::int16_t>(screen_y)};
  a.layer = placement_layer(layer);
  a.flags = actor_flag::kScreenActor;
  a.sprite_id = static_cast<std::int16_t>(model);
  a.talk_entry = -1;
  a.last_cel = PackPtr{};
  a.fixed_pose = -1;
  a.resolved_pose = -1;
  a.pose = 0;
  a.packet_count = 0;
  a.moved = 0;
  a.walk_state[0] = 0;
}

Actor* actor_spawn(ActorSystem* system, int slot, int model, const WholePoint& position, int angle, int layer,
                   int talk_entry, int pickpocket_entry, std::uint32_t flags) {
  if (system == nullptr || !slot_ok(slot)) return nullptr;
  Actor*& cell = actor_globals().table[static_cast<std::size_t>(slot)];
  if (cell != nullptr) {
    actor_destroy(cell, 1);
    cell = nullptr;
  }
  // A script entry of 0 means none.
  if (talk_entry == 0) talk_entry = -1;
  if (pickpocket_entry == 0) pickpocket_entry = -1;
  // On the world map every actor is a controller actor.
  if (field_on_world_map()) {
    std::unique_ptr<ControllerActor> actor = controller_actor_alloc();
    controller_actor_init_placed(actor.get(), model, position, angle, layer, talk_entry, pickpocket_entry, flags);
    cell = actor.release();
    return cell;
  }
  auto actor = std::make_unique<Actor>();
  actor_make_world(actor.get(), model, position, angle, layer, talk_entry, pickpocket_entry, flags);
  cell = actor.release();
  return cell;
}

Actor* actor_spawn_or_place(ActorSystem* system, int slot, int model, int screen_x, int screen_y, int layer) {
  if (system == nullptr || !slot_ok(slot)) return nullptr;
  Actor*& cell = actor_globals().table[static_cast<std::size_t>(slot)];
  if (cell != nullptr) {
    actor_place_screen(cell, model, screen_x, screen_y, layer);
    return cell;
  }
  if (field_on_world_map()) {
    std::unique_ptr<ControllerActor> actor = controller_actor_alloc();
    controller_actor_init_at_screen(actor.get(), screen_x, screen_y, layer, model);
    cell = actor.release();
    return cell;
  }
  auto actor = std::make_unique<Actor>();
  actor_make_screen(actor.get(), model, screen_x, screen_y, layer);
  cell = actor.release();
  return cell;
}

void actor_delete(ActorSystem* /*system*/, int slot) {
  std::array<Actor*, kActorSlots>& table = actor_globals().table;
  if (slot == -1) {
    for (Actor*& actor : table) {
      Actor* gone = actor;
      actor = nullptr;
      actor_destroy(gone, 1);
    }
    return;
  }
  if (!slot_ok(slot)) return;
  Actor* gone = table[static_cast<std::size_t>(slot)];
  table[static_cast<std::size_t>(slot)] = nullptr;
  actor_destroy(gone, 1);
}

void actor_delete_ptr(ActorSystem* /*system*/, Actor* actor) {
  if (actor == nullptr) return;
  bool held = false;
  for (Actor* a : actor_globals().table) held = held || a == actor;
  if (!held) return;
  // Every slot holding it is cleared first, so an actor listed twice is freed once.
  clear_slots_holding(actor, true);
  actor_destroy(actor, 1);
}

void actor_destroy(Actor* actor, int free_it) {
  if (actor == nullptr) return;
  actor->state_stack.clear();
  actor->state_stack.shrink_to_fit();
  actor->ops = &empty_actor_ops();
  if (actor->child) actor_destroy(actor->child.release(), 1);
  for (std::unique_ptr<Actor>& companion : actor->companions) {
    if (companion) actor_destroy(companion.release(), 1);
  }
  afterimage_detach_actor(actor);
  // The record's own destructor frees a controller actor's whole record.
  if ((free_it & 1) != 0) delete actor;
}

// ---- View ----

void actor_world_setup_view(ActorSystem* system) {
  if (system == nullptr) return;
  const BlockView h = field_map_view();
  if (!h.valid()) return;
  const FieldScreenParams screen = field_screen_params();
  psyq::gte_set_screen_offset(screen.width / 2, screen.height / 2);
  psyq::gte_set_projection(screen.distance);

  const std::int16_t ax = h.s16(head::kAngleX);
  const std::int16_t ay = h.s16(head::kAngleY);
  const auto az = static_cast<std::int16_t>(h.u32(head::kAngleZ) & 0xFFFF);
  system->view_angles = {ax, ay, az};

  // Each angle is undone: a <= 0 gives -a, else 4,096 - (a & 0xFFF).
  auto negated = [](int a) { return a <= 0 ? -a : kFullTurn - (a & 0xFFF); };
  psyq::GteMatrix turn{};
  turn.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  psyq::rotate_about_z(negated(az), turn);
  psyq::rotate_about_x(negated(ax), turn);
  psyq::rotate_about_y(negated(ay), turn);

  psyq::GteMatrix base{};
  base.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  if (const std::uint8_t* p = field_image_ptr(kViewBaseMatrixAddress, kViewBaseMatrixBytes)) {
    const runtime::ByteSpan bytes(p, kViewBaseMatrixBytes);
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t col = 0; col < 3; ++col)
        base.m[r][col] = runtime::load_s16le(bytes, (r * 3 + col) * 2).value_or(0);
    }
  } else {
    runtime::warn_once("actor:view-base", "field view base matrix not in the field image; identity used");
  }
  const std::array<std::int32_t, 3> eye{h.s32(head::kEyeX), h.s32(head::kEyeY), h.s32(head::kEyeZ)};
  psyq::matrix_multiply(base, turn, system->view_matrix);
  system->view_matrix.t = eye;

  // The coprocessor's view: the angles with z left out, turned about z, times the base, from the eye x -4,096.
  psyq::GteMatrix load{};
  psyq::rotation_from_angles(psyq::ShortVector{ax, ay, 0, 0}, load);
  psyq::rotate_about_z(az, load);
  psyq::matrix_multiply_in_place(load, base);
  load.t = {runtime::wrap_mul(eye[0], -runtime::kFx12One), runtime::wrap_mul(eye[1], -runtime::kFx12One),
            runtime::wrap_mul(eye[2], -runtime::kFx12One)};
  psyq::gte_set_rotation(load);
  psyq::gte_set_translation(load);

  system->view_yaw =
      field_atan2(runtime::wrap_sub(eye[2], h.s32(head::kTargetZ)), runtime::wrap_sub(eye[0], h.s32(head::kTargetX))) &
      0xFFF;
  system->half_fov = static_cast<std::int16_t>(field_atan2(screen.width / 2, screen.distance));

  field_view_reset();
  FieldView& view = field_view();
  view.look_at = 1;
  view.camera = from_whole(whole_point(eye[0], eye[1], eye[2]));
  view.target = {runtime::wrap_mul(h.s32(head::kTargetX), runtime::kFx12One),
                 runtime::wrap_mul(h.s32(head::kTargetX + 4), runtime::kFx12One),
                 runtime::wrap_mul(h.s32(head::kTargetZ), runtime::kFx12One)};
  field_view_setup();
}

void actor_screen_to_ground(ActorSystem* system, int sx, int sy, runtime::Whole height, WholePoint* out) {
  if (system == nullptr || out == nullptr) return;
  const BlockView h = field_map_view();
  const FieldScreenParams screen = field_screen_params();
  const int width = screen.width;
  const int screen_h = screen.height;
  const int distance = screen.distance;
  psyq::gte_save_matrix();
  psyq::gte_set_rotation(system->view_matrix);
  psyq::gte_set_translation(system->view_matrix);
  const psyq::ShortVector v{static_cast<std::int16_t>(sx - width / 2), static_cast<std::int16_t>(sy - screen_h / 2),
                            static_cast<std::int16_t>(distance), 0};
  psyq::LongVector w{};
  std::int32_t flag = 0;
  psyq::gte_transform_vector(v, w, flag);
  psyq::gte_restore_matrix();
  const std::int64_t ex = h.s32(head::kEyeX);
  const std::int64_t ey = h.s32(head::kEyeY);
  const std::int64_t ez = h.s32(head::kEyeZ);
  // The line from w towards the eye meets the plane y = height at t (1.12); a line parallel to it gives t 0.
  const std::int64_t dy = ey - w.y;
  const std::int64_t t = dy == 0 ? 0 : (static_cast<std::int64_t>(height.value) - w.y) * runtime::kFx12One / dy;
  out->x = runtime::Whole{runtime::low32(w.x + (ex - w.x) * t / runtime::kFx12One)};
  out->y = height;
  out->z = runtime::Whole{runtime::low32(w.z + (ez - w.z) * t / runtime::kFx12One)};
}

// ---- Snapshot ----

namespace {

// The saved prefix of the record, field by field at its console offset. `io` reads or writes one value.
template <typename Actorish, typename Io>
void visit_saved_prefix(Actorish& a, Io&& io) {
  for (std::size_t i = 0; i < 3; ++i) io(0x00 + 4 * i, a.position[i]);  // 0x0C: the pad word stays 0
  io(0x10, a.fixed_pose);
  io(0x12, a.anim_timer);
  io(0x14, a.anim_step);
  io(0x16, a.sprite_id);
  io(0x18, a.wait_count);
  io(0x1A, a.turn_target);
  io(0x1C, a.turn_step);
  io(0x1E, a.turn_frames);
  io(0x20, a.angle);
  io(0x22, a.layer);
  io(0x24, a.size);
  io(0x25, a.turning);
  io(0x26, a.anim_dir);
  io(0x27, a.move_kind);
  for (std::size_t i = 0; i < 4; ++i) io(0x28 + 4 * i, a.move_target[i]);
  for (std::size_t i = 0; i < 4; ++i) io(0x38 + 4 * i, a.move_origin[i]);
  io(0x48, a.height_offset);
  io(0x4C, a.flags);
  io(0x50, a.arc_amplitude);
  io(0x52, a.talk_entry);
  io(0x54, a.speed);
  io(0x58, a.child_timer);
  io(0x5A, a.saved_child_pose);
  io(0x5C, a.move_frames);
  io(0x5E, a.move_left);
  io(0x60, a.arc_start);
  io(0x62, a.arc_end);
  io(0x64, a.scale_x);
  io(0x68, a.scale_y);
  io(0x6C, a.move_step[0]);
  io(0x70, a.move_step[1]);
  io(0x74, a.screen_pos[0]);
  io(0x76, a.screen_pos[1]);
  for (std::size_t i = 0; i < 3; ++i) io(0x78 + i, a.colour_scale[i]);
  io(0x7B, a.fade_active);
  for (std::size_t i = 0; i < 3; ++i) io(0x7C + i, a.fade_from[i]);
  io(0x7F, a.blend);
  for (std::size_t i = 0; i < 3; ++i) io(0x80 + i, a.fade_to[i]);
  io(0x83, a.use_scene_tint);
  io(0x84, a.wait_kind);
  io(0x85, a.vehicle_kind);
  io(0x86, a.acted);
  io(0x87, a.patrol_leg);
  io(0x88, a.fade_frames);
  io(0x8A, a.fade_elapsed);
  io(0x8C, a.tilt);
  io(0x8E, a.move_angle);
  io(0x90, a.pickpocket_entry);  // 0x92-0x93 pad
  io(0x94, a.base_speed);
  io(0x98, a.prev_angle);
  io(0x9A, a.pose);
  io(0x9C, a.shadow_scale[0]);
  io(0x9E, a.shadow_scale[1]);
  io(0xA0, a.tilt_speed);
}

std::uint32_t ring_queued_words(const Actor& a) {
  return (static_cast<std::uint32_t>(a.cmd_write) - a.cmd_read) & kRingIndexMask;
}

bool put_u32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v) { return runtime::store_u32le(out, at, v); }

}  // namespace

std::size_t actor_record_size(const Actor* actor) {
  if (actor == nullptr) return 0;
  return kActorRecordHeadBytes + 2 * static_cast<std::size_t>(ring_queued_words(*actor));
}

bool actor_record_save(Actor* actor, std::span<std::uint8_t> out) {
  if (actor == nullptr || out.size() < actor_record_size(actor)) return false;
  Actor& a = *actor;
  a.saved_child_pose = a.child ? a.child->fixed_pose : -1;
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kActorRecordHeadBytes), 0);
  visit_saved_prefix(a, [&](std::size_t at, auto& value) {
    using T = std::remove_reference_t<decltype(value)>;
    if constexpr (sizeof(T) == 1) {
      runtime::store_u8(out, at, static_cast<std::uint8_t>(value));
    } else if constexpr (sizeof(T) == 2) {
      runtime::store_u16le(out, at, static_cast<std::uint16_t>(value));
    } else {
      runtime::store_u32le(out, at, static_cast<std::uint32_t>(value));
    }
  });
  const std::uint32_t m = ring_queued_words(a);
  runtime::store_u16le(out, kRecordCountOffset, static_cast<std::uint16_t>(m));
  for (std::uint32_t i = 0; i < m; ++i) {
    const std::uint16_t word = a.cmd_ring[(a.cmd_read + i) & kRingIndexMask];
    runtime::store_u16le(out, kActorRecordHeadBytes + 2 * i, word);
  }
  return true;
}

bool actor_record_load(Actor* actor, std::span<const std::uint8_t> record, bool with_child) {
  if (actor == nullptr || record.size() < kActorRecordHeadBytes) return false;
  const std::uint16_t m = runtime::load_u16le(record, kRecordCountOffset).value_or(0);
  // A ring holds at most 255 queued words; a longer count, or words past the record, mean a damaged record.
  if (m > kRingIndexMask || record.size() < kActorRecordHeadBytes + 2 * static_cast<std::size_t>(m)) return false;
  Actor& a = *actor;
  visit_saved_prefix(a, [&](std::size_t at, auto& value) {
    using T = std::remove_reference_t<decltype(value)>;
    if constexpr (sizeof(T) == 1) {
      value = static_cast<T>(runtime::load_u8(record, at).value_or(0));
    } else if constexpr (sizeof(T) == 2) {
      value = static_cast<T>(runtime::load_u16le(record, at).value_or(0));
    } else {
      value = static_cast<T>(runtime::load_u32le(record, at).value_or(0));
    }
  });
  a.cmd_read = 0;
  a.cmd_write = m;
  for (std::size_t i = 0; i < m; ++i) {
    a.cmd_ring[i] = runtime::load_u16le(record, kActorRecordHeadBytes + 2 * i).value_or(0);
  }
  if (with_child && a.saved_child_pose != -1) actor_attach_emote(actor);
  a.last_cel = PackPtr{};
  return true;
}

void actors_save_snapshot(ActorSystem* /*system*/) {
  ActorGlobals& g = actor_globals();
  std::vector<int> slots;
  std::size_t records = 0;
  for (int slot = 0; slot < kActorSlots; ++slot) {
    const Actor* a = g.table[static_cast<std::size_t>(slot)];
    if (a == nullptr) continue;
    slots.push_back(slot);
    records += actor_record_size(a);
  }
  const std::size_t n = slots.size();
  // The console kept the length and the offsets in 16 bits, which 194 actors with full rings overflow; the
  // snapshot is read back only by actors_restore, so 32-bit values keep every actor.
  const std::size_t total = kSnapshotHeadBytes + 8 * n + records;
  auto buffer = std::make_unique<std::vector<std::uint8_t>>(total, 0);
  std::span<std::uint8_t> out(*buffer);
  put_u32(out, 0, static_cast<std::uint32_t>(total));
  put_u32(out, 4, static_cast<std::uint32_t>(n));
  std::size_t at = kSnapshotHeadBytes + 8 * n;
  for (std::size_t i = 0; i < n; ++i) {
    Actor* a = g.table[static_cast<std::size_t>(slots[i])];
    put_u32(out, kSnapshotHeadBytes + 4 * i, static_cast<std::uint32_t>(slots[i]));
    put_u32(out, kSnapshotHeadBytes + 4 * n + 4 * i, static_cast<std::uint32_t>(at));
    const std::size_t size = actor_record_size(a);
    actor_record_save(a, out.subspan(at, size));
    at += size;
  }
  g.snapshot = std::move(buffer);
}

std::vector<std::uint8_t>* actors_snapshot() { return actor_globals().snapshot.get(); }

void actors_snapshot_free() { actor_globals().snapshot.reset(); }

void actors_restore(ActorSystem* system) {
  if (system == nullptr) return;
  HandoffStore* store = field_context().handoff_store;
  if (store == nullptr) return;
  const auto* buffer = store->find_as<std::vector<std::uint8_t>>(kSnapshotHandoffId);
  if (buffer == nullptr) return;
  const std::span<const std::uint8_t> bytes(*buffer);
  // The buffer is ours, but its length and offsets are still checked: a damaged one restores what it can.
  const std::size_t total = std::min<std::size_t>(runtime::load_u32le(bytes, 0).value_or(0), bytes.size());
  const std::span<const std::uint8_t> snap = bytes.first(total);
  const std::size_t n = runtime::load_u32le(snap, 4).value_or(0);
  if (n > static_cast<std::size_t>(kActorSlots) || !runtime::range_fits(snap.size(), kSnapshotHeadBytes, 8 * n)) {
    runtime::warn_once("actor:snapshot", "actor snapshot damaged; no actor restored");
    store->release(kSnapshotHandoffId);
    return;
  }
  const bool world = field_on_world_map();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t slot = runtime::load_u32le(snap, kSnapshotHeadBytes + 4 * i).value_or(0);
    const std::uint32_t offset = runtime::load_u32le(snap, kSnapshotHeadBytes + 4 * n + 4 * i).value_or(0);
    if (!slot_ok(static_cast<int>(slot)) || offset >= snap.size()) {
      runtime::warn_once("actor:snapshot-record", "actor snapshot record out of range; skipped");
      continue;
    }
    Actor*& cell = actor_globals().table[slot];
    constexpr WholePoint kOrigin{};
    if (cell != nullptr) {
      actor_place(cell, 0, kOrigin, 0, 0, -1, -1, kRestoreFlags);
    } else if (world) {
      std::unique_ptr<ControllerActor> actor = controller_actor_alloc();
      controller_actor_init_placed(actor.get(), 0, kOrigin, 0, 0, -1, -1, kRestoreFlags);
      cell = actor.release();
    } else {
      auto actor = std::make_unique<Actor>();
      actor_make_world(actor.get(), 0, kOrigin, 0, 0, -1, -1, kRestoreFlags);
      cell = actor.release();
    }
    if (!actor_record_load(cell, snap.subspan(offset), true)) {
      runtime::warn_once("actor:snapshot-record", "actor snapshot record out of range; skipped");
    }
    if (!world) actor_walk_region_update(cell);
  }
  store->release(kSnapshotHandoffId);
}

std::int32_t field_map_scale() { return field_on_world_map() ? kMapScaleUnit : field_map_data().step_unit; }

void actor_system_reset_for_tests() {
  ActorGlobals& g = actor_globals();
  if (g.current != nullptr) field_task_remove(g.current);
  g.current = nullptr;
  g.owned.reset();
  for (Actor*& actor : g.table) {
    Actor* gone = actor;
    actor = nullptr;
    actor_destroy(gone, 1);
  }
  g.snapshot.reset();
  g.trace = TraceEnv{};
}

}  // namespace kv::game::field
