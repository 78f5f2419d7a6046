// The least of the item data that the field needs until the item data are built: counting, adding and taking
// one item in the installed inventory (handoff block 6), and the inventory stash that a battle carries over in
// handoff block 17.
#pragma once

#include <cstdint>

#include "runtime/host/game_blocks.h"

namespace kv::game::field {

/// The inventory stash: a whole copy of the inventory and whether it holds one.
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

/// Takes the stash back from handoff block 17 (the block is released, the stash owned here), or makes an
/// empty one when there is none.
void inventory_stash_take();
/// The stash, or null when none exists.
InventoryStash* inventory_stash_holder();
/// Copies the installed inventory whole into the stash, then empties all 1,024 entries with fresh check bytes
/// and marks the stash as held. Nothing without a stash or an inventory.
void inventory_move_to_stash();
/// Adds every stashed entry back (id, count, mark) and clears the held mark; nothing when none is held.
void inventory_restore_from_stash();
/// Empties all 1,024 entries of the installed inventory with fresh check bytes.
void inventory_clear_entries();
/// Hands the stash over as handoff block 17 for the battle (owned by the store from then on); false when there
/// is no stash or the store is full (the stash then stays here).
bool inventory_stash_hand_off();
/// Deletes the stash (tests).
void item_data_reset();

}  // namespace kv::game::field
