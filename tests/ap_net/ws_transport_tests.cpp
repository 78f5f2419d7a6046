// Tests of the WebSocket transport against the loopback test server: messages both ways, a refused
// connection, and a server that stops answering pings.
#include "ap_net/ws_transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/ap_net/ap_test_server.h"

namespace kv::ap_net {
namespace {

using std::chrono::milliseconds;

// Polls until an event of the kind arrives (true) or the time runs out (false); every event is kept.
bool poll_for(WsTransport& t, WsEvent::Kind kind, std::vector<WsEvent>& seen,
              milliseconds timeout = milliseconds(8000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t checked = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    t.poll(seen);
    for (; checked < seen.size(); ++checked) {
      if (seen[checked].kind == kind) return true;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

WsTarget loopback(std::uint16_t port) {
  WsTarget t;
  t.host = "127.0.0.1";
  t.port = std::to_string(port);
  t.resource = "/";
  return t;
}

TEST(WsTransport, ExchangesTextMessages) {
  test::ApTestServer server(test::TestServerOptions{});
  auto t = make_ws_transport(loopback(server.port()));
  EXPECT_FALSE(t->send("[]"));
  t->start();
  std::vector<WsEvent> seen;
  ASSERT_TRUE(poll_for(*t, WsEvent::Open, seen));
  ASSERT_TRUE(poll_for(*t, WsEvent::Message, seen));
  EXPECT_NE(seen.back().text.find("\"RoomInfo\""), std::string::npos);
  EXPECT_TRUE(t->send(R"([{"cmd":"Say","text":"hi"}])"));
  for (int i = 0; i < 200 && !server.wait_for("Say", 1, milliseconds(10)); ++i) t->poll(seen);
  ASSERT_EQ(server.received("Say").size(), 1u);
}

TEST(WsTransport, ReportsARefusedConnection) {
  std::uint16_t port = 0;
  {
    test::ApTestServer gone(test::TestServerOptions{});
    port = gone.port();
  }
  auto t = make_ws_transport(loopback(port));
  t->start();
  std::vector<WsEvent> seen;
  ASSERT_TRUE(poll_for(*t, WsEvent::Failed, seen));
  EXPECT_FALSE(seen.back().text.empty());
}

TEST(WsTransport, GivesUpOnAServerThatStopsAnsweringPings) {
  test::ApTestServer server(test::TestServerOptions{});
  WsTarget target = loopback(server.port());
  target.keepalive = milliseconds(100);
  target.timeout = milliseconds(1000);
  auto t = make_ws_transport(target);
  t->start();
  std::vector<WsEvent> seen;
  ASSERT_TRUE(poll_for(*t, WsEvent::Open, seen));
  // Answered pings keep the connection.
  const auto until = std::chrono::steady_clock::now() + milliseconds(600);
  while (std::chrono::steady_clock::now() < until) {
    t->poll(seen);
    std::this_thread::sleep_for(milliseconds(5));
  }
  for (const auto& e : seen) EXPECT_NE(e.kind, WsEvent::Failed);
  server.freeze();
  ASSERT_TRUE(poll_for(*t, WsEvent::Failed, seen));
  EXPECT_EQ(seen.back().text, "the server stopped answering");
}

}  // namespace
}  // namespace kv::ap_net
