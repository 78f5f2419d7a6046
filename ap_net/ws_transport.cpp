// The WebSocket transport over websocketpp and standalone asio, polled from the network thread (built as C++17).
#include "ap_net/ws_transport.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <asio/ssl/host_name_verification.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>
#include <websocketpp/extensions/permessage_deflate/enabled.hpp>

#ifdef _WIN32
#include <wincrypt.h>
#include <windows.h>
#endif

#include <chrono>
#include <cstddef>
#include <utility>

namespace kv::ap_net {
namespace {

// Plain and TLS client configurations with permessage-deflate offered to the server.
struct PlainConfig : websocketpp::config::asio_client {
  typedef PlainConfig type;
  typedef websocketpp::extensions::permessage_deflate::enabled<permessage_deflate_config> permessage_deflate_type;
};

struct TlsConfig : websocketpp::config::asio_tls_client {
  typedef TlsConfig type;
  typedef websocketpp::extensions::permessage_deflate::enabled<permessage_deflate_config> permessage_deflate_type;
};

// The content types a TLS record may carry (20, the cipher change, to 24, the heartbeat) and its major version.
constexpr unsigned char kFirstTlsContentType = 20;
constexpr unsigned char kLastTlsContentType = 24;
constexpr unsigned char kTlsMajorVersion = 3;

// OpenSSL's message callback: notes (in the bool at `arg`) that a record header read from the server is a TLS
// one. A plain server's reply, such as "HTTP/1.1 400", never looks like one.
void note_tls_record(int write_p, int, int content_type, const void* buf, std::size_t len, SSL*, void* arg) {
  if (write_p != 0 || content_type != SSL3_RT_HEADER || len < 2 || buf == nullptr || arg == nullptr) return;
  const auto* header = static_cast<const unsigned char*>(buf);
  if (header[0] >= kFirstTlsContentType && header[0] <= kLastTlsContentType && header[1] == kTlsMajorVersion) {
    *static_cast<bool*>(arg) = true;
  }
}

#ifdef _WIN32
// Adds the certificates of the Windows "ROOT" store to the context's trust store.
void add_windows_root_store(asio::ssl::context& ctx) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) return;
  X509_STORE* trust = SSL_CTX_get_cert_store(ctx.native_handle());
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
    if (x != nullptr) {
      X509_STORE_add_cert(trust, x);
      X509_free(x);
    }
  }
  CertCloseStore(store, 0);
}
#endif

template <typename Config>
class WsppTransport final : public WsTransport {
 public:
  explicit WsppTransport(const WsTarget& target) : target_(target) {
    endpoint_.clear_access_channels(websocketpp::log::alevel::all);
    endpoint_.clear_error_channels(websocketpp::log::elevel::all);
    endpoint_.init_asio(&io_);
    endpoint_.set_open_handshake_timeout(static_cast<long>(target_.timeout.count()));
    endpoint_.set_close_handshake_timeout(static_cast<long>(target_.timeout.count()));
    endpoint_.set_pong_timeout(static_cast<long>(target_.timeout.count()));
    endpoint_.set_open_handler([this](websocketpp::connection_hdl) {
      open_ = true;
      last_ping_ = std::chrono::steady_clock::now();
      report(WsEvent::Open, {});
    });
    endpoint_.set_pong_handler([this](websocketpp::connection_hdl, std::string) {
      awaiting_pong_ = false;
      last_ping_ = std::chrono::steady_clock::now();
    });
    // A server that no longer answers a ping is gone even when no socket error says so.
    endpoint_.set_pong_timeout_handler([this](websocketpp::connection_hdl, std::string) {
      open_ = false;
      report(WsEvent::Failed, "the server stopped answering");
    });
    endpoint_.set_fail_handler([this](websocketpp::connection_hdl hdl) {
      open_ = false;
      // Only a TLS attempt that got no TLS back says the server is no TLS server.
      report(WsEvent::Failed, failure_text(hdl), target_.secure && !tls_seen_);
    });
    endpoint_.set_close_handler([this](websocketpp::connection_hdl hdl) {
      open_ = false;
      std::string reason;
      websocketpp::lib::error_code ec;
      if (auto con = endpoint_.get_con_from_hdl(hdl, ec)) reason = con->get_remote_close_reason();
      report(WsEvent::Closed, reason);
    });
    endpoint_.set_message_handler([this](websocketpp::connection_hdl, typename Client::message_ptr msg) {
      // The protocol speaks only text messages; anything else is not for us.
      if (msg->get_opcode() == websocketpp::frame::opcode::text) report(WsEvent::Message, msg->get_payload());
    });
    install_tls();
  }

  ~WsppTransport() override {
    close();
    // Lets the close frame go out; the socket closes when the endpoint and the io context are destroyed.
    try {
      if (io_.stopped()) io_.restart();
      io_.poll();
    } catch (...) {
    }
  }

