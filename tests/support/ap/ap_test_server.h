// A loopback Archipelago server for tests: websocketpp's server role on 127.0.0.1 and a free port, speaking the
// protocol as a room of one multiworld does to the clients of one slot (room and slot information, data packages,
// items with their index and the full list again on Sync, RoomUpdate after new checks, printed messages, bounces,
// data storage), with hooks to inspect and steer it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kv::ap_net::test {

/// What one of the slot's locations holds: an item and the slot that receives it.
struct Placement {
  std::int64_t item = 0;
  std::int32_t player = 0;  // the receiving slot
  std::int32_t flags = 0;   // the protocol's item flags
};

struct TestServerOptions {
  bool tls = false;
  std::string cert_file;  // PEM certificate and key for tls
  std::string key_file;
  std::string slot = "Hero";
  std::string game = "Aruvell";
  std::string password;
  std::string seed = "seed-1";
  std::int32_t team = 0;
  std::int32_t slot_number = 1;
  nlohmann::json players = nlohmann::json::array();     // NetworkPlayer objects
  nlohmann::json slot_info = nlohmann::json::object();  // "slot" -> NetworkSlot
  nlohmann::json data_package = nlohmann::json::object({{"games", nlohmann::json::object()}});
  nlohmann::json slot_data = nlohmann::json::object();
  std::vector<std::int64_t> checked;  // own locations already checked
  std::vector<std::int64_t> missing;  // own locations not yet checked
  // Own location -> the item it holds for this slot; checking it sends the item back to the slot (found by the own
  // slot) whatever the client's items_handling asks for.
  std::map<std::int64_t, std::int64_t> location_items;
  // Own location -> its item and receiver, as the multiworld placed them: checking it prints who found what for
  // whom (ItemSend). An item for the slot itself is not sent back: it comes from the slot's own world, which a
  // client asks for only with items_handling 0b010, and the game gives its own finds itself.
  std::map<std::int64_t, Placement> placements;
  nlohmann::json items = nlohmann::json::array();  // items the slot has received before (NetworkItem objects)
};

class ApTestServer {
 public:
  explicit ApTestServer(TestServerOptions options);
  ~ApTestServer();
  ApTestServer(const ApTestServer&) = delete;
  ApTestServer& operator=(const ApTestServer&) = delete;

  std::uint16_t port() const;
  /// "ws://127.0.0.1:port" or "wss://127.0.0.1:port".
  std::string url() const;

  /// Every command received from any client so far, in arrival order.
  std::vector<nlohmann::json> received();
  /// The received commands with the given "cmd".
  std::vector<nlohmann::json> received(const std::string& cmd);
  /// Waits until at least count commands with the given "cmd" arrived; false on timeout. The wait ends as soon
  /// as they are there: the default bound only guards against a hang, generous for a loaded machine.
  bool wait_for(const std::string& cmd, std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));
  /// The Sec-WebSocket-Extensions header of the last opening handshake.
  std::string last_extensions_offer();
  /// Number of socket connections opened so far.
  int connections_opened();

  /// Sends one message (a JSON array of commands) to every open connection.
  void send_all(const nlohmann::json& commands);
  /// Sends raw text to every open connection.
  void send_raw(const std::string& text);
  /// Sends ReceivedItems with the given index and items to every logged-in connection.
  void send_items(std::int64_t index, const nlohmann::json& items);
  /// Another player finds items for the slot (NetworkItem objects, "player" the finder): they join the slot's list
  /// (a later connection receives them with the rest) and every logged-in connection receives them now with the
  /// ItemSend message of each. With `delivered` false that message is lost on the way: the next one leaves a gap
  /// in the indices the client receives.
  void add_items(const nlohmann::json& items, bool delivered = true);
  /// Another client of the slot (a second game on it, or a collect) checks locations: handled as its
  /// LocationChecks, so the logged-in connections hear of the new ones through RoomUpdate and ItemSend.
  void check_elsewhere(const std::vector<std::int64_t>& locations);
  /// Closes every open connection.
  void drop_connections();
  /// The server goes down: every open connection is closed and, until come_online(), every new one is refused
  /// (the port stays reserved but nothing listens on it), as a client sees a server whose program has stopped.
  /// False when that could not be arranged.
  bool go_offline();
  /// The server listens on its port again; false when it could not.
  bool come_online();
  /// Stops answering: the server thread stays busy until thaw() or destruction.
  void freeze();
  void thaw();
  /// The data-storage value of a key (null when never set).
  nlohmann::json stored(const std::string& key);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/// A loopback TCP server on 127.0.0.1 and a free port that answers each connection with fixed bytes once it has
/// read something from it, then closes it: a server that speaks neither TLS nor WebSocket.
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply);
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  std::uint16_t port() const;
  /// Number of connections accepted so far.
  int connections();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/// Makes a self-signed certificate for 127.0.0.1 (or the given subject address) with the openssl command;
/// false when the command fails.
bool make_test_certificate(const std::string& cert_file, const std::string& key_file,
                           const std::string& address = "127.0.0.1");

}  // namespace kv::ap_net::test
