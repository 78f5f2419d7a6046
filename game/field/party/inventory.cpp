// The party's item stock: adding, taking and finding items, the check bytes and the recent list.
#include "game/field/party/inventory.h"

#include <string>

#include "game/ap/item_check.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"

namespace kv::game::field {
namespace {

constexpr int kSaltCount = 16;
/// The recent list's last place is never searched: an id there counts as absent.
constexpr int kRecentSearchEnd = kInventoryRecentEntries - 1;

bool valid_index(int index) { return index >= 0 && index < kInventoryEntries; }

std::size_t check_offset(int index) { return inv::kCheckBytes + static_cast<std::size_t>(index); }
std::size_t recent_offset(int place) { return inv::kRecent + 2 * static_cast<std::size_t>(place); }

std::uint16_t entry_at(BlockView inventory, int index) { return inventory.u16(inv::entry_offset(index)); }

std::uint16_t make_entry(int id, int count, int mark) {
  return static_cast<std::uint16_t>((id & kEntryIdMask) | ((count & kEntryCountMask) << kEntryCountShift) |
                                    (mark != 0 ? kEntryMarkBit : 0));
}

}  // namespace

std::uint8_t inventory_check_byte(BlockView inventory, int index, int salt) {
  if (!valid_index(index)) return 0;
  const int s = salt == kDrawSalt ? static_cast<int>(runtime::rng_below(kSaltCount)) : salt;
  return ap::inventory_check_byte(entry_at(inventory, index), static_cast<std::uint32_t>(index),
                                  static_cast<std::uint8_t>(s & (kSaltCount - 1)));
}

std::uint8_t inventory_refresh_check(BlockView inventory, int index) {
  if (!valid_index(index)) return 0;
  const std::uint8_t check = inventory_check_byte(inventory, index, kDrawSalt);
  inventory.set_u8(check_offset(index), check);
  return check;
}

bool inventory_slot_valid(BlockView inventory, int index) {
  if (!valid_index(index)) return false;
  return ap::inventory_check_valid(entry_at(inventory, index), static_cast<std::uint32_t>(index),
                                   inventory.u8(check_offset(index)));
}

void inventory_note_recent(BlockView inventory, int id) {
  if (inventory.u8(inv::kRecentReset) != 0) {
    inventory.set_u8(inv::kRecentReset, 0);
    for (int k = 0; k < kInventoryRecentEntries; ++k) inventory.set_u16(recent_offset(k), 0);
  }
  if (inventory.u16(recent_offset(0)) == static_cast<std::uint16_t>(id)) return;
  int k = 1;
  while (k < kRecentSearchEnd && inventory.u16(recent_offset(k)) != static_cast<std::uint16_t>(id)) ++k;
  for (int place = k; place > 0; --place)
    inventory.set_u16(recent_offset(place), inventory.u16(recent_offset(place - 1)));
  inventory.set_u16(recent_offset(0), static_cast<std::uint16_t>(id));
}

int inventory_add(BlockView inventory, int id, int count, int mark) {
  if (!inventory.fits(0, inv::kBlockBytes)) return 0;
  if (id < 0 || id >= kItemIdLimit) {
    runtime::warn_once("inventory:id", "inventory: item id out of range: " + std::to_string(id));
    return 0;
  }
  // A free entry takes any count its five count bits hold (the merge below keeps to 20). A count of 32 or more
  // would spill into the mark bit and the next entry's place, and a negative one would take items away: both are
  // refused and change nothing.
  if (count < 0 || count > kEntryCountMask) {
    runtime::warn_once("inventory:count", "inventory: item count out of range: " + std::to_string(count));
    return 0;
  }
  int first_free = -1;
  for (int i = 0; i < kInventoryEntries; ++i) {
    const std::uint16_t entry = entry_at(inventory, i);
    const int held = inventory_entry_count(entry);
    if (held == 0) {
      if (first_free < 0) first_free = i;
      continue;
    }
    if (inventory_entry_id(entry) != id) continue;
    if (!inventory_slot_valid(inventory, i)) {
      // The console game empties such a stack and reports the add as done without adding. Both the stack and the
      // items being added would be lost, so the stack is kept, its check byte made right, and the add goes on.
      runtime::warn_once("inventory:check",
                         "inventory: entry " + std::to_string(i) + " had a wrong check byte; repaired");
      inventory_refresh_check(inventory, i);
    }
    const int total = held + count;
    if (total > kInventoryMaxCount) return 0;
    inventory.set_u16(inv::entry_offset(i), make_entry(id, total, mark));
    inventory_refresh_check(inventory, i);
    inventory_note_recent(inventory, id);
    return 1;
  }
  if (first_free < 0) return 0;
  inventory.set_u16(inv::entry_offset(first_free), make_entry(id, count, mark));
  inventory_refresh_check(inventory, first_free);
  inventory_note_recent(inventory, id);
  return 1;
}

int inventory_take_at(BlockView inventory, int index, int count) {
  if (!valid_index(index) || count < 0) return 0;
  const std::uint16_t entry = entry_at(inventory, index);
  const int held = inventory_entry_count(entry);
  if (held < count) return 0;
  const std::uint16_t left = held == count
                                 ? 0
                                 : static_cast<std::uint16_t>((entry & ~(kEntryCountMask << kEntryCountShift)) |
                                                              ((held - count) << kEntryCountShift));
  inventory.set_u16(inv::entry_offset(index), left);
  return inventory_refresh_check(inventory, index);
}

int inventory_find(BlockView inventory, int id) {
  if (id < 0 || id >= kItemIdLimit) return -1;
  for (int i = 0; i < kInventoryEntries; ++i) {
    if (inventory_entry_id(entry_at(inventory, i)) == id) return i;
  }
  return -1;
}

}  // namespace kv::game::field
