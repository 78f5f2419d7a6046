/*
 * Hands received items to the game one step at a time. A step first lets a waiting member join,
 * then tries the give queue, and only when the queue has nothing to give takes the next entry of
 * the server's received list. Items without room stay in the queue marked as set aside, and later
 * steps pass over them until the inventory can take them. The field frame calls the step in free
 * play while no notice is waiting, so the notice pushed by one step is dealt with before the next.
 */
#include "game/ap/logic/give_queue.h"

#include <cstddef>
#include <string>
#include <utility>

#include "ap_net/link.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/gifts.h"
#include "game/ap/logic/joins.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"

namespace kv::game::ap::logic {

namespace {

namespace fld = kv::game::field;

// Kinds that show a notice when they are given from the server's received list; skills, moves, foreign items
// and fillers go in quietly.
bool shows_notice(const std::string& kind) {
  return kind == "item" || kind == "dren" || kind == "character" || kind == "trap" || kind == "key";
}

// An item definition with a count of 0 counts as given with 0 units, so such a record leaves the
// queue instead of waiting forever.
bool all_given(const SeedItem& item, std::int32_t given) {
  return item.kind == "item" ? given >= item.count : given > 0;
}

// The item's text for the part that went in.
std::string part_text(const SeedItem& item, std::int32_t given) {
  SeedItem part = item;
  part.count = given;
  return seed_item_text(part);
}

void push_notice(std::string text) { ap_state().notices.push_back(std::move(text)); }

// Step 1: the first record of the queue that can be given now. True when the step is used up.
bool give_from_queue() {
  ApState& s = ap_state();
  for (std::size_t i = 0; i < s.give_queue.size(); ++i) {
    // This reference is only good until the erase below, so the log line and the notice are built
    // from it first.
    PendingGift& gift = s.give_queue[i];
    const bool was_set_aside = gift.set_aside;
    // A set-aside record waits until its item has room; only items can be short of room.
    if (was_set_aside && !(gift.item.kind == "item" && inventory_has_room(gift.item.game_id))) continue;
    std::string result;
    const std::int32_t given = give_seed_item(gift.item, &result);
    if (all_given(gift.item, given)) {
      std::string line = "given " + seed_item_text(gift.item);
      if (was_set_aside) line += " (set aside until there was room)";
      ap_log(kv::ap_net::log_safe(line));
      push_notice(gift_notice_text(gift.item, gift.from, gift.found, result));
      s.give_queue.erase(s.give_queue.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
    if (gift.item.kind == "item" && given > 0) {
      ap_log(kv::ap_net::log_safe("given " + part_text(gift.item, given) + " of " + seed_item_text(gift.item)));
      SeedItem part = gift.item;
      part.count = given;
      push_notice(gift_notice_text(part, gift.from, gift.found, result));
      // The record shrinks in place and keeps its position. With 5 units and room for 2, the
      // notice names 2 and the record goes on waiting with 3.
      gift.item.count -= given;
      gift.location = -1;
      set_aside_item(gift);
      return true;
    }
    // A record that was already waiting does not use up the step, so later records still get their
    // turn. One that fails for the first time does, because marking it can make a banner.
    if (was_set_aside) continue;
    set_aside_item(gift);
    return true;
  }
  // False lets the caller go on to the received list, also when the queue holds only records
  // without room.
  return false;
}

// Step 2: the next server item not given yet.
void give_from_received() {
  ApState& s = ap_state();
  // The index comes back from a sidecar: a negative one would index before the list.
  if (s.progress.received_index < 0) s.progress.received_index = 0;
  if (s.progress.received_index >= static_cast<std::int64_t>(s.received.size())) return;
  const std::int64_t n = s.progress.received_index;
  const SeedItem item = s.received[static_cast<std::size_t>(n)];
  // The sender list may be shorter than the item list; a missing entry gives a banner without
  // "from".
  const std::string sender =
      static_cast<std::size_t>(n) < s.received_from.size() ? s.received_from[static_cast<std::size_t>(n)] : "";
  std::string result;
  const std::int32_t given = give_seed_item(item, &result);
  // The index moves on whatever the outcome, so units that did not fit must enter the queue below
  // or they would be lost.
  ++s.progress.received_index;
  const std::string server_item = " (server item " + std::to_string(n) + ")";
  if (all_given(item, given)) {
    ap_log(kv::ap_net::log_safe("given " + seed_item_text(item) + server_item));
    if (shows_notice(item.kind)) push_notice(gift_notice_text(item, sender, false, result));
    return;
  }
  if (item.kind == "item" && given > 0) {
    ap_log(kv::ap_net::log_safe("given " + part_text(item, given) + " of " + seed_item_text(item) + server_item));
    SeedItem part = item;
    part.count = given;
    push_notice(gift_notice_text(part, sender, false, result));
  }
  ap_log("server item " + std::to_string(n) + " waits in the give queue");
  const std::size_t before = s.give_queue.size();
  give_queue_push_rest(item, given, sender, 0, -1);
  // back() is the new record only if the push added one. Marking it at once makes later steps wait
  // for room instead of trying it again.
  if (s.give_queue.size() > before) set_aside_item(s.give_queue.back());
}

}  // namespace

bool inventory_has_room(std::int32_t game_id) {
  const fld::BlockView inventory = fld::field_context().inventory_block;
  // An inventory block too short for the entries counts as full, which keeps set-aside records
  // waiting.
  if (!inventory.fits(fld::inv::kEntries, 2 * fld::kInventoryEntries)) return false;
  for (int i = 0; i < fld::kInventoryEntries; ++i) {
    const std::uint16_t entry = inventory.u16(fld::inv::kEntries + 2 * static_cast<std::size_t>(i));
    const int count = fld::inventory_entry_count(entry);
    // An entry with count 0 is free whatever id it still carries. Otherwise only a stack of the
    // same item below the maximum has room.
    if (count == 0) return true;
    if (fld::inventory_entry_id(entry) == game_id && count < fld::kInventoryMaxCount) return true;
  }
  return false;
}

void give_queued_items() {
  if (!ap_active()) return;
  // Queued records go before new server items, and a successful one ends the step so that at most
  // one thing is given.
  if (give_from_queue()) return;
  give_from_received();
}

void give_step() {
  if (!ap_active()) return;
  std::string joined = join_waiting_characters();
  // A join uses up the whole step, so its notice is not mixed with that of an item.
  if (!joined.empty()) {
    push_notice(std::move(joined));
    return;
  }
  give_queued_items();
}

// The gift goes through the same queue as the others and is given by a later step, not here. While
// the state is inactive it is dropped without a log line.
void queue_gift(const SeedItem& item, const std::string& sender) {
  ApState& s = ap_state();
  if (!s.active) return;
  PendingGift gift;
  gift.item = item;
  gift.from = sender;
  give_queue_push(std::move(gift));
  std::string line = "received " + seed_item_text(item);
  if (!sender.empty()) line += " from " + sender;
  line += " (queued, " + std::to_string(s.give_queue.size()) + " waiting)";
  ap_log(kv::ap_net::log_safe(line));
}

}  // namespace kv::game::ap::logic
