// The developer start of a battle from the command line (--battle, --battle-end), the set-up of the party, the
// handoff blocks and the encounter from environment variables or a console RAM dump, the per-frame trace lines
// and cheats, the pacing overrides, the extra random draws and the report and dump at battle exit. Every
// KV_BATTLE_* variable is read from the environment; the per-frame ones are read once and kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

// ---- Command-line start ----

/// The program the debug start hands to the program loop (the battle).
inline constexpr int kBattleProgram = 2129;

/// --battle "encounter:stage" (defaults 1 and 3): fresh new-game handoff blocks, the party from KV_BATTLE_PARTY,
/// the encounter built or taken from KV_BATTLE_RAM, KV_BATTLE_STRONG/COPY/POKE applied, the BattleHandoff put
/// as block 5; returns 2129. A non-empty `battle_end` is parsed as by parse_battle_end.
int battle_debug_start(const std::string& battle, const std::string& battle_end);

/// --battle-end "frame:outcome": sets battle_debug_end() (fields that do not parse are 0); empty: nothing.
void parse_battle_end(const std::string& battle_end);

// ---- Console RAM dump (KV_BATTLE_RAM) ----

/// Dump offsets (the console address a is at offset a AND 0x1FFFFF).
inline constexpr std::size_t kRamDumpSize = 0x200000;
inline constexpr std::uint32_t kRamAddressMask = 0x1FFFFF;
inline constexpr std::size_t kRamContextPointer = 0x2B550;
inline constexpr std::size_t kRamHandoffBlocks = 0x5A20;  // from the context: 16 block pointers
inline constexpr std::size_t kRamHandoffIds = 0x5A60;     // from the context: 16 ids
inline constexpr std::size_t kRamEncounterPointer = 0x752B8;
inline constexpr std::size_t kRamRngIndex = 0x2B464;
inline constexpr std::size_t kRamRngWords = 0x2B468;  // 56 words
inline constexpr std::size_t kRamEncounterBytes = 192;

/// Copies `count` bytes of the dump's block with handoff id `id` over the game's own block with that id; false
/// (nothing copied) when the dump has no such id, the game has no such block, `count` is more than the game's
/// block holds, or the dump does not hold the bytes.
bool ram_dump_find_handoff(std::span<const std::uint8_t> dump, std::int32_t id, std::size_t count);

/// Reads at most kRamDumpSize bytes of the file; empty when it cannot be opened.
std::vector<std::uint8_t> ram_dump_read(const std::string& path);

// ---- Handoff block edits (KV_BATTLE_COPY, KV_BATTLE_POKE) ----

/// The bytes that the debug edits may touch in handoff block `id`: 672, 768, 1664 for 2, 3, 4, the
/// EncounterRecord's 192 bytes for 5, 3112 for 6; empty for any other id or when the store has no such block.
std::span<std::uint8_t> handoff_edit_bytes(std::int32_t id);

/// One KV_BATTLE_COPY item "id:from:to:count" applied: moves count bytes inside the block (overlap allowed) and
/// prints the copy line; an item that does not parse, names another block or reaches past the block is refused
/// with one report line. True when applied.
bool battle_copy_item(std::string_view item);

/// One KV_BATTLE_POKE item "id:offset=value/width" (width 1, 2 or 4) applied: writes the low width bytes of value
/// little-endian and prints the poke line; refused items as for battle_copy_item. True when applied.
bool battle_poke_item(std::string_view item);

/// KV_BATTLE_STRONG with the value: scales HP and two stat triples of the party slots 0..3 (defaults 10, 8, 1).
void battle_strong_apply(const std::string& value);

/// KV_BATTLE_PARTY with the value: the party slots' records from up to four character ids; prints the party line.
void battle_party_apply(const std::string& value);

// ---- Numbers from the environment ----

/// A whole text as an integer the way "%i" reads one: optional sign, then decimal, 0x hexadecimal or leading-0
/// octal; nullopt unless the whole text is used and the value fits in 64 bits.
std::optional<std::int64_t> parse_env_integer(std::string_view text);

// ---- Per-frame traces and cheats ----

/// A frame window of KV_BATTLE_BOXES / KV_BATTLE_SHOTS / KV_BATTLE_TRAIL: active while first >= 0 and
/// first <= battle_frames <= last.
struct FrameWindow {
  std::int32_t first = -1;
  std::int32_t last = -1;
  [[nodiscard]] bool active(std::int32_t frame) const { return first >= 0 && first <= frame && frame <= last; }
};

/// The variables read once, as read (see battle_debug_vars).
struct BattleDebugVars {
  std::int32_t units = -1;                        // KV_BATTLE_UNITS
  std::int32_t hp1 = -1;                          // KV_BATTLE_HP1
  std::vector<std::int32_t> enc;                  // KV_BATTLE_DEBUG_ENC
  std::int32_t god = 0;                           // KV_BATTLE_GOD (0 off; a set value below 1 reads as 1)
  bool cam = false;                               // KV_BATTLE_CAM
  FrameWindow boxes;                              // KV_BATTLE_BOXES
  FrameWindow shots;                              // KV_BATTLE_SHOTS
  FrameWindow trail;                              // KV_BATTLE_TRAIL
  bool rng = false;                               // KV_BATTLE_RNG
  std::vector<std::int32_t> ticks;                // KV_BATTLE_TICKS
  std::map<std::int32_t, std::int32_t> tick_map;  // KV_BATTLE_TICK_MAP
  std::int32_t rng_skip = 0;                      // KV_BATTLE_RNG_SKIP
};

/// The once-read variables, read from the environment on first use.
const BattleDebugVars& battle_debug_vars();

/// Forgets the once-read variables so the next use reads the environment again (tests).
void battle_debug_reset();

/// Once per battle frame: the [bunits] line, the HP-to-1 and god cheats (filtered by KV_BATTLE_DEBUG_ENC), the
/// camera and view lines, the box and shot lines in their windows and the random-counter line.
void battle_traces();

/// The 32-bit FNV-1a hash of the generator's 56 table words (little-endian bytes).
std::uint32_t rng_table_hash(const std::array<std::uint32_t, 56>& words);

/// Vertical blanks to wait at frame index n: KV_BATTLE_TICKS entry n when it is above 0, else 2.
int battle_ticks_override(int n);

/// Vertical blanks to wait at this battle_frames value from KV_BATTLE_TICK_MAP; 0 without an entry.
int battle_tick_map(int battle_frames);

/// KV_BATTLE_RNG_SKIP raw draws (with a line when not 0); the party loader calls it once the party is built.
void battle_rng_skip();

/// The exit report, KV_BATTLE_DUMP (blocks 2, 3, 4, 6 to the file) and KV_BATTLE_QUIT_AT_EXIT (throws
/// QuitRequested); called by battle_exit.
void battle_exit_dump();

/// What trail_trace reads of a ribbon trail (its 32 points, its values, the object it follows).
struct TrailTraceView {
  const void* address = nullptr;
  std::int32_t length = 0;
  std::int32_t head = 0;
  std::int32_t stop = 0;
  const BObj* followed = nullptr;
  std::span<const std::int32_t> values;  // 32 entries
  std::span<const Vec4> points;          // 32 entries
};

/// The "[trail]" line of a ribbon trail while the KV_BATTLE_TRAIL window is active; called by its update.
void trail_trace(const TrailTraceView& trail);

}  // namespace kv::game::battle
