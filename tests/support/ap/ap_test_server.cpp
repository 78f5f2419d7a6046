// The loopback Archipelago test server over websocketpp's server role (built as C++17).
#include "tests/support/ap/ap_test_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <websocketpp/config/asio.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/extensions/permessage_deflate/enabled.hpp>
#include <websocketpp/server.hpp>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kv::ap_net::test {
namespace {

using nlohmann::json;

struct PlainServerConfig : websocketpp::config::asio {
  typedef PlainServerConfig type;
  typedef websocketpp::extensions::permessage_deflate::enabled<permessage_deflate_config> permessage_deflate_type;
};

struct TlsServerConfig : websocketpp::config::asio_tls {
  typedef TlsServerConfig type;
  typedef websocketpp::extensions::permessage_deflate::enabled<permessage_deflate_config> permessage_deflate_type;
};

// The tests start korvane (through a shell, or on Windows as a process that inherits the test's inheritable
// handles) while the server runs. A socket it inherited would outlive the server's own close: a copy of the listener
// would keep the port accepting (and never answering) while the server is down. Windows makes every socket
// inheritable, as POSIX leaves every descriptor open across exec, so each is marked to stay with this process.
template <typename Socket>
void keep_from_children(Socket& socket) {
#ifdef _WIN32
  const SOCKET handle = socket.native_handle();
  ::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0);
#else
  const int fd = socket.native_handle();
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
#endif
}

json version_object() { return json{{"major", 0}, {"minor", 6}, {"build", 8}, {"class", "Version"}}; }

// Hint points a checked location earns (RoomInfo's location_check_points).
constexpr std::int64_t kLocationCheckPoints = 1;
// items_handling bit: send items from other worlds.
constexpr int kItemsFromOthers = 0b001;

json part(const std::string& type, const std::string& text) { return json{{"type", type}, {"text", text}}; }
json text_part(const std::string& text) { return json{{"text", text}}; }

// The ItemSend message for one item (a NetworkItem whose "player" is the finder) sent to `receiver`: ids in the
// parts, resolved by the client through its data packages (the item in the receiver's game, the location in the
// finder's).
json item_send(std::int32_t receiver, const json& item) {
  const std::int32_t finder = item["player"].get<std::int32_t>();
  json item_part = part("item_id", std::to_string(item["item"].get<std::int64_t>()));
  item_part["player"] = receiver;
  item_part["flags"] = item.value("flags", 0);
  json location_part = part("location_id", std::to_string(item["location"].get<std::int64_t>()));
  location_part["player"] = finder;
  json data = json::array({part("player_id", std::to_string(finder))});
  if (receiver == finder) {
    data.push_back(text_part(" found their "));
    data.push_back(item_part);
  } else {
    data.push_back(text_part(" sent "));
    data.push_back(item_part);
    data.push_back(text_part(" to "));
    data.push_back(part("player_id", std::to_string(receiver)));
  }
  data.push_back(text_part(" ("));
  data.push_back(location_part);
  data.push_back(text_part(")"));
  return json{{"cmd", "PrintJSON"}, {"type", "ItemSend"}, {"receiving", receiver}, {"item", item}, {"data", data}};
}

}  // namespace

// What the protocol part needs of the socket part.
class ServerSockets {
 public:
  virtual ~ServerSockets() = default;
  virtual void send(std::uintptr_t connection, const std::string& text) = 0;
  virtual void close_all() = 0;
  virtual void post(std::function<void()> task) = 0;
  /// Stops or starts listening on the port; false when that failed.
  virtual bool set_listening(bool listening) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
};

struct ApTestServer::Impl {
  struct Session {
    bool logged_in = false;
    int items_handling = 0;
    bool wants_text = true;  // no "NoText" tag
    std::string game;        // the game named in Connect (may be empty for the tags that need none)
    std::vector<std::string> tags;
  };
  TestServerOptions options;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<json> commands;
  std::map<std::uintptr_t, Session> sessions;
  std::set<std::int64_t> checked;
  json items;
  std::map<std::string, json> storage;
  std::string extensions_offer;
  int opened = 0;
  bool frozen = false;
  bool stopping = false;
  std::uint16_t port = 0;
  std::unique_ptr<ServerSockets> sockets;

  explicit Impl(TestServerOptions o) : options(std::move(o)) {
    checked.insert(options.checked.begin(), options.checked.end());
    items = options.items;
  }

