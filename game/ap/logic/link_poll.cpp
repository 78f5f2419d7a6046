// The server link poll: once per vblank the link's queued events (slot joins and refusals, received items,
// DeathLinks, server texts) go into the Archipelago state; then the map and story tracker values go out.
#include "game/ap/logic/link_poll.h"

#include <string>
#include <vector>

#include "ap_net/link.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/deathlink.h"
#include "game/ap/logic/gifts.h"
#include "game/ap/logic/notices.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/world/actor_system.h"
#include "runtime/host/runtime.h"

namespace kv::game::ap::logic {

namespace {

using kv::ap_net::LinkEvent;
using kv::ap_net::log_safe;

// The world maps: their tracker value carries the leader's position too.
constexpr std::int32_t kFirstWorldMap = 1;
constexpr std::int32_t kLastWorldMap = 3;
// Actor positions are 1.12 fixed point.
constexpr int kFixedShift = 12;
// The leader record's story words: chapter and step (script globals 0xa0 and 0xa4).
constexpr std::size_t kLeaderChapter = 0;
constexpr std::size_t kLeaderStep = 4;

void on_slot_joined(ApState& state, const LinkEvent& event) {
  if (event.seed != state.seed.seed) {
    state.connected = false;
    state.wrong_seed = true;
    ap_log(kv::runtime::LogLevel::kError, "the server's seed is " + log_safe(event.seed) + ", the seed file's " +
                                              log_safe(state.seed.seed) + ": staying offline");
    state.notices.push_back("Archipelago: the server has another seed");
    return;
  }
  state.connected = true;
  state.wrong_seed = false;
  std::size_t elsewhere = 0;
  for (std::int64_t id : event.checked) {
    const SeedLocation* location = find_location(id);
    if (location == nullptr || !state.checked_set.insert(id).second) continue;
    state.progress.checked.push_back(id);
    ++elsewhere;
    // Chests and gifts give their own item when the script runs here; every other check hands it over now.
    if (location->own && location->type != "chest" && location->type != "gift") {
      PendingGift gift;
      gift.item = location->item;
      gift.found = true;
      gift.location = id;
      give_queue_push(std::move(gift));
    }
  }
  if (state.link != nullptr) {
    if (!state.progress.checked.empty()) state.link->queue_checks(state.progress.checked);
    if (state.progress.goal) state.link->flag_goal();
  }
  state.team = event.team;
  state.slot = event.slot;
  // Forget what was sent, so both tracker values go out at the next chance.
  state.tracker_map_sent.clear();
  state.tracker_story_sent.clear();
  state.tracker_map_logged = -1;
  ap_log("connected (slot " + std::to_string(state.slot) + "): sent " + std::to_string(state.progress.checked.size()) +
         " checks, " + std::to_string(elsewhere) + " checked elsewhere");
  state.notices.push_back("Archipelago: connected");
}

void on_items(ApState& state, const LinkEvent& event) {
  if (state.wrong_seed) return;
  bool gap_logged = false;
  for (const kv::ap_net::ReceivedItem& received : event.items) {
    const std::int64_t next = static_cast<std::int64_t>(state.received.size());
    if (received.index < next) continue;  // negative, or already known
    if (received.index > next) {
      // No fillers: an index far ahead must not make the list grow, and the real items of the gap come with the
      // full list the client asks for (Sync) and then take their places in order.
      if (!gap_logged) {
        ap_log(kv::runtime::LogLevel::kWarning,
               "server items " + std::to_string(next) + ".." + std::to_string(received.index - 1) + " missing");
        gap_logged = true;
      }
      continue;
    }
    SeedItem item;
    const auto found = state.seed.items.find(received.item);
    if (found != state.seed.items.end()) {
      item = found->second;
    } else {
      item.kind = "unknown";
      item.ap_id = received.item;
      item.name = state.link != nullptr ? state.link->item_name(received.item, state.seed.slot_id) : std::string();
      ap_log(kv::runtime::LogLevel::kWarning, "server item " + std::to_string(received.index) + ": AP item " +
                                                  std::to_string(received.item) + " is not in the seed's table");
    }
    std::string sender;
    if (received.player != state.seed.slot_id && state.link != nullptr) {
      sender = state.link->player_name(received.player);
    }
    std::string line = "server item " + std::to_string(received.index) + ": " + log_safe(seed_item_text(item));
    if (!sender.empty()) line += " from " + log_safe(sender);
    state.received.push_back(std::move(item));
    state.received_from.push_back(std::move(sender));
    ap_log(line);
  }
}

// The map value: {"map":M} with ,"x":X,"z":Z on the world maps.
std::string map_value(std::int32_t map, const kv::game::field::BlockView& leader) {
  std::string value = "{\"map\":" + std::to_string(map);
  if (map >= kFirstWorldMap && map <= kLastWorldMap) {
    std::int32_t x = leader.s32(kv::game::field::leader::kPosX);
    std::int32_t z = leader.s32(kv::game::field::leader::kPosZ);
    if (kv::game::field::field_instance() != nullptr && kv::game::field::actor_system() != nullptr) {
      if (const kv::game::field::Actor* actor =
              kv::game::field::actor_by_slot(leader.u8(kv::game::field::leader::kSlot))) {
        x = actor->position[0] >> kFixedShift;
        z = actor->position[2] >> kFixedShift;
      }
    }
    value += ",\"x\":" + std::to_string(x) + ",\"z\":" + std::to_string(z);
  }
  return value + "}";
}

void tracker_step(ApState& state) {
  if (!state.connected || state.link == nullptr || state.link->state() != kv::ap_net::SlotConnected) return;
  const kv::game::field::BlockView& leader = kv::game::field::field_context().leader;
  if (!leader.valid() || state.program == 0) return;
  const std::int32_t map = leader.s16(kv::game::field::leader::kCurrentMap);
  if (map <= 0) return;
  const std::uint64_t now = kv::runtime::runtime_instance().vblank_count;
  const std::string who = std::to_string(state.team) + "_" + std::to_string(state.slot);

  const std::string map_text = map_value(map, leader);
  if (send_tracker_value("av2_map_", map_text, state.tracker_map_sent, state.tracker_map_vblank, now) &&
      map != state.tracker_map_logged) {
    // Moves within one map go out but are not logged.
    state.tracker_map_logged = map;
    ap_log("tracker: av2_map_" + who + " " + map_text);
  }
  const std::string story_text = "{\"chapter\":" + std::to_string(leader.s32(kLeaderChapter)) +
                                 ",\"step\":" + std::to_string(leader.s32(kLeaderStep)) + "}";
  if (send_tracker_value("av2_story_", story_text, state.tracker_story_sent, state.tracker_story_vblank, now)) {
    ap_log("tracker: av2_story_" + who + " " + story_text);
  }
}

}  // namespace

void poll_link() {
  ApState& state = ap_state();
  if (!state.active || state.link == nullptr) return;
  const std::vector<LinkEvent> events = state.link->take_events();
  for (const LinkEvent& event : events) {
    switch (event.kind) {
      case kv::ap_net::Text:
        ap_log("server: " + log_safe(event.text));
        break;
      case kv::ap_net::SlotJoined:
        on_slot_joined(state, event);
        break;
      case kv::ap_net::SlotRefused:
        ap_log(kv::runtime::LogLevel::kError, "the server refused the slot: " + log_safe(event.text));
        state.notices.push_back("Archipelago: refused (" + event.text + ")");
        break;
      case kv::ap_net::ItemsReceived:
        on_items(state, event);
        break;
      case kv::ap_net::DeathLink:
        if (state.seed.deathlink && !state.wrong_seed) ap_deathlink_received(event.source, event.text);
        break;
      case kv::ap_net::Print:
        ap_log("server says: " + log_safe(event.text));
        break;
      default:
        break;  // kinds above Print are never made; skipped
    }
    // An event may detach the link (a reset from a hook); stop with the rest of the list.
    if (state.link == nullptr) return;
  }
  tracker_step(state);
}

}  // namespace kv::game::ap::logic
