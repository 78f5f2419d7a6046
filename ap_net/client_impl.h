// The network client's private state, its network thread, outbound flush and library callbacks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ap_net/ap_client.h"
#include "ap_net/client.h"

namespace kv::ap_net {

struct Client::Impl {
  /// Copies the connection parameters; the state starts at Offline and no thread runs yet. A null clock uses
  /// steady_clock.
  Impl(ConnectInfo info, std::string cert_store, Clock clock = nullptr);

  std::string server, slot, password, game, uuid;
  std::int32_t items_handling = 1;
  bool deathlink = false;
  std::string cert_store;
  Clock clock;  // the time of the back-off, here and in the library client

  std::mutex client_mutex;
  std::unique_ptr<APClient> client;       // guarded by client_mutex
  bool goal_reached = false;              // guarded by client_mutex
  std::set<double> sent_deathlink_times;  // guarded by client_mutex
  std::string last_error;                 // guarded by client_mutex

  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::vector<LinkEvent> events;                   // guarded by queue_mutex
  std::vector<std::int64_t> pending_checks;        // guarded by queue_mutex
  bool goal_pending = false;                       // guarded by queue_mutex
  std::vector<std::string> deathlink_causes;       // guarded by queue_mutex
  std::vector<std::string> say_texts;              // guarded by queue_mutex
  std::map<std::string, std::string> data_writes;  // guarded by queue_mutex

  std::atomic<std::int32_t> state{Offline};
  std::atomic<bool> stop{false};
  std::thread thread;

  /// Appends an event for the game thread; does not wake the network thread.
  void push_event(LinkEvent event);
  /// Appends a Text event with the given line.
  void push_text_event(std::string text);

  /// The body of the network thread.
  void thread_main();
  /// Installs the nine callbacks on client (client_mutex held).
  void handlers();
  /// Sends what the game queued, as far as the session state allows (client_mutex held).
  void flush_outbound();

  void on_socket_connected();
  void on_socket_error(const std::string& error);
  void on_socket_disconnected();
  void on_room_info();
  void on_slot_connected(const nlohmann::json& slot_data);
  void on_slot_refused(const std::vector<std::string>& errors);
  void on_items_received(const std::vector<APClient::NetworkItem>& items);
  void on_bounced(const nlohmann::json& packet);
  void on_print_json(const APClient::PrintJSONArgs& args);

 private:
  bool wait_while_idle();
  void wait_for_stop(std::chrono::milliseconds delay);
};

/// Maps the library's state number (0 to 4) to a LinkState value.
std::int32_t link_state_for(int library_state);

}  // namespace kv::ap_net
