// The battle program's battle-wide state record, its debug-end record, the draw-list record and the accessors
// to the loaded battle program image (file 2129, addressed by North American console address).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "disc/file_image.h"
#include "game/battle/core/battle_objects.h"

namespace kv::psyq {
struct GpuPacket;
struct SoundDriver;
}  // namespace kv::psyq

namespace kv::game {
struct GameContext;
class HandoffStore;
class DiscLoader;
}  // namespace kv::game

namespace kv::game::battle {

using Bytes = std::vector<std::uint8_t>;

/// A claimed packet-pool slot, a claimed ordering-table slot (both -1 until claimed) and the current frame's
/// ordering table of ot_slot.
struct DrawList {
  std::int32_t pool_slot = -1;
  std::int32_t ot_slot = -1;
  psyq::GpuPacket* ot = nullptr;
};

/// The member's 208-byte record of handoff block 4, read in place.
struct MemberStats {
  std::array<std::uint8_t, 208> bytes{};
};

inline constexpr int kTaskSlots = 320;
inline constexpr int kWindowSlots = 8;

/// Battle states (`state`).
inline constexpr std::uint8_t kStateSetup = 0;
inline constexpr std::uint8_t kStateOpening = 1;
inline constexpr std::uint8_t kStateFight = 2;
inline constexpr std::uint8_t kStateOver = 3;
inline constexpr std::uint8_t kStateResult = 4;
inline constexpr std::uint8_t kStateLeave = 5;

/// Flag bits (`flags`).
inline constexpr std::uint8_t kFlagOpening = 0x01;
inline constexpr std::uint8_t kFlagMenu = 0x02;
inline constexpr std::uint8_t kFlagPaused = 0x04;
inline constexpr std::uint8_t kFlagFrozen = 0x08;
inline constexpr std::uint8_t kFlagPlayerPause = 0x20;
inline constexpr std::uint8_t kFlagSpellCast = 0x40;

/// The item time (`item_effect_ticks`, also called the item cooldown): ticks an item use keeps the ring's Item
/// command refused. Item use sets it, the frame director lowers it in unpaused frames, the HUD gauge and the
/// command ring read it.
inline constexpr std::int16_t kItemEffectTicks = 240;

/// Outcomes (`outcome`).
inline constexpr std::uint8_t kOutcomeWon = 0;
inline constexpr std::uint8_t kOutcomeFled = 1;
inline constexpr std::uint8_t kOutcomeLost = 2;
inline constexpr std::uint8_t kOutcomeEscapePoint = 3;
inline constexpr std::uint8_t kOutcomeTimeUp = 4;

/// The battle-wide state; exactly one instance (battle_globals). Fields in the order the battle uses them.
struct BattleGlobals {
  BattleGlobals();
  ~BattleGlobals();
  BattleGlobals(const BattleGlobals&) = delete;
  BattleGlobals& operator=(const BattleGlobals&) = delete;

