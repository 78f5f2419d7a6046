// The script VM's extended operations (codes 0x00 and 0x64-0xFF): the operations that reach the engine
// through the VM services, and the helpers they share with the operation pages.
//
// `ScriptCtx::run_extended_op` (declared in script_vm.h) is defined here; it hands codes 0xFE and 0xFF to the
// pages (script_ops_pages.h). Every index an operation takes from a script (window numbers, actor slots,
// party slots, character ids, item ids, message indexes, trigger numbers, record offsets) is range-checked
// before it is used: an index outside its record reads 0, a write through it is dropped, each with a one-time
// report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "game/field/core/field_context.h"
#include "game/field/script/script_vm.h"
#include "runtime/base/fixed_units.h"

namespace kv::game::field {

class ScriptCtx;

/// Message windows are numbered 0 to 19.
inline constexpr int kScriptWindows = 20;
/// Actor slots are numbered 0 to 193.
inline constexpr int kScriptActorSlots = 194;
/// Party slots 0-7, character ids 0-11 (status word 0 holds the id + 1).
inline constexpr int kScriptPartySlots = 8;
inline constexpr int kScriptCharacters = 12;
/// Item ids occupy bits 0-9 of an inventory entry.
inline constexpr int kScriptItemIds = 1024;
/// Member record sizes (handoff blocks 3 and 4).
inline constexpr std::size_t kMemberStatusBytes = 96;
inline constexpr std::size_t kMemberStatsBytes = 208;
/// Leader-record timers used by ext 0xF9 / 0xFA: 48 i32 from byte 384 of the leader record.
inline constexpr int kScriptTimers = 48;
inline constexpr std::size_t kLeaderTimersOffset = 384;
/// The console's map-music table (u16 entries) in the field program image.
inline constexpr std::uint32_t kMapMusicTableAddress = 0x800750CC;
/// The console's sprite-pack table (u16 entries) in the field program image.
inline constexpr std::uint32_t kSpritePackTableAddress = 0x80077384;
/// Money is kept within 0..999,999,999.
inline constexpr std::int32_t kMoneyMax = 999'999'999;
/// Stats record: the learned-move bytes from 60.
inline constexpr std::size_t kStatsMoves = 60;
/// Actor creation flags of the script's actors.
inline constexpr std::uint32_t kScriptActorFlags = 0x1000F;

/// A 32-bit value given in the immediate form as two sign-extended halves: (low & 0xFFFF) | (high << 16).
std::int32_t script_join32(std::int32_t low, std::int32_t high);
/// A world position (1.12) in whole units as the scripts read it: a division that truncates toward zero, so -1.5
/// units is -1 (an arithmetic shift would give -2).
inline runtime::Whole script_whole_units(runtime::Fx12 position) { return runtime::to_whole_toward_zero(position); }
/// Bit 23 of an extended operation word: the arguments come from the value stack (else they follow in the code).
inline constexpr std::uint32_t kStackFormBit = 0x800000u;
inline bool script_stack_form(std::uint32_t word) { return (word & kStackFormBit) != 0; }
/// Reads n arguments of the current operation and returns the argument buffer.
const std::array<std::int32_t, kScriptArgs>& script_read_args(ScriptCtx& ctx, int n);
/// Reports once per name that an index taken from a script lies outside its record (the operation ignores it).
void script_warn_index(const char* what, std::int64_t value);

/// True when `window` names one of the 20 message windows; otherwise a one-time report under `what`.
bool script_window_ok(int window, const char* what);
/// True when `slot` names one of the 194 actor slots; otherwise a one-time report under `what`.
bool script_actor_ok(int slot, const char* what);
/// True when `character` is a character id 0-11; otherwise a one-time report under `what`.
bool script_character_ok(int character, const char* what);
/// True when `item` is an item id 0-1023; otherwise a one-time report under `what`.
bool script_item_ok(int item, const char* what);

/// The party slot 0-7 of character `character` (0-based), -1 when it is not in the party or out of range.
int script_party_slot(int character);

/// Message `index` of the bound script, empty (one-time report) when the index is outside the table.
std::span<const std::uint8_t> script_message(const ScriptCtx& ctx, std::int32_t index);

/// Entry `index` of the console's map-music table; 0 when the image lacks it or the index is negative.
std::uint16_t script_map_music_entry(std::int32_t index);

/// The byte offset from code_base of the operation word being executed (the VM's current word offset).
std::int64_t script_op_offset(const ScriptCtx& ctx);

/// Sends the VM back to the operation word at `word_offset` (bytes from code_base) so that the word runs again
/// as the next word, and moves the value stack back up over the `popped` values its stack form took (never
/// past the stack). The operation then ends: a word that keeps asking to run again (a door the Archipelago
/// logic holds) costs one word each time, and the VM's per-frame word limit ends such a frame.
void script_run_again(ScriptCtx& ctx, std::int64_t word_offset, int popped);

/// The views the operations work on: the script globals, the leader record and the game header.
BlockView script_globals_view();
BlockView script_leader_record();
BlockView script_game_header();
/// The leader actor's slot (the leader record's slot byte).
int script_leader_slot();
/// Member status record / member stats record of party slot 0-7 (an empty view for any other slot).
BlockView script_status_record(int slot);
BlockView script_stats_record(int slot);
/// The battle-skill byte 204 + 2 x row + column of a 208-byte stats record: true with its offset when it lies
/// inside the record; otherwise a one-time report under `what` and false (a read then gives 0, a write is
/// dropped).
bool script_stats_pair_offset(std::int32_t row, std::int32_t column, std::size_t& offset, const char* what);
/// A 12-bit angle as whole degrees 0-359: ((angle & 0xFFF) x 360) >> 12.
std::int32_t script_degrees(std::int32_t angle);
/// Whole degrees as a 12-bit angle: (degrees x 4096) / 360, truncated toward zero (wrapping to 32 bits).
std::int32_t script_angle_of_degrees(std::int32_t degrees);
/// A script value in whole units as a 1.12 world value (x 4096, wrapping as the console's multiply does).
runtime::Fx12 script_world(runtime::Whole units);

}  // namespace kv::game::field
