// The fixed-size data blocks that the game's programs leave each other in the handoff store: the game header,
// the party's status and stats records, the inventory and the field state. Each is a plain byte record of
// the console game's size, read and written through the checked byte access of runtime/base/bytes.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::game {

/// A zeroed byte record of N bytes, made with new and stored with HandoffStore::put_owned.
template <std::size_t N>
struct ByteBlock {
  static constexpr std::size_t kSize = N;
  std::array<std::uint8_t, N> bytes{};
  std::span<std::uint8_t, N> span() { return bytes; }
  std::span<const std::uint8_t, N> span() const { return bytes; }
  std::uint8_t* data() { return bytes.data(); }
  const std::uint8_t* data() const { return bytes.data(); }
};

/// Party members: eight records each in the status and stats blocks.
inline constexpr int kPartySlots = 8;
inline constexpr std::size_t kMemberStatusSize = 96;
inline constexpr std::size_t kMemberStatsSize = 208;

/// Handoff block 2: the game header.
using GameHeaderBlock = ByteBlock<672>;
/// Handoff block 3: eight member status records of 96 bytes.
using MemberStatusBlock = ByteBlock<kPartySlots * kMemberStatusSize>;
/// Handoff block 4: eight member stats records of 208 bytes.
using MemberStatsBlock = ByteBlock<kPartySlots * kMemberStatsSize>;
/// Handoff block 6: the inventory.
using InventoryBlock = ByteBlock<3112>;
/// Handoff block 9: the field state (script stacks, script globals, leader record, flag bits).
using FieldStateBlockBytes = ByteBlock<2624>;

}  // namespace kv::game