  // Sending only queues the message on the server thread, so it may happen under `mutex`; what the protocol
  // numbers (item indices) is sent under it, so messages leave in the order they were numbered.
  void send(std::uintptr_t connection, const json& message) { sockets->send(connection, message.dump()); }

  // Sends one message to every logged-in connection (only to those that take text, when `text`); under `mutex`.
  void to_logged_in(const json& message, bool text = false) {
    const std::string dumped = message.dump();
    for (const auto& [id, session] : sessions) {
      if (session.logged_in && (!text || session.wants_text)) sockets->send(id, dumped);
    }
  }

  json room_info() const {
    json games = json::array();
    json sums = json::object();
    for (const auto& [game, package] : options.data_package["games"].items()) {
      games.push_back(game);
      sums[game] = package.value("checksum", std::string());
    }
    return json{{"cmd", "RoomInfo"},
                {"version", version_object()},
                {"generator_version", version_object()},
                {"tags", json::array()},
                {"password", !options.password.empty()},
                {"permissions", {{"release", 1}, {"collect", 1}, {"remaining", 1}}},
                {"hint_cost", 10},
                {"location_check_points", kLocationCheckPoints},
                {"games", games},
                {"datapackage_checksums", sums},
                {"seed_name", options.seed},
                {"time", 1700000000.5}};
  }

  json received_items(std::int64_t index, const json& list) const {
    return json{{"cmd", "ReceivedItems"}, {"index", index}, {"items", list}};
  }

  std::int64_t hint_points() const { return static_cast<std::int64_t>(checked.size()) * kLocationCheckPoints; }

  // Join and Part: the slot's player (by id) and what happened.
  json presence(const char* type, const std::string& what, const Session& session) const {
    return json{{"cmd", "PrintJSON"},
                {"type", type},
                {"team", options.team},
                {"slot", options.slot_number},
                {"tags", session.tags},
                {"data", json::array({part("player_id", std::to_string(options.slot_number)), text_part(what)})}};
  }

  void opened_connection(std::uintptr_t connection, const std::string& offer) {
    {
      std::lock_guard lock(mutex);
      sessions[connection] = Session{};
      extensions_offer = offer;
      ++opened;
    }
    changed.notify_all();
    send(connection, json::array({room_info()}));
  }

  void closed_connection(std::uintptr_t connection) {
    std::lock_guard lock(mutex);
    const auto it = sessions.find(connection);
    if (it == sessions.end()) return;
    const Session left = it->second;
    sessions.erase(it);
    if (left.logged_in) to_logged_in(json::array({presence("Part", " has left the room", left)}), true);
  }

  void message(std::uintptr_t connection, const std::string& text) {
    json message = json::parse(text, nullptr, false);
    if (!message.is_array()) return;
    for (const auto& command : message) {
      if (!command.is_object() || !command.contains("cmd")) continue;
      // Recorded after its replies are queued, so a test that saw the command also sees their order.
      handle(connection, command);
      {
        std::lock_guard lock(mutex);
        commands.push_back(command);
      }
      changed.notify_all();
    }
  }

  bool logged_in(std::uintptr_t connection) {
    std::lock_guard lock(mutex);
    const auto it = sessions.find(connection);
    return it != sessions.end() && it->second.logged_in;
  }

  void handle(std::uintptr_t connection, const json& command) {
    const std::string cmd = command.value("cmd", std::string());
    if (cmd == "GetDataPackage") {
      json games = json::object();
      for (const auto& [game, package] : options.data_package["games"].items()) {
        const auto wanted = command.find("games");
        if (wanted == command.end() || std::find(wanted->begin(), wanted->end(), json(game)) != wanted->end()) {
          games[game] = package;
        }
      }
      send(connection, json::array({{{"cmd", "DataPackage"}, {"data", {{"games", games}}}}}));
      return;
    }
    if (cmd == "Connect") {
      connect(connection, command);
      return;
    }
    // Everything else needs a logged-in slot.
    if (!logged_in(connection)) return;
    if (cmd == "Sync") {
      // The whole list from index 0: a client that lost its place rebuilds it from this.
      std::lock_guard lock(mutex);
      send(connection, json::array({received_items(0, items)}));
    } else if (cmd == "LocationChecks") {
      std::vector<std::int64_t> ids;
      for (const auto& id : command.value("locations", json::array())) ids.push_back(id.get<std::int64_t>());
      record_checks(ids);
    } else if (cmd == "Say") {
      std::lock_guard lock(mutex);
      const std::string text = command.value("text", std::string());
      to_logged_in(json::array({{{"cmd", "PrintJSON"},
                                 {"type", "Chat"},
                                 {"team", options.team},
                                 {"slot", options.slot_number},
                                 {"message", text},
                                 {"data", json::array({text_part(options.slot + ": " + text)})}}}),
                   true);
    } else if (cmd == "Bounce") {
      json bounced = command;
      bounced["cmd"] = "Bounced";
      std::vector<std::uintptr_t> targets;
      {
        std::lock_guard lock(mutex);
        for (const auto& [id, session] : sessions) {
          if (session.logged_in && bounce_reaches(command, session)) targets.push_back(id);
        }
      }
      for (const auto target : targets) send(target, json::array({bounced}));
    } else if (cmd == "Set") {
      set(connection, command);
    }
  }

