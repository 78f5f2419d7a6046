// The Archipelago client library: session state, server commands, outbound commands, names and rendering.
#include "ap_net/ap_client.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "ap_net/link.h"
#include "runtime/base/log.h"

namespace kv::ap_net {
namespace {

using nlohmann::json;

// Runs one client session from connection to rendered text. poll() drives it: once the back-off
// delay has passed it opens a transport, turns transport events into state changes and hands texts
// to handle_message, which reads the commands in order, updates session_ and runs the caller's
// callbacks. Outbound calls check session_.state first and leave through send_command, so
// ConnectSlot needs RoomInfo to have arrived, and location checks go out directly only after
// Connected. A lost connection resets the state and the expected item index, but names, checked
// locations and kept checks stay in session_. Data packages fill the id-to-name tables that
// render_json reads.
constexpr const char* kDefaultPort = "38281";
// Ids and indices are integers of at most 53 bits in the protocol; anything larger is damage.
constexpr std::int64_t kMaxProtocolInt = (std::int64_t{1} << 53) - 1;
// Nesting beyond this is no Archipelago message; it would only make the recursive JSON writer run deep.
constexpr int kMaxJsonDepth = 256;
// Locations this library keeps while the slot is not connected (the game queues them all again anyway).
constexpr std::size_t kMaxKeptChecks = 1u << 20;

// The text can carry pieces taken from a server message, so it passes through log_safe before it
// reaches the log.
void report(std::string_view text) { runtime::log_warning("[ap] " + log_safe(text)); }

// True when the JSON text never nests arrays and objects deeper than the limit (strings are skipped).
bool depth_within(std::string_view text, int limit) {
  // Runs over the raw text before parsing, so an over-deep message is refused before a JSON tree
  // is built from it. Unbalanced brackets are not judged here; the parser rejects those
  // afterwards.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // An escaped character is skipped whatever it is, so the quote in \" does not end the
      // string, while in \\" the second backslash is used up and the quote does end it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The count rises before the test, so with a limit of 256 the 256th open bracket passes and
      // the 257th returns false.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// The readers below throw through here; handle_message catches the exception, reports it and drops
// that one command. Being noreturn lets the callers go on without a fallback value.
[[noreturn]] void malformed(const std::string& what) { throw std::runtime_error(what); }

// Returns a reference into the given object, so the result must not outlive it. An absent key
// throws; a key that holds null is returned as it is, and the type check that follows rejects it.
const json& member(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) malformed(std::string("missing \"") + key + "\"");
  return *it;
}

std::int64_t as_int(const json& value, const char* what) {
  std::int64_t v = 0;
  // Unsigned must be tested first, because is_number_integer() is also true for unsigned values,
  // and a value above INT64_MAX read as signed would turn negative and could slip past the range
  // test.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(kMaxProtocolInt)) {
      malformed(std::string(what) + " out of range");
    }
    v = static_cast<std::int64_t>(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    v = value.get<std::int64_t>();
    // The range is symmetric: -9007199254740991 to 9007199254740991 pass, and one step beyond
    // either end throws.
    if (v < -kMaxProtocolInt || v > kMaxProtocolInt) malformed(std::string(what) + " out of range");
  } else {
    // A float such as 3.0 lands here too; it is not rounded to an integer.
    malformed(std::string(what) + " is not an integer");
  }
  return v;
}

std::int32_t as_i32(const json& value, const char* what) {
  const std::int64_t v = as_int(value, what);
  // Narrowing happens only after this test, so 2147483648 is reported as out of range instead of
  // wrapping to a negative slot or team.
  if (v < INT32_MIN || v > INT32_MAX) malformed(std::string(what) + " out of range");
  return static_cast<std::int32_t>(v);
}

std::string as_text(const json& value, const char* what) {
  if (!value.is_string()) malformed(std::string(what) + " is not a text");
  return value.get<std::string>();
}

// Hands back the same reference it was given, so the check can sit directly in a range-for without
// copying the list.
const json& as_array(const json& value, const char* what) {
  if (!value.is_array()) malformed(std::string(what) + " is not a list");
  return value;
}

std::set<std::int64_t> read_id_set(const json& object, const char* key) {
  std::set<std::int64_t> ids;
  const auto it = object.find(key);
  // An absent key gives an empty set, but a key that is present with null or another non-list type
  // throws. Repeated ids collapse into one.
  if (it == object.end()) return ids;
  for (const auto& v : as_array(*it, key)) ids.insert(as_int(v, key));
  return ids;
}

// Reads a decimal integer from a message part's text (or a JSON number), without throwing.
bool part_int(const json& value, std::int64_t& out) {
  // Accepts the full signed 64-bit range, wider than as_int. It returns false where as_int throws,
  // so one bad part cannot stop a whole message from being rendered.
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = value.get<std::int64_t>();
    return true;
  }
  if (!value.is_string()) return false;
  const std::string& s = value.get_ref<const std::string&>();
  const char* first = s.data();
  const char* last = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(first, last, out);
  // Both tests are needed: "12ab" parses as 12 with no error but stops before the end, and an
  // empty string gives an error. On false the caller must not use out, which may already hold the
  // 12.
  return ec == std::errc() && ptr == last;
}

