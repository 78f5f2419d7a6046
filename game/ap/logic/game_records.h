// The game's party records, members and story flags as several logic units read and write them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv::game::ap::logic {

/// The party's eight slots, the first four of them the front.
inline constexpr int kPartySlots = 8;
inline constexpr int kFrontSlots = 4;

/// Kaelor's member number.
inline constexpr int kKaelor = 5;

/// Stats record fields: the partner byte and the 16-bit word at 206, both 0 for every bench member.
inline constexpr std::size_t kPartnerByte = 59;
inline constexpr std::size_t kBenchClearedWord = 206;
/// Stats record fields of the moves: known (32 bytes, non-zero: known), uses (32 x u16) and the equipped ones
/// (4 bytes: move index + 1, 0 empty).
inline constexpr std::size_t kMoveKnown = 60;
inline constexpr std::size_t kMoveUses = 140;
inline constexpr std::size_t kMoveSlots = 204;
inline constexpr int kMoves = 32;
inline constexpr int kMoveSlotCount = 4;

/// Script flags: set in Taven's game (clear in Mirra's), and the one that marks the ending.
inline constexpr std::int32_t kTavenFlag = 1;
inline constexpr std::int32_t kEndingFlag = 753;

}  // namespace kv::game::ap::logic