  // Whether a Bounce reaches a logged-in session: its targets are a union, so one match of the session's game,
  // the room's slot (every session of this server logs into it) or one of the session's tags is enough.
  bool bounce_reaches(const json& bounce, const Session& session) const {
    const auto listed = [&bounce](const char* field, const json& value) {
      const auto it = bounce.find(field);
      return it != bounce.end() && it->is_array() && std::find(it->begin(), it->end(), value) != it->end();
    };
    if (listed("games", json(session.game)) || listed("slots", json(options.slot_number))) return true;
    return std::any_of(session.tags.begin(), session.tags.end(),
                       [&](const std::string& tag) { return listed("tags", json(tag)); });
  }

  // Set: the operations apply to the stored value, or to the Set's default when the key has none; only `replace`
  // changes it here. With want_reply the sender gets a SetReply with the new and the old value, the slot that set
  // it and every further field of the Set, whether or not the value changed.
  void set(std::uintptr_t connection, const json& command) {
    std::lock_guard lock(mutex);
    const auto key_field = command.find("key");
    if (key_field == command.end() || !key_field->is_string()) return;
    const std::string key = key_field->get<std::string>();
    const auto stored = storage.find(key);
    const json original = stored != storage.end() ? stored->second : command.value("default", json());
    json value = original;
    for (const auto& op : command.value("operations", json::array())) {
      if (op.is_object() && op.value("operation", std::string()) == "replace") value = op.value("value", json());
    }
    storage[key] = value;
    if (!command.value("want_reply", false)) return;
    json reply = command;
    for (const char* field : {"default", "want_reply", "operations"}) reply.erase(field);
    reply["cmd"] = "SetReply";
    reply["value"] = value;
    reply["original_value"] = original;
    reply["slot"] = options.slot_number;
    send(connection, json::array({reply}));
  }

  // New checks of the slot's locations, from any client of the slot: the items they send to the slot join its
  // list and go to every logged-in connection with the next index; then RoomUpdate names the new checks, and each
  // placed item is printed as sent.
  void record_checks(const std::vector<std::int64_t>& ids) {
    std::lock_guard lock(mutex);
    json fresh_items = json::array();
    json fresh_checks = json::array();
    json prints = json::array();
    for (const std::int64_t location : ids) {
      if (!checked.insert(location).second) continue;
      fresh_checks.push_back(location);
      if (const auto it = options.location_items.find(location); it != options.location_items.end()) {
        fresh_items.push_back(
            {{"item", it->second}, {"location", location}, {"player", options.slot_number}, {"flags", 1}});
      }
      if (const auto it = options.placements.find(location); it != options.placements.end()) {
        const json item{{"item", it->second.item},
                        {"location", location},
                        {"player", options.slot_number},
                        {"flags", it->second.flags}};
        prints.push_back(item_send(it->second.player, item));
      }
    }
    if (!fresh_items.empty()) {
      const auto index = static_cast<std::int64_t>(items.size());
      for (const auto& item : fresh_items) items.push_back(item);
      to_logged_in(json::array({received_items(index, fresh_items)}));
    }
    if (!fresh_checks.empty()) {
      to_logged_in(
          json::array({{{"cmd", "RoomUpdate"}, {"checked_locations", fresh_checks}, {"hint_points", hint_points()}}}));
    }
    if (!prints.empty()) to_logged_in(prints, true);
  }

  // Another player's finds for the slot; `delivered` false loses their message.
  void found_for_slot(const json& found, bool delivered) {
    std::lock_guard lock(mutex);
    const auto index = static_cast<std::int64_t>(items.size());
    json prints = json::array();
    for (const auto& item : found) {
      items.push_back(item);
      prints.push_back(item_send(options.slot_number, item));
    }
    if (!delivered || found.empty()) return;
    to_logged_in(json::array({received_items(index, found)}));
    to_logged_in(prints, true);
  }

