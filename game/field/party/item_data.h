// The field's item helpers and the inventory stash: one item counted, added or taken in the installed inventory
// (handoff block 6), and a full copy of the inventory that scripts set aside and give back, carried over a
// battle as handoff block 17.
#pragma once

#include <cstdint>

#include "runtime/host/game_blocks.h"

namespace kv::game::field {

/// The inventory stash: a whole copy of the inventory and its state (1 while it holds items taken from the
/// party).
struct InventoryStash {
  InventoryBlock inventory;
  std::uint8_t held = 0;
};

/// The count (0 to 20) of item `id` in the installed inventory; 0 without one.
int inventory_count(int id);
/// Adds one of item `id` (mark 1); id 0 does nothing.
void inventory_add_one(int id);
/// Takes one of item `id` from the first entry holding it; id 0 does nothing.
void inventory_remove_one(int id);

/// When the field starts: takes the stash back from handoff block 17 (released, state 1); else a stash still
/// held here (a hand-off the store refused) is kept; else a new empty stash with fresh check bytes, state 0.
void inventory_stash_init();
void inventory_stash_take();
/// The stash, or null before inventory_stash_init.
InventoryStash* inventory_stash_holder();
/// The stash's inventory block, or null.
InventoryBlock* inventory_stash_block();
/// The stash state: 1 while it holds items taken from the party, else 0.
std::uint8_t inventory_stash_state();
/// Sets the state (the camp menu sets 0 after a save is loaded); nothing without a stash.
void inventory_stash_set_state(std::uint8_t value);
/// Copies the installed inventory whole into the stash, empties the inventory (fresh check bytes) and sets the
/// state to 1. While a stash is held this does nothing (reported once), so a second call never overwrites it.
/// Nothing without a stash or an inventory.
void stash_inventory();
void inventory_move_to_stash();
/// Adds every stashed entry back to the inventory (id, count, mark) with the ordinary limits; when all fit the
/// state becomes 0 (the stash block is left as it is). Entries that do not fit stay in the stash, the ones
/// given back are emptied there, the state stays 1 and the kept ones are reported. Nothing when none is held.
void unstash_inventory();
void inventory_restore_from_stash();
/// Empties all 1,024 entries of the installed inventory with fresh check bytes.
void clear_inventory();
void inventory_clear_entries();
/// Hands the stash over as handoff block 17 for the battle when it holds items (state 1); the store owns it
/// from then on. False when there is nothing to hand over or the store is full (the stash then stays here).
bool inventory_stash_hand_off();
/// Deletes the stash (tests).
void item_data_reset();

}  // namespace kv::game::field
