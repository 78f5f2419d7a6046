// The network client's library callbacks and outbound flush: server traffic becomes link events, queued
// requests become protocol commands.
#include <chrono>

#include "ap_net/client_impl.h"
#include "runtime/base/log.h"

namespace kv::ap_net {
namespace {

using nlohmann::json;

// The protocol's client status for a reached goal.
constexpr int kStatusGoal = 30;
// The protocol version this client announces.
constexpr APClient::Version kClientVersion{0, 6, 8};

// Writes to the log only; no link event is made, so a dropped packet does not show up in the game.
void report_dropped(std::string_view what) { runtime::log_warning("[ap] dropped " + log_safe(what)); }

}  // namespace

// ---- Registration ----

void Client::Impl::handlers() {
  // Callbacks run inside thread_main's poll, which holds client_mutex, so they touch the state it
  // guards without locking. Locking client_mutex in one would deadlock, while push_event takes
  // only queue_mutex. A newly made client needs this registration again.
  client->set_socket_connected_handler([this] { on_socket_connected(); });
  client->set_socket_error_handler([this](const std::string& error) { on_socket_error(error); });
  client->set_socket_disconnected_handler([this] { on_socket_disconnected(); });
  client->set_room_info_handler([this] { on_room_info(); });
  client->set_slot_connected_handler([this](const json& slot_data) { on_slot_connected(slot_data); });
  client->set_slot_refused_handler([this](const std::vector<std::string>& errors) { on_slot_refused(errors); });
  client->set_items_received_handler(
      [this](const std::vector<APClient::NetworkItem>& items) { on_items_received(items); });
  client->set_bounced_handler([this](const json& packet) { on_bounced(packet); });
  client->set_print_json_handler([this](const APClient::PrintJSONArgs& args) { on_print_json(args); });
}

// ---- Connection and slot ----

void Client::Impl::on_socket_connected() {
  // Once a connection succeeds, the same error text counts as new and is shown again.
  last_error.clear();
  push_text_event("Connected to " + server);
}

// Only the latest text is remembered: errors A, A, B, A give three events, A, B and A.
void Client::Impl::on_socket_error(const std::string& error) {
  // While the library keeps failing the same way the player sees the error once.
  if (error == last_error) return;
  push_text_event("Connection error: " + error);
  last_error = error;
}

void Client::Impl::on_socket_disconnected() { push_text_event("Disconnected from " + server + "; trying again"); }

// Asks for the slot once the room has introduced itself. The DeathLink tag is announced only when
// the option is on; otherwise the tag list is empty.
void Client::Impl::on_room_info() {
  std::vector<std::string> tags;
  if (deathlink) tags.emplace_back("DeathLink");
  client->ConnectSlot(slot, password, items_handling, tags, kClientVersion, true);
}

void Client::Impl::on_slot_connected(const json& slot_data) {
  LinkEvent event;
  event.kind = SlotJoined;
  event.seed = client->get_seed();
  event.slot = client->get_player_number();
  event.team = client->get_team_number();
  // These references belong to the library client, so the ids are copied into the event, which the
  // game thread reads later.
  const auto& checked = client->get_checked_locations();
  const auto& missing = client->get_missing_locations();
  event.checked.assign(checked.begin(), checked.end());
  event.missing.assign(missing.begin(), missing.end());
  // Compact text with non-ASCII characters left as they are. Invalid UTF-8 is replaced, where the
  // default handler would throw.
  event.slot_data = slot_data.dump(-1, ' ', false, json::error_handler_t::replace);
  push_event(std::move(event));
  // A goal reported before the connection dropped is reported again on every slot connection.
  if (goal_reached) client->StatusUpdate(kStatusGoal);
}

// Joins the reasons into one line: "a" and "b" become "a, b", and an empty list gives an empty
// text.
void Client::Impl::on_slot_refused(const std::vector<std::string>& errors) {
  std::string text;
  for (const auto& error : errors) {
    if (!text.empty()) text += ", ";
    text += error;
  }
  LinkEvent event;
  event.kind = SlotRefused;
  event.text = std::move(text);
  push_event(std::move(event));
}

// ---- Items, DeathLink and printed messages ----

void Client::Impl::on_items_received(const std::vector<APClient::NetworkItem>& items) {
  // One call makes one event, so a batch stays together and in the library's order.
  LinkEvent event;
  event.kind = ItemsReceived;
  event.items.reserve(items.size());
  for (const auto& item : items) {
    event.items.push_back(
        ReceivedItem{item.item, item.location, item.player, item.flags, static_cast<std::int64_t>(item.index)});
  }
  push_event(std::move(event));
}

// Bounces without a DeathLink tag are ignored silently. In a tagged one a missing field keeps its
// default, but a field of the wrong type drops the whole packet.
void Client::Impl::on_bounced(const json& packet) {
  if (!packet.is_object()) {
    report_dropped("a bounced packet that is not an object");
    return;
  }
  const auto tags = packet.find("tags");
  if (tags == packet.end() || !tags->is_array()) return;
  bool tagged = false;
  for (const auto& tag : *tags) {
    // The type test must come first, because get_ref throws on a value that is not a string.
    if (tag.is_string() && tag.get_ref<const std::string&>() == "DeathLink") tagged = true;
  }
  if (!tagged) return;

  // A damaged DeathLink is reported and dropped; it never reaches the game.
  const json empty = json::object();
  const auto data_it = packet.find("data");
  // Both branches are const lvalues, so this binds without a copy; empty has to outlive data.
  const json& data = data_it == packet.end() ? empty : *data_it;
  if (!data.is_object()) {
    report_dropped("a DeathLink whose data is not an object");
    return;
  }
  std::string source;
  std::string cause;
  double time = 0.0;
  if (const auto it = data.find("source"); it != data.end()) {
    if (!it->is_string()) {
      report_dropped("a DeathLink whose source is not a text");
      return;
    }
    source = it->get<std::string>();
  }
  if (const auto it = data.find("cause"); it != data.end()) {
    if (!it->is_string()) {
      report_dropped("a DeathLink whose cause is not a text");
      return;
    }
    cause = it->get<std::string>();
  }
  if (const auto it = data.find("time"); it != data.end()) {
    if (!it->is_number()) {
      report_dropped("a DeathLink whose time is not a number");
      return;
    }
    // Used only for the echo test below and not passed on. Integers are accepted too: 1700000000
    // and 1700000000.0 give the same double.
    time = it->get<double>();
  }
  // The server bounces this client's own DeathLink back to it: the same source and the exact time sent.
  if (source == slot && sent_deathlink_times.count(time) != 0) return;

  LinkEvent event;
  event.kind = DeathLink;
  event.text = std::move(cause);
  event.source = std::move(source);
  push_event(std::move(event));
}

void Client::Impl::on_print_json(const APClient::PrintJSONArgs& args) {
  LinkEvent event;
  event.kind = Print;
  // APClient::Text is the library's render format, not the event kind Text.
  event.text = client->render_json(args.data, APClient::Text);
  push_event(std::move(event));
}

// ---- Outbound flush ----

void Client::Impl::flush_outbound() {
  std::vector<std::int64_t> checks;
  std::vector<std::string> causes;
  std::map<std::string, std::string> writes;
  std::vector<std::string> says;
  bool goal = false;
  {
    // The queues are emptied by swapping, so the game thread is not held up while commands are
    // sent. The lock must end before push_text_event below, which takes queue_mutex itself.
    std::lock_guard lock(queue_mutex);
    checks.swap(pending_checks);
    causes.swap(deathlink_causes);
    writes.swap(data_writes);
    goal = goal_pending;
    goal_pending = false;
    // Chat waits in its queue until the slot is connected.
    if (client->get_state() == APClient::SlotConnected) says.swap(say_texts);
  }
  const bool slot_connected = client->get_state() == APClient::SlotConnected;

  if (!checks.empty()) client->LocationChecks(checks);

  if (goal) {
    // Stays set for the life of the client object, even across new sessions. A goal flagged while
    // offline is therefore sent by on_slot_connected.
    goal_reached = true;
    if (slot_connected) client->StatusUpdate(kStatusGoal);
  }

  // A DeathLink is not kept for later: without a slot it becomes a text line and is gone.
  for (const auto& cause : causes) {
    if (!slot_connected) {
      push_text_event("DeathLink not sent: not connected");
      continue;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Seconds since the epoch with a fraction: 1500000000 ns become 1.5.
    const double time =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 1000000000.0;
    // Must be the very double that is sent, since on_bounced looks for an exact match to recognise
    // the echo.
    sent_deathlink_times.insert(time);
    json data{{"time", time}, {"source", slot}};
    if (!cause.empty()) data["cause"] = cause;
    // The two empty lists leave the tag as the only address.
    client->Bounce(data, {}, {}, {"DeathLink"});
  }

  for (const auto& text : says) {
    if (!client->Say(text)) break;
  }

  if (!slot_connected) return;
  // Writes go out in key order, not in the order they were queued.
  for (const auto& [key, value] : writes) {
    // Parses without exceptions: bad text gives a discarded value. 5 and "hi" in quotes pass, a
    // bare hi does not.
    json parsed = json::parse(value, nullptr, false, false);
    if (parsed.is_discarded()) {
      push_text_event("Data storage: " + key + " not set (not JSON)");
      continue;
    }
    // The replace operation overwrites whatever the key held.
    client->Set(key, parsed, false, {APClient::DataStorageOperation{"replace", parsed}});
  }
}

}  // namespace kv::ap_net