  void connect(std::uintptr_t connection, const json& command) {
    json errors = json::array();
    std::vector<std::string> tags;
    if (const auto it = command.find("tags"); it != command.end() && it->is_array()) {
      for (const auto& tag : *it) {
        if (tag.is_string()) tags.push_back(tag.get<std::string>());
      }
    }
    // A hint game, a tracker or a text client plays no game of its own: the game and version checks are skipped.
    const bool playless = std::any_of(tags.begin(), tags.end(), [](const std::string& tag) {
      return tag == "HintGame" || tag == "Tracker" || tag == "TextOnly";
    });
    const json game = command.value("game", json());
    if (command.value("name", std::string()) != options.slot) errors.push_back("InvalidSlot");
    if (!playless && game != json(options.game)) errors.push_back("InvalidGame");
    if (command.value("password", std::string()) != options.password) errors.push_back("InvalidPassword");
    const json handling = command.value("items_handling", json());
    if (!handling.is_number_integer() || ((handling.get<int>() & 6) != 0 && (handling.get<int>() & 1) == 0)) {
      errors.push_back("InvalidItemsHandling");
    }
    const json version = command.value("version", json());
    if (!playless && (!version.is_object() || version.value("class", std::string()) != "Version")) {
      errors.push_back("IncompatibleVersion");
    }
    if (!errors.empty()) {
      send(connection, json::array({{{"cmd", "ConnectionRefused"}, {"errors", errors}}}));
      return;
    }
    json connected{{"cmd", "Connected"},
                   {"team", options.team},
                   {"slot", options.slot_number},
                   {"players", options.players},
                   {"missing_locations", options.missing},
                   {"slot_info", options.slot_info}};
    json reply = json::array();
    {
      std::lock_guard lock(mutex);
      json checked_list = json::array();
      for (const auto id : checked) checked_list.push_back(id);
      connected["checked_locations"] = checked_list;
      connected["hint_points"] = hint_points();
      if (command.value("slot_data", false)) connected["slot_data"] = options.slot_data;
      auto& session = sessions[connection];
      session.logged_in = true;
      session.items_handling = handling.get<int>();
      session.game = game.is_string() ? game.get<std::string>() : std::string();
      session.tags = tags;
      session.wants_text = std::find(session.tags.begin(), session.tags.end(), "NoText") == session.tags.end();
      reply.push_back(connected);
      if ((session.items_handling & kItemsFromOthers) != 0) reply.push_back(received_items(0, items));
      send(connection, reply);
      // Every client of the room, the new one too, hears of the connection.
      to_logged_in(json::array({presence("Join", " has joined the room, playing " + options.game, session)}), true);
    }
  }
};

namespace {

template <typename Config>
class Sockets final : public ServerSockets {
 public:
  Sockets(ApTestServer::Impl& impl) : impl_(impl) {
    server_.clear_access_channels(websocketpp::log::alevel::all);
    server_.clear_error_channels(websocketpp::log::elevel::all);
    server_.init_asio();
    server_.set_reuse_addr(true);
    server_.set_tcp_pre_bind_handler([](const auto& acceptor) {
      keep_from_children(*acceptor);
      return websocketpp::lib::error_code();
    });
    server_.set_socket_init_handler(
        [](websocketpp::connection_hdl, auto& socket) { keep_from_children(socket.lowest_layer()); });
    server_.set_open_handler([this](websocketpp::connection_hdl hdl) {
      const auto id = remember(hdl);
      std::string offer;
      websocketpp::lib::error_code ec;
      if (auto con = server_.get_con_from_hdl(hdl, ec)) offer = con->get_request_header("Sec-WebSocket-Extensions");
      impl_.opened_connection(id, offer);
    });
    server_.set_close_handler([this](websocketpp::connection_hdl hdl) { impl_.closed_connection(forget(hdl)); });
    server_.set_fail_handler([this](websocketpp::connection_hdl hdl) { forget(hdl); });
    server_.set_message_handler([this](websocketpp::connection_hdl hdl, typename Server::message_ptr msg) {
      impl_.message(id_of(hdl), msg->get_payload());
    });
    install_tls();
  }

