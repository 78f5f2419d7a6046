// The game's view of the Archipelago server: the Link interface, its connection parameters and link events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/log.h"

namespace kv::ap_net {

/// Connection parameters handed to the client by value.
struct ConnectInfo {
  std::string server;    // server address as configured, handed on unchanged
  std::string slot;      // slot (player) name
  std::string password;  // room password; empty when none
  std::string game = "Aruvell";
  std::string uuid;  // this installation's client id; made by the client when empty
  std::int32_t items_handling = 1;
  bool deathlink = false;
};

/// One item the server sent to this slot.
struct ReceivedItem {
  std::int64_t item = 0;      // Archipelago item id
  std::int64_t location = 0;  // location where it was found
  std::int32_t player = 0;    // slot of the finding player
  std::int32_t flags = 0;     // classification flags
  std::int64_t index = 0;     // position in the server's list of items sent to this slot
};

/// Kinds of link event. Kinds above Print are never made; readers skip them.
enum LinkEventKind : std::int32_t {
  Text = 0,
  SlotJoined = 1,
  SlotRefused = 2,
  ItemsReceived = 3,
  DeathLink = 4,
  Print = 5,
};

/// One event handed from the network thread to the game thread; unused fields stay empty or 0.
struct LinkEvent {
  std::int32_t kind = Text;
  std::string text;    // Text line, refusal reasons, DeathLink cause, printed message
  std::string source;  // DeathLink sender
  std::vector<ReceivedItem> items;
  std::vector<std::int64_t> checked;  // SlotJoined: checked locations, ascending
  std::vector<std::int64_t> missing;  // SlotJoined: missing locations, ascending
  std::string seed;
  std::string slot_data;  // SlotJoined: compact JSON text
  std::int32_t slot = 0;
  std::int32_t team = 0;
};

/// Values of Link::state.
enum LinkState : std::int32_t {
  Offline = 0,
  Connecting = 1,
  Connected = 2,
  SlotConnected = 3,
};

/// The server link as the game sees it. Every operation queues, hands over or looks up; none waits for the
/// network (the name lookups may wait for one pass of the network thread).
class Link {
 public:
  virtual ~Link() = default;
  /// Queues location checks (in order, duplicates kept) and wakes the network thread.
  virtual void queue_checks(const std::vector<std::int64_t>& ids) = 0;
  /// Flags the goal as reached and wakes the network thread.
  virtual void flag_goal() = 0;
  /// Queues a DeathLink with the given cause and wakes the network thread.
  virtual void queue_deathlink(const std::string& cause) = 0;
  /// Queues a chat text; it goes out at the next pass with the slot connected.
  virtual void queue_say(const std::string& text) = 0;
  /// Queues a data-storage write of JSON text, replacing an unsent value of the same key; wakes the thread.
  virtual void set_data(const std::string& key, const std::string& value) = 0;
  /// Returns the gathered events, oldest first, and leaves the list empty.
  virtual std::vector<LinkEvent> take_events() = 0;
  /// The current LinkState value.
  virtual std::int32_t state() = 0;
  /// The alias of a player in the own team; "Server" for 0, "Unknown" when unknown, empty with no session.
  virtual std::string player_name(std::int32_t slot) = 0;
  /// An item's name in the game of the given slot; empty with no session.
  virtual std::string item_name(std::int64_t id, std::int32_t player) = 0;
  /// A location's name in the game of the given slot; empty with no session.
  virtual std::string location_name(std::int64_t id, std::int32_t player) = 0;
};

/// Creates the network client for the given parameters, trusting the system's certificate store.
std::unique_ptr<Link> make_client(const ConnectInfo& info);

/// Server text goes into log lines through the log's control-character blanking.
using kv::runtime::log_safe;

}  // namespace kv::ap_net
