// Test fixtures for battle draw lists: makes one with a cleared ordering table, reads a list's ordering table of
// the current frame back as packets in draw order, and packs the GP0 words the packets are checked against.
#pragma once

#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"

namespace kv::test {

/// One packet linked into a battle ordering table: the entry it hangs from and its GP0 words.
struct BattleOtPacket {
  int entry = 0;
  std::vector<std::uint32_t> words;
};

/// A new draw list of the battle globals with a packet pool of `pool_bytes` bytes and an ordering table of
/// `entries` entries, cleared for the current frame.
kv::game::battle::DrawList* MakeBattleDrawList(int pool_bytes, int entries);

/// Entries of the list's table of the current frame (0 when the list has no table this frame).
int BattleOtEntries(const kv::game::battle::DrawList& list);

/// Walks the list's table from entry 0 along the links and lists every packet that is not a table entry, in
/// the order the GPU draws them (entry 0 first; within an entry, the packet linked last first). Throws
/// std::runtime_error when the links run on past a bound (a cycle).
std::vector<BattleOtPacket> ReadBattleOt(const kv::game::battle::DrawList& list);

/// The packets of one entry, in draw order.
std::vector<BattleOtPacket> ReadBattleOtEntry(const kv::game::battle::DrawList& list, int entry);

/// The command code of a packet: the top byte of its first word (0 for a packet without words).
inline std::uint32_t PacketCode(const BattleOtPacket& p) { return p.words.empty() ? 0 : p.words[0] >> 24; }

/// A GP0 vertex word: x in the low half, y in the high half (each cut to 16 bits).
constexpr std::uint32_t PackXy(int x, int y) {
  return (static_cast<std::uint32_t>(y) << 16) | (static_cast<std::uint32_t>(x) & 0xFFFFu);
}

/// A GP0 texture word: u in bits 0-7, v in bits 8-15, and the palette or page half (`high`) in bits 16-31.
constexpr std::uint32_t PackUv(int u, int v, std::uint32_t high = 0) {
  return static_cast<std::uint32_t>(u) | (static_cast<std::uint32_t>(v) << 8) | (high << 16);
}

}  // namespace kv::test
