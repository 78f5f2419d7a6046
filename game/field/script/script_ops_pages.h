// The script VM's two operation pages, codes 0xFE and 0xFF: bits 16-22 of the word select one of 128
// operations on the page (party, game-header and leader-record values, effects, harbour operations and
// choice lines on page 0xFE; actors, backgrounds, windows, sound banks, sprite animations, the camp menu and
// party computations on page 0xFF).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::game::field {

class ScriptCtx;

/// Runs one operation of page 0xFE; an operation number the page does not define is counted as unknown.
void run_page_fe(ScriptCtx& ctx, std::uint32_t word);
/// Runs one operation of page 0xFF; an operation number the page does not define is counted as unknown.
void run_page_ff(ScriptCtx& ctx, std::uint32_t word);

/// The game header's two 12 x 12 tables of character pair values (entry (j, c) at base + 12 j + c).
inline constexpr std::size_t kHeaderPairTable1 = 88;
inline constexpr std::size_t kHeaderPairTable2 = 232;
inline constexpr int kHeaderPairSide = 12;
/// Pair table values are kept within 0-15.
inline constexpr int kHeaderPairMax = 15;

/// Whether a harbour sail target (page 0xFE op 0x71, answer kind 2) may be used: a byte offset from code_base
/// that is a multiple of 4, not negative, names a whole code word inside the bound script, and that word is the
/// push-1 word kHarbourSailWord. A seed made for another disc or release can then never move the VM elsewhere.
bool harbour_sail_target_ok(const ScriptCtx& ctx, std::int32_t offset);

/// The marker that a harbour voyage may start now (page 0xFE op 0x71).
inline constexpr std::int32_t kHarbourVoyageMarker = 0x454C0001;
/// The door word page 0xFE op 0x71 runs in the stack form to start the voyage.
inline constexpr std::uint32_t kHarbourDoorWord = 0xDA800000;
/// The push-1 word a harbour answer of kind 2 must point at.
inline constexpr std::uint32_t kHarbourSailWord = 0x12000001;

}  // namespace kv::game::field
