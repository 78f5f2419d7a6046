// The Archipelago client library: one server session over a polled WebSocket, the protocol's commands and
// session values, name lookups through data packages, and plain-text rendering of printed messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ap_net/data_package_store.h"
#include "ap_net/ws_transport.h"

namespace kv::ap_net {

/// Growing reconnection delay: 1 s, doubled after each failure up to 30 s.
class Backoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{1000};
  static constexpr std::chrono::milliseconds kMax{30000};
  /// The delay before the next attempt; each call doubles the one after it, up to the cap.
  std::chrono::milliseconds next();
  /// Starts again from the first delay.
  void reset() { delay_ = kFirst; }
  bool operator==(const Backoff&) const = default;

 private:
  std::chrono::milliseconds delay_ = kFirst;
};

/// Where the reconnection back-off reads the time: steady_clock's by default. A test passes a clock it moves
/// itself, so a back-off ends when the test says instead of after a real wait.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

class APClient {
 public:
  /// Session states, as numbers 0 to 4.
  enum State : int { Disconnected = 0, SocketConnecting = 1, SocketConnected = 2, RoomInfo = 3, SlotConnected = 4 };
  /// Rendering formats of render_json; only plain text is offered.
  enum RenderFormat : int { Text = 0 };

  struct NetworkItem {
    std::int64_t item = 0;
    std::int64_t location = 0;
    std::int32_t player = 0;
    std::int32_t flags = 0;
    std::int32_t index = 0;  // the packet's index plus the item's position in it
  };
  struct NetworkPlayer {
    std::int32_t team = 0;
    std::int32_t slot = 0;
    std::string alias;
    std::string name;
    bool operator==(const NetworkPlayer&) const = default;
  };
  struct PrintJSONArgs {
    std::vector<nlohmann::json> data;  // the message parts
    std::string type;                  // empty when absent
  };
  struct Version {
    int major = 0;
    int minor = 0;
    int build = 0;
  };
  struct DataStorageOperation {
    std::string operation;
    nlohmann::json value;
  };
  /// A game's names from its data package, by id.
  struct GameNames {
    std::map<std::int64_t, std::string> items;
    std::map<std::int64_t, std::string> locations;
    bool operator==(const GameNames&) const = default;
  };
  /// What the server's messages have built: the session state and everything read from the room, the slot and
  /// the data packages, with the checks kept for later, the next item index and the reconnection back-off. The
  /// connection (address, transport) and the handlers are not part of it.
  struct Session {
    State state = Disconnected;
    Backoff backoff;
    std::string seed;
    std::int32_t slot = 0;
    std::int32_t team = 0;
    std::set<std::int64_t> checked;
    std::set<std::int64_t> missing;
    std::vector<NetworkPlayer> players;
    std::map<std::int32_t, std::string> slot_games;
    std::map<std::string, GameNames> names;
    std::set<std::int64_t> kept_checks;  // checks made while the slot was not connected
    std::int64_t next_item_index = 0;
    bool operator==(const Session&) const = default;
  };

  /// Parses the server address and prepares the session; the first poll starts connecting. Throws
  /// std::invalid_argument for an address it cannot use. A null factory uses the real WebSocket transport, a null
  /// clock steady_clock.
  APClient(const std::string& uuid, const std::string& game, const std::string& server, const std::string& cert_store,
           APDataPackageStore* store, bool fetch_data_package, WsTransportFactory factory = nullptr,
           Clock clock = nullptr);
  /// Closes the connection.
  ~APClient();
  APClient(const APClient&) = delete;
  APClient& operator=(const APClient&) = delete;

  void set_socket_connected_handler(std::function<void()> f) { on_socket_connected_ = std::move(f); }
  void set_socket_error_handler(std::function<void(const std::string&)> f) { on_socket_error_ = std::move(f); }
  void set_socket_disconnected_handler(std::function<void()> f) { on_socket_disconnected_ = std::move(f); }
  void set_room_info_handler(std::function<void()> f) { on_room_info_ = std::move(f); }
  void set_slot_connected_handler(std::function<void(const nlohmann::json&)> f) { on_slot_connected_ = std::move(f); }
  void set_slot_refused_handler(std::function<void(const std::vector<std::string>&)> f) {
    on_slot_refused_ = std::move(f);
  }
  void set_items_received_handler(std::function<void(const std::vector<NetworkItem>&)> f) {
    on_items_received_ = std::move(f);
  }
  void set_bounced_handler(std::function<void(const nlohmann::json&)> f) { on_bounced_ = std::move(f); }
  void set_print_json_handler(std::function<void(const PrintJSONArgs&)> f) { on_print_json_ = std::move(f); }

