// One WebSocket connection (ws:// or wss://) driven by polling; this header keeps the socket library out of view.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv::ap_net {

/// Where one connection attempt goes.
struct WsTarget {
  bool secure = false;                         // wss:// with TLS
  std::string host;                            // host name or address, also checked against the server's certificate
  std::string port;                            // decimal port
  std::string resource;                        // path and query, at least "/"
  std::string cert_file;                       // trusted certificates (PEM file); empty: the system's default store
  std::chrono::milliseconds timeout{5000};     // bound on the handshakes and on the answer to a ping
  std::chrono::milliseconds keepalive{15000};  // an open connection is pinged this often
};

/// What happened on the connection during one poll.
struct WsEvent {
  enum Kind { Open, Message, Closed, Failed } kind = Open;
  std::string text;  // Message: the received text; Closed/Failed: the reason
  // Failed, on a TLS attempt that never opened: the server sent no TLS at all (it refused the connection, stayed
  // silent or answered in something else, such as plain HTTP), so it is no TLS server. False once any TLS record
  // arrived, as with a certificate or host name that failed the check.
  bool no_tls = false;
};

/// One WebSocket connection. Work happens only inside poll; nothing here blocks.
class WsTransport {
 public:
  virtual ~WsTransport() = default;
  /// Starts opening the connection; the outcome is reported by later polls.
  virtual void start() = 0;
  /// Runs the socket work that is ready, without waiting, and appends what happened to events.
  virtual void poll(std::vector<WsEvent>& events) = 0;
  /// Queues one text message; false when the connection is not open.
  virtual bool send(const std::string& text) = 0;
  /// Starts a normal close; no events are reported afterwards.
  virtual void close() = 0;
};

/// Makes a transport for one connection attempt.
using WsTransportFactory = std::function<std::unique_ptr<WsTransport>(const WsTarget&)>;

/// The real transport over TCP, with TLS (certificate chain and host name verified) for secure targets and
/// permessage-deflate offered to the server.
std::unique_ptr<WsTransport> make_ws_transport(const WsTarget& target);

}  // namespace kv::ap_net