std::string part_text(const json& part) {
  const auto it = part.find("text");
  if (it == part.end()) return {};
  // A numeric text is written as its JSON form, so 7 becomes "7". A missing text or one of another
  // type gives an empty string, so the part adds nothing to the output.
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// ---- Address and back-off ----

std::chrono::milliseconds Backoff::next() {
  // Returns the current delay and stores the next. From a fresh start the calls give 1000, 2000,
  // 4000, 8000, 16000 and then 30000 ms, since 32000 is cut to the cap. The cap also keeps the
  // doubling from overflowing.
  const auto delay = delay_;
  delay_ = std::min(delay_ * 2, kMax);
  return delay;
}

std::vector<WsTarget> parse_server_address(const std::string& server, const std::string& cert_store) {
  // The view points into server and is only narrowed from here on. The parts that end up in the
  // targets are copied into strings.
  std::string_view rest = server;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
  if (rest.empty()) throw std::invalid_argument("no server address");

  // True stands for wss. The order is the order of the attempts, so the secure scheme comes first
  // when both are listed.
  std::vector<bool> schemes;
  if (iequals_prefix(rest, "wss://")) {
    schemes = {true};
    rest.remove_prefix(6);
  } else if (iequals_prefix(rest, "ws://")) {
    schemes = {false};
    rest.remove_prefix(5);
  } else if (rest.find("://") != std::string_view::npos) {
    throw std::invalid_argument("the server address must begin with ws:// or wss://");
  } else {
    // A bare host:port: a server runs either plain or TLS, so both are tried in turn.
    schemes = {true, false};
  }

  // The authority ends at the first of these characters, so "host?x=1" gives the authority "host"
  // and the resource "?x=1", which becomes "/?x=1" below. With none of them the whole rest is the
  // authority and the resource is "/".
  const std::size_t path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string resource = path_at == std::string_view::npos ? std::string("/") : std::string(rest.substr(path_at));
  if (!resource.empty() && resource.front() != '/') resource.insert(resource.begin(), '/');

  std::string host;
  std::string_view port;
  // Brackets mark an IPv6 address, whose own colons must not be read as the port separator:
  // "[::1]:5000" gives host "::1" and port "5000". The host is kept without its brackets.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("the server address is not valid");
    host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      // After the closing bracket only a port may follow, so "[::1]5000" is refused.
      if (after.front() != ':') throw std::invalid_argument("the server address is not valid");
      port = after.substr(1);
      if (port.empty()) throw std::invalid_argument("the server address has no port after ':'");
    }
  } else {
    // A second colon without brackets is ambiguous: "::1:5000" could be an address alone or an
    // address with a port, so it is refused instead of guessed at.
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos) {
      throw std::invalid_argument("the server address is not valid (write an IPv6 address in brackets)");
    }
    host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      // Refusing an empty port here means that an empty port further down can only mean that no
      // colon was written, which is the case that takes the default.
      if (port.empty()) throw std::invalid_argument("the server address has no port after ':'");
    }
  }
  if (host.empty()) throw std::invalid_argument("the server address has no host");
  // Spaces, control characters and separators have no place in a host name. Refusing '@' also
  // keeps "user@host" from being taken as a host. Bytes above 0x7F are let through.
  for (const char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '@' || c == '/' || c == '\\') {
      throw std::invalid_argument("the server address has a host name that is not valid");
    }
  }
  std::string port_text = port.empty() ? std::string(kDefaultPort) : std::string(port);
  unsigned port_number = 0;
  // The number is read only to check it; the targets keep the text. "80x" fails because the parse
  // stops early, "70000" because it is above 65535, and "0" because zero is not accepted.
  const auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port_number);
  if (ec != std::errc() || ptr != port_text.data() + port_text.size() || port_number == 0 || port_number > 65535) {
    throw std::invalid_argument("the server address has a port that is not valid");
  }
  // A space or control character here, such as a line break, could split or alter the HTTP request
  // line that opens a WebSocket, so the address is refused.
  for (const char c : resource) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) throw std::invalid_argument("the server address is not valid");
  }

  std::vector<WsTarget> targets;
  for (const bool secure : schemes) {
    WsTarget t;
    t.secure = secure;
    t.host = host;
    t.port = port_text;
    t.resource = resource;
    t.cert_file = cert_store;
    targets.push_back(std::move(t));
  }
  return targets;
}

