// The network client: the Link operations, the client id and the network thread.
#include "ap_net/client.h"

#include <algorithm>
#include <random>

#include "ap_net/client_impl.h"
#include "runtime/base/log.h"

namespace kv::ap_net {
namespace {

// The network thread wakes at least this often, so a queued chat text or a reconnection waits no longer.
constexpr std::chrono::milliseconds kPassInterval{20};

}  // namespace

std::string make_client_uuid() {
  std::random_device device("default");
  const std::uint64_t high = device();
  const std::uint64_t low = device();
  std::mt19937_64 generator((high << 32) ^ low);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string uuid(32, '0');
  for (auto& c : uuid) c = kHex[generator() & 0xF];
  return uuid;
}

std::unique_ptr<Link> make_client(const ConnectInfo& info) { return std::make_unique<Client>(info, std::string()); }

std::int32_t link_state_for(int library_state) {
  switch (library_state) {
    case APClient::SocketConnecting:
      return Connecting;
    case APClient::SocketConnected:
    case APClient::RoomInfo:
      return Connected;
    case APClient::SlotConnected:
      return SlotConnected;
    default:
      return Offline;
  }
}

// ---- Private state and the network thread ----

Client::Impl::Impl(ConnectInfo info, std::string cert_store_path, Clock back_off_clock)
    : server(std::move(info.server)),
      slot(std::move(info.slot)),
      password(std::move(info.password)),
      game(std::move(info.game)),
      uuid(std::move(info.uuid)),
      items_handling(info.items_handling),
      deathlink(info.deathlink),
      cert_store(std::move(cert_store_path)),
      clock(back_off_clock ? std::move(back_off_clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

void Client::Impl::push_event(LinkEvent event) {
  std::lock_guard lock(queue_mutex);
  events.push_back(std::move(event));
}

void Client::Impl::push_text_event(std::string text) {
  LinkEvent event;
  event.kind = Text;
  event.text = std::move(text);
  push_event(std::move(event));
}

// Waits up to one pass interval unless something that matters for play is queued; true when stopping.
bool Client::Impl::wait_while_idle() {
  std::unique_lock lock(queue_mutex);
  const auto deadline = std::chrono::steady_clock::now() + kPassInterval;
  queue_cv.wait_until(lock, deadline, [this] {
    return stop.load() || !pending_checks.empty() || goal_pending || !deathlink_causes.empty() || !data_writes.empty();
  });
  return stop.load();
}

// Waits out a back-off delay on the client's clock in pass-sized steps, so a stop is seen within one pass. Each
// step is a real wait of at most one pass; only the end of the delay is read from the clock.
void Client::Impl::wait_for_stop(std::chrono::milliseconds delay) {
  const auto deadline = clock() + delay;
  std::unique_lock lock(queue_mutex);
  while (!stop.load()) {
    const auto left = deadline - clock();
    if (left <= left.zero()) break;
    queue_cv.wait_for(lock, std::min<std::chrono::steady_clock::duration>(left, kPassInterval),
                      [this] { return stop.load(); });
  }
}

void Client::Impl::thread_main() {
  Backoff backoff;
  std::string last_failure;
  while (!stop.load()) {
    bool created = false;
    {
      std::unique_lock lock(client_mutex);
      if (!client) {
        try {
          client = std::make_unique<APClient>(uuid, game, server, cert_store, &memory_store(), true, nullptr, clock);
          handlers();
          created = true;
        } catch (const std::exception& e) {
          client.reset();
          state.store(Offline);
          lock.unlock();
          // A client that cannot be made is reported once per distinct reason and tried again later.
          std::string text = "Cannot connect to " + server + ": " + e.what();
          if (text != last_failure) {
            last_failure = text;
            runtime::log_error("[ap] " + log_safe(text));
            push_text_event(std::move(text));
          }
          wait_for_stop(backoff.next());
          continue;
        }
      }
    }
    if (created) {
      backoff.reset();
      last_failure.clear();
      push_text_event("Connecting to " + server);
    }
    bool lost = false;
    {
      std::lock_guard lock(client_mutex);
      try {
        client->poll();
        flush_outbound();
        state.store(link_state_for(client->get_state()));
      } catch (const std::exception& e) {
        // Nothing from the library or the flush may end the thread: drop the session and start anew.
        runtime::log_error(std::string("[ap] network error: ") + log_safe(e.what()));
        client.reset();
        state.store(Offline);
        lost = true;
        push_text_event(std::string("Network error: ") + e.what() + "; trying again");
      }
    }
    if (lost) {
      wait_for_stop(backoff.next());
      continue;
    }
    if (wait_while_idle()) break;
  }
  std::lock_guard lock(client_mutex);
  client.reset();
  state.store(Offline);
}

// ---- Link operations ----

Client::Client(ConnectInfo info, std::string cert_store, Clock clock)
    : impl_(std::make_unique<Impl>(std::move(info), std::move(cert_store), std::move(clock))) {
  if (impl_->uuid.empty()) impl_->uuid = make_client_uuid();
  impl_->state.store(Connecting);
  impl_->thread = std::thread([impl = impl_.get()] { impl->thread_main(); });
}

Client::~Client() {
  impl_->stop.store(true);
  impl_->queue_cv.notify_all();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void Client::queue_checks(const std::vector<std::int64_t>& ids) {
  {
    std::lock_guard lock(impl_->queue_mutex);
    impl_->pending_checks.insert(impl_->pending_checks.end(), ids.begin(), ids.end());
  }
  impl_->queue_cv.notify_all();
}

void Client::flag_goal() {
  {
    std::lock_guard lock(impl_->queue_mutex);
    impl_->goal_pending = true;
  }
  impl_->queue_cv.notify_all();
}

void Client::queue_deathlink(const std::string& cause) {
  {
    std::lock_guard lock(impl_->queue_mutex);
    impl_->deathlink_causes.push_back(cause);
  }
  impl_->queue_cv.notify_all();
}

void Client::queue_say(const std::string& text) {
  std::lock_guard lock(impl_->queue_mutex);
  impl_->say_texts.push_back(text);
}

void Client::set_data(const std::string& key, const std::string& value) {
  {
    std::lock_guard lock(impl_->queue_mutex);
    impl_->data_writes[key] = value;
  }
  impl_->queue_cv.notify_all();
}

std::vector<LinkEvent> Client::take_events() {
  std::vector<LinkEvent> taken;
  std::lock_guard lock(impl_->queue_mutex);
  taken.swap(impl_->events);
  return taken;
}

std::int32_t Client::state() { return impl_->state.load(); }

std::string Client::player_name(std::int32_t slot) {
  std::lock_guard lock(impl_->client_mutex);
  if (!impl_->client) return {};
  if (slot == 0) return "Server";
  return impl_->client->get_player_alias(slot);
}

std::string Client::item_name(std::int64_t id, std::int32_t player) {
  std::lock_guard lock(impl_->client_mutex);
  if (!impl_->client) return {};
  return impl_->client->get_item_name(id, impl_->client->get_player_game(player));
}

std::string Client::location_name(std::int64_t id, std::int32_t player) {
  std::lock_guard lock(impl_->client_mutex);
  if (!impl_->client) return {};
  return impl_->client->get_location_name(id, impl_->client->get_player_game(player));
}

}  // namespace kv::ap_net
