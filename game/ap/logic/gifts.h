// Received items, traps and the give queue: the one give operation for every item kind, the texts of items for
// log lines and banners, and the operations that add records to the give queue.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "game/ap/logic/ap_state.h"
#include "game/ap/seed.h"

namespace kv::game::ap::logic {

/// Dren a gift can bring the party to (battles allow more; a gift never lowers what the party has).
inline constexpr std::int64_t kGiftDrenCap = 99'999'999;

/// Gives one item definition to the game. For kind "item" returns the units put into the inventory (0 when none
/// fitted); 1 for every other kind. A trap's effect text goes to *message when it is not null.
std::int32_t give_seed_item(const SeedItem& item, std::string* message);
/// The item's text for log lines and banners ("300 Dren", "Key 7", "2 x item 12", a member's name, ...).
std::string seed_item_text(const SeedItem& item);
/// The banner of a given record: "Trap[ from S]: effect", else "Got "/"Received " + item text + [" from " S].
std::string received_item_text(const SeedItem& item, std::string_view sender, bool found,
                               const std::string& trap_message);
/// The same text under the name the give step uses.
std::string gift_notice_text(const SeedItem& item, std::string_view sender, bool found,
                             const std::string& result_text);
/// Appends the record at the back of the queue.
void give_queue_push(std::deque<PendingGift>& queue, PendingGift gift);
/// Appends the record at the back of the state's give queue.
void give_queue_push(PendingGift gift);
/// Queues what a give left: for kind "item" the units not given (location -1 when some were given); for other
/// kinds the whole item when nothing was given.
void give_queue_push_rest(const SeedItem& item, std::int32_t given, const std::string& sender, std::int32_t found,
                          std::int64_t location);
/// Marks a record of the give queue set aside (the inventory had no room) and, once per item, makes a banner.
void set_aside_gift(PendingGift& gift);
/// The same operation under the name the give step uses.
void set_aside_item(PendingGift& gift);

}  // namespace kv::game::ap::logic