  /// Runs the ready socket work and the callbacks once without blocking; reconnects after a growing delay.
  void poll();
  /// The session state.
  State get_state() const { return session_.state; }
  /// The session values built so far (a copy can start another client in the same session).
  const Session& session() const { return session_; }
  /// Puts this client in a session built elsewhere, as if it had received the same messages; the connection and
  /// the handlers stay as they are and no callback runs. Lets a test or fuzz harness build a session once and
  /// start each client from it instead of replaying the opening messages.
  void set_session(Session session) { session_ = std::move(session); }

  /// Sends location checks while the slot is connected; otherwise keeps them and sends them on connection.
  bool LocationChecks(const std::vector<std::int64_t>& locations);
  /// Sends StatusUpdate; false when the slot is not connected.
  bool StatusUpdate(int status);
  /// Sends Bounce once the room information has arrived; false otherwise.
  bool Bounce(const nlohmann::json& data, const std::vector<std::string>& games, const std::vector<int>& slots,
              const std::vector<std::string>& tags);
  /// Sends Say once the room information has arrived; false otherwise.
  bool Say(const std::string& text);
  /// Sends Set while the slot is connected; false otherwise.
  bool Set(const std::string& key, const nlohmann::json& default_value, bool want_reply,
           const std::vector<DataStorageOperation>& operations);
  /// Sends Connect once the room information has arrived; false otherwise.
  bool ConnectSlot(const std::string& name, const std::string& password, int items_handling,
                   const std::vector<std::string>& tags, Version version, bool request_slot_data);

  const std::string& get_seed() const { return session_.seed; }
  std::int32_t get_player_number() const { return session_.slot; }
  std::int32_t get_team_number() const { return session_.team; }
  const std::set<std::int64_t>& get_checked_locations() const { return session_.checked; }
  const std::set<std::int64_t>& get_missing_locations() const { return session_.missing; }
  const std::vector<NetworkPlayer>& get_players() const { return session_.players; }

  /// The alias of a player of the own team; "Unknown" when there is none.
  std::string get_player_alias(std::int32_t slot) const;
  /// The game of a slot; "Archipelago" for slot 0; empty when unknown.
  std::string get_player_game(std::int32_t slot) const;
  /// An item's name in a game's data package; "Unknown" for an id it does not know.
  std::string get_item_name(std::int64_t id, const std::string& game) const;
  /// A location's name in a game's data package; "Unknown" for an id it does not know.
  std::string get_location_name(std::int64_t id, const std::string& game) const;
  /// Renders message parts as plain text, with player, item and location ids replaced by their names.
  std::string render_json(const std::vector<nlohmann::json>& parts, RenderFormat format = Text) const;

  /// Handles one text message from the server: a JSON array of commands. A malformed command is reported
  /// ("[ap] " line) and dropped; nothing escapes.
  void handle_message(std::string_view text);

 private:
  const WsTarget& current_target() const;
  void start_attempt();
  void lost_connection(bool failed, const std::string& text, bool no_tls = false);
  void handle_command(const nlohmann::json& command);
  void handle_room_info(const nlohmann::json& command);
  void handle_connected(const nlohmann::json& command);
  void handle_received_items(const nlohmann::json& command);
  void handle_data_package(const nlohmann::json& command);
  void handle_room_update(const nlohmann::json& command);
  void read_players(const nlohmann::json& players);
  void use_package(const std::string& game, const nlohmann::json& package);
  bool send_command(nlohmann::json command);

  std::string uuid_;
  std::string game_;
  std::string cert_store_;
  APDataPackageStore* store_;
  bool fetch_data_package_;
  WsTransportFactory factory_;
  Clock clock_;
  // One, or both schemes when the address gave none: wss:// first, ws:// only after a server that sent no TLS.
  std::vector<WsTarget> targets_;
  std::size_t next_target_ = 0;

  std::unique_ptr<WsTransport> transport_;
  std::chrono::steady_clock::time_point next_attempt_{};
  Session session_;

  std::function<void()> on_socket_connected_;
  std::function<void(const std::string&)> on_socket_error_;
  std::function<void()> on_socket_disconnected_;
  std::function<void()> on_room_info_;
  std::function<void(const nlohmann::json&)> on_slot_connected_;
  std::function<void(const std::vector<std::string>&)> on_slot_refused_;
  std::function<void(const std::vector<NetworkItem>&)> on_items_received_;
  std::function<void(const nlohmann::json&)> on_bounced_;
  std::function<void(const PrintJSONArgs&)> on_print_json_;
};

/// Splits a server address ("host", "host:port", "ws://host:port/path", "wss://...") into connection targets:
/// one for a given scheme, wss:// then ws:// when none is given; port 38281 when none is given. Throws
/// std::invalid_argument for an address it cannot use.
std::vector<WsTarget> parse_server_address(const std::string& server, const std::string& cert_store);

}  // namespace kv::ap_net