// ---- Session ----

APClient::APClient(const std::string& uuid, const std::string& game, const std::string& server,
                   const std::string& cert_store, APDataPackageStore* store, bool fetch_data_package,
                   WsTransportFactory factory, Clock clock)
    : uuid_(uuid),
      game_(game),
      cert_store_(cert_store),
      store_(store),
      fetch_data_package_(fetch_data_package),
      factory_(factory ? std::move(factory) : WsTransportFactory(make_ws_transport)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      targets_(parse_server_address(server, cert_store)) {}

APClient::~APClient() {
  if (transport_) transport_->close();
}

// next_target_ only counts up between attempts and is wrapped here. With two targets it alternates
// between them; with one, every value selects that one. The parser returns at least one target, so
// the modulo never divides by zero.
const WsTarget& APClient::current_target() const { return targets_[next_target_ % targets_.size()]; }

void APClient::start_attempt() {
  const WsTarget& target = current_target();
  // Set before the factory runs, so that a failure goes from SocketConnecting back to Disconnected
  // through lost_connection like a later one.
  session_.state = SocketConnecting;
  transport_ = factory_(target);
  // A null transport counts as a failed attempt: it uses up a back-off step and runs the error
  // handler. lost_connection leaves transport_ null, which poll() checks on return.
  if (!transport_) {
    lost_connection(true, "the connection could not be made");
    return;
  }
  transport_->start();
}

void APClient::lost_connection(bool failed, const std::string& text, bool no_tls) {
  // The session is put in order before any callback runs, so a handler that asks for the state
  // sees Disconnected and one that sends gets false. The seed, the names, the checked locations
  // and the kept checks are left for the next connection.
  transport_.reset();
  session_.state = Disconnected;
  session_.next_item_index = 0;
  // An orderly close takes a back-off step as well as a failure does. The steps keep growing until
  // a RoomInfo command arrives, so a server that accepts the socket but says nothing is retried
  // ever more slowly.
  next_attempt_ = clock_() + session_.backoff.next();
  if (failed) {
    // With no scheme given, a failed ws:// attempt goes back to wss://, but a failed wss:// attempt moves on to
    // ws:// only when the server sent no TLS at all. Whoever answered with TLS and failed the certificate or host
    // name check must never receive the password in plain, so that is a connection error like any other.
    if (!current_target().secure || no_tls) ++next_target_;
    if (on_socket_error_) on_socket_error_(text);
  } else if (on_socket_disconnected_) {
    on_socket_disconnected_();
  }
}

void APClient::poll() {
  if (!transport_) {
    // next_attempt_ starts as the zero time point, so the first poll does not wait. While a
    // back-off runs, poll() returns here without any work.
    if (clock_() < next_attempt_) return;
    start_attempt();
    // A new transport is polled in this same call; a failed attempt has already been reported and
    // waits for its delay.
    if (!transport_) return;
  }
  std::vector<WsEvent> events;
  try {
    transport_->poll(events);
  } catch (const std::exception& e) {
    events.push_back(WsEvent{WsEvent::Failed, e.what()});
  }
  for (auto& event : events) {
    switch (event.kind) {
      case WsEvent::Open:
        // A server that opened over TLS speaks it: with no scheme given, later attempts stay on wss://.
        if (current_target().secure && targets_.size() > 1) {
          // Copied first because assign() replaces the vector's contents, and a reference from
          // current_target() would point into them. The index goes back to 0 to match the
          // shortened list.
          const WsTarget secure = current_target();
          targets_.assign(1, secure);
          next_target_ = 0;
        }
        // The state changes before the handler runs, but SocketConnected is still too early for
        // ConnectSlot or Say, which need RoomInfo.
        session_.state = SocketConnected;
        if (on_socket_connected_) on_socket_connected_();
        break;
      case WsEvent::Message:
        handle_message(event.text);
        break;
      case WsEvent::Closed:
        lost_connection(false, event.text);
        // The transport is gone after lost_connection, so any events after this one are dropped.
        return;
      case WsEvent::Failed:
        lost_connection(true, event.text, event.no_tls);
        return;
    }
    // A handler run above may have ended the connection by calling back into this client, in which
    // case the remaining events belong to a connection that no longer exists.
    if (!transport_) return;
  }
}

// ---- Server commands ----

void APClient::handle_message(std::string_view text) {
  if (!depth_within(text, kMaxJsonDepth)) {
    report("dropped a server message nested too deeply");
    return;
  }
  // With exceptions turned off, bad JSON gives a discarded value that is tested below, instead of
  // throwing out of poll().
  json message = json::parse(text.begin(), text.end(), nullptr, false);
  if (message.is_discarded()) {
    report("dropped a server message that is not JSON");
    return;
  }
  if (!message.is_array()) {
    report("dropped a server message that is not a list of commands");
    return;
  }
  for (const auto& command : message) {
    // The name is looked up separately from handle_command so that the report can say which
    // command failed, even when the failure is in the command's own fields.
    std::string name = "unnamed";
    try {
      if (command.is_object()) {
        const auto it = command.find("cmd");
        if (it != command.end() && it->is_string()) name = it->get<std::string>();
      }
      // The try block surrounds one command, so a damaged one does not stop the others in the same
      // list. The callbacks run inside it too, so a std::exception thrown by a handler is also
      // caught and reported here.
      handle_command(command);
    } catch (const std::exception& e) {
      report("dropped a malformed " + name + " command from the server: " + e.what());
    }
  }
}

void APClient::handle_command(const json& command) {
  if (!command.is_object()) malformed("not an object");
  const std::string cmd = as_text(member(command, "cmd"), "cmd");
  if (cmd == "RoomInfo") {
    handle_room_info(command);
  } else if (cmd == "Connected") {
    handle_connected(command);
  } else if (cmd == "ConnectionRefused") {
    // A missing or null list gives the callback an empty one. The session state is not changed by
    // a refusal, so after RoomInfo the caller can call ConnectSlot again on the same connection,
    // for instance with another password.
    std::vector<std::string> errors;
    const auto it = command.find("errors");
    if (it != command.end() && !it->is_null()) {
      for (const auto& e : as_array(*it, "errors")) errors.push_back(as_text(e, "error"));
    }
    if (on_slot_refused_) on_slot_refused_(errors);
  } else if (cmd == "ReceivedItems") {
    handle_received_items(command);
  } else if (cmd == "DataPackage") {
    handle_data_package(command);
  } else if (cmd == "RoomUpdate") {
    handle_room_update(command);
  } else if (cmd == "Bounced") {
    if (on_bounced_) on_bounced_(command);
  } else if (cmd == "PrintJSON") {
    // The parts are copied unchecked; render_json copes with parts of unexpected types later.
    PrintJSONArgs args;
    for (const auto& part : as_array(member(command, "data"), "data")) args.data.push_back(part);
    const auto type = command.find("type");
    if (type != command.end() && type->is_string()) args.type = type->get<std::string>();
    if (on_print_json_) on_print_json_(args);
  }
  // Other commands are not used by this client.
}

void APClient::handle_room_info(const json& command) {
  // All fields are read into locals before session_ is touched, so a field that throws leaves the
  // state, the seed and the back-off as they were. Absent fields give empty values.
  std::string seed;
  if (const auto it = command.find("seed_name"); it != command.end()) seed = as_text(*it, "seed_name");
  std::vector<std::string> games;
  if (const auto it = command.find("games"); it != command.end()) {
    for (const auto& g : as_array(*it, "games")) games.push_back(as_text(g, "game"));
  }
  std::map<std::string, std::string> checksums;
  if (const auto it = command.find("datapackage_checksums"); it != command.end() && it->is_object()) {
    for (const auto& [game, sum] : it->items()) {
      // A checksum that is not a text is skipped rather than refused; the game is then looked up
      // in the store with an empty checksum, like one that has none listed.
      if (sum.is_string()) checksums[game] = sum.get<std::string>();
    }
  }

  session_.seed = seed;
  // Set before the handler at the end runs, so that the handler can call ConnectSlot directly.
  session_.state = RoomInfo;
  // A server answered: the next loss starts the back-off from the beginning.
  session_.backoff.reset();

  if (fetch_data_package_) {
    std::vector<std::string> wanted;
    for (const auto& game : games) {
      json package;
      const auto sum = checksums.find(game);
      // A package found in the store is used at once and not requested. Without a store, or when
      // load() returns false, the game goes on the request list, once even if the server names it
      // twice.
      if (store_ != nullptr && store_->load(game, sum == checksums.end() ? std::string() : sum->second, package)) {
        use_package(game, package);
      } else if (std::find(wanted.begin(), wanted.end(), game) == wanted.end()) {
        wanted.push_back(game);
      }
    }
    // Sent before the room-info callback, so the request goes ahead of a Connect that the callback
    // sends. No request is made when the store had every game.
    if (!wanted.empty()) send_command(json{{"cmd", "GetDataPackage"}, {"games", wanted}});
  }
  if (on_room_info_) on_room_info_();
}

void APClient::read_players(const json& players) {
  // Builds the whole list aside and swaps it in at the end, so a damaged entry leaves the previous
  // players in place. A player must have a team and a slot; alias and name may be absent and stay
  // empty.
  std::vector<NetworkPlayer> list;
  for (const auto& p : as_array(players, "players")) {
    if (!p.is_object()) malformed("a player is not an object");
    NetworkPlayer np;
    np.team = as_i32(member(p, "team"), "team");
    np.slot = as_i32(member(p, "slot"), "slot");
    if (const auto it = p.find("alias"); it != p.end()) np.alias = as_text(*it, "alias");
    if (const auto it = p.find("name"); it != p.end()) np.name = as_text(*it, "name");
    list.push_back(std::move(np));
  }
  session_.players = std::move(list);
}

void APClient::handle_connected(const json& command) {
  // Everything is read before anything changes, so a damaged Connected leaves the session as it was.
  const std::int32_t team = as_i32(member(command, "team"), "team");
  // The team and the slot are required, so a Connected without either is dropped. The two location
  // lists may be absent and then count as empty.
  const std::int32_t slot = as_i32(member(command, "slot"), "slot");
  std::set<std::int64_t> checked = read_id_set(command, "checked_locations");
  std::set<std::int64_t> missing = read_id_set(command, "missing_locations");
  std::map<std::int32_t, std::string> slot_games;
  if (const auto it = command.find("slot_info"); it != command.end()) {
    if (!it->is_object()) malformed("slot_info is not an object");
    for (const auto& [key, info] : it->items()) {
      std::int32_t number = 0;
      // JSON object keys are texts, so the slot number must be parsed: "3" gives 3, while "3a"
      // stops early and makes the whole command malformed. An entry without a game is left out of
      // the map.
      const auto [ptr, ec] = std::from_chars(key.data(), key.data() + key.size(), number);
      if (ec != std::errc() || ptr != key.data() + key.size()) malformed("slot_info has a key that is not a number");
      if (!info.is_object()) malformed("slot_info entry is not an object");
      if (const auto g = info.find("game"); g != info.end()) slot_games[number] = as_text(*g, "game");
    }
  }
  std::vector<NetworkPlayer> old_players = session_.players;
  if (const auto players = command.find("players"); players != command.end()) {
    try {
      read_players(*players);
    } catch (...) {
      session_.players = std::move(old_players);
      throw;
    }
  }
  const auto data = command.find("slot_data");
  // The callback gets an empty object when no slot data came, so it can look up keys without first
  // testing for null.
  const json slot_data = data == command.end() ? json::object() : *data;

  session_.team = team;
  session_.slot = slot;
  // The server's lists replace the local ones instead of being merged into them. Kept checks are
  // not in session_.checked yet; they are added when LocationChecks runs below.
  session_.checked = std::move(checked);
  session_.missing = std::move(missing);
  session_.slot_games = std::move(slot_games);
  session_.state = SlotConnected;
  // The list of items is counted afresh for each slot connection.
  session_.next_item_index = 0;
  if (on_slot_connected_) on_slot_connected_(slot_data);

  // Checks made while the slot was not connected go out now.
  if (session_.state == SlotConnected && !session_.kept_checks.empty()) {
    // Copied and cleared before sending, because LocationChecks itself writes to kept_checks when
    // the slot is not connected. The set has already removed duplicates.
    const std::vector<std::int64_t> kept(session_.kept_checks.begin(), session_.kept_checks.end());
    session_.kept_checks.clear();
    LocationChecks(kept);
  }
}

void APClient::handle_received_items(const json& command) {
  const std::int64_t index = as_int(member(command, "index"), "index");
  const json& list = as_array(member(command, "items"), "items");
  // Positions are 32-bit; a batch that would run past that is damage.
  if (index < 0 || index > INT32_MAX || static_cast<std::int64_t>(list.size()) > INT32_MAX - index) {
    malformed("index out of range");
  }
  // The whole batch is decoded first, so one bad item drops all of it and leaves next_item_index
  // unchanged; a later batch then shows as a jump.
  std::vector<NetworkItem> items;
  items.reserve(list.size());
  std::int32_t position = static_cast<std::int32_t>(index);
  for (const auto& entry : list) {
    if (!entry.is_object()) malformed("an item is not an object");
    NetworkItem item;
    item.item = as_int(member(entry, "item"), "item");
    item.location = as_int(member(entry, "location"), "location");
    item.player = as_i32(member(entry, "player"), "player");
    if (const auto f = entry.find("flags"); f != entry.end()) item.flags = as_i32(*f, "flags");
    item.index = position++;
    items.push_back(item);
  }

  // Index 0 means a full list and is accepted at any time. Otherwise the batch must continue
  // exactly where the last one ended: expecting 5, a batch at 5 with 3 items moves the count to 8,
  // while one at 9 leaves it at 5 and asks for a resync.
  if (index == 0 || index == session_.next_item_index) {
    session_.next_item_index = index + static_cast<std::int64_t>(items.size());
  } else {
    // The list jumped: ask for the whole list again and repeat every check made so far.
    send_command(json{{"cmd", "Sync"}});
    if (!session_.checked.empty()) {
      const std::vector<std::int64_t> checked(session_.checked.begin(), session_.checked.end());
      send_command(json{{"cmd", "LocationChecks"}, {"locations", checked}});
    }
  }
  // The callback also gets the batches that did not fit, and repeated items after a resync. A
  // handler must therefore use each item's index to tell which ones it has already applied.
  if (on_items_received_) on_items_received_(items);
}

void APClient::handle_data_package(const json& command) {
  const json& data = member(command, "data");
  if (!data.is_object()) malformed("data is not an object");
  const json& games = member(data, "games");
  if (!games.is_object()) malformed("games is not an object");
  for (const auto& [game, package] : games.items()) {
    // One game with a bad entry is skipped without losing the packages of the others.
    if (!package.is_object()) continue;
    if (store_ != nullptr) store_->save(game, package);
    use_package(game, package);
  }
}

void APClient::handle_room_update(const json& command) {
  // Both fields are read before the location sets change, so a malformed player list leaves them
  // untouched. The update is added to what is known, unlike Connected, which replaces it.
  const std::set<std::int64_t> checked = read_id_set(command, "checked_locations");
  if (const auto it = command.find("players"); it != command.end()) read_players(*it);
  for (const auto id : checked) {
    session_.checked.insert(id);
    session_.missing.erase(id);
  }
}

void APClient::use_package(const std::string& game, const json& package) {
  if (!package.is_object()) return;
  // Built aside and then assigned, so a new package replaces the game's old names completely and
  // no stale ids remain.
  GameNames names;
  const auto read = [&package](const char* key, std::map<std::int64_t, std::string>& out) {
    const auto it = package.find(key);
    if (it == package.end() || !it->is_object()) return;
    for (const auto& [name, id] : it->items()) {
      // The package maps names to ids and is turned round here for lookup by id. Ids that are not
      // integers or do not fit are skipped; if two names share an id, the one visited last stays.
      if (id.is_number_integer() &&
          !(id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        out[id.get<std::int64_t>()] = name;
      }
    }
  };
  read("item_name_to_id", names.items);
  read("location_name_to_id", names.locations);
  session_.names[game] = std::move(names);
}

// ---- Outbound commands ----

bool APClient::send_command(json command) {
  if (!transport_) return false;
  // The protocol frames commands as a list, so even a single command is wrapped in an array. False
  // means there was no transport or it did not take the text.
  json message = json::array();
  message.push_back(std::move(command));
  // Texts from the game may not be valid UTF-8; they are sent with the bad bytes replaced.
  return transport_->send(message.dump(-1, ' ', false, json::error_handler_t::replace));
}

bool APClient::LocationChecks(const std::vector<std::int64_t>& locations) {
  if (session_.state != SlotConnected) {
    // False here does not mean the checks are lost: they wait in kept_checks for handle_connected.
    // Once the set is full, the remaining ids of the call are not stored.
    for (const auto id : locations) {
      if (session_.kept_checks.size() >= kMaxKeptChecks) break;
      session_.kept_checks.insert(id);
    }
    return false;
  }
  // Marked as checked before sending and whatever the send returns, so the local sets agree with
  // the game at once. The resync in handle_received_items repeats these ids from session_.checked.
  for (const auto id : locations) {
    session_.checked.insert(id);
    session_.missing.erase(id);
  }
  return send_command(json{{"cmd", "LocationChecks"}, {"locations", locations}});
}

bool APClient::StatusUpdate(int status) {
  if (session_.state != SlotConnected) return false;
  return send_command(json{{"cmd", "StatusUpdate"}, {"status", status}});
}

bool APClient::Bounce(const json& data, const std::vector<std::string>& games, const std::vector<int>& slots,
                      const std::vector<std::string>& tags) {
  if (session_.state <= SocketConnected) return false;
  json command{{"cmd", "Bounce"}, {"data", data}};
  // An empty filter is left out of the command instead of being sent as an empty list.
  if (!games.empty()) command["games"] = games;
  if (!slots.empty()) command["slots"] = slots;
  if (!tags.empty()) command["tags"] = tags;
  return send_command(std::move(command));
}

bool APClient::Say(const std::string& text) {
  if (session_.state < RoomInfo) return false;
  return send_command(json{{"cmd", "Say"}, {"text", text}});
}

bool APClient::Set(const std::string& key, const json& default_value, bool want_reply,
                   const std::vector<DataStorageOperation>& operations) {
  if (session_.state != SlotConnected) return false;
  json ops = json::array();
  // The operations go into the array in the given order, which matters because each works on the
  // result of the one before: add 5 then multiply by 2 differs from the reverse.
  for (const auto& op : operations) ops.push_back(json{{"operation", op.operation}, {"value", op.value}});
  return send_command(
      json{{"cmd", "Set"}, {"key", key}, {"default", default_value}, {"want_reply", want_reply}, {"operations", ops}});
}

bool APClient::ConnectSlot(const std::string& name, const std::string& password, int items_handling,
                           const std::vector<std::string>& tags, Version version, bool request_slot_data) {
  // Sending does not change the state; it becomes SlotConnected only when the server's Connected
  // arrives. Until then LocationChecks still keeps its ids.
  if (session_.state < RoomInfo) return false;
  return send_command(json{
      {"cmd", "Connect"},
      {"game", game_},
      {"uuid", uuid_},
      {"name", name},
      {"password", password},
      {"version", {{"major", version.major}, {"minor", version.minor}, {"build", version.build}, {"class", "Version"}}},
      {"items_handling", items_handling},
      {"tags", tags},
      {"slot_data", request_slot_data},
  });
}

// ---- Names and rendering ----

std::string APClient::get_player_alias(std::int32_t slot) const {
  for (const auto& p : session_.players) {
    // Slot numbers repeat between teams, so the team must match as well. The name stands in when
    // the alias is empty.
    if (p.team == session_.team && p.slot == slot) return p.alias.empty() ? p.name : p.alias;
  }
  return "Unknown";
}

std::string APClient::get_player_game(std::int32_t slot) const {
  if (slot == 0) return "Archipelago";
  const auto it = session_.slot_games.find(slot);
  return it == session_.slot_games.end() ? std::string() : it->second;
}

std::string APClient::get_item_name(std::int64_t id, const std::string& game) const {
  // The given game is searched first, so its own name wins over one that the shared "Archipelago"
  // package has for the same id. A game whose package has not arrived is passed over, and an empty
  // game name normally leaves just the shared package.
  for (const std::string& g : {game, std::string("Archipelago")}) {
    const auto names = session_.names.find(g);
    if (names == session_.names.end()) continue;
    const auto it = names->second.items.find(id);
    if (it != names->second.items.end()) return it->second;
  }
  return "Unknown";
}

std::string APClient::get_location_name(std::int64_t id, const std::string& game) const {
  for (const std::string& g : {game, std::string("Archipelago")}) {
    const auto names = session_.names.find(g);
    if (names == session_.names.end()) continue;
    const auto it = names->second.locations.find(id);
    if (it != names->second.locations.end()) return it->second;
  }
  // The protocol's own locations, usable by every world.
  if (id == -1) return "Cheat Console";
  // Tested after the packages, so a name that a package gives to one of these ids takes
  // precedence.
  if (id == -2) return "Server";
  return "Unknown";
}

std::string APClient::render_json(const std::vector<json>& parts, RenderFormat) const {
  std::string out;
  for (const auto& part : parts) {
    // A bare string is taken as literal text; parts that are neither text nor object are skipped.
    if (part.is_string()) {
      out += part.get<std::string>();
      continue;
    }
    if (!part.is_object()) continue;
    std::string type = "text";
    if (const auto t = part.find("type"); t != part.end() && t->is_string()) type = t->get<std::string>();
    // The player decides whose game an item or location id belongs to, since ids are looked up per
    // game. A missing or unusable value stays 0, which get_player_game turns into "Archipelago".
    std::int32_t player = 0;
    if (const auto p = part.find("player"); p != part.end()) {
      std::int64_t v = 0;
      if (p->is_number_integer() && part_int(*p, v) && v >= INT32_MIN && v <= INT32_MAX) {
        player = static_cast<std::int32_t>(v);
      }
    }
    const auto text = part.find("text");
    std::int64_t id = 0;
    // The id is carried in the text field, usually as digits: type "item_id" with text "42" and
    // player 3 looks up id 42 in the game of slot 3.
    const bool has_id = text != part.end() && part_int(*text, id);
    if (type == "player_id" && has_id && id >= INT32_MIN && id <= INT32_MAX) {
      // Slot 0 is the server itself, so it is named here and not looked for in the player list.
      out += id == 0 ? std::string("Server") : get_player_alias(static_cast<std::int32_t>(id));
    } else if (type == "item_id" && has_id) {
      out += get_item_name(id, get_player_game(player));
    } else if (type == "location_id" && has_id) {
      out += get_location_name(id, get_player_game(player));
    } else {
      // Reached by plain text, by types not handled above and by id parts whose text is not a
      // usable number; their own text is shown, so nothing readable is lost.
      out += part_text(part);
    }
  }
  return out;
}

}  // namespace kv::ap_net
