// The party's item stock (handoff block 6, the console game's layout): 1024 entries with a check byte each,
// the list of recently added items, and the operations that add, take and find items.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/field/core/field_context.h"

namespace kv::game::field {

inline constexpr int kInventoryEntries = 1024;
inline constexpr int kInventoryRecentEntries = 16;
/// An entry holds at most this many of its item.
inline constexpr int kInventoryMaxCount = 20;
/// Item ids take the low 10 bits of an entry.
inline constexpr int kItemIdLimit = 1024;

/// Byte offsets in the inventory block.
namespace inv {
inline constexpr std::size_t kEntries = 0;        // 1024 x u16
inline constexpr std::size_t kRecent = 2048;      // 16 x u16
inline constexpr std::size_t kCheckBytes = 2084;  // 1024 x u8
inline constexpr std::size_t kRecentReset = 3108;
inline constexpr std::size_t kBlockBytes = 3112;
/// The offset of entry `index`.
constexpr std::size_t entry_offset(int index) { return kEntries + 2 * static_cast<std::size_t>(index); }
}  // namespace inv

/// Entry layout: id bits 0-9, count bits 10-14, mark bit 15.
inline constexpr std::uint16_t kEntryIdMask = 0x03FF;
inline constexpr unsigned kEntryCountShift = 10;
inline constexpr std::uint16_t kEntryCountMask = 0x1F;
inline constexpr std::uint16_t kEntryMarkBit = 0x8000;
/// The salt argument that draws a fresh salt from the game's random generator.
inline constexpr int kDrawSalt = 0xFFFF;

inline int inventory_entry_id(std::uint16_t entry) { return entry & kEntryIdMask; }
inline int inventory_entry_count(std::uint16_t entry) { return (entry >> kEntryCountShift) & kEntryCountMask; }

/// Adds `count` of item `id` with the mark bit `mark`: merges into the entry holding the id or takes the first
/// empty entry. 1 on success; 0 (nothing changed) when a merge would pass 20, no entry is free, or the id
/// (0-1023) or count (0-31) is out of range; a free entry takes the count as it is, up to 31. An entry of that
/// id with a wrong check byte is repaired (one-time report) and the add goes on, so the stack is never lost.
int inventory_add(BlockView inventory, int id, int count, int mark);
/// Takes `count` from entry `index`: the entry's new check byte, or 0 when it holds fewer (nothing changed).
/// Taking the whole count empties the entry to 0.
int inventory_take_at(BlockView inventory, int index, int count);
/// The first entry whose id bits equal `id` (its count is not looked at), or -1.
int inventory_find(BlockView inventory, int id);
/// The check byte of entry `index` for its current value with the salt given, or a fresh one drawn from the
/// game's random generator when `salt` is kDrawSalt. 0 for an index outside the entries.
std::uint8_t inventory_check_byte(BlockView inventory, int index, int salt);
/// Stores a fresh check byte for entry `index` (one draw of the random generator) and returns it.
std::uint8_t inventory_refresh_check(BlockView inventory, int index);
/// Whether the stored check byte of entry `index` matches the entry.
bool inventory_slot_valid(BlockView inventory, int index);
/// Puts `id` first in the recent list (clearing the list first when its reset flag is set).
void inventory_note_recent(BlockView inventory, int id);

}  // namespace kv::game::field
