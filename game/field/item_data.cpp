// The least of the item data until it is built: one item added, taken or counted in the installed inventory,
// and the inventory stash that a battle carries over in handoff block 17.
#include "game/field/item_data.h"

#include <algorithm>
#include <memory>

#include "game/field/field_context.h"
#include "game/field/inventory.h"
#include "runtime/host/game_context.h"

namespace kv::game::field {
namespace {

// The function-local static owns the one stash; the holder is empty until inventory_stash_take
// makes or recovers one, and again after a successful hand-off.
std::unique_ptr<InventoryStash>& stash_holder() {
  static std::unique_ptr<InventoryStash> stash;
  return stash;
}

// The store bound to the field context wins over the game context's own. Hand-off and take-back
// both come through here, so they must resolve to the same store for the stash to be found again.
HandoffStore& store() {
  if (HandoffStore* s = field_context().handoff_store) return *s;
  return game_context()->handoffs;
}

BlockView installed_inventory() { return field_context().inventory_block; }

// Every entry emptied, each with a fresh check byte.
void clear_entries(BlockView inventory) {
  // The check is refreshed after the entry is written, because it has to match the emptied value.
  for (int i = 0; i < kInventoryEntries; ++i) {
    inventory.set_u16(inv::kEntries + 2 * static_cast<std::size_t>(i), 0);
    inventory_refresh_check(inventory, i);
  }
}

}  // namespace

int inventory_count(int id) {
  const BlockView inventory = installed_inventory();
  // Zero is the value of an emptied entry, so it names no item.
  if (id <= 0 || !inventory.valid()) return 0;
  const int index = inventory_find(inventory, id);
  if (index < 0) return 0;
  return inventory_entry_count(inventory.u16(inv::kEntries + 2 * static_cast<std::size_t>(index)));
}

void inventory_add_one(int id) {
  const BlockView inventory = installed_inventory();
  if (id == 0 || !inventory.valid()) return;
  inventory_add(inventory, id, 1, 1);
}

void inventory_remove_one(int id) {
  const BlockView inventory = installed_inventory();
  if (id == 0 || !inventory.valid()) return;
  const int index = inventory_find(inventory, id);
  if (index >= 0) inventory_take_at(inventory, index, 1);
}

void inventory_stash_take() {
  HandoffStore& handoffs = store();
  if (void* block = handoffs.find(kHandoffInventoryStash)) {
    // The block was put by inventory_stash_hand_off: it is an InventoryStash, owned here again from now on.
    handoffs.release(kHandoffInventoryStash);
    // Resetting the holder also deletes a stash already kept here. When the store has no block, an
    // existing stash stays as it is, contents and held mark included.
    stash_holder().reset(static_cast<InventoryStash*>(block));
    return;
  }
  if (!stash_holder()) stash_holder() = std::make_unique<InventoryStash>();
}

InventoryStash* inventory_stash_holder() { return stash_holder().get(); }

void inventory_move_to_stash() {
  InventoryStash* stash = inventory_stash_holder();
  const BlockView inventory = installed_inventory();
  if (stash == nullptr || !inventory.valid()) return;
  // The smaller of the two sizes bounds the copy, so it neither reads past the inventory nor
  // writes past the stash. It must come before the clearing, which would otherwise leave only
  // empty entries to save.
  const std::size_t bytes = std::min(inventory.size(), stash->inventory.bytes.size());
  std::copy_n(inventory.data(), bytes, stash->inventory.bytes.begin());
  clear_entries(inventory);
  stash->held = 1;
}

void inventory_restore_from_stash() {
  InventoryStash* stash = inventory_stash_holder();
  const BlockView inventory = installed_inventory();
  if (stash == nullptr || stash->held == 0 || !inventory.valid()) return;
  const BlockView stashed{stash->inventory.span()};
  // Entries go back through inventory_add instead of a raw copy, so they join whatever the
  // inventory has gained since the move. Empty entries are skipped, and the mark bit is passed on
  // as 1 or 0.
  for (int i = 0; i < kInventoryEntries; ++i) {
    const std::uint16_t entry = stashed.u16(inv::kEntries + 2 * static_cast<std::size_t>(i));
    const int count = inventory_entry_count(entry);
    if (count == 0) continue;
    inventory_add(inventory, inventory_entry_id(entry), count, (entry & kEntryMarkBit) != 0 ? 1 : 0);
  }
  // With the mark cleared, a second call returns early and cannot add the same items twice.
  stash->held = 0;
}

void inventory_clear_entries() {
  const BlockView inventory = installed_inventory();
  if (inventory.valid()) clear_entries(inventory);
}

bool inventory_stash_hand_off() {
  std::unique_ptr<InventoryStash>& holder = stash_holder();
  if (!holder) return false;
  // The holder lets go only after the store has accepted the pointer; releasing first would lose
  // the stash when the store refuses it. After success inventory_stash_holder gives null until
  // inventory_stash_take runs.
  if (!store().put_owned(holder.get(), kHandoffInventoryStash)) return false;
  holder.release();
  return true;
}

void item_data_reset() { stash_holder().reset(); }

}  // namespace kv::game::field
