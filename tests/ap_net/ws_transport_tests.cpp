// Tests of the WebSocket transport against the loopback test server: messages both ways, a refused
// connection, servers that send no TLS to a TLS attempt, and a server that stops answering pings.
#include "ap_net/ws_transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/ap/ap_test_server.h"
#include "tests/support/temp_dir.h"

namespace kv::ap_net {
namespace {

using std::chrono::milliseconds;

// The bound on every wait for an event: a wait ends as soon as its event arrives, so the bound only guards
// against a hang and is generous for a loaded machine (a TLS attempt on a silent server waits out the
// transport's 5 s handshake time-out first).
constexpr milliseconds kHangGuard{60000};

// Polls until an event of the kind arrives (true) or the time runs out (false); every event is kept.
bool poll_for(WsTransport& t, WsEvent::Kind kind, std::vector<WsEvent>& seen, milliseconds timeout = kHangGuard) {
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
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (!server.wait_for("Say", 1, milliseconds(10)) && std::chrono::steady_clock::now() < deadline) t->poll(seen);
  ASSERT_EQ(server.received("Say").size(), 1u);
}

TEST(WsTransport, ReportsARefusedConnection) {
  // A port held without a listener refuses every connection, and no other program can take it meanwhile.
  test::ApTestServer gone(test::TestServerOptions{});
  ASSERT_TRUE(gone.go_offline());
  auto t = make_ws_transport(loopback(gone.port()));
  t->start();
  std::vector<WsEvent> seen;
  ASSERT_TRUE(poll_for(*t, WsEvent::Failed, seen));
  EXPECT_FALSE(seen.back().text.empty());
  EXPECT_FALSE(seen.back().no_tls) << "only a TLS attempt says whether TLS came back";
}

TEST(WsTransport, TellsAServerWithoutTlsFromOneWhoseCertificateFails) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: makes the test certificates with the openssl command through a POSIX shell";
#endif
  kv::test::TempDir dir;
  const auto file = [&](const char* name) { return (dir / name).string(); };
  ASSERT_TRUE(test::make_test_certificate(file("server.pem"), file("server.key")));
  ASSERT_TRUE(test::make_test_certificate(file("stranger.pem"), file("stranger.key")));
  ASSERT_TRUE(test::make_test_certificate(file("other.pem"), file("other.key"), "127.0.0.2"));
  // A port held without a listener refuses every connection, and no other program can take it meanwhile.
  test::ApTestServer gone(test::TestServerOptions{});
  ASSERT_TRUE(gone.go_offline());
  const std::uint16_t refused = gone.port();
  // A plain WebSocket server waits for a request line the TLS greeting never completes: it stays silent until
  // the TLS handshake times out.
  test::ApTestServer plain(test::TestServerOptions{});
  test::RawReplyServer http("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
  test::TestServerOptions tls_options;
  tls_options.tls = true;
  tls_options.cert_file = file("server.pem");
  tls_options.key_file = file("server.key");
  test::ApTestServer tls(tls_options);
  tls_options.cert_file = file("other.pem");
  tls_options.key_file = file("other.key");
  test::ApTestServer other_host(tls_options);

  struct Case {
    const char* name;
    std::uint16_t port;
    std::string trusted;
    bool no_tls;
  };
  const Case cases[] = {
      {"refused", refused, file("server.pem"), true},
      {"silent plain server", plain.port(), file("server.pem"), true},
      {"plain HTTP reply", http.port(), file("server.pem"), true},
      {"untrusted certificate", tls.port(), file("stranger.pem"), false},
      {"other host name", other_host.port(), file("other.pem"), false},
  };
  for (const Case& c : cases) {
    WsTarget target = loopback(c.port);
    target.secure = true;
    target.cert_file = c.trusted;
    auto t = make_ws_transport(target);
    t->start();
    std::vector<WsEvent> seen;
    ASSERT_TRUE(poll_for(*t, WsEvent::Failed, seen)) << c.name;
    EXPECT_EQ(seen.back().no_tls, c.no_tls) << c.name << ": " << seen.back().text;
  }
  EXPECT_GE(http.connections(), 1);
}

TEST(WsTransport, GivesUpOnAServerThatStopsAnsweringPings) {
  test::ApTestServer server(test::TestServerOptions{});
  WsTarget target = loopback(server.port());
  // Pings every 100 ms, each answered within the transport's own 5 s: a shorter bound would count a server thread
  // that a loaded machine keeps from running for a second as a server that stopped answering.
  target.keepalive = milliseconds(100);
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