  void start() override {
    std::string host = target_.host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    const std::string uri =
        std::string(target_.secure ? "wss://" : "ws://") + host + ":" + target_.port + target_.resource;
    websocketpp::lib::error_code ec;
    auto con = endpoint_.get_connection(uri, ec);
    if (ec || !con) {
      report(WsEvent::Failed, ec ? ec.message() : std::string("invalid address"));
      return;
    }
    handle_ = con->get_handle();
    endpoint_.connect(con);
  }

  void poll(std::vector<WsEvent>& events) override {
    if (io_.stopped()) io_.restart();
    io_.poll();
    if (open_ && !closing_) {
      const auto now = std::chrono::steady_clock::now();
      // One ping at a time: a new ping would cancel the timer still waiting for the last answer.
      if (!awaiting_pong_ && now - last_ping_ >= target_.keepalive) {
        last_ping_ = now;
        awaiting_pong_ = true;
        websocketpp::lib::error_code ec;
        endpoint_.ping(handle_, std::string(), ec);
      }
    }
    for (auto& e : pending_) events.push_back(std::move(e));
    pending_.clear();
  }

  bool send(const std::string& text) override {
    if (!open_ || closing_) return false;
    websocketpp::lib::error_code ec;
    endpoint_.send(handle_, text, websocketpp::frame::opcode::text, ec);
    return !ec;
  }

  void close() override {
    if (closing_) return;
    closing_ = true;
    websocketpp::lib::error_code ec;
    if (open_) {
      endpoint_.close(handle_, websocketpp::close::status::going_away, "", ec);
    } else if (auto con = endpoint_.get_con_from_hdl(handle_, ec)) {
      con->terminate(ec);
    }
    open_ = false;
    pending_.clear();
  }

 private:
  using Client = websocketpp::client<Config>;

  void report(WsEvent::Kind kind, std::string text, bool no_tls = false) {
    if (closing_) return;
    pending_.push_back(WsEvent{kind, std::move(text), no_tls});
  }

  std::string failure_text(websocketpp::connection_hdl hdl) {
    std::string text;
    websocketpp::lib::error_code ec;
    if (auto con = endpoint_.get_con_from_hdl(hdl, ec)) {
      const auto& err = con->get_ec();
      text = err ? err.message() : std::string("connection failed");
      const auto& transport_err = con->get_transport_ec();
      if (transport_err && transport_err != err) text += " (" + transport_err.message() + ")";
    } else {
      text = "connection failed";
    }
    if (!verify_error_.empty()) text += ": " + verify_error_;
    return text;
  }

  void install_tls();

  asio::io_context io_;
  Client endpoint_;
  WsTarget target_;
  websocketpp::connection_hdl handle_;
  std::vector<WsEvent> pending_;
  std::string verify_error_;
  std::chrono::steady_clock::time_point last_ping_{};
  bool tls_seen_ = false;  // a TLS record arrived from the server
  bool open_ = false;
  bool awaiting_pong_ = false;
  bool closing_ = false;
};

template <>
void WsppTransport<PlainConfig>::install_tls() {}

template <>
void WsppTransport<TlsConfig>::install_tls() {
  endpoint_.set_tls_init_handler([this](websocketpp::connection_hdl) {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    asio::error_code ec;
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1,
                     ec);
    // The server's chain is checked against the given file, else the system's store; a context without
    // trust anchors refuses every server rather than accepting one unchecked.
    if (target_.cert_file.empty()) {
#ifdef _WIN32
      add_windows_root_store(*ctx);
#else
      ctx->set_default_verify_paths(ec);
#endif
    } else {
      ctx->load_verify_file(target_.cert_file, ec);
      if (ec) verify_error_ = "cannot read the certificate file " + target_.cert_file;
    }
    // Tells a server that speaks TLS (even with a certificate that fails the check) from one that does not.
    SSL_CTX_set_msg_callback(ctx->native_handle(), note_tls_record);
    SSL_CTX_set_msg_callback_arg(ctx->native_handle(), &tls_seen_);
    ctx->set_verify_mode(asio::ssl::verify_peer, ec);
    ctx->set_verify_callback(
        [this, check_host = asio::ssl::host_name_verification(target_.host)](bool preverified,
                                                                             asio::ssl::verify_context& vc) mutable {
          const bool ok = check_host(preverified, vc);
          if (!ok && verify_error_.empty()) {
            const int err = X509_STORE_CTX_get_error(vc.native_handle());
            verify_error_ = preverified
                                ? std::string("the certificate does not match the host name")
                                : std::string("certificate verify failed (") + X509_verify_cert_error_string(err) + ")";
          }
          return ok;
        },
        ec);
    return ctx;
  });
}

}  // namespace

std::unique_ptr<WsTransport> make_ws_transport(const WsTarget& target) {
  if (target.secure) return std::make_unique<WsppTransport<TlsConfig>>(target);
  return std::make_unique<WsppTransport<PlainConfig>>(target);
}

}  // namespace kv::ap_net
