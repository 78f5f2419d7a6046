// Fuzz target: arbitrary server messages through the client library and the client's callbacks and flush
// must never crash or let an exception escape.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "ap_net/client_impl.h"

namespace {

using kv::ap_net::APClient;
using kv::ap_net::WsEvent;
using kv::ap_net::WsTarget;
using kv::ap_net::WsTransport;

// A transport that is open at once and swallows what is sent.
class NullTransport final : public WsTransport {
 public:
  void start() override {}
  void poll(std::vector<WsEvent>& events) override {
    if (!opened_) events.push_back(WsEvent{WsEvent::Open, {}});
    opened_ = true;
  }
  bool send(const std::string&) override { return true; }
  void close() override {}

 private:
  bool opened_ = false;
};

constexpr std::string_view kRoomInfo =
    R"([{"cmd":"RoomInfo","seed_name":"s","games":["Aruvell"],"datapackage_checksums":{"Aruvell":"c"}}])";
constexpr std::string_view kConnected =
    R"([{"cmd":"Connected","team":0,"slot":1,"players":[{"team":0,"slot":1,"alias":"Hero","name":"Hero"}],
        "checked_locations":[1],"missing_locations":[2],"slot_info":{"1":{"name":"Hero","game":"Aruvell"}}}])";

kv::ap_net::ConnectInfo connect_info() {
  kv::ap_net::ConnectInfo info;
  info.server = "ws://127.0.0.1:1";
  info.slot = "Hero";
  return info;
}

// A client as every input starts it: its handlers installed and its socket open, with an empty package store.
void open_client(kv::ap_net::Client::Impl& impl, kv::ap_net::MemoryStore& store) {
  impl.uuid = "00000000000000000000000000000000";
  impl.client = std::make_unique<APClient>(impl.uuid, impl.game, impl.server, impl.cert_store, &store, true,
                                           [](const WsTarget&) { return std::make_unique<NullTransport>(); });
  impl.handlers();
  impl.client->poll();
}

// The session after the opening messages of each stage (0: none, 1: RoomInfo, 2: RoomInfo then Connected), built
// once per process by a client that received them. Replaying them for every input was half of its time (parsing
// the fixed texts, the Connect and GetDataPackage commands they make the client send); an input's client takes the
// session instead. What else the opening messages touch (events queued for the game, commands handed to a
// transport that drops them) is never read by an input, so each input still runs as if it had received them.
const APClient::Session& opening_session(std::uint8_t stage) {
  static const std::array<APClient::Session, 3> sessions = [] {
    std::array<APClient::Session, 3> built;
    for (std::uint8_t s = 0; s < built.size(); ++s) {
      kv::ap_net::MemoryStore store;
      kv::ap_net::Client::Impl impl(connect_info(), std::string());
      open_client(impl, store);
      if (s >= 1) impl.client->handle_message(kRoomInfo);
      if (s >= 2) impl.client->handle_message(kConnected);
      built[s] = impl.client->session();
    }
    // The stages must really differ, or the inputs would stop reaching the connected session's paths.
    if (built[1].state != APClient::RoomInfo || built[2].state != APClient::SlotConnected) std::abort();
    return built;
  }();
  return sessions[stage];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kv::ap_net::MemoryStore store;
  kv::ap_net::Client::Impl impl(connect_info(), std::string());
  try {
    open_client(impl, store);
    // The first byte chooses how far the session has come before the fuzzed messages arrive (its value mod 3:
    // none, RoomInfo, RoomInfo and Connected) and whether the queued outbound traffic is flushed after every
    // message or once at the end (bit 6): a flush per message is the bulk of the work, so an input asks for it
    // rather than paying for it always.
    const std::uint8_t stage = size > 0 ? data[0] % 3 : 0;
    const bool flush_each = size > 0 && (data[0] & 0x40u) != 0;
    if (stage >= 1) impl.client->set_session(opening_session(stage));
    impl.sent_deathlink_times.insert(1.5);
    // Messages are separated by NUL bytes.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    if (!rest.empty()) rest.remove_prefix(1);
    // At most 16 messages: a session state worth reaching takes a few, and more only repeat the per-message work.
    int count = 0;
    while (!rest.empty() && count++ < 16) {
      const std::size_t end = rest.find('\0');
      impl.client->handle_message(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      impl.pending_checks.push_back(count);
      // One chat text waits at a time: each queued text becomes its own Say command at the next flush, so a text
      // per message made an input that flushes once at the end send up to 16 identical commands (about a fifth of
      // the target's own time) down the same path that one takes.
      if (impl.say_texts.empty()) impl.say_texts.push_back("x");
      impl.data_writes["k"] = "1";
      if (flush_each) impl.flush_outbound();
    }
    impl.flush_outbound();
    (void)impl.client->get_player_alias(1);
  } catch (...) {
    std::abort();
  }
  return 0;
}
