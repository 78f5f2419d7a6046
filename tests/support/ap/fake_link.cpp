/*
 * Answers link calls from memory: checks are appended to the record behind r_, and events and
 * names are read from it. The event builders at the end don't touch that record, so take_events()
 * returns a built event only once it has been put in r_->events.
 */
#include "tests/support/ap/fake_link.h"

namespace kv::test {

void FakeLink::queue_checks(const std::vector<std::int64_t>& ids) {
  r_->checks.insert(r_->checks.end(), ids.begin(), ids.end());
}

// Swapping with an empty local clears the queue, so a second call returns nothing until new events
// are added.
std::vector<kv::ap_net::LinkEvent> FakeLink::take_events() {
  std::vector<kv::ap_net::LinkEvent> out;
  out.swap(r_->events);
  return out;
}

// Slot 0 is answered before the lookup, so a players entry for 0 has no effect.
std::string FakeLink::player_name(std::int32_t slot) {
  if (slot == 0) return "Server";
  const auto it = r_->players.find(slot);
  return it == r_->players.end() ? "Unknown" : it->second;
}

// The player is ignored; an unlisted id 7 gives "Item 7".
std::string FakeLink::item_name(std::int64_t id, std::int32_t /*player*/) {
  const auto it = r_->items.find(id);
  return it == r_->items.end() ? "Item " + std::to_string(id) : it->second;
}

std::string FakeLink::location_name(std::int64_t id, std::int32_t /*player*/) {
  const auto it = r_->locations.find(id);
  return it == r_->locations.end() ? "Location " + std::to_string(id) : it->second;
}

kv::ap_net::LinkEvent FakeLink::joined(const std::string& seed, std::int32_t team, std::int32_t slot) {
  kv::ap_net::LinkEvent e;
  e.kind = kv::ap_net::SlotJoined;
  e.seed = seed;
  e.team = team;
  e.slot = slot;
  return e;
}

// Pairs are item id first, then index, copied unchecked, so gaps and repeats can be built.
kv::ap_net::LinkEvent FakeLink::items(const std::vector<std::pair<std::int64_t, std::int64_t>>& id_index,
                                      std::int32_t player) {
  kv::ap_net::LinkEvent e;
  e.kind = kv::ap_net::ItemsReceived;
  for (const auto& [id, index] : id_index) {
    kv::ap_net::ReceivedItem item;
    item.item = id;
    item.index = index;
    item.player = player;
    e.items.push_back(item);
  }
  return e;
}

kv::ap_net::LinkEvent FakeLink::deathlink(const std::string& source, const std::string& cause) {
  kv::ap_net::LinkEvent e;
  e.kind = kv::ap_net::DeathLink;
  e.source = source;
  e.text = cause;
  return e;
}

}  // namespace kv::test
