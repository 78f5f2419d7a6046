// Fuzz target: arbitrary server messages through the client library and the client's callbacks and flush
// must never crash or let an exception escape.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kv::ap_net::ConnectInfo info;
  info.server = "ws://127.0.0.1:1";
  info.slot = "Hero";
  kv::ap_net::MemoryStore store;
  kv::ap_net::Client::Impl impl(info, std::string());
  impl.uuid = "00000000000000000000000000000000";
  try {
    impl.client = std::make_unique<APClient>(impl.uuid, impl.game, impl.server, impl.cert_store, &store, true,
                                             [](const WsTarget&) { return std::make_unique<NullTransport>(); });
    impl.handlers();
    impl.client->poll();
    // The first byte chooses how far the session has come before the fuzzed messages arrive.
    const std::uint8_t stage = size > 0 ? data[0] % 3 : 0;
    if (stage >= 1) impl.client->handle_message(kRoomInfo);
    if (stage >= 2) impl.client->handle_message(kConnected);
    impl.sent_deathlink_times.insert(1.5);
    // Messages are separated by NUL bytes.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    if (!rest.empty()) rest.remove_prefix(1);
    int count = 0;
    while (!rest.empty() && count++ < 64) {
      const std::size_t end = rest.find('\0');
      impl.client->handle_message(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      impl.pending_checks.push_back(count);
      impl.say_texts.push_back("x");
      impl.data_writes["k"] = "1";
      impl.flush_outbound();
    }
    (void)impl.client->get_player_alias(1);
  } catch (...) {
    std::abort();
  }
  return 0;
}
