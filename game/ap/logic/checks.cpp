// Location checks and the goal: send_check and the check sources of the script (flags, placeholder gives and
// money), the battle (first drops, boss encounters, the goal lists) and the killer-move counters.
#include "game/ap/logic/checks.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ap_net/link.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/console_gifts.h"
#include "game/ap/logic/gifts.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/lists.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/sidecar.h"
#include "game/ap/logic/skillsanity.h"
#include "game/ap/seed.h"
#include "game/field/core/field_context.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/runtime.h"

namespace kv::game::ap::logic {

namespace {

// Script give-item values that can be placeholders (real item ids stay below 1,024).
constexpr std::int32_t kPlaceholderItemFirst = 1024;
constexpr std::int32_t kPlaceholderItemLast = 9999;
// Script add-money amounts that can be placeholders: 0xF00000-0xFFFFFF and 0x7F000000 upward.
constexpr std::int32_t kPlaceholderMoneyFirst = 0xF00000;
constexpr std::int32_t kPlaceholderMoneyLast = 0xFFFFFF;
constexpr std::int32_t kPlaceholderMoneyHigh = 0x7F000000;
// The guild sets' flags.
constexpr std::int32_t kGuildSetFlagFirst = 700;
constexpr std::int32_t kGuildSetFlagLast = 711;
// The final boss's two encounters.
constexpr std::int32_t kFinalBossA = 539;
constexpr std::int32_t kFinalBossB = 540;
// Battle outcomes that count here.
constexpr int kOutcomeWon = 0;
constexpr int kOutcomeLost = 2;
constexpr int kOutcomeTimeUp = 4;
// The killer-move use counters of a 208-byte member stats record: signed 16-bit, indexed by move number.
constexpr std::size_t kKillerMoveCounters = 138;

std::uint64_t vblank_now() { return kv::runtime::runtime_instance().vblank_count; }

// The item text of a location: the seed's own text for an own item, else the definition's name (another game's
// item; it may come from the server, so it is made safe for log lines by the caller).
std::string location_item_text(const SeedLocation& location) {
  return location.own ? seed_item_text(location.item) : location.item.name;
}

// An own item of a location that was just checked waits in the give queue as found.
void queue_own_item(const SeedLocation& location) {
  if (!location.own) return;
  PendingGift gift;
  gift.item = location.item;
  gift.found = true;
  gift.location = location.id;
  give_queue_push(std::move(gift));
}

const SeedLocation* location_at(std::size_t index) {
  const ApState& state = ap_state();
  return index < state.seed.locations.size() ? &state.seed.locations[index] : nullptr;
}

void flag_goal_on_link() {
  ApState& state = ap_state();
  if (state.link != nullptr && state.connected) state.link->flag_goal();
}

}  // namespace

bool send_check(std::int64_t id, bool announce) {
  ApState& state = ap_state();
  if (!state.active) return false;
  const SeedLocation* location = find_location(id);
  if (location == nullptr) {
    ap_log(kv::runtime::LogLevel::kWarning, "check " + std::to_string(id) + ": not a location of this seed");
    return false;
  }
  if (!state.checked_set.insert(id).second) return true;
  state.progress.checked.push_back(id);
  const std::string item = location_item_text(*location);
  std::string line =
      "check " + std::to_string(id) + " (" + kv::ap_net::log_safe(location->name) + "): " + kv::ap_net::log_safe(item);
  std::string player;
  if (!location->own) {
    player = location_player_name(*location);
    line += " for " + kv::ap_net::log_safe(player);
  }
  ap_log(line);
  // Notices reach the screen through the field text encoding, which turns every other byte into "?".
  if (!location->own && announce) state.notices.push_back("Sent " + item + " to " + player);
  if (state.link != nullptr && state.connected) state.link->queue_checks({id});
  return true;
}

bool console_check(std::int64_t id) {
  if (location_checked(id)) return send_check(id, true);
  // The console's check stands for the find: a checked location gives nothing when it is really found later, so
  // its own item is queued now, as a skill check queues it.
  return check_location(id);
}

void ap_flag_set(int n) {
  ApState& state = ap_state();
  if (!state.active) return;
  if (n >= kGuildSetFlagFirst && n <= kGuildSetFlagLast) guild_set_flag(n);
  const auto it = state.location_by_flag.find(n);
  if (it == state.location_by_flag.end()) return;
  if (const SeedLocation* location = location_at(it->second)) send_check(location->id, true);
}

namespace {

// A value in a placeholder range: its location is used, or a value this seed does not place is logged (`what`
// names the operation); the game's own give is swallowed in both cases.
void take_placeholder(std::int64_t value, const char* what) {
  const ApState& state = ap_state();
  const auto it = state.location_by_placeholder.find(value);
  if (it != state.location_by_placeholder.end()) {
    use_placeholder(value, it->second);
    return;
  }
  ap_log(kv::runtime::LogLevel::kWarning,
         what + std::to_string(value) + ": not a placeholder of this seed; nothing given");
}

}  // namespace

bool ap_give_item(int id) {
  ApState& state = ap_state();
  if (!state.active) return false;
  if (id < kPlaceholderItemFirst || id > kPlaceholderItemLast) return false;
  // Swallowed either way: the game must never put a placeholder item into the inventory.
  take_placeholder(id, "give_item ");
  return true;
}

bool ap_add_money(int amount) {
  ApState& state = ap_state();
  if (!state.active) return false;
  const bool placeholder =
      (amount >= kPlaceholderMoneyFirst && amount <= kPlaceholderMoneyLast) || amount >= kPlaceholderMoneyHigh;
  if (!placeholder) return false;
  take_placeholder(amount, "add money ");
  return true;
}

void use_placeholder(std::int64_t value, std::size_t index) {
  ApState& state = ap_state();
  const SeedLocation* location = location_at(index);
  if (!state.active || location == nullptr) return;
  const std::uint64_t now = vblank_now();
  if (now != state.deferred_vblank) {
    flush_deferred_messages();
    state.placeholders_this_vblank.clear();
    state.deferred_vblank = now;
  }
  // A script that gives the same placeholder twice in one vblank gets one item.
  if (!state.placeholders_this_vblank.insert(value).second) {
    ap_log("placeholder " + std::to_string(value) + " (" + kv::ap_net::log_safe(location->name) +
           ") again in this vblank: ignored");
    return;
  }
  std::string message;
  if (location->own) {
    std::string result;
    const std::int32_t given = give_seed_item(location->item, &result);
    const std::int32_t needed = location->item.kind == "item" ? location->item.count : 1;
    if (given < needed) {
      give_queue_push_rest(location->item, given, std::string(), 1, location->id);
      if (!state.give_queue.empty()) {
        ap_log("the inventory is full; " + seed_item_text(state.give_queue.back().item) + " waits");
      }
    }
    message = "Got " + seed_item_text(location->item) + ".";
  } else {
    message = "Sent " + location->item.name + " to " + location_player_name(*location) + ".";
  }
  send_check(location->id, false);
  state.deferred_messages.push_back(std::move(message));
}

void flush_deferred_messages() {
  ApState& state = ap_state();
  for (std::string& message : state.deferred_messages) state.notices.push_back(std::move(message));
  state.deferred_messages.clear();
}

int check_killer_moves() {
  ApState& state = ap_state();
  if (!state.active) return 0;
  const kv::game::field::FieldContext& field = kv::game::field::field_context();
  if (!field.member_status.valid() || !field.member_stats.valid()) return 0;
  int sent = 0;
  for (const SeedLocation& location : state.seed.locations) {
    if (location.type != "killer_move" || location_checked(location.id)) continue;
    // The counter comes from the member's live stats record, else (bench option on) the copy on the bench.
    kv::game::field::BlockView stats;
    for (int slot = 0; slot < kv::game::kPartySlots; ++slot) {
      const std::size_t at = static_cast<std::size_t>(slot) * kv::game::kMemberStatusSize;
      const std::int32_t member = field.member_status.s16(at);
      if (member != 0 && (member == location.character || member == -location.character)) {
        stats = field.member_stats.sub(static_cast<std::size_t>(slot) * kv::game::kMemberStatsSize,
                                       kv::game::kMemberStatsSize);
        break;
      }
    }
    if (!stats.valid() && state.seed.bench) {
      const int place = bench_place_of(state.progress.bench, location.character);
      if (place >= 0) {
        const kv::game::field::BlockView bench{std::span<std::uint8_t>(state.progress.bench)};
        stats = bench.sub(static_cast<std::size_t>(place) * kPartyRecordBytes + kv::game::kMemberStatusSize,
                          kv::game::kMemberStatsSize);
      }
    }
    if (!stats.valid() || location.move < 0) continue;
    // The seed reader holds moves to 1-15, so the counter lies inside the record; a bad one reads 0.
    const std::int32_t count = stats.s16(kKillerMoveCounters + 2 * static_cast<std::size_t>(location.move));
    if (count < location.uses) continue;
    ap_log("killer move: " + character_name(location.character) + " move " + std::to_string(location.move) + " used " +
           std::to_string(count) + " times (level " + std::to_string(location.level) + " at " +
           std::to_string(location.uses) + ")");
    send_check(location.id, true);
    queue_own_item(location);
    ++sent;
  }
  return sent;
}

bool ap_first_drop(std::int32_t enemy_type, std::int32_t item) {
  ApState& state = ap_state();
  if (!state.active || !state.seed.first_drop) return true;
  const auto it = state.location_by_drop.find(enemy_type);
  if (it == state.location_by_drop.end()) return true;
  const SeedLocation* location = location_at(it->second);
  if (location == nullptr || location_checked(location->id)) return true;
  send_check(location->id, true);
  queue_own_item(*location);
  if (!contains(state.progress.first_drops, enemy_type)) state.progress.first_drops.push_back(enemy_type);
  ap_log("first drop of enemy type " + std::to_string(enemy_type) + " (item " + std::to_string(item) +
         "): the check instead");
  return false;
}

void ap_battle_ended(int encounter, int outcome) {
  ApState& state = ap_state();
  const bool lose_allowed = state.lose_allowed;
  state.lose_allowed = false;
  if (!state.active) return;
  if (lose_allowed) state.fell_by_deathlink = false;
  state.battle_ended = true;

  const Seed& seed = state.seed;
  const std::vector<std::int32_t>& goal_list = seed.goal_all.empty() ? seed.goal_encounters : seed.goal_all;
  const bool in_goal = contains(goal_list, encounter);
  const bool is_boss = std::any_of(seed.locations.begin(), seed.locations.end(),
                                   [&](const SeedLocation& l) { return l.type == "boss" && l.encounter == encounter; });
  if (in_goal || is_boss) {
    ap_log("encounter " + std::to_string(encounter) + " ended: outcome " + std::to_string(outcome) +
           (lose_allowed ? ", the script lets the party lose" : ", a loss is a game over"));
  }
  if (outcome == kOutcomeWon && (encounter == kFinalBossA || encounter == kFinalBossB)) {
    state.final_boss_beaten = true;
    if (state.deathlink_pending) {
      ap_log("DeathLink from " + state.deathlink_source + " dropped: the final boss is beaten");
    }
    state.deathlink_pending = false;
  }
  if (outcome == kOutcomeWon || outcome == kOutcomeTimeUp || (outcome == kOutcomeLost && lose_allowed)) {
    for (const SeedLocation& location : seed.locations) {
      if (location.type != "boss" || location.encounter != encounter || location_checked(location.id)) continue;
      send_check(location.id, true);
      queue_own_item(location);
    }
  }
  const bool door_won = std::any_of(seed.doors.begin(), seed.doors.end(),
                                    [&](const SeedDoor& door) { return contains(door.won, encounter); });
  const bool hub_boss = hub_boss_encounter(encounter);
  if (outcome != kOutcomeWon) return;
  hub_view_won(encounter);
  if (((!seed.goal_all.empty() && in_goal) || hub_boss || door_won) && !contains(state.progress.goal_won, encounter)) {
    state.progress.goal_won.push_back(encounter);
    ap_log("goal: encounter " + std::to_string(encounter) + " won (goal_won " +
           std::to_string(state.progress.goal_won.size()) + ", goal.all " + std::to_string(seed.goal_all.size()) + ")");
  }
  if (seed.goal_all.empty()) {
    // One encounter of the goal list is enough; they are not kept in goal_won by themselves.
    if (in_goal && !state.progress.goal) {
      state.progress.goal = true;
      ap_log("goal: encounter " + std::to_string(encounter) + " won");
      flag_goal_on_link();
    }
  } else if (in_goal) {
    check_goal_all();
  }
}

void check_goal_all() {
  ApState& state = ap_state();
  if (!state.active || state.seed.goal_all.empty() || state.progress.goal) return;
  for (std::int32_t encounter : state.seed.goal_all) {
    if (!contains(state.progress.goal_won, encounter)) return;
  }
  state.progress.goal = true;
  ap_log("goal: every encounter of goal.all won");
  flag_goal_on_link();
}

bool encounter_won(std::int32_t encounter) { return ap_active() && contains(ap_state().progress.goal_won, encounter); }

bool ap_encounter_won(std::int32_t encounter) { return encounter_won(encounter); }

}  // namespace kv::game::ap::logic
