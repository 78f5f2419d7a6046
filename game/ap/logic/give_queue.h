// Giving the received items: one give step per free-play field frame, the server's received list and the give
// queue, and the debug console's way into the queue.
#pragma once

#include <cstdint>
#include <string>

#include "game/ap/seed.h"

namespace kv::game::ap::logic {

/// Whether the inventory has room for one unit of the game item (a stack below 20 or a free entry).
bool inventory_has_room(std::int32_t game_id);
/// Gives at most one thing: a record of the give queue that can be given now, else the next server item.
void give_queued_items();
/// One give step: a waiting member joins (its text becomes a notice), else `give_queued_items`.
void give_step();
/// Queues an item as if the sender had sent it (found clear, location -1) and logs the "received " line.
void queue_gift(const SeedItem& item, const std::string& sender);

}  // namespace kv::game::ap::logic
