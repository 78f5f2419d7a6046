// The field-wide context: the game context's blocks as the field sees them, the views into the field state
// block (handoff block 9), the frame's timing and pad words, the encounter flags, the battle-data buffers and
// the system graphics; the other field globals (map hooks, field image access) and their start-state reset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "runtime/base/bytes.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"

namespace kv::game::field {

/// Bounded little-endian access to a block of bytes: a read outside gives 0, a write outside is dropped.
/// Every view into the game's blocks goes through one of these, so a script or a record naming an offset
/// past its record never reaches other memory.
struct BlockView {
  std::span<std::uint8_t> bytes;

  bool valid() const { return !bytes.empty(); }
  std::size_t size() const { return bytes.size(); }
  std::uint8_t* data() const { return bytes.data(); }
  bool fits(std::size_t offset, std::size_t width) const { return runtime::range_fits(bytes.size(), offset, width); }
  std::uint8_t u8(std::size_t offset) const { return runtime::load_u8(bytes, offset).value_or(0); }
  std::int8_t s8(std::size_t offset) const { return static_cast<std::int8_t>(u8(offset)); }
  std::uint16_t u16(std::size_t offset) const { return runtime::load_u16le(bytes, offset).value_or(0); }
  std::int16_t s16(std::size_t offset) const { return static_cast<std::int16_t>(u16(offset)); }
  std::uint32_t u32(std::size_t offset) const { return runtime::load_u32le(bytes, offset).value_or(0); }
  std::int32_t s32(std::size_t offset) const { return static_cast<std::int32_t>(u32(offset)); }
  void set_u8(std::size_t offset, std::uint32_t v) const {
    runtime::store_u8(bytes, offset, static_cast<std::uint8_t>(v));
  }
  void set_u16(std::size_t offset, std::uint32_t v) const {
    runtime::store_u16le(bytes, offset, static_cast<std::uint16_t>(v));
  }
  void set_u32(std::size_t offset, std::uint32_t v) const { runtime::store_u32le(bytes, offset, v); }
  void set_s32(std::size_t offset, std::int32_t v) const { set_u32(offset, static_cast<std::uint32_t>(v)); }
  /// The sub-view [offset, offset + length), empty when it leaves this one.
  BlockView sub(std::size_t offset, std::size_t length) const {
    if (!fits(offset, length)) return {};
    return BlockView{bytes.subspan(offset, length)};
  }
};

// ---- The field state block (handoff block 9) ----

inline constexpr std::size_t kFieldStateBlockSize = 2624;
inline constexpr std::size_t kCallStackOffset = 0;  // 16 frames of 16 bytes
inline constexpr std::size_t kCallStackBytes = 256;
inline constexpr std::size_t kValueStackOffset = 256;  // 32 values of 32 bits
inline constexpr std::size_t kValueStackBytes = 128;
inline constexpr std::size_t kScriptGlobalsOffset = 384;
inline constexpr std::size_t kScriptGlobalsBytes = 2240;
inline constexpr std::size_t kLeaderRecordOffset = 544;  // script-global byte 160
inline constexpr std::size_t kLeaderRecordBytes = 2080;
inline constexpr std::size_t kFlagBitsOffset = 2240;  // script-global byte 1856
inline constexpr std::size_t kFlagBitsBytes = 384;

/// Handoff block 9.
using FieldStateBlock = kv::game::FieldStateBlockBytes;

/// Handoff block 14, the camp menu's position block as a loaded save leaves it: the saved leader record (672
/// bytes), then the saved flag bits (368 bytes).
inline constexpr std::size_t kFieldPositionBlockSize = 1088;
using FieldPositionBlock = kv::game::ByteBlock<kFieldPositionBlockSize>;

/// Named values of the field state record (byte offsets into the script globals).
namespace fs {
inline constexpr std::size_t kAccumulator = 0x00;
inline constexpr std::size_t kSavedCodePos = 0x04;
inline constexpr std::size_t kSavedLocalOffset = 0x06;
inline constexpr std::size_t kSavedLocalFlagOffset = 0x08;
inline constexpr std::size_t kSavedTriggerRunning = 0x0c;
inline constexpr std::size_t kCameraSlot = 0x0e;      // s16: the actor the camera follows
inline constexpr std::size_t kControlSlot = 0x10;     // s16
inline constexpr std::size_t kEncounterStage = 0x12;  // s16
inline constexpr std::size_t kEncounterGroup = 0x14;  // s16
inline constexpr std::size_t kWalkCounter = 0x18;     // s32, 1.12
inline constexpr std::size_t kEncounterAt = 0x1c;     // s32, 1.12
inline constexpr std::size_t kArmedAt = 0x20;         // s32, 1.12
inline constexpr std::size_t kAfterBattle = 0x24;     // u8
inline constexpr std::size_t kEncounterRate = 0x25;   // u8
inline constexpr std::size_t kEncountersHeld = 0x26;  // u8
inline constexpr std::size_t kControlLock = kEncountersHeld;  // the same byte: while set, no actor takes the pad
inline constexpr std::size_t kPacksTinted = 0x27;     // u8: the sprite packs are tinted (a map load restores them)
inline constexpr std::size_t kReloadPacks = 0x28;     // 4 x s16
inline constexpr std::size_t kCountdown = 0x32;       // u8
inline constexpr std::size_t kTriggerDuringCountdown = 0x33;
inline constexpr std::size_t kSavedValueDepth = 0x34;  // u16
inline constexpr std::size_t kSavedCallDepth = 0x36;   // u16
inline constexpr std::size_t kGameOverColour = 0x38;   // 3 x s32
inline constexpr std::size_t kGameOverCleared = 0x44;  // s32
inline constexpr std::size_t kPartyOverrideA = 0x60;   // s32
inline constexpr std::size_t kPartyOverrideB = 0x64;   // s32
inline constexpr std::size_t kWorldMap = 0x68;         // u8
inline constexpr std::size_t kReloadPackCount = 0x6a;  // u8
inline constexpr std::size_t kSetAsideCount = 107;     // u8
inline constexpr std::size_t kSetAsideList = 108;
inline constexpr std::size_t kBattleFromField = 0x7e;    // u8
inline constexpr std::size_t kExitKind = 0x7f;           // u8
inline constexpr std::size_t kEncounterModifier = 0x84;  // s8
}  // namespace fs

/// Offsets into the leader record (block 9 byte 544).
namespace leader {
inline constexpr std::size_t kProgress = 0x00;
inline constexpr std::size_t kPosX = 0x08;
inline constexpr std::size_t kPosY = 0x0c;
inline constexpr std::size_t kPosZ = 0x10;
inline constexpr std::size_t kFacing = 0x18;
inline constexpr std::size_t kCurrentMap = 0x1a;  // u16
inline constexpr std::size_t kMapMusic = 0x1c;    // s16
inline constexpr std::size_t kWorldView = 0x1e;   // u16
inline constexpr std::size_t kControl = 0x20;     // u8
inline constexpr std::size_t kBrightness = 0x21;
inline constexpr std::size_t kSlot = 0x24;  // u8
inline constexpr std::size_t kOnFieldMap = 0x25;
inline constexpr std::size_t kNameSlots = 0x28;  // 12 x 20 bytes
inline constexpr std::size_t kNameSlotBytes = 20;
inline constexpr std::size_t kNewGameByte = 0x118;
inline constexpr std::size_t kWonBattles = 0x244;
inline constexpr std::size_t kForcedEncounter = 0x264;  // s16
inline constexpr std::size_t kRateModifier1 = 0x266;    // s8
inline constexpr std::size_t kRateModifier2 = 0x267;    // s8
}  // namespace leader

/// Offsets into the game header (handoff block 2).
namespace header {
inline constexpr std::size_t kButtonConfirm = 0;  // u16 words 0, 1, 3
inline constexpr std::size_t kButtonCancel = 2;
inline constexpr std::size_t kButtonSecond = 6;
inline constexpr std::size_t kBattleCount = 0x14;  // s32 (upper half of the 64-bit value at 0x10)
inline constexpr std::size_t kMoney = 0x18;        // s32
inline constexpr std::size_t kWorldStart = 0x45;
inline constexpr std::size_t kDisc = 0x4c;
inline constexpr std::size_t kBattleResult = 0x178;  // s16
inline constexpr std::size_t kFieldEntryWord = 385;  // u16, cleared at every field entry
}  // namespace header

/// The prepared encounter: 48 words.
using EncounterRecord = std::array<std::int32_t, 48>;

/// Number of battle data kinds handed to the battle.
inline constexpr int kBattleDataKinds = 13;

/// The field-wide context (one static record, never freed).
struct FieldContext {
  GameContext* game_ctx = nullptr;
  HandoffStore* handoff_store = nullptr;
  DiscLoader* disc = nullptr;
  GameContext* pad = nullptr;
  psyq::SoundDriver* sound_state = nullptr;
  BlockView header_block;     // block 2, 672 bytes
  BlockView inventory_block;  // block 6, 3112 bytes
  BlockView member_status;    // block 3, 8 x 96 bytes
  BlockView member_stats;     // block 4, 8 x 208 bytes
  BlockView state_block;      // block 9, 2624 bytes
  BlockView script_vm_area;   // block 9 + 256: the value stack
  BlockView flag_bits;        // block 9 + 2240
  BlockView script_globals;   // block 9 + 384
  BlockView field_state;      // block 9 + 384 again: the named values of namespace fs
  BlockView leader;           // block 9 + 544
  std::int32_t frames_this_tick = 1;
  std::int32_t frame_counter = 0;
  std::array<std::uint16_t, 2> pad_held{};
  std::array<std::uint16_t, 2> pad_latched{};
  std::array<std::uint16_t, 2> pad_repeat{};
  std::uint8_t ot_enabled = 1;
  std::uint8_t vblank_wait = 0;
  std::uint8_t menu_closed = 0;
  std::uint8_t menu_closed_before = 0;
  std::uint8_t loaded_save = 0;
  std::uint8_t encounter_armed = 0;
  std::uint8_t encounter_prepared = 0;
  std::uint8_t voice_banks_forced = 0;
  std::uint8_t vm_byte = 0;
  std::array<std::int32_t, 2> vm_pair{};
  std::uint64_t vblank_base = 0;
  std::uint8_t field_active = 0;
  std::int32_t poison_threshold = 0;
  std::uint8_t party_window_request = 0;
  std::uint8_t movie_frame = 0;
  EncounterRecord encounter{};
  std::array<std::vector<std::uint8_t>, kBattleDataKinds> battle_data;
  /// Pointers into the unpacked system graphics (entry 3110) as offsets into the kept vector; -1 = none.
  std::array<std::int64_t, 3> system_graphics{-1, -1, -1};
};

/// The one field context.
FieldContext& field_context();
/// Points the context at the game context and its blocks 2, 3, 4 and 6 (empty views when absent); sets the
/// game context's pad option word to 1.
void bind_field_context(GameContext& game);
/// Binds the block-9 views and zeroes the walk counter and the encounter point (script-global 0x18-0x1f).
void bind_field_state_views(FieldStateBlock& block);
/// Empties the block-9 views (block 9 is about to be freed).
void unbind_field_state_views();
/// Handoff block 9 of the bound store, or null.
FieldStateBlock* field_state_block();
/// Handoff block 9, or a spare block (reported once) when the store could not keep one.
FieldStateBlock& field_state_block_or_spare();
/// Makes handoff block 9 when the store holds none: from a loaded save's position block 14 (which is freed), or
/// a new game. The leader record's map_music of a loaded save goes through saved_music_entry.
void field_state_block_create();
/// A saved map_music number back to the entry it stands for. The save page stores the entry's place in the field
/// image's music table counted from 1 (k for the table's k-th entry), so 1 to 90 give the table's entry at
/// index k - 1; any other number, or a table the image does not map, gives -1 (none).
std::int16_t saved_music_entry(std::int32_t saved);
/// Field-wide values back to their start state at program entry; the scheduler emptied.
void field_reset_globals();
/// Loads the system graphics (entry 3110), uploads its textures and palettes; nothing changes when it fails.
void field_system_graphics_load();
/// Keeps an unpacked system-graphics block and sets the three pointers from it (each -1 when it lies outside).
void field_system_graphics_install(std::vector<std::uint8_t> unpacked);
/// The unpacked system graphics (empty before the first load).
std::span<const std::uint8_t> field_system_graphics();
/// The bytes from system-graphics pointer `part` (0 to 2) to the end; empty when that pointer is not set.
std::span<const std::uint8_t> field_system_graphics_part(int part);
/// The bytes at a console address of the loaded field program image (3100), up to the image's end; empty when
/// the address is not mapped. A read must check the length it needs.
std::span<const std::uint8_t> field_image_span(std::uint32_t console_address);
/// The bytes at a console address when at least `size` of them are mapped, else null.
const std::uint8_t* field_image_ptr(std::uint32_t console_address, std::size_t size);
/// The i16 at a console address of the field image; 0 when it is not mapped.
std::int32_t field_image_s16(std::uint32_t console_address);

// ---- Services reached through the context ----

/// The field's disc loader once the context is bound, else the game context's own.
DiscLoader& field_loader();
/// The context's sound driver, else the bound game context's; null when neither is there.
psyq::SoundDriver* field_sound_driver();
/// The context's sound driver, else the running game context's (which is always there while the field runs).
psyq::SoundDriver& field_or_game_sound_driver();
/// Frees a handoff block through the function it was stored with (a block stored without one is not ours to
/// free) and clears its id.
void free_handoff_block(HandoffStore& store, std::int32_t id);
/// The field state's world-map byte is set: the world map, not a field map, is running.
bool field_on_world_map();
/// The actor slot the pad controls (the field state's s16; -1 for none).
std::int32_t field_control_slot();
/// Sets the actor slot the pad controls (-1 for none).
void set_field_control_slot(std::int32_t slot);
/// The pad of port 0 holds a button of the assignment the game header keeps at `header_word`.
bool field_button_held(std::size_t header_word);

/// The two map hooks: the map's text block, then its script block.
struct FieldMapHooks {
  std::function<void(std::span<std::uint8_t> text_block)> on_text;
  std::function<void()> on_script;
};
FieldMapHooks& field_map_hooks();

/// Global flag 1: set while the leader is the actor of slot 0, clear while it is slot 1.
inline constexpr int kFlagLeaderSlot = 1;
/// Global flag 10: walking is forced (the run button does not run).
inline constexpr int kFlagWalkForced = 10;
/// Global flag n of the flag bits (false outside the 384 bytes).
bool field_flag(int n);
/// Sets or clears global flag n of the flag bits (nothing outside the 384 bytes).
void set_field_flag(int n, bool on);

/// The context, the system graphics and the map hooks back to their start state (tests).
void field_context_reset_for_tests();

}  // namespace kv::game::field