  GameContext* game_context = nullptr;
  HandoffStore* handoffs = nullptr;
  DiscLoader* disc_loader = nullptr;
  GameContext* pad_handle = nullptr;
  psyq::SoundDriver* sound = nullptr;
  std::uint8_t* game_header = nullptr;  // handoff block 2; null when the field left none
  std::uint8_t* inventory = nullptr;    // handoff block 6
  std::array<std::int32_t, 48> config{};
  std::array<Bytes, 13> data{};
  std::int16_t encounter = 0;
  std::int16_t stage = 0;
  Bytes preload_list;
  Bytes preload_buffer;
  std::uint8_t state = 0;
  std::uint8_t flags = 0;
  std::uint8_t outcome = 0;
  std::int8_t end_timer = 0;
  std::uint8_t cut_in = 0;  // non-zero while a spell's cut-in holds the battle (only kind 33 and marked shots run)
  std::uint8_t particle_hold = 0;  // while set only particles spawned under flag 0x40 move and draw
  std::int8_t hit_stop = 0;
  std::int8_t slow_motion = 0;
  std::int8_t slow_motion_acc = 0;
  std::uint8_t all_flee = 0;
  std::uint8_t escape_allowed = 1;
  std::uint8_t placement_mode = 0;
  std::uint8_t enemies_present = 0;
  std::uint8_t controlled_slot = 0;
  std::uint8_t previous_slot = 0;
  std::uint8_t stage_hidden = 0;
  std::uint8_t unit_freeze = 0;
  std::uint8_t result_fade_started = 0;
  std::uint8_t closing_music_started = 0;
  std::uint8_t display_delay = 0;
  std::int16_t time_limit_ticks = 0;
  std::int32_t ticks = 1;
  std::int32_t battle_frames = 0;
  std::int32_t fight_frames = 0;
  std::uint8_t voice_sets_left = 0;
  std::uint8_t special_encounter = 0;
  std::uint8_t talk_first = 0;
  std::uint8_t talk_answer = 0;
  Unit* deciding_unit = nullptr;
  std::uint8_t header_check_failed = 0;
  std::uint8_t closing_member = 0;
  std::uint8_t closing_phase = 0;
  std::uint8_t victory_grade = 0;  // 0, 1 or 2: how well the fight was won (the victory lines)
  std::uint8_t single_voice = 0;   // only the first speaker says a victory line
  std::uint8_t item_bonus_bits = 0;
  std::uint8_t anchor_hold = 0;
  std::uint8_t tint_fading = 0;
  std::int16_t tint_delay = 0;
  std::int16_t tint_speed = 0;
  std::uint8_t tint_active = 0;
  std::uint32_t flash_colour = 0;  // the flash colour word (0xBBGGRR) that a member's ground blow sets
  std::uint8_t shake_amp_x = 0;
  std::uint8_t shake_amp_y = 0;
  std::uint8_t shake_period_x = 0;
  std::uint8_t shake_period_y = 0;
  std::uint8_t shake_phase_x = 0;
  std::uint8_t shake_phase_y = 0;
  std::uint16_t shake_frames = 0;
  std::int16_t pulse_value = 0;
  std::int16_t pulse_speed = 0;
  std::uint8_t target_slot = 255;
  std::uint8_t target_prev = 255;
  std::array<std::uint8_t, 4> remembered_target{};
  std::uint8_t manual_move = 0;
  std::uint8_t camera_directed = 0;
  std::int16_t camera_idle_ticks = 0;
  std::int16_t camera_request_mode = 0;
  std::int16_t camera_request_value = 0;
  Unit* camera_focus_unit = nullptr;
  void* camera_request_data = nullptr;
  Unit* camera_caster = nullptr;
  Unit* spell_target = nullptr;  // the target the spell camera last turned to (spell_camera_to_target)
  std::uint8_t unreachable_note = 0;
  std::int16_t unreachable_timer = 0;
  Unit* forced_target = nullptr;
  std::int16_t forced_target_timer = 0;
  std::uint8_t taunt_used = 0;
  std::array<std::int32_t, 4> member_values{};  // also the HUD's panel flash colours (0xBBGGRR)
  std::uint8_t pause_request = 0;               // the HUD's pause box shows while non-zero
  std::uint8_t hud_indicator = 0;               // the HUD's indicator: kind 2 while 0, else kind 1
  std::int16_t item_effect_ticks = 0;           // the item time, also called the item cooldown (kItemEffectTicks)
  std::uint8_t party_buffs = 0;                 // party-wide item buffs, bits 0-2
  std::array<std::uint16_t, 3> saved_tint{};
  std::array<UnitStats*, 4> party_stats{};
  std::array<MemberStats*, 4> party_records{};
  std::array<Unit*, 4> party_units{};
  std::array<Unit*, 8> enemy_units{};
  std::array<UnitStats*, 8> enemy_stats{};
  Bytes sound_bank_bytes;
  Bytes music_sequence;
  Bytes closing_sequence;
  Bytes message_block;
  Bytes glyph_block;
  Bytes item_block;
  std::array<std::uint8_t, 128> item_flag_bits{};
  std::array<std::uint8_t, 1024> item_table_a{};
  std::array<std::uint8_t, 1024> item_table_b{};
  std::uint8_t kind9_loaded = 0;
  std::uint8_t kind5_loaded = 0;
  Bytes kind9_image;
  Bytes kind5_image;
  Bytes effect_block;
  std::array<const std::uint8_t*, 8> effect_pointers{};
  std::array<std::uint16_t, 256> stage_palette{};
  std::uint8_t palette_countdown = 4;
  DrawList* scene_list = nullptr;
  DrawList* overlay_list = nullptr;
  std::array<DrawList*, kWindowSlots> window_slots{};
  Camera* camera = nullptr;
  std::uint8_t model_tpage = 0;
  std::array<Task*, kTaskSlots> tasks{};
  std::array<std::uint8_t, kTaskSlots> task_layers{};
  std::uint16_t task_count = 0;
  std::vector<std::unique_ptr<DrawList>> draw_lists;
  std::unique_ptr<Task> camera_owner;  // the Camera object (camera points at it)
  std::unique_ptr<Task> party_loader;  // the PartyLoader task
  std::array<std::unique_ptr<BObj>, 5> anchors{};
  std::uint8_t voice_gate = 0;
  std::uint8_t talk_bank_mask = 0;
  std::uint8_t party_built = 0;
  std::uint8_t music_started = 0;
  std::uint64_t last_vblank = 0;
};

/// The fight-end request of the developer start; kept apart from BattleGlobals, not cleared at battle start.
struct BattleDebugEnd {
  std::int32_t frame = -1;  // fight tick at which the fight ends by itself; -1 = never
  std::uint8_t outcome = 0;
};

/// The one BattleGlobals record.
BattleGlobals& battle_globals();

/// Empties the record: destroys the owned objects (anchors, party loader, camera, draw lists), frees the
/// vectors and returns every field to its initial state (escape_allowed 1, ticks 1, target_slot and
/// target_prev 255, palette_countdown 4, everything else zero).
void battle_globals_clear();

/// The debug-end record.
BattleDebugEnd& battle_debug_end();

/// Pointer into the loaded battle program image at a North American console address; null when the image
/// has no byte there.
const std::uint8_t* battle_image_ptr(std::uint32_t address);

/// The unsigned 16-bit value at the address; 0 when the image does not hold both bytes.
std::uint16_t battle_image_u16(std::uint32_t address);

/// The same as battle_image_u16 (the sine, cosine and view set-up lookups use this one).
std::uint16_t battle_table_u16(std::uint32_t address);

/// A table of 16-bit entries in the battle program image that is read many times a frame: entry i lies at
/// address + 2 i for i from First to Last. Each entry is read with battle_table_u16 the first time (with its checks
/// and reports) and kept until the image changes (disc::file_image_generation), so later reads need no lookup; an
/// index outside First..Last is read with battle_table_u16 every time. Constant-initialised, so a function-local
/// static of it needs no guard.
template <std::int32_t First, std::int32_t Last>
class BattleImageTable {
 public:
  constexpr explicit BattleImageTable(std::uint32_t address) : address_(address) { values_.fill(-1); }