  // Starts listening once the owner can already reach this object from the handlers.
  void start() override {
    server_.listen(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::error_code ec;
    impl_.port = server_.get_local_endpoint(ec).port();
    server_.start_accept();
    // Runs until stop(), also while nothing listens and no connection is open (the server is down).
    server_.start_perpetual();
    thread_ = std::thread([this] { server_.run(); });
  }

  ~Sockets() override { stop(); }

  // Ends the server thread; the owner still holds this object meanwhile, so late handlers can reach it.
  void stop() override {
    if (!thread_.joinable()) return;
    server_.get_io_service().post([this] {
      websocketpp::lib::error_code ec;
      server_.stop_listening(ec);
      for (auto& hdl : handles()) server_.close(hdl, websocketpp::close::status::going_away, "", ec);
    });
    // Gives the close frames a moment, then stops whatever is still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server_.stop_perpetual();
    server_.stop();
    thread_.join();
  }

  void send(std::uintptr_t connection, const std::string& text) override {
    std::lock_guard lock(mutex_);
    const auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    websocketpp::lib::error_code ec;
    server_.send(it->second, text, websocketpp::frame::opcode::text, ec);
  }

  void close_all() override {
    for (auto& hdl : handles()) {
      websocketpp::lib::error_code ec;
      server_.close(hdl, websocketpp::close::status::going_away, "test drop", ec);
    }
  }

  bool set_listening(bool listening) override {
    std::promise<bool> done;
    // The acceptor belongs to the server thread: it is closed and opened there.
    server_.get_io_service().post([this, listening, &done] {
      websocketpp::lib::error_code ec;
      const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl_.port);
      if (listening) {
        server_.listen(endpoint, ec);
        if (!ec) server_.start_accept(ec);
        asio::error_code ignored;
        if (!ec && held_port_) held_port_->close(ignored);
        held_port_.reset();
        done.set_value(!ec);
        return;
      }
      server_.stop_listening(ec);
      // A socket bound to the port but not listening keeps it ours while it refuses every connection; both it and
      // the listener reuse the address, so the listener can bind beside it when the server comes back.
      asio::error_code bind_ec;
      held_port_ = std::make_unique<asio::ip::tcp::socket>(server_.get_io_service());
      held_port_->open(endpoint.protocol(), bind_ec);
      if (!bind_ec) keep_from_children(*held_port_);
      if (!bind_ec) held_port_->set_option(asio::socket_base::reuse_address(true), bind_ec);
      if (!bind_ec) held_port_->bind(endpoint, bind_ec);
      for (auto& hdl : handles()) {
        websocketpp::lib::error_code close_ec;
        server_.close(hdl, websocketpp::close::status::going_away, "test offline", close_ec);
      }
      done.set_value(!ec && !bind_ec);
    });
    return done.get_future().get();
  }

  void post(std::function<void()> task) override { server_.get_io_service().post(std::move(task)); }

 private:
  using Server = websocketpp::server<Config>;

  std::vector<websocketpp::connection_hdl> handles() {
    std::vector<websocketpp::connection_hdl> out;
    std::lock_guard lock(mutex_);
    for (auto& [id, hdl] : connections_) out.push_back(hdl);
    return out;
  }
  std::uintptr_t id_of(websocketpp::connection_hdl hdl) { return reinterpret_cast<std::uintptr_t>(hdl.lock().get()); }
  std::uintptr_t remember(websocketpp::connection_hdl hdl) {
    const auto id = id_of(hdl);
    std::lock_guard lock(mutex_);
    connections_[id] = hdl;
    return id;
  }
  std::uintptr_t forget(websocketpp::connection_hdl hdl) {
    const auto id = id_of(hdl);
    std::lock_guard lock(mutex_);
    connections_.erase(id);
    return id;
  }

  void install_tls();

  ApTestServer::Impl& impl_;
  Server server_;
  std::mutex mutex_;
  std::map<std::uintptr_t, websocketpp::connection_hdl> connections_;
  std::unique_ptr<asio::ip::tcp::socket> held_port_;  // while offline
  std::thread thread_;
};

template <>
void Sockets<PlainServerConfig>::install_tls() {}

template <>
void Sockets<TlsServerConfig>::install_tls() {
  server_.set_tls_init_handler([this](websocketpp::connection_hdl) {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->use_certificate_chain_file(impl_.options.cert_file);
    ctx->use_private_key_file(impl_.options.key_file, asio::ssl::context::pem);
    return ctx;
  });
}

}  // namespace

