// An in-memory server link for the Archipelago logic's tests: it records every check, goal, DeathLink, chat text
// and data-storage write queued on it, and hands out the link events and the state a test scripts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ap_net/link.h"

namespace kv::test {

class FakeLink final : public kv::ap_net::Link {
 public:
  /// What was queued, in order.
  struct Record {
    std::vector<std::int64_t> checks;
    int goals = 0;
    std::vector<std::string> deathlinks;
    std::vector<std::string> said;
    std::vector<std::pair<std::string, std::string>> data;  // every set_data call
    std::vector<kv::ap_net::LinkEvent> events;               // handed out at the next take_events
    std::int32_t state = kv::ap_net::Offline;
    std::map<std::int32_t, std::string> players;             // player_name answers
    std::map<std::int64_t, std::string> items;               // item_name answers
    std::map<std::int64_t, std::string> locations;           // location_name answers
    int deleted = 0;                                         // set to 1 by the destructor
  };

  /// `record` outlives the link (the state deletes the link when it is replaced or reset); null keeps a record
  /// of the link's own.
  explicit FakeLink(Record* record = nullptr) : r_(record ? record : &own_) {}
  ~FakeLink() override { r_->deleted = 1; }

  void queue_checks(const std::vector<std::int64_t>& ids) override;
  void flag_goal() override { ++r_->goals; }
  void queue_deathlink(const std::string& cause) override { r_->deathlinks.push_back(cause); }
  void queue_say(const std::string& text) override { r_->said.push_back(text); }
  void set_data(const std::string& key, const std::string& value) override { r_->data.emplace_back(key, value); }
  std::vector<kv::ap_net::LinkEvent> take_events() override;
  std::int32_t state() override { return r_->state; }
  std::string player_name(std::int32_t slot) override;
  std::string item_name(std::int64_t id, std::int32_t player) override;
  std::string location_name(std::int64_t id, std::int32_t player) override;

  Record& record() { return *r_; }

  /// A SlotJoined event for `seed` with the given team and slot.
  static kv::ap_net::LinkEvent joined(const std::string& seed, std::int32_t team = 0, std::int32_t slot = 1);
  /// An ItemsReceived event: each (item id, index) pair, found by `player`.
  static kv::ap_net::LinkEvent items(const std::vector<std::pair<std::int64_t, std::int64_t>>& id_index,
                                     std::int32_t player = 2);
  /// A DeathLink event.
  static kv::ap_net::LinkEvent deathlink(const std::string& source, const std::string& cause);

 private:
  Record own_;
  Record* r_;
};

}  // namespace kv::test
