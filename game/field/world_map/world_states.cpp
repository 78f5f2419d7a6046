// The world requests and the world-state machine: the free-play checks that start boarding, landing, leaving
// the mount and the courier's return; the states that lift and lower the vehicle, call and dismiss the mount and
// fly the courier out and back; and the music switches through the auxiliary entry that go with them.
//
// Index: Constants / Shared helpers / Music switches / Helpers of the sequences / Requests / Vehicle states /
// Mount states / Courier states / State machine.
#include "game/field/world_map/world_states.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "game/ap/ap_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_music.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_view.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/map_loading.h"
#include "game/field/core/resident_entries.h"
#include "game/field/core/voice_banks.h"
#include "game/field/fx/screen_fade.h"
#include "game/field/party/inventory.h"
#include "game/field/script/script_ops_ext.h"
#include "game/field/script/script_triggers.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/field_text.h"
#include "game/field/text/msg_system.h"
#include "game/field/text/stat_windows.h"
#include "game/field/world/actor_system.h"
#include "game/field/world_map/world_bg.h"
#include "game/field/world_map/world_camera.h"
#include "game/field/world_map/world_controller.h"
#include "game/field/world_map/world_terrain.h"
#include "psyq/sound_driver.h"
#include "psyq/trig.h"
#include "runtime/base/log.h"
#include "runtime/base/text_convert.h"
#include "runtime/base/wrap.h"
#include "runtime/host/controller.h"
#include "runtime/host/runtime.h"

