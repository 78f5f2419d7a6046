// Test doubles: a scripted WebSocket transport, a clock the test moves by hand and a client private state driven by
// them without a thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ap_net/ap_client.h"
#include "ap_net/client_impl.h"
#include "ap_net/ws_transport.h"

namespace kv::ap_net::test {

/// What the fake transports of one client share with the test.
struct FakeWire {
  std::vector<WsTarget> targets;  // one per connection attempt
  std::vector<WsEvent> incoming;  // handed out by the next poll
  std::vector<std::string> sent;  // every message sent, in order
  bool open = false;
  int closes = 0;
};

class FakeTransport final : public WsTransport {
 public:
  explicit FakeTransport(std::shared_ptr<FakeWire> wire) : wire_(std::move(wire)) {}
  void start() override {}
  void poll(std::vector<WsEvent>& events) override {
    for (auto& e : wire_->incoming) {
      if (e.kind == WsEvent::Open) wire_->open = true;
      if (e.kind == WsEvent::Closed || e.kind == WsEvent::Failed) wire_->open = false;
      events.push_back(std::move(e));
    }
    wire_->incoming.clear();
  }
  bool send(const std::string& text) override {
    if (!wire_->open) return false;
    wire_->sent.push_back(text);
    return true;
  }
  void close() override {
    wire_->open = false;
    ++wire_->closes;
  }

 private:
  std::shared_ptr<FakeWire> wire_;
};

inline WsTransportFactory fake_factory(std::shared_ptr<FakeWire> wire) {
  return [wire](const WsTarget& target) -> std::unique_ptr<WsTransport> {
    wire->targets.push_back(target);
    return std::make_unique<FakeTransport>(wire);
  };
}

/// A back-off clock that stands still until the test moves it. It counts how often it is read, so a test can wait
/// until a client's thread has looked at the time again after a move. It must outlive every client given it.
class ManualClock {
 public:
  /// The clock as a client takes it.
  Clock source() {
    return [this] { return read(); };
  }
  /// Moves the time on; returns how often the clock had been read before.
  std::size_t advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    time_ += by;
    return reads_;
  }
  /// How often the clock has been read.
  std::size_t reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  /// Waits until the clock has been read `total` times; false when the hang guard ran out first.
  bool wait_for_reads(std::size_t total, std::chrono::milliseconds hang_guard) {
    std::unique_lock lock(mutex_);
    return read_cv_.wait_for(lock, hang_guard, [&] { return reads_ >= total; });
  }

 private:
  std::chrono::steady_clock::time_point read() {
    std::lock_guard lock(mutex_);
    ++reads_;
    read_cv_.notify_all();
    return time_;
  }

  mutable std::mutex mutex_;
  std::condition_variable read_cv_;
  // Any start will do; a client's first attempt is due at once whatever the time.
  std::chrono::steady_clock::time_point time_{std::chrono::hours(1)};
  std::size_t reads_ = 0;
};

/// A RoomInfo message naming the given games with their checksums.
inline std::string room_info_message(const nlohmann::json& checksums = nlohmann::json::object(),
                                     const std::string& seed = "seed-1") {
  nlohmann::json games = nlohmann::json::array();
  for (const auto& [game, sum] : checksums.items()) games.push_back(game);
  return nlohmann::json::array({{{"cmd", "RoomInfo"},
                                 {"seed_name", seed},
                                 {"games", games},
                                 {"datapackage_checksums", checksums},
                                 {"password", false}}})
      .dump();
}

/// A Connected message for team 0, slot 1.
inline std::string connected_message(const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json c{
      {"cmd", "Connected"},
      {"team", 0},
      {"slot", 1},
      {"players", nlohmann::json::array({{{"team", 0}, {"slot", 1}, {"alias", "Hero"}, {"name", "Hero"}},
                                         {{"team", 0}, {"slot", 2}, {"alias", "Robin"}, {"name", "Rob"}}})},
      {"checked_locations", nlohmann::json::array()},
      {"missing_locations", nlohmann::json::array()},
      {"slot_info",
       {{"1", {{"name", "Hero"}, {"game", "Aruvell"}, {"type", 1}}},
        {"2", {{"name", "Rob"}, {"game", "Other"}, {"type", 1}}}}},
      {"slot_data", nlohmann::json::object()}};
  for (const auto& [k, v] : extra.items()) c[k] = v;
  return nlohmann::json::array({c}).dump();
}

/// A client private state whose library object runs over a fake transport and a manual clock; the test plays the
/// thread.
class FakeSession {
 public:
  explicit FakeSession(ConnectInfo info = default_info(), APDataPackageStore* store = nullptr)
      : impl(std::move(info), std::string(), clock.source()), wire(std::make_shared<FakeWire>()) {
    if (impl.uuid.empty()) impl.uuid = "0123456789abcdef0123456789abcdef";
    impl.client =
        std::make_unique<APClient>(impl.uuid, impl.game, impl.server, impl.cert_store,
                                   store != nullptr ? store : &own_store, true, fake_factory(wire), impl.clock);
    impl.handlers();
  }

  static ConnectInfo default_info() {
    ConnectInfo info;
    info.server = "ws://127.0.0.1:38281";
    info.slot = "Hero";
    info.password = "secret";
    return info;
  }

  /// Opens the socket and delivers a RoomInfo (the client answers with Connect).
  void open(const std::string& room = room_info_message()) {
    wire->incoming.push_back(WsEvent{WsEvent::Open, {}});
    wire->incoming.push_back(WsEvent{WsEvent::Message, room});
    impl.client->poll();
  }
  /// Opens, delivers RoomInfo and Connected: the slot is connected.
  void join(const std::string& connected = connected_message()) {
    open();
    deliver(connected);
  }
  void deliver(const std::string& message) {
    wire->incoming.push_back(WsEvent{WsEvent::Message, message});
    impl.client->poll();
  }
  /// One pass of the network thread without the wait.
  void pass() {
    impl.client->poll();
    impl.flush_outbound();
  }
  std::vector<LinkEvent> take_events() {
    std::vector<LinkEvent> out;
    out.swap(impl.events);
    return out;
  }
  /// The commands sent so far (each message's array flattened), then forgets them.
  std::vector<nlohmann::json> take_sent() {
    std::vector<nlohmann::json> out;
    for (const auto& text : wire->sent) {
      for (const auto& c : nlohmann::json::parse(text)) out.push_back(c);
    }
    wire->sent.clear();
    return out;
  }

  ManualClock clock;  // the back-off's time: moved by the test
  MemoryStore own_store;
  Client::Impl impl;
  std::shared_ptr<FakeWire> wire;
};

}  // namespace kv::ap_net::test
