// Offsets into the blocks of a state dump (kv::test::StateDump) that whole-program checks read.
#pragma once

#include <cstddef>

namespace kv::test {

/// Offsets of the state dump's blocks that the checks read: the leader record and the script flags in the
/// field-state block; in the leader record its position (three s32, whole units) and map; the money in the game
/// header; the record sizes of the party blocks and the inventory's entries.
inline constexpr std::size_t kLeaderRecord = 544;
inline constexpr std::size_t kFlagBits = 2240;
inline constexpr std::size_t kLeaderPosition = 0x08;
inline constexpr std::size_t kLeaderMap = 0x1A;
inline constexpr std::size_t kMoney = 0x18;
inline constexpr std::size_t kStatusBytes = 96;
inline constexpr std::size_t kStatsBytes = 208;
inline constexpr std::size_t kInventoryEntries = 1024;

}  // namespace kv::test