  /// The u16 of entry i (any index the console could form; the address wraps as the console's does).
  std::uint16_t entry(std::int32_t i) {
    const std::uint32_t address = address_ + 2u * static_cast<std::uint32_t>(i);
    if (i < First || i > Last) return battle_table_u16(address);
    if (const std::uint64_t now = disc::file_image_generation(); now != generation_) {
      values_.fill(-1);
      generation_ = now;
    }
    std::int32_t& value = values_[static_cast<std::size_t>(i - First)];
    if (value < 0) value = battle_table_u16(address);
    return static_cast<std::uint16_t>(value);
  }

 private:
  std::uint32_t address_;
  std::uint64_t generation_ = 0;  // the image stamp the kept entries were read under
  std::array<std::int32_t, static_cast<std::size_t>(Last - First + 1)> values_{};  // -1: not read under it
};

/// The signed 32-bit value at the address; 0 when the image does not hold all four bytes.
std::int32_t battle_image_s32(std::uint32_t address);

/// One field of item `id`'s (1-based) 48-byte record in item_block: offset 0 the i32, 4..18 the signed 16-bit
/// value, any other offset the byte; 0 for id <= 0, for a negative offset, and when the field's position
/// (48 x (id - 1) + offset) plus 4 exceeds the block's size.
std::int32_t item_data_field(std::int32_t id, std::int32_t offset);

/// Reports once "[port] battle: <name> not ported yet" (key "battle-not-ported-<name>").
void report_not_ported(const char* name);

}  // namespace kv::game::battle