namespace kv::game::field {

namespace {

using runtime::console_div;
using runtime::sra;
using runtime::wrap_add;
using runtime::wrap_mul;
using runtime::wrap_sub;

// ---- Constants ----

// Script globals (byte offsets; the camera and control slots and the world-map byte are in namespace fs).
namespace glob {
// This word changes meaning with the sequence: 0 or 1 tells state_courier_start whether the
// courier leaves or returns, landing keeps its music entry here, and deliver_orders writes packed
// orders from here on. Ten words of four bytes reach offset 92, so they run over kCourierPack (the
// second word) and kCourierSpeed (the tenth).
inline constexpr std::size_t kSequenceArg = 56;      // i32: the first of the ten sequence words
inline constexpr std::size_t kCourierPack = 60;      // i32
inline constexpr std::size_t kCourierSpeed = 92;     // i32
inline constexpr std::size_t kCourierAnchorX = 96;   // i32, 1.12
// Once a delivery begins, the anchor is no longer needed, so this slot keeps the pack id while the
// order words overwrite kCourierPack.
inline constexpr std::size_t kCourierAnchorY = 100;  // i32, 1.12; later the pack id to free
inline constexpr std::size_t kModeByte = 131;        // u8
inline constexpr std::size_t kScriptRequest = 146;   // u8
}  // namespace glob

// Leader record (byte offsets).
namespace rec {
inline constexpr std::size_t kMap = 26;            // u16
inline constexpr std::size_t kMusic = 28;          // u16
inline constexpr std::size_t kOrders = 592;        // ten u16: id bits 0-9, count bits 10-14
inline constexpr std::size_t kParkedWorld1 = 620;  // x, z (i32); y at kParkedWorld1Y
inline constexpr std::size_t kParkedOther = 628;
inline constexpr std::size_t kParkedWorld1Y = 652;
inline constexpr std::size_t kParkedOtherY = 656;
inline constexpr std::size_t kCourierKind = 648;  // u8
inline constexpr std::size_t kReturnTime = 660;   // i32, play seconds; 0 none
}  // namespace rec
inline constexpr int kOrderEntries = 10;
// An order of 0x0C05, for example, splits into id 5 (low ten bits) and count 3 (0x0C05 >> 10).
inline constexpr std::uint16_t kOrderIdMask = 0x3FF;
inline constexpr unsigned kOrderCountShift = 10;
inline constexpr std::uint16_t kOrderCountMask = 0x1F;

// Script flags (besides those of world_states.h).
inline constexpr int kFlagCourierAway = 13;
inline constexpr int kFlagCourierHeld = 20;

// Button assignment words of the game header: accelerate or board, run or land.
inline constexpr std::size_t kBoardButtonWord = 0;
inline constexpr std::size_t kLandButtonWord = 2;

// Disc entries (the vehicle's music is kVehicleMusic).
inline constexpr std::int32_t kWorldMusicOther = 2697;
inline constexpr std::int32_t kWorldMusicMap1 = 2698;
inline constexpr std::int32_t kMountMusic = 2706;
inline constexpr std::int32_t kCourierFont = 4034;
inline constexpr std::int32_t kCourierPackBase = 4035;  // + courier kind; 4035 itself is the mount's pack
inline constexpr std::int32_t kWorldMap1 = 1;

// Actor values.
inline constexpr int kMountFigureModel = 10000;
inline constexpr std::uint32_t kSpawnFlags = 0x1000F;
inline constexpr std::uint32_t kNoScaledCacheBit = 0x800000;
inline constexpr std::uint32_t kTurnLimitBit = 0x1000000;
// The mask includes kTurnLimitBit, the same bit that clear_vehicle_motion sets.
inline constexpr std::uint32_t kLandedLeaderBits = 0x1200004;
inline constexpr std::uint32_t kKeepFlatBits = 0xFFFFFCFF;  // clears the absolute-size and flat-screen bits
inline constexpr int kMountFigureAnim = 181;
inline constexpr std::int32_t kMountScale = 5120;
inline constexpr std::int32_t kWorldScale = 3712;
inline constexpr std::int16_t kMountSprite = 199;
inline constexpr int kCourierLayer = 256;

// Timings and distances.
inline constexpr int kMusicFade = 60;
inline constexpr std::int32_t kBoardReach = 260;
inline constexpr std::int32_t kLandRingOuter = 290;
inline constexpr std::int32_t kLandRingInner = 260;
inline constexpr int kLandRingPoints = 8;
// Angles have 4096 steps to a turn, so eight points 512 apart close the ring.
inline constexpr std::int32_t kLandRingStep = 512;
// The frames split into three parts in state_take_off: 70 down to 40 climbs, 39 down to 10 eases
// back, and the last ones hold the height reached.
inline constexpr std::int32_t kTakeOffFrames = 70;
inline constexpr std::int32_t kDescendFrames = 30;
inline constexpr std::int16_t kBoardTilt = 18;
inline constexpr std::int16_t kLandTilt = 21;
inline constexpr std::int16_t kBoardMoveFrames = 10;
inline constexpr std::int32_t kCourierWorldSpeed = 1400;
inline constexpr std::int32_t kCourierFlightBase = 81920;
inline constexpr std::int32_t kCourierArcLead = 20;
inline constexpr std::int32_t kCourierArcX = 320;
inline constexpr std::int32_t kCourierArcY = 280;
// This is kCourierArcY * 4096. It cancels the sine term at angle 1024, so the arc starts or ends
// exactly on the anchor.
inline constexpr std::int32_t kCourierArcRaise = 0x118000;
// Angle covered over a whole flight: a quarter turn (1024) is the anchor end of the arc and 1824
// the far end.
inline constexpr std::int32_t kCourierArcSweep = 800;
inline constexpr int kCourierOffScreen = 20;
inline constexpr int kCourierWindow = 6;
inline constexpr int kSfxDelivery = 13;
inline constexpr int kSfxDismount = 35;
// The courier's return is armed again this many play seconds after a delivery that left items behind, when the
// length of the trip that brought them is not known (the ordering page's delays live in the camp menu's files).
inline constexpr std::int32_t kCourierRetrySeconds = 60;

// Console tables of the field program image: per courier kind a console address of four i16 animations
// (departing, arriving, landing, standing), and the courier's sprite id.
inline constexpr std::uint32_t kCourierAnimTable = 0x8007451C;
inline constexpr std::uint32_t kCourierSpriteTable = 0x800744EA;
// The values index the four i16 entries of a courier's animation list, so their order must match
// that table.
enum CourierAnim { kAnimDepart = 0, kAnimArrive = 1, kAnimLand = 2, kAnimStand = 3 };

// Process-wide state that does not live in the script globals or the leader record. The trip
// length and the leftovers mark are therefore not written to either block.
struct StatesState {
  // 1 from the moment auxiliary bytes are installed as field music until their sequence is
  // started. While it is 1, world_music_take_aux installs nothing further.
  std::uint8_t music_pending = 0;
  bool env_read = false;
  std::optional<std::pair<unsigned long long, int>> replay;
  // Items of the last delivery that stayed in the order list (outside an Archipelago game).
  bool leftovers = false;
  // Play seconds between the courier's departure and its return time; -1 unknown.
  std::int32_t trip_seconds = -1;
};

StatesState& st() {
  static StatesState s;
  return s;
}

// ---- Shared helpers ----

Actor* leader_actor() { return actor_by_slot(script_leader_slot()); }
// Counterpart of the set_field_control_slot(-1) made when a sequence starts. A path that returns
// to kStateWalk has to call this, or nobody is in control.
void give_control_back() { set_field_control_slot(script_leader_slot()); }
void set_camera_slot(int slot) {
  field_context().script_globals.set_u16(fs::kCameraSlot, static_cast<std::uint32_t>(slot));
}

std::int32_t global_word(std::size_t offset) { return field_context().script_globals.s32(offset); }
void set_global_word(std::size_t offset, std::int32_t v) { field_context().script_globals.set_s32(offset, v); }

// Flags are packed eight to a byte, lowest bit first: flag 13 is bit 5 of byte 1, flag 20 is bit 4
// of byte 2.
bool flag(int n) { return (field_context().flag_bits.u8(static_cast<std::size_t>(n) / 8) & (1u << (n % 8))) != 0; }
void set_flag(int n, bool on) {
  const BlockView& flags = field_context().flag_bits;
  const std::size_t byte = static_cast<std::size_t>(n) / 8;
  const std::uint32_t bit = 1u << (n % 8);
  const std::uint32_t v = flags.u8(byte);
  flags.set_u8(byte, on ? (v | bit) : (v & ~bit));
}

// With no sound driver this reports idle, so the states that wait for the driver still move on in
// silence.
bool driver_busy() {
  const psyq::SoundDriver* d = field_context().sound_state;
  return d != nullptr && psyq::snd_is_busy(*d);
}
void world_music_fade_out() {
  if (psyq::SoundDriver* d = field_context().sound_state) psyq::snd_fade_out(*d, kMusicFade);
}
void play_sfx(int id) {
  if (psyq::SoundDriver* d = field_context().sound_state)
    psyq::snd_play_sfx(*d, static_cast<std::uint32_t>(id), 0, kSfxVolume);
}
void play_field_sequence() {
  psyq::SoundDriver* d = field_context().sound_state;
  const std::vector<std::uint8_t>& sequence = field_music_sequence();
  if (d != nullptr && !sequence.empty()) psyq::snd_play_sequence(*d, sequence);
  // Set even when no driver or no sequence was there to play, so the install state reads the same
  // on a silent run.
  music_install_state().busy = 1;
}

void empty_entry_buffer() {
  FieldEntryBuffer& buffer = field_entry_buffer();
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<std::uint8_t>().swap(buffer.bytes);
  buffer.size = 0;
}
void empty_aux_buffer() { std::vector<std::uint8_t>().swap(aux_entry_buffer()); }

// The auxiliary bytes become the field entry buffer (the auxiliary buffer left empty) and are installed as the
// field music.
void install_aux_music(Field& field) {
  // The driver is stopped before the buffer behind the field music is replaced.
  if (psyq::SoundDriver* d = field_context().sound_state) psyq::snd_stop(*d);
  FieldEntryBuffer& buffer = field_entry_buffer();
  buffer.bytes = std::move(aux_entry_buffer());
  // The size is taken from the destination after the move, because the auxiliary buffer's contents
  // are no longer defined by then.
  buffer.size = static_cast<std::uint32_t>(buffer.bytes.size());
  // A moved-from vector is valid but not guaranteed to be empty, so it is emptied explicitly.
  empty_aux_buffer();
  install_field_music(field, 0);
}

std::int32_t world_music_entry() {
  return field_context().leader.u16(rec::kMap) == kWorldMap1 ? kWorldMusicMap1 : kWorldMusicOther;
}

// Degrees (script-facing) of a 12-bit angle, truncating.
int degrees_of(std::int32_t angle) { return console_div(wrap_mul(angle, 360), 4096); }

void clear_vehicle_motion(Actor* actor) {
  actor_flags_or(actor, 0, kTurnLimitBit);
  // Only a controller actor has these motion fields; for other actors just the flag is set.
  if (ControllerActor* c = as_controller(actor)) {
    c->thrust = 0;
    c->climb = 0;
    c->reserved = 0;
  }
}

// Moves the actor in slot `from` into slot `to` (which must be empty); `from` becomes empty.
void move_actor_slot(int from, int to) {
  std::array<Actor*, kActorSlots>& table = actor_table();
  if (from < 0 || from >= kActorSlots || to < 0 || to >= kActorSlots || from == to) return;
  // Only the table entry moves, so pointers to the actor stay good. Whatever stood in `to` is
  // overwritten without being deleted, which is why both callers delete that slot's actor first.
  table[static_cast<std::size_t>(to)] = table[static_cast<std::size_t>(from)];
  table[static_cast<std::size_t>(from)] = nullptr;
}

// Looks the animation up in two steps: a little-endian console address at table + 4 * kind, then
// the i16 at 2 * which in the list it points to. Kind 2 with kAnimLand reads the address at table
// + 8 and then bytes 4 and 5 of the list. The result is -1 if the address is zero or either read
// falls outside the image.
std::int16_t courier_anim(int which) {
  const std::uint32_t kind = field_context().leader.u8(rec::kCourierKind);
  const std::uint8_t* entry = field_image_ptr(kCourierAnimTable + 4 * kind, 4);
  if (entry == nullptr) return -1;
  const std::uint32_t address = static_cast<std::uint32_t>(entry[0]) | static_cast<std::uint32_t>(entry[1]) << 8 |
                                static_cast<std::uint32_t>(entry[2]) << 16 | static_cast<std::uint32_t>(entry[3]) << 24;
  if (address == 0) return -1;
  const std::uint8_t* anims = field_image_ptr(address, 8);
  if (anims == nullptr) {
    runtime::warn_once("world_states:courier_anims",
                       "world states: the courier's animation list lies outside the field program image");
    return -1;
  }
  const std::size_t at = 2 * static_cast<std::size_t>(which);
  return static_cast<std::int16_t>(anims[at] | anims[at + 1] << 8);
}

// Valid only until deliver_orders runs, since a tenth order would overwrite the speed word. Both
// flight states finish before that.
std::int32_t flight_frames() { return courier_flight_frames(global_word(glob::kCourierSpeed)); }

void set_screen_pos(Actor* actor, std::int32_t x, std::int32_t y) {
  actor->screen_pos[0] = static_cast<std::int16_t>(x);
  actor->screen_pos[1] = static_cast<std::int16_t>(y);
}

}  // namespace

// ---- Music switches ----

std::uint8_t& world_music_pending() { return st().music_pending; }

void world_music_take_aux(Field& field) {
  // Needs both a finished load and no earlier music still waiting to start, so a pending sequence
  // is not replaced before it has played.
  if (st().music_pending != 0 || !aux_entry_ready()) return;
  install_aux_music(field);
  st().music_pending = 1;
  // Clearing the ready mark keeps the next tick from installing the same load again.
  aux_entry_clear_ready();
}

void world_music_start_pending(std::int32_t id) {
  // Safe to call every tick: it does nothing until music has been installed and the driver has
  // finished with the old piece.
  if (st().music_pending == 0 || driver_busy()) return;
  play_field_sequence();
  // The leader record names the new music only once it is actually started. The waiting states
  // compare against this value to tell whether the switch has happened.
  field_context().leader.set_u16(rec::kMusic, static_cast<std::uint32_t>(id));
  music_block_clear();
  st().music_pending = 0;
  music_install_state().from_field_entry = 0;
}

// ---- Helpers of the sequences ----

bool trigger_zone_contains(const ScriptCtx* vm, runtime::Whole wx, runtime::Whole wz) {
  if (vm == nullptr) return false;
  // kLeaderPoint in wx stands for the leader's own position; wz is then ignored, so callers pass
  // 0.
  if (wx == kLeaderPoint) {
    const Actor* leader = leader_actor();
    if (leader == nullptr) return false;
    wx = runtime::to_whole(leader->pos().x);
    wz = runtime::to_whole(leader->pos().z);
  }
  const std::int32_t x = wx.value;
  const std::int32_t z = wz.value;
  // The port's trigger record has one byte that marks a zone both in use and enabled: `active`.
  for (const TriggerEntry& e : vm->triggers) {
    if (e.active == 0) continue;
    // Cheap rejection by the bounding box {min x, min z, max x, max z}, edges included, before the
    // exact region test.
    if (x < e.box[0] || z < e.box[1] || x > e.box[2] || z > e.box[3]) continue;
    if (trigger_region_contains(e, x, z)) return true;
  }
  return false;
}

Actor* courier_actor_spawn(int x, int y) {
  const std::uint32_t kind = field_context().leader.u8(rec::kCourierKind);
  // A failed table lookup still spawns the courier, with kNoSprite, so the sequence can run to its
  // end.
  std::int16_t sprite = kNoSprite;
  if (const std::uint8_t* p = field_image_ptr(kCourierSpriteTable + 2 * kind, 2)) {
    sprite = static_cast<std::int16_t>(p[0] | p[1] << 8);
  } else {
    runtime::warn_once("world_states:courier_sprite",
                       "world states: the courier's sprite id lies outside the field program image");
  }
  Actor* courier = actor_spawn_or_place(actor_system(), kCourierSlot, sprite, x, y, kCourierLayer);
  if (courier == nullptr) return nullptr;
  const Actor* leader = leader_actor();
  if (field_on_world_map()) {
    courier->scale_x = kWorldScale;
    courier->scale_y = kWorldScale;
    actor_invalidate_sprite(courier);
    ControllerActor* c = as_controller(courier);
    const ControllerActor* l = as_controller(leader);
    // The courier takes the leader's depth value, and only if both are controller actors.
    if (c != nullptr && l != nullptr) c->depth8 = l->depth8;
  } else {
    std::int32_t d = 4;
    // Four times the leader's view depth, with depths of zero or less raised to 1 so the division
    // below cannot be by zero. With distance 800 and depth 400, the scale is 800 * 4096 / 1600 =
    // 2048: the farther the leader stands, the smaller the courier.
    if (leader != nullptr) d = wrap_mul(4, leader->view_depth > 0 ? leader->view_depth : 1);
    const std::int32_t scale = console_div(wrap_mul(field_screen_params().distance, 4096), d);
    courier->scale_x = scale;
    courier->scale_y = scale;
    actor_invalidate_sprite(courier);
  }
  return actor_by_slot(kCourierSlot);
}

void sprite_pack_free(std::int32_t id) {
  for (SpritePackSlot& slot : sprite_pack_slots()) {
    // Goes through every slot rather than stopping at the first match, so a pack held twice is
    // released completely. Id 0 marks a free slot.
    if (slot.id != id) continue;
    std::vector<std::uint8_t>().swap(slot.data);
    slot.id = 0;
  }
}

std::int32_t courier_flight_frames(std::int32_t speed) {
  // The world-map speed 1400 gives 81920 / 1400 = 58, plus 20 lead frames, 78 in all. Speeds below
  // 1 count as 1, which avoids a division by zero.
  return wrap_add(console_div(kCourierFlightBase, std::max(speed, 1)), kCourierArcLead);
}

// ---- Requests ----

void world_menu_result(Field& field, int type) {
  if (type == kMenuResultCourier) {
    aux_entry_load(kCourierPackBase + field_context().leader.u8(rec::kCourierKind));
    // The pack id is remembered because the auxiliary loader moves on to other entries before the
    // pack is freed.
    set_global_word(glob::kCourierPack, aux_entry_id());
    set_field_control_slot(-1);
    // 0 selects the departure in state_courier_start; world_requests stores 1 there for the
    // return.
    set_global_word(glob::kSequenceArg, 0);
    field.state = world_state::kCourierStart;
  } else if (type == kMenuResultMount) {
    // Refused without any change off the world map or when already riding, so field.state keeps
    // its value.
    if (!field_on_world_map() || flag(kFlagRidesMount)) return;
    aux_entry_load(kMountMusic);
    set_field_control_slot(-1);
    world_music_fade_out();
    field.state = world_state::kMountWait;
  }
}

void world_mount_after_load(Field& field) {
  // Starts the same sequence as the mount result of world_menu_result, but without its world-map
  // and riding checks; the caller answers for those.
  aux_entry_load(kMountMusic);
  set_field_control_slot(-1);
  field.state = world_state::kMountWait;
  world_music_fade_out();
}

namespace {

// KV_MENU_RESULT: "vblank:type", read once; the result replays once when the vblank count reaches it.
bool replay_menu_result(Field& field) {
  StatesState& s = st();
  if (!s.env_read) {
    // Set before parsing, so a malformed value is reported once and not read again.
    s.env_read = true;
    if (const std::optional<std::string> text = runtime::getenv_utf8("KV_MENU_RESULT")) {
      const std::string_view v(*text);
      const std::size_t colon = v.find(':');
      unsigned long long vblank = 0;
      int type = 0;
      if (colon != std::string_view::npos) {
        const auto a = std::from_chars(v.data(), v.data() + colon, vblank);
        const auto b = std::from_chars(v.data() + colon + 1, v.data() + v.size(), type);
        // The number before the colon must fill its part completely, while text after the type's
        // digits is ignored. "900:1" therefore replays type 1 from vblank 900 on.
        if (a.ec == std::errc{} && a.ptr == v.data() + colon && b.ec == std::errc{}) s.replay.emplace(vblank, type);
      }
      if (!s.replay) runtime::warn_once("world_states:menu_result", "KV_MENU_RESULT: expected vblank:type");
    }
  }
  if (!s.replay || runtime::runtime_instance().vblank_count < s.replay->first) return false;
  const int type = s.replay->second;
  // Cleared before the result is handled, so it cannot fire a second time even if the request is
  // refused.
  s.replay.reset();
  world_menu_result(field, type);
  // A refused result leaves the state at 0 and returns false, which lets world_requests go on to
  // its other checks.
  return field.state != 0;
}

bool courier_return_due() {
  const std::int32_t at = field_context().leader.s32(rec::kReturnTime);
  // The comparison is strict: a return time of 100 comes due when the counter reads 101. Zero
  // means no return is set, and the held flag puts a due return off without losing it.
  return flag(kFlagCourierAway) && !flag(kFlagCourierHeld) && at != 0 && at < play_seconds();
}

std::uint16_t button_word(std::size_t word) { return field_context().header_block.u16(word); }
bool newly_pressed(std::size_t word) { return (field_context().pad_latched[0] & button_word(word)) != 0; }

bool leave_mount(Field& field) {
  Actor* leader = leader_actor();
  // Nothing has been changed yet at this point, so a missing leader simply drops the request.
  if (leader == nullptr) return false;
  const WholePoint at = to_whole(leader->pos());
  // The mount gets an actor of its own at the leader's position, so it can play its animation
  // while state_dismount turns the leader back to normal.
  if (Actor* figure = actor_spawn(actor_system(), kMountFigureSlot, kMountFigureModel, at, 0, 0, -1, -1, kSpawnFlags)) {
    actor_push_set_anim(figure, kMountFigureAnim);
    actor_push_wait_anim(figure, 1, 0);
    figure->scale_x = kMountScale;
    figure->scale_y = kMountScale;
    actor_invalidate_sprite(figure);
    actor_flags_or(figure, 0, kNoScaledCacheBit);
    if (ControllerActor* c = as_controller(figure)) c->depth_bias = 10;
  }
  set_field_control_slot(-1);
  // Dismounting counts up from 0; state_dismount acts once the count passes 29.
  field.countdown = 0;
  world_music_fade_out();
  const std::int32_t music = world_music_entry();
  // The new music is recorded here already, because state_dismount_play starts the sequence
  // without writing the leader record.
  field_context().leader.set_u16(rec::kMusic, static_cast<std::uint32_t>(music));
  aux_entry_load(music);
  field.state = world_state::kDismount;
  return true;
}

// The squared whole-unit distance is summed wide: on the console it wraps past 46,341 units, which would let a
// vehicle far across the world count as near.
bool within_board_reach(const Actor& a, const Actor& b) {
  std::int64_t sum = 0;
  for (int k = 0; k < 3; ++k) {
    // Both positions are cut to whole units before subtracting, and height counts too. Offsets of
    // 200, 100 and 100 sum to 60000, whose root is about 244, within the reach of 260.
    const std::int64_t d = static_cast<std::int64_t>(sra(a.position[static_cast<std::size_t>(k)], 12)) -
                           sra(b.position[static_cast<std::size_t>(k)], 12);
    sum += d * d;
  }
  // field_sqrt takes 32 bits. A sum beyond that means more than 46,000 units, far out of reach, so
  // nothing is lost by answering early.
  if (sum > INT32_MAX) return false;
  return field_sqrt(static_cast<std::int32_t>(sum)) <= kBoardReach;
}

bool board(Field& field) {
  Actor* vehicle = actor_by_slot(kVehicleSlot);
  Actor* leader = leader_actor();
  // All conditions are tested before the music or the leader is touched, so a failed attempt has
  // no effect.
  if (vehicle == nullptr || leader == nullptr || !within_board_reach(*vehicle, *leader)) return false;
  aux_entry_load(kVehicleMusic);
  world_music_fade_out();
  // The leader walks to the vehicle and fades to black through queued actor commands; state_board
  // waits until that queue is done.
  actor_push_move_by_xz(leader, sra(vehicle->position[0], 12) - sra(leader->position[0], 12),
                        sra(vehicle->position[2], 12) - sra(leader->position[2], 12), 3);
  actor_push_fade_colour(leader, 80, 80, 80, 1, 2);
  actor_push_fade_colour(leader, 0, 0, 0, 60, 2);
  actor_push_wait_move(leader);
  set_field_control_slot(-1);
  field.state = world_state::kBoard;
  return true;
}

// Landing: every point of two rings around the vehicle must stand on walkable ground outside the trigger zones.
// Returns false when a point fails (nothing happens), true once all passed.
bool land(Field& field) {
  // While riding, the vehicle occupies the leader's slot, so leader_actor() returns the vehicle.
  Actor* vehicle = leader_actor();
  if (vehicle == nullptr) return false;
  WorldBg* bg = world_bg();
  if (bg == nullptr) return false;
  const std::int32_t heading = world_view_heading();
  const ScriptCtx* vm = script_vm();
  std::array<std::int32_t, 3> spot{};
  // Points 0 to 7 form the outer ring and 8 to 15 the inner one. With heading 1000, k = 9 tests
  // radius 260 at angle 1000 + 512 = 1512.
  for (int k = 0; k < 2 * kLandRingPoints; ++k) {
    const std::int32_t radius = k < kLandRingPoints ? kLandRingOuter : kLandRingInner;
    const std::int32_t angle = wrap_add(heading, wrap_mul(kLandRingStep, k % kLandRingPoints));
    // A whole-unit radius times a 1.12 cosine is a 1.12 offset.
    const runtime::Fx12 px = vehicle->pos().x + runtime::Fx12{wrap_mul(psyq::fixed_cos(angle), radius)};
    const runtime::Fx12 pz = vehicle->pos().z + runtime::Fx12{wrap_mul(psyq::fixed_sin(angle), radius)};
    GroundRecord ground{};
    const runtime::Whole height = world_ground_at(*bg, px, pz, ground);
    // Bit 0 of the ground attribute is required under every point; unknown ground fails as well.
    if (height.value == kGroundUnknown || (ground.attribute & 1) == 0) return false;
    if (trigger_zone_contains(vm, runtime::to_whole(px), runtime::to_whole(pz))) return false;
    // k = 8 is the first inner point, 260 units from the vehicle straight along the view heading.
    // Its ground height is stored with it.
    if (k == kLandRingPoints) spot = {px.raw, runtime::from_whole(height).raw, pz.raw};
  }
  field.landing_spot = spot;
  ControllerActor* c = as_controller(vehicle);
  if (c == nullptr || c->ground == kGroundUnknown) return true;
  field.base_height = runtime::from_whole(runtime::Whole{c->ground}).raw;
  // base_height is in 1.12 and lift_height in whole units. Multiplying the lift by a 1.12 sine
  // gives a 1.12 offset, so the descent starts at the present height. A vehicle at y -2100 over
  // ground at -100 has a lift of -2000, as up is negative.
  field.lift_height = (runtime::to_whole(vehicle->pos().y) - runtime::Whole{c->ground}).value;
  actor_push_turn_to(vehicle, degrees_of(heading), 4, 0);
  actor_push_wait_move(vehicle);
  actor_push_wait_turn(vehicle);
  set_field_control_slot(-1);
  set_flag(kFlagRidesVehicle, false);
  world_map_state().tilt_degrees = kLandTilt;
  world_music_fade_out();
  const std::int32_t music = world_music_entry();
  // Kept in a script global because state_descend and state_walk_off both need to know which entry
  // they are waiting for.
  set_global_word(glob::kSequenceArg, music);
  aux_entry_load(music);
  field.state = world_state::kDescend;
  field.countdown = kDescendFrames;
  return true;
}

}  // namespace

bool world_requests(Field& field) {
  // 1. A replayed camp-menu result.
  if (replay_menu_result(field)) return true;
  // 2. The courier comes back once the play-seconds counter has passed its return time.
  if (courier_return_due()) {
    aux_entry_load(kCourierPackBase + field_context().leader.u8(rec::kCourierKind));
    set_field_control_slot(-1);
    field.state = world_state::kCourierStart;
    // 1 makes state_courier_start choose the return.
    set_global_word(glob::kSequenceArg, 1);
    // Read after aux_entry_load, so it names the courier pack just requested.
    set_global_word(glob::kCourierPack, aux_entry_id());
    return true;
  }
  // 3. Leaving the mount on ground that allows it.
  const std::uint8_t attribute = world_map_state().last_ground.attribute;
  // Bits 0 and 4 must both be set to leave the mount, while landing asks for bit 0 only. This
  // check stands before the vehicle conditions, so it works without an available vehicle.
  if (flag(kFlagRidesMount) && newly_pressed(kBoardButtonWord) && (attribute & 0x11) == 0x11 &&
      !trigger_zone_contains(script_vm(), kLeaderPoint, runtime::Whole{0})) {
    return leave_mount(field);
  }
  // 4. The vehicle only on a world map where it is available, with the screen fade idle.
  const ScreenFade* fade = screen_fade();
  // A missing screen fade blocks the vehicle just as a running one does.
  if (!field_on_world_map() || !flag(kFlagVehicleAvailable) || fade == nullptr || fade->busy(-1)) return false;
  // 5. Boarding.
  if (field_button_held(kBoardButtonWord) && !flag(kFlagRidesVehicle) && !flag(kFlagRidesMount)) return board(field);
  // 6. Landing.
  if (newly_pressed(kLandButtonWord) && flag(kFlagRidesVehicle) &&
      !trigger_zone_contains(script_vm(), kLeaderPoint, runtime::Whole{0}) && (attribute & 1) != 0) {
    return land(field);
  }
  return false;
}

// ---- Vehicle states ----

namespace {

void state_board(Field& field) {
  // Holds until the walk and fade queued by board() have finished.
  if (actor_is_busy(leader_actor())) return;
  Actor* vehicle = actor_by_slot(kVehicleSlot);
  if (vehicle == nullptr) {
    // A script took the vehicle away while the leader walked to it: the leader stays and plays on.
    runtime::warn_once("world_states:board_no_vehicle", "world states: the vehicle vanished while boarding");
    give_control_back();
    field.state = kStateWalk;
    return;
  }
  const int slot = script_leader_slot();
  actor_delete(actor_system(), slot);
  // From here on the vehicle is the leader's actor, so leader_actor(), the control slot and the
  // camera all follow it. The leader had to be deleted first because the move needs an empty slot.
  move_actor_slot(kVehicleSlot, slot);
  const std::int32_t y = vehicle->position[1];
  std::int32_t lift = -1200;
  // Low starts rise by 1200. Between -1100 and -2200 the lift aims at height -2300: from -1500 it
  // is 1500 - 2300 = -800. Above that the vehicle rises by 200 only, so it does not climb without
  // end on each boarding. The first two cases meet at -1100, where both give -1200.
  if (y < -1100 * 4096) lift = y < -2200 * 4096 ? -200 : wrap_sub(-sra(y, 12), 2300);
  field.lift_height = lift;
  field.countdown = kTakeOffFrames;
  field.base_height = y;
  actor_push_turn_to(vehicle, degrees_of(world_view_heading()), 4, 0);
  if (ControllerActor* c = as_controller(vehicle)) c->face_move = 0;
  actor_push_wait_move(vehicle);
  actor_push_wait_turn(vehicle);
  set_camera_slot(slot);
  set_flag(kFlagRidesVehicle, true);
  WorldMapState& wms = world_map_state();
  wms.tilt_degrees = kBoardTilt;
  wms.move_frames = kBoardMoveFrames;
  empty_entry_buffer();
  // A stale pending mark would make world_music_take_aux refuse the vehicle's music.
  st().music_pending = 0;
  field.state = world_state::kTakeOff;
}

void state_take_off(Field& field) {
  const std::int32_t t = field.countdown;
  if (Actor* vehicle = leader_actor()) {
    if (t > 39) {
      // The angle runs from 0 at t = 70 to 1024 at t = 40, a quarter sine that starts fast and
      // slows as it nears the full lift. Frames may be skipped, so the position is computed from t
      // and not accumulated.
      const std::int32_t s = psyq::fixed_sin(console_div(wrap_mul(kTakeOffFrames - t, 1024), 30));
      vehicle->position[1] = wrap_add(field.base_height, wrap_mul(field.lift_height, s));
      // The screen offset follows the same curve from 0 to -50 and stays there for the rest of the
      // take-off.
      world_map_state().screen_dy = sra(wrap_mul(s, -50), 12);
    } else if (t > 9) {
      // A half wave from 1024 to 3072: the sine falls from 4096 to -4096, so the added term goes
      // from about -2 to about 198 whole units. The vehicle sinks gently by nearly 200 units from
      // its peak, and below t = 10 it stays where it is.
      const std::int32_t s = psyq::fixed_sin(wrap_add(console_div(wrap_mul(40 - t, 2048), 30), 1024));
      vehicle->position[1] =
          wrap_add(wrap_sub(wrap_add(wrap_mul(field.lift_height, 4096), field.base_height), wrap_mul(s, 100)), 400000);
    }
  }
  // Starting comes before taking, so music installed on this tick is started on a later one at the
  // earliest.
  world_music_start_pending(kVehicleMusic);
  world_music_take_aux(field);
  field.countdown = wrap_sub(field.countdown, field_context().frames_this_tick);
  if (field.countdown < 1) {
    field.state = world_state::kSettle;
    world_map_state().move_frames = 0;
  }
}

void state_settle(Field& field) {
  world_music_take_aux(field);
  if (driver_busy()) return;
  // The vehicle's music has neither been installed nor recorded as playing, so its load is still
  // under way. Leaving now would drop the switch, since the walking state is not one of those
  // handled here.
  if (st().music_pending == 0 && music_install_state().from_field_entry == 0 &&
      field_context().leader.u16(rec::kMusic) != kVehicleMusic) {
    return;
  }
  world_music_start_pending(kVehicleMusic);
  give_control_back();
  clear_vehicle_motion(leader_actor());
  resident_entries_load();
  field.state = kStateWalk;
}

void spawn_landed_leader(Field& field, const WholePoint& parked) {
  const int slot = script_leader_slot();
  // The slot number doubles as the model argument. The slot is free because state_descend has just
  // moved the vehicle out of it.
  Actor* leader = actor_spawn(actor_system(), slot, slot, parked, 0, 0, -1, -1, kSpawnFlags);
  actor_flags_or(leader, 0, kLandedLeaderBits);
  // The leader steps out of the vehicle and walks 260 units back toward the camera.
  const WholePoint spot = to_whole(fx_point(field.landing_spot[0], field.landing_spot[1], field.landing_spot[2]));
  // The step is parked minus spot, so the walk ends opposite the stored spot. That is about where
  // k = 12 of the inner ring lies, half a turn on, which land() has tested too.
  actor_push_move_by_xz(leader, (parked.x - spot.x).value, (parked.z - spot.z).value, 3);
  // The leader turns black at once and then brightens to 128 over 60 frames, the reverse of the
  // fade in board().
  actor_push_fade_colour(leader, 0, 0, 0, 1, 2);
  actor_push_fade_colour(leader, 128, 128, 128, 60, 2);
  actor_push_wait_fade(leader);
  actor_push_fade_colour(leader, 128, 128, 128, 1, 0);
  actor_push_wait_move(leader);
  set_camera_slot(slot);
}

void state_descend(Field& field) {
  world_music_start_pending(global_word(glob::kSequenceArg));
  world_music_take_aux(field);
  field.countdown = wrap_sub(field.countdown, field_context().frames_this_tick);
  Actor* vehicle = leader_actor();
  if (field.countdown >= 0) {
    if (vehicle != nullptr) {
      // The angle falls from 1024 to 0 with the countdown, so the offset shrinks from the full
      // lift to nothing. At countdown 15 the angle is 512, and about 71 percent of the lift is
      // left.
      const std::int32_t s = psyq::fixed_sin(console_div(wrap_mul(field.countdown, 1024), kDescendFrames));
      vehicle->position[1] = wrap_add(field.base_height, wrap_mul(field.lift_height, s));
      world_map_state().screen_dy = sra(wrap_mul(s, -50), 12);
    }
    return;
  }
  const int slot = script_leader_slot();
  if (vehicle == nullptr) {
    // The console stays here with nobody in control. The leader steps out at the landing spot instead and
    // play goes on.
    runtime::warn_once("world_states:descend_no_vehicle",
                       "world states: the vehicle vanished while landing; the leader takes over at the landing spot");
    actor_delete(actor_system(), kVehicleSlot);
    const WholePoint spot = to_whole(fx_point(field.landing_spot[0], field.landing_spot[1], field.landing_spot[2]));
    Actor* leader = actor_spawn(actor_system(), slot, slot, spot, 0, 0, -1, -1, kSpawnFlags);
    actor_flags_or(leader, 0, kLandedLeaderBits);
    set_camera_slot(slot);
    world_map_state().screen_dy = 0;
    give_control_back();
    resident_entries_load();
    field.state = kStateWalk;
    return;
  }
  // The countdown may step past 0 by several frames, so the final height is set outright rather
  // than left to the last sine step.
  vehicle->position[1] = field.base_height;
  world_map_state().screen_dy = 0;
  actor_delete(actor_system(), kVehicleSlot);
  // Undoes the slot change of state_board: the vehicle returns to its own slot, cleared just
  // before, and frees the leader's slot for the new leader actor.
  move_actor_slot(slot, kVehicleSlot);
  const WholePoint parked = to_whole(vehicle->pos());
  const bool map1 = field_context().leader.u16(rec::kMap) == kWorldMap1;
  const BlockView& r = field_context().leader;
  // Each of the two records keeps x and z side by side but y elsewhere, so the offsets are chosen
  // separately. Values are whole units, not 1.12.
  const std::size_t xz = map1 ? rec::kParkedWorld1 : rec::kParkedOther;
  r.set_s32(xz, parked.x.value);
  r.set_s32(xz + 4, parked.z.value);
  r.set_s32(map1 ? rec::kParkedWorld1Y : rec::kParkedOtherY, parked.y.value);
  spawn_landed_leader(field, parked);
  field.state = world_state::kWalkOff;
}

void state_script(Field& field) {
  if (field.countdown >= 1) {
    field.countdown = wrap_sub(field.countdown, field_context().frames_this_tick);
    return;
  }
  // This handler does not change field.state, so once the countdown has run out it repeats every
  // tick until something else moves the state on.
  field_context().script_globals.set_u8(glob::kScriptRequest, 1);
  give_control_back();
  if (ScriptCtx* vm = script_vm()) vm->update();
}

void state_walk_off(Field& field) {
  world_music_take_aux(field);
  if (driver_busy() || actor_is_busy(leader_actor())) return;
  const std::int32_t music = global_word(glob::kSequenceArg);
  // Same wait as in state_settle, but against the entry chosen by land(): with nothing pending and
  // a different music on record, the load has not arrived.
  if (st().music_pending == 0 && music_install_state().from_field_entry == 0 &&
      music != field_context().leader.u16(rec::kMusic)) {
    return;
  }
  give_control_back();
  world_music_start_pending(music);
  clear_vehicle_motion(leader_actor());
  voice_banks_enable(load_queue(), true);
  resident_entries_load();
  field.state = kStateWalk;
}

// ---- Mount states ----

void state_mount_wait(Field& field) {
  if (!aux_entry_ready()) return;
  // The ready music is not installed while the old piece is still fading; the busy state waits for
  // that.
  field.state = driver_busy() ? world_state::kMountDriverBusy : world_state::kMountInstall;
}

void state_mount_install(Field& field) {
  install_aux_music(field);
  // The auxiliary buffer serves one entry at a time, so the mount's sprite pack is requested only
  // after the music has been moved out of it.
  aux_entry_load(kCourierPackBase);
  field.state = world_state::kMountPlay;
}

void state_mount_play(Field& field) {
  if (driver_busy()) return;
  play_field_sequence();
  field_context().leader.set_u16(rec::kMusic, kMountMusic);
  empty_entry_buffer();
  field.state = world_state::kMountReady;
}

void state_mount_ready(Field& field) {
  // By now the auxiliary entry is the mount's sprite pack, not its music.
  if (!aux_entry_ready()) return;
  set_flag(kFlagRidesMount, true);
  if (ScreenFade* fade = screen_fade()) fade->push(1, 15, 0, 0);
  voice_banks_enable(load_queue(), true);
  // The pack is unpacked before the buffer is emptied and before the leader is given a sprite from
  // it.
  sprite_pack_unpack(aux_entry_buffer(), aux_entry_id(), 0);
  empty_aux_buffer();
  if (Actor* leader = leader_actor()) {
    leader->sprite_id = kMountSprite;
    leader->resolved_pose = -1;
    actor_invalidate_sprite(leader);
    actor_flags_or(leader, 0, kNoScaledCacheBit);
  }
  give_control_back();
  resident_entries_load();
  field.state = kStateWalk;
}

void state_dismount(Field& field) {
  if (field.countdown > 29) {
    play_sfx(kSfxDismount);
    if (Actor* leader = leader_actor()) {
      leader->resolved_pose = -1;
      // On foot the leader's sprite id equals the slot number, just as when the leader is spawned
      // after a landing.
      leader->sprite_id = static_cast<std::int16_t>(script_leader_slot());
      leader->scale_x = kWorldScale;
      leader->scale_y = kWorldScale;
      actor_invalidate_sprite(leader);
      actor_flags_and(leader, 0, ~kNoScaledCacheBit);
    }
    // Freed only after the leader has been switched away from the mount's sprite.
    sprite_pack_free(kCourierPackBase);
    actor_start_anim(leader_actor(), -1);
    field.state = world_state::kDismountWait;
  }
  field.countdown = wrap_add(field.countdown, field_context().frames_this_tick);
}

void state_dismount_wait(Field& field) {
  if (actor_is_busy(actor_by_slot(kMountFigureSlot))) return;
  // The figure goes as soon as its animation ends, even if the music is still loading.
  actor_delete(actor_system(), kMountFigureSlot);
  if (!aux_entry_ready()) return;
  field.state = driver_busy() ? world_state::kDismountDriverBusy : world_state::kDismountInstall;
}

void state_dismount_play(Field& field) {
  if (driver_busy()) return;
  play_field_sequence();
  empty_entry_buffer();
  empty_aux_buffer();
  give_control_back();
  // The riding flag stays set through the whole dismount and is cleared only when control returns.
  set_flag(kFlagRidesMount, false);
  resident_entries_load();
  drop_preloaded_encounter();
  field.state = kStateWalk;
}

// ---- Courier states ----

void state_courier_start(Field& field) {
  if (!aux_entry_ready()) return;
  // The leader is looked for before the pack is taken, so a missing leader only makes the state wait.
  Actor* leader = leader_actor();
  if (leader == nullptr) return;
  voice_banks_enable(load_queue(), true);
  sprite_pack_unpack(aux_entry_buffer(), aux_entry_id(), 0);
  empty_aux_buffer();

  std::int32_t heading = 0;
  std::int32_t speed = 0;
  if (field_on_world_map()) {
    heading = world_view_heading();
    speed = kCourierWorldSpeed;
  } else {
    const ActorSystem* system = actor_system();
    heading = system != nullptr ? system->view_yaw : 0;
    const BlockView head{std::span<std::uint8_t>(field_map_data().map_data)};
    if (field_context().script_globals.u8(glob::kModeByte) == 1 && system != nullptr) {
      const std::int32_t w = head.u16(view_head::kScreenWidth) / 2;
      // Turns the heading by the leader's offset from the screen centre, scaled to half the field
      // of view. With half width 160, leader at 240 and half_fov 400, it adds 80 * 400 / 160 =
      // 200.
      heading = wrap_add(heading,
                         console_div(wrap_mul(wrap_sub(leader->screen_pos[0], w), system->half_fov), std::max(w, 1)));
    }
    const std::int32_t scale = wrap_mul(head.u16(map_head::kStepUnit), head.u16(view_head::kProjectionDistance));
    // Speed falls with depth, so a distant leader gets a longer flight. Step unit 64, projection
    // distance 512 and depth 1000 give 32768 * 4096 / 400000 = 335, which is 81920 / 335 + 20 =
    // 264 frames.
    speed = console_div(wrap_mul(scale, 4096), std::max(wrap_mul(leader->view_depth, 400), 1));
  }
  set_global_word(glob::kCourierSpeed, speed);
  // The leader's on-screen sprite height: bottom-left y minus top-right y.
  const std::int32_t height = leader->quad_corners[5] - leader->quad_corners[3];
  std::int32_t lift = 0;
  if (global_word(glob::kSequenceArg) != 0) {
    field.state = world_state::kCourierReturns;
    if (field_on_world_map()) heading = wrap_add(heading, 2048);
    // The font for the delivery message is loaded during the flight; the pack had to leave the
    // auxiliary buffer first.
    aux_entry_load(kCourierFont);
    // The anchor lies higher on the leader for the return than for the departure: with a sprite
    // height of 60, it is 50 against 30 above the bottom.
    lift = height * 5 / 6;
  } else {
    field.state = world_state::kCourierLeaves;
    heading = wrap_add(heading, 1024);
    lift = height / 2;
  }
  // Fixed once at the start, so both flights use the same reference point from their first frame
  // to their last.
  set_global_word(glob::kCourierAnchorX, wrap_mul(leader->screen_pos[0], 4096));
  set_global_word(glob::kCourierAnchorY, wrap_mul(leader->screen_pos[1] - lift, 4096));
  actor_push_turn_to(leader, degrees_of(heading), 8, 0);
  actor_push_wait_turn(leader);
  field.countdown = 0;
}

// The courier's place on its arc at angle a; `sign` -1 mirrors the arc for the return.
void place_on_arc(Actor* courier, std::int32_t a, int sign) {
  // At angle 1024 both offsets are zero and the courier is on the anchor. At 1824 it is about 301
  // pixels to the left and 186 up, or to the right when `sign` is -1.
  const std::int32_t x =
      sra(wrap_add(global_word(glob::kCourierAnchorX), wrap_mul(sign, wrap_mul(psyq::fixed_cos(a), kCourierArcX))), 12);
  const std::int32_t y =
      sra(wrap_sub(wrap_add(wrap_mul(psyq::fixed_sin(a), kCourierArcY), global_word(glob::kCourierAnchorY)),
                   kCourierArcRaise),
          12);
  set_screen_pos(courier, x, y);
}

void state_courier_leaves(Field& field) {
  const std::int32_t d = flight_frames();
  if (field.countdown >= d) {
    give_control_back();
    actor_delete(actor_system(), kCourierSlot);
    resident_entries_load();
    // Freed after the actor that draws from the pack has been deleted.
    sprite_pack_free(global_word(glob::kCourierPack));
    set_flag(kFlagCourierAway, true);
    const std::int32_t at = field_context().leader.s32(rec::kReturnTime);
    // Kept for state_courier_done, which reuses the length if items are left over. A return time
    // not in the future gives no usable length.
    st().trip_seconds = at > play_seconds() ? at - play_seconds() : -1;
    field.state = kStateWalk;
    return;
  }
  // The countdown stands still while the leader turns, so the flight starts after the turn.
  if (actor_is_busy(leader_actor())) return;
  Actor* courier = actor_by_slot(kCourierSlot);
  // The first 20 frames pass without a courier; it is then spawned off screen and placed on the
  // arc in the same tick.
  if (field.countdown >= kCourierArcLead) {
    if (courier == nullptr) {
      courier = courier_actor_spawn(-100, -100);
      if (courier != nullptr) {
        actor_start_anim(courier, courier_anim(kAnimDepart));
        actor_push_fade_colour(courier, 0, 0, 0, 0, 2);
        actor_push_fade_colour(courier, 128, 128, 128, 20, 2);
        actor_push_wait_fade(courier);
        actor_push_fade_colour(courier, 128, 128, 128, 0, 0);
        courier->tilt = 40;
        courier->tilt_speed = 3;
      }
    }
    if (courier != nullptr) {
      // The angle starts at 1024 on the anchor and grows. With d = 78, frame 59 gives 39 * 800 /
      // 78 + 1024 = 1424.
      const std::int32_t a =
          wrap_add(console_div(wrap_mul(wrap_sub(field.countdown, kCourierArcLead), kCourierArcSweep), d), 1024);
      place_on_arc(courier, a, 1);
      std::int32_t ox = 0;
      std::int32_t oy = 0;
      // Off the world map the background scroll is the screen's origin, so the off-screen test is
      // made relative to it.
      if (!field_on_world_map()) bg_get_scroll(ox, oy);
      // Once the courier has flown off the top-left of the screen the flight is over.
      if (courier->screen_pos[0] < ox - kCourierOffScreen || courier->screen_pos[1] < oy - kCourierOffScreen) {
        // Jumping to the end lets the next tick run the finishing branch above.
        field.countdown = d;
      }
    }
  }
  if (courier != nullptr) actor_invalidate_sprite(courier);
  field.countdown = wrap_add(field.countdown, field_context().frames_this_tick);
}

void state_courier_returns(Field& field) {
  const std::int32_t d = flight_frames();
  Actor* courier = actor_by_slot(kCourierSlot);
  if (field.countdown >= d) {
    if (courier != nullptr) {
      set_screen_pos(courier, sra(global_word(glob::kCourierAnchorX), 12), sra(global_word(glob::kCourierAnchorY), 12));
      actor_invalidate_sprite(courier);
    }
    // The courier waits on the anchor until the font has arrived. The countdown is not advanced
    // here, so this branch repeats.
    if (!aux_entry_ready()) return;
    field.countdown = 0;
    field_font_install(aux_entry_buffer());
    empty_aux_buffer();
    if (courier != nullptr) actor_start_anim(courier, courier_anim(kAnimStand));
    field.state = world_state::kCourierDelivers;
    return;
  }
  if (actor_is_busy(leader_actor())) return;
  const std::int32_t t = field.countdown;
  // The departure's sweep run backwards: 1824 at t = 0, down to 1024 on the anchor at t = d.
  const std::int32_t sweep = wrap_add(console_div(wrap_mul(wrap_sub(d, t), kCourierArcSweep), d), 1024);
  std::int32_t a = sweep;
  if (t > 19) {
    if (courier == nullptr) {
      courier =
          courier_actor_spawn(sra(global_word(glob::kCourierAnchorX), 12), sra(global_word(glob::kCourierAnchorY), 12));
      if (courier != nullptr) {
        if (!field_on_world_map()) actor_flags_and(courier, 0, kKeepFlatBits);
        actor_start_anim(courier, courier_anim(kAnimArrive));
      }
    }
  } else if (courier != nullptr && d < t * 10 / 9) {
    actor_start_anim(courier, courier_anim(kAnimLand));
    a = 1824 - 40 * t;
  }
  if (courier != nullptr) {
    place_on_arc(courier, a, -1);
    actor_invalidate_sprite(courier);
  }
  field.countdown = wrap_add(field.countdown, field_context().frames_this_tick);
}

void deliver_orders() {
  const BlockView& r = field_context().leader;
  const BlockView& inventory = field_context().inventory_block;
  std::array<std::uint16_t, kOrderEntries> kept{};
  int kept_count = 0;
  int i = 0;
  for (int k = 0; k < kOrderEntries; ++k) {
    const std::uint16_t order = r.u16(rec::kOrders + 2 * static_cast<std::size_t>(k));
    if (order == 0) continue;
    const int id = order & kOrderIdMask;
    const int count = (order >> kOrderCountShift) & kOrderCountMask;
    // The second call is reached only if the inventory did not take the items; the order is kept
    // when both return 0.
    if (inventory_add(inventory, id, count, 1) == 0 && ap::ap_courier_order(id, count) == 0) {
      kept[static_cast<std::size_t>(kept_count++)] = order;
    }
    // Count goes in the low half and id in the high half: three of item 5 become 0x00050003. The
    // words are filled without gaps, and kept orders are written too.
    set_global_word(
        glob::kSequenceArg + 4 * static_cast<std::size_t>(i),
        static_cast<std::int32_t>(static_cast<std::uint32_t>(count) | static_cast<std::uint32_t>(id) << 16));
    ++i;
  }
  // Outside an Archipelago game the console loses what did not fit. Those orders stay in the list instead (the
  // delivered ones leave it) and the courier brings them on its next visit.
  st().leftovers = kept_count > 0;
  if (kept_count > 0) {
    runtime::warn_once(
        "world_states:courier_kept",
        "world states: ordered items did not fit the inventory; the courier keeps them for its next visit");
    for (int k = 0; k < kOrderEntries; ++k) {
      // The kept orders are packed at the front in their old sequence and the remaining entries
      // cleared to 0, which the loop above skips.
      r.set_u16(rec::kOrders + 2 * static_cast<std::size_t>(k), k < kept_count ? kept[static_cast<std::size_t>(k)] : 0);
    }
  }
  play_sfx(kSfxDelivery);
  const int n = std::min(i, 4);
  const Actor* leader = leader_actor();
  const int row = leader != nullptr && leader->quad_corners[5] <= 185 ? 23 - n : 1;
  const ScriptCtx* vm = script_vm();
  if (vm != nullptr && vm->message_count > 0) {
    // The message is picked by the number of orders: two orders use message 5.
    const std::span<const std::uint8_t> text = vm->message(3 + i);
    if (!text.empty()) {
      msg_window_queue_text(msg_system(), 4, row, 32, n, text, kCourierWindow, 0);
      if (MsgWindow* window = msg_window(kCourierWindow)) window->wrap = 0;
    }
  }
}

void state_courier_delivers(Field& field) {
  if (field.countdown > 15) {
    // Must come before deliver_orders, whose second order word overwrites kCourierPack.
    // state_courier_done frees the pack through this copy.
    set_global_word(glob::kCourierAnchorY, global_word(glob::kCourierPack));
    deliver_orders();
    field.state = world_state::kCourierFadeOut;
  }
  field.countdown = wrap_add(field.countdown, field_context().frames_this_tick);
}

void state_courier_fade_out(Field& field) {
  // The courier stays until the message window has been closed.
  if (msg_window(kCourierWindow) != nullptr) return;
  if (Actor* courier = actor_by_slot(kCourierSlot)) {
    actor_push_fade_colour(courier, 90, 90, 90, 0, 2);
    actor_push_fade_colour(courier, 0, 0, 0, 60, 2);
    actor_push_wait_fade(courier);
  }
  field.state = world_state::kCourierDone;
}

void state_courier_done(Field& field) {
  if (actor_is_busy(actor_by_slot(kCourierSlot))) return;
  give_control_back();
  actor_delete(actor_system(), kCourierSlot);
  sprite_pack_free(global_word(glob::kCourierAnchorY));
  stat_windows_close();
  resident_entries_load();
  if (st().leftovers) {
    // Armed again as after an order: still away, back after as long as the last trip took.
    const std::int32_t wait = st().trip_seconds > 0 ? st().trip_seconds : kCourierRetrySeconds;
    // The away flag stays set, so courier_return_due fires again. A trip of 300 seconds at counter
    // 1000 stores 1300.
    field_context().leader.set_s32(rec::kReturnTime, wrap_add(play_seconds(), wait));
    st().leftovers = false;
  } else {
    field_context().leader.set_s32(rec::kReturnTime, 0);
    set_flag(kFlagCourierAway, false);
  }
  drop_preloaded_encounter();
  field.state = kStateWalk;
}

}  // namespace

// ---- State machine ----

void world_state_machine(Field& field) {
  switch (field.state) {
    case world_state::kBoard:
      state_board(field);
      break;
    case world_state::kTakeOff:
      state_take_off(field);
      break;
    case world_state::kSettle:
      state_settle(field);
      break;
    case world_state::kDescend:
      state_descend(field);
      break;
    case world_state::kScript:
      state_script(field);
      break;
    case world_state::kWalkOff:
      state_walk_off(field);
      break;
    case world_state::kMountWait:
      state_mount_wait(field);
      break;
    case world_state::kMountDriverBusy:
    case world_state::kDismountDriverBusy:
      // Relies on the enumerator values: the state right after each busy state must be the one
      // that installs the music in the same sequence.
      if (!driver_busy()) ++field.state;
      break;
    case world_state::kMountInstall:
      state_mount_install(field);
      break;
    case world_state::kMountPlay:
      state_mount_play(field);
      break;
    case world_state::kMountReady:
      state_mount_ready(field);
      break;
    case world_state::kDismount:
      state_dismount(field);
      break;
    case world_state::kDismountWait:
      state_dismount_wait(field);
      break;
    case world_state::kDismountInstall:
      install_aux_music(field);
      field.state = world_state::kDismountPlay;
      break;
    case world_state::kDismountPlay:
      state_dismount_play(field);
      break;
    case world_state::kCourierStart:
      state_courier_start(field);
      break;
    case world_state::kCourierLeaves:
      state_courier_leaves(field);
      break;
    case world_state::kCourierReturns:
      state_courier_returns(field);
      break;
    case world_state::kCourierDelivers:
      state_courier_delivers(field);
      break;
    case world_state::kCourierFadeOut:
      state_courier_fade_out(field);
      break;
    case world_state::kCourierDone:
      state_courier_done(field);
      break;
    default: {
      const std::string n = std::to_string(field.state);
      runtime::warn_once("field_world_state_" + n, "field_update: world state " + n + " not ported yet");
      break;
    }
  }
}

// Also forgets that KV_MENU_RESULT was read, so the next check reads the variable afresh.
void world_states_reset_for_tests() { st() = StatesState{}; }

}  // namespace kv::game::field