ApTestServer::ApTestServer(TestServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  if (impl_->options.tls) {
    impl_->sockets = std::make_unique<Sockets<TlsServerConfig>>(*impl_);
  } else {
    impl_->sockets = std::make_unique<Sockets<PlainServerConfig>>(*impl_);
  }
  impl_->sockets->start();
}

ApTestServer::~ApTestServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->frozen = false;
  }
  impl_->changed.notify_all();
  impl_->sockets->stop();
  impl_->sockets.reset();
}

std::uint16_t ApTestServer::port() const { return impl_->port; }

std::string ApTestServer::url() const {
  return std::string(impl_->options.tls ? "wss://" : "ws://") + "127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<json> ApTestServer::received() {
  std::lock_guard lock(impl_->mutex);
  return impl_->commands;
}

std::vector<json> ApTestServer::received(const std::string& cmd) {
  std::vector<json> out;
  std::lock_guard lock(impl_->mutex);
  for (const auto& c : impl_->commands) {
    if (c.value("cmd", std::string()) == cmd) out.push_back(c);
  }
  return out;
}

bool ApTestServer::wait_for(const std::string& cmd, std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& c : impl_->commands) {
      if (c.value("cmd", std::string()) == cmd) ++n;
    }
    return n >= count;
  });
}

std::string ApTestServer::last_extensions_offer() {
  std::lock_guard lock(impl_->mutex);
  return impl_->extensions_offer;
}

int ApTestServer::connections_opened() {
  std::lock_guard lock(impl_->mutex);
  return impl_->opened;
}

void ApTestServer::send_raw(const std::string& text) {
  std::vector<std::uintptr_t> ids;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, session] : impl_->sessions) ids.push_back(id);
  }
  for (const auto id : ids) impl_->sockets->send(id, text);
}

void ApTestServer::send_all(const json& commands) { send_raw(commands.dump()); }

void ApTestServer::send_items(std::int64_t index, const json& items) {
  std::vector<std::uintptr_t> ids;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, session] : impl_->sessions) {
      if (session.logged_in) ids.push_back(id);
    }
  }
  const std::string text = json::array({impl_->received_items(index, items)}).dump();
  for (const auto id : ids) impl_->sockets->send(id, text);
}

void ApTestServer::add_items(const json& items, bool delivered) { impl_->found_for_slot(items, delivered); }

void ApTestServer::check_elsewhere(const std::vector<std::int64_t>& locations) { impl_->record_checks(locations); }

void ApTestServer::drop_connections() { impl_->sockets->close_all(); }

bool ApTestServer::go_offline() { return impl_->sockets->set_listening(false); }

bool ApTestServer::come_online() { return impl_->sockets->set_listening(true); }

void ApTestServer::freeze() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->frozen = true;
  }
  Impl* impl = impl_.get();
  impl_->sockets->post([impl] {
    std::unique_lock lock(impl->mutex);
    impl->changed.wait(lock, [impl] { return !impl->frozen || impl->stopping; });
  });
}

void ApTestServer::thaw() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->frozen = false;
  }
  impl_->changed.notify_all();
}

json ApTestServer::stored(const std::string& key) {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->storage.find(key);
  return it == impl_->storage.end() ? json() : it->second;
}

struct RawReplyServer::Impl {
  // Reads once from the connection, writes the reply and lets the socket close when the last handler ends.
  void accept() {
    acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      connections.fetch_add(1);
      auto peer = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
      auto buffer = std::make_shared<std::array<char, 4096>>();
      peer->async_read_some(asio::buffer(*buffer), [this, peer, buffer](const asio::error_code& read_ec, std::size_t) {
        if (read_ec) return;
        asio::async_write(*peer, asio::buffer(reply), [peer](const asio::error_code&, std::size_t) {
          asio::error_code ignored;
          peer->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        });
      });
      accept();
    });
  }

  std::string reply;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::atomic<int> connections{0};
  std::uint16_t port = 0;
  std::thread thread;
};

RawReplyServer::RawReplyServer(std::string reply) : impl_(std::make_unique<Impl>()) {
  impl_->reply = std::move(reply);
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

RawReplyServer::~RawReplyServer() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t RawReplyServer::port() const { return impl_->port; }

int RawReplyServer::connections() { return impl_->connections.load(); }

bool make_test_certificate(const std::string& cert_file, const std::string& key_file, const std::string& address) {
  // The paths come from the test's own temporary folder; nothing outside the test shapes this command.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=" +
      address + " -addext subjectAltName=IP:" + address + " -keyout '" + key_file + "' -out '" + cert_file +
      "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace kv::ap_net::test
