// The network client: the one Link implementation, running the Archipelago session on a thread of its own.
#pragma once

#include <memory>
#include <string>

#include "ap_net/ap_client.h"
#include "ap_net/link.h"

namespace kv::ap_net {

class Client final : public Link {
 public:
  struct Impl;

  /// Copies the parameters (making a client id when uuid is empty), sets the state to Connecting and starts
  /// the network thread. cert_store names a PEM file of trusted certificates; empty uses the system's store. The
  /// reconnection back-off reads the time from clock (null: steady_clock).
  Client(ConnectInfo info, std::string cert_store, Clock clock = nullptr);
  /// Stops and joins the network thread, then closes the connection.
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void queue_checks(const std::vector<std::int64_t>& ids) override;
  void flag_goal() override;
  void queue_deathlink(const std::string& cause) override;
  void queue_say(const std::string& text) override;
  void set_data(const std::string& key, const std::string& value) override;
  std::vector<LinkEvent> take_events() override;
  std::int32_t state() override;
  std::string player_name(std::int32_t slot) override;
  std::string item_name(std::int64_t id, std::int32_t player) override;
  std::string location_name(std::int64_t id, std::int32_t player) override;

 private:
  std::unique_ptr<Impl> impl_;
};

/// 32 lower-case hexadecimal digits from a freshly seeded 64-bit Mersenne Twister.
std::string make_client_uuid();

}  // namespace kv::ap_net
