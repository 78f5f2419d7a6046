// The field's item helpers (one item counted, added or taken in the installed inventory) and the inventory stash
// that scripts set aside and give back, carried over a battle in handoff block 17.
#include "game/field/party/item_data.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "runtime/base/log.h"
#include "runtime/host/game_context.h"

namespace kv::game::field {
namespace {

std::unique_ptr<InventoryStash>& stash_holder() {
  static std::unique_ptr<InventoryStash> stash;
  return stash;
}

HandoffStore& store() {
  if (HandoffStore* s = field_context().handoff_store) return *s;
  return game_context()->handoffs;
}

BlockView installed_inventory() { return field_context().inventory_block; }

// Every entry emptied, each with a fresh check byte.
void clear_entries(BlockView inventory) {
  for (int i = 0; i < kInventoryEntries; ++i) {
    inventory.set_u16(inv::entry_offset(i), 0);
    inventory_refresh_check(inventory, i);
  }
}

}  // namespace

int inventory_count(int id) {
  const BlockView inventory = installed_inventory();
  if (id <= 0 || !inventory.valid()) return 0;
  const int index = inventory_find(inventory, id);
  if (index < 0) return 0;
  return inventory_entry_count(inventory.u16(inv::entry_offset(index)));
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

void inventory_stash_init() {
  HandoffStore& handoffs = store();
  if (void* block = handoffs.find(kHandoffInventoryStash)) {
    // The block was put by inventory_stash_hand_off: an InventoryStash, owned here again from now on.
    handoffs.release(kHandoffInventoryStash);
    stash_holder().reset(static_cast<InventoryStash*>(block));
    stash_holder()->held = 1;
    return;
  }
  // A stash whose hand-off the store refused still holds the party's items: it is kept, never replaced.
  if (stash_holder() && stash_holder()->held != 0) return;
  auto stash = std::make_unique<InventoryStash>();
  clear_entries(BlockView{stash->inventory.span()});
  stash->held = 0;
  stash_holder() = std::move(stash);
}

void inventory_stash_take() { inventory_stash_init(); }

InventoryStash* inventory_stash_holder() { return stash_holder().get(); }

InventoryBlock* inventory_stash_block() {
  InventoryStash* stash = inventory_stash_holder();
  return stash != nullptr ? &stash->inventory : nullptr;
}

std::uint8_t inventory_stash_state() {
  const InventoryStash* stash = inventory_stash_holder();
  return stash != nullptr ? stash->held : 0;
}

void inventory_stash_set_state(std::uint8_t value) {
  if (InventoryStash* stash = inventory_stash_holder()) stash->held = value;
}

void stash_inventory() {
  InventoryStash* stash = inventory_stash_holder();
  const BlockView inventory = installed_inventory();
  if (stash == nullptr || !inventory.valid()) return;
  if (stash->held != 0) {
    // A second stash would overwrite the held items with the (by then empty) inventory.
    runtime::warn_once("inventory-stash-held",
                       "inventory stash: the stash already holds the party's items; the second stash does nothing");
    return;
  }
  const std::size_t bytes = std::min(inventory.size(), stash->inventory.bytes.size());
  std::copy_n(inventory.data(), bytes, stash->inventory.bytes.begin());
  clear_entries(inventory);
  stash->held = 1;
}

void inventory_move_to_stash() { stash_inventory(); }

void unstash_inventory() {
  InventoryStash* stash = inventory_stash_holder();
  const BlockView inventory = installed_inventory();
  if (stash == nullptr || stash->held == 0 || !inventory.valid()) return;
  const BlockView stashed{stash->inventory.span()};
  std::vector<int> given;
  int kept = 0;
  for (int i = 0; i < kInventoryEntries; ++i) {
    const std::uint16_t entry = stashed.u16(inv::entry_offset(i));
    const int id = inventory_entry_id(entry);
    const int count = inventory_entry_count(entry);
    if (id == 0 || count == 0) continue;
    if (inventory_add(inventory, id, count, (entry & kEntryMarkBit) != 0 ? 1 : 0) != 0) {
      given.push_back(i);
    } else {
      ++kept;
    }
  }
  if (kept == 0) {
    stash->held = 0;
    return;
  }
  // Entries that did not fit stay stashed for a later give-back; those given back leave the stash, so they are
  // never given twice.
  for (const int i : given) {
    stashed.set_u16(inv::entry_offset(i), 0);
    inventory_refresh_check(stashed, i);
  }
  // A full inventory is a normal state of play: said once, as information.
  if (runtime::warn_once_claim("inventory-unstash-kept")) {
    runtime::log_line("inventory stash: " + std::to_string(kept) +
                      " stashed entries do not fit in the inventory; they stay stashed");
  }
}

void inventory_restore_from_stash() { unstash_inventory(); }

void clear_inventory() {
  const BlockView inventory = installed_inventory();
  if (inventory.valid()) clear_entries(inventory);
}

void inventory_clear_entries() { clear_inventory(); }

bool inventory_stash_hand_off() {
  std::unique_ptr<InventoryStash>& holder = stash_holder();
  if (!holder || holder->held == 0) return false;
  if (!store().put_owned(holder.get(), kHandoffInventoryStash)) {
    runtime::warn_once("inventory-stash-put", "inventory stash: the handoff store is full; the stash stays here");
    return false;
  }
  holder.release();
  return true;
}

void item_data_reset() { stash_holder().reset(); }

}  // namespace kv::game::field
