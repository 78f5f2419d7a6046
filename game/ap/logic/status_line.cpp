// The status line: seed and slot, checks and received items, the link, the options, members, keys, traps, the
// goal, the hub, the party arrangements and the tournament's kept data.
#include "game/ap/logic/status_line.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/gifts.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/lists.h"
#include "game/ap/logic/party_slots.h"
#include "game/ap/logic/sidecar.h"
#include "game/ap/logic/tournament.h"
#include "runtime/base/log.h"

namespace kv::game::ap::logic {

namespace {

// Formatted pieces are built in a buffer of this size, so one is cut after 319 bytes.
constexpr std::size_t kPieceBytes = 320;
// A kept tournament copy of at least a status record, and of a whole party record.
constexpr std::size_t kStatusRecordBytes = 96;

// Formats one piece of the status text on the stack. A formatting error gives an empty string, so
// a failed piece drops out of the line and the rest is still built.
KV_PRINTF_FORMAT(1, 2) std::string piece(const char* format, ...) {
  char buffer[kPieceBytes];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written < 0) return {};
  // vsnprintf returns the length the full text would have needed, not what it stored. A 400-byte
  // result must be capped at 319, or the string would be read past the end of the buffer.
  return std::string(buffer, std::min(static_cast<std::size_t>(written), sizeof buffer - 1));
}

const char* on_off(bool flag) { return flag ? "on" : "off"; }

// The order of the tests is the priority: without a link object nothing else counts, and a wrong
// seed is reported even while the connection is up.
const char* link_text(const ApState& s) {
  if (!s.link) return "offline";
  if (s.wrong_seed) return "wrong seed";
  return s.connected ? "connected" : "connecting";
}

}  // namespace

// Builds the text top to bottom from the shared state. Each optional section brings its own
// leading line break and indent, so a skipped section leaves no blank line behind.
std::string ap_status_line() {
  const ApState& s = ap_state();
  if (!s.active) return "Archipelago off (no seed)";
  const Seed& seed = s.seed;
  const SidecarState& p = s.progress;

  std::string out =
      piece("seed %s | slot %s | checks %zu/%zu | received %lld | waiting %zu | %s%s%s%s", seed.seed.c_str(),
            seed.slot_name.c_str(), s.checked_set.size(), seed.locations.size(),
            static_cast<long long>(p.received_index), static_cast<std::size_t>(ap_counts()), link_text(s),
            seed.deathlink ? " | DeathLink" : "", s.deathlink_pending ? " (pending)" : "", p.goal ? " | goal" : "");

  // One value away from its neutral setting brings out the whole line. With only exp_multiplier at
  // 2 it reads "characters off", "first drops off", "exp x2", "dren x1", "encounters 100%".
  if (seed.character_items || seed.first_drop || seed.exp_multiplier != 1 || seed.dren_multiplier != 1 ||
      seed.encounter_rate != 100) {
    out += piece("\n  characters %s | first drops %s (%zu) | exp x%d | dren x%d | encounters %d%%",
                 on_off(seed.character_items), on_off(seed.first_drop), p.first_drops.size(), seed.exp_multiplier,
                 seed.dren_multiplier, seed.encounter_rate);
  }

  if (!p.characters.empty()) {
    out += "\n  received characters:";
    for (const std::int32_t member : p.characters) {
      out += " " + character_name(member);
      // Waiting is tested before the bench, so a member found in both lists is shown as waiting.
      // The bench is consulted only when the seed uses one.
      if (contains(p.characters_waiting, member)) {
        out += " (waiting)";
      } else if (seed.bench && bench_place_of(p.bench, member) >= 0) {
        out += " (bench)";
      }
    }
  }

  if (p.ambushes > 0) out += "\n  ambushes waiting " + std::to_string(p.ambushes);

  // The heading is written by the first gift that was set aside, later ones get a comma, and a
  // queue without such gifts adds nothing.
  bool first_aside = true;
  for (const PendingGift& gift : s.give_queue) {
    if (!gift.set_aside) continue;
    out += first_aside ? "\n  inventory full, set aside: " : ", ";
    first_aside = false;
    out += seed_item_text(gift.item);
  }

  // A hub seed alone doesn't bring out this line; it needs an open world, a door or shuffled
  // shops. When both are set, "open" wins over "hub".
  if (seed.open_world || !seed.doors.empty() || seed.shuffle_shops != 0) {
    const char* world = seed.open_world ? "open" : (seed.hub ? "hub" : "story");
    const char* shops = seed.shuffle_shops == 1 ? "specials" : (seed.shuffle_shops == 2 ? "full" : "off");
    out += piece("\n  world %s | Orvath teleporter %s | doors %zu (%zu ignored) | shops %s | keys", world,
                 on_off(seed.orvath_teleporter), seed.doors.size(), s.ignored_doors.size(), shops);
    // The piece above ends in "keys" without a space, so "none" and each key name bring their own.
    if (p.keys.empty()) out += " none";
    for (const std::int32_t key : p.keys) out += std::string(" ") + ap_key_name(key);
  }

  // Wins are listed even when the seed names no goal.all encounters. With goals 12 and 30 and a
  // win in 12 it reads "goal.all 12 30 | won 12".
  if (!seed.goal_all.empty() || !p.goal_won.empty()) {
    out += "\n  goal.all";
    for (const std::int32_t encounter : seed.goal_all) out += " " + std::to_string(encounter);
    out += " | won";
    if (p.goal_won.empty()) out += " none";
    for (const std::int32_t encounter : p.goal_won) out += " " + std::to_string(encounter);
  }

  const std::string hub = hub_status_text();
  if (!hub.empty()) out += "\n  " + hub;

  if (open_party_rules(seed.open_party, seed.starting_character, p.starting_character)) {
    out += "\n  party rules ";
    // This word follows the seed's open_party option alone, so "story" appears here when the rules
    // apply although that option is off.
    out += seed.open_party ? "open" : "story";
    out += " | starting ";
    out += seed.starting_character != 0 ? character_name(seed.starting_character) : std::string("nobody");
    out += " | party " + party_text();
    // Only rows that take the whole party away count as a split, and the first one whose story
    // window is open ends the search, so at most one is named.
    for (const PartyWindow& row : party_windows()) {
      if (row.away == kWholePartyMask && story_window_open(row.window)) {
        out += std::string(" | split: ") + row.name;
        break;
      }
    }
    for (const std::int32_t member : p.temporary) out += " | " + character_name(member) + " for a while";
    if (!p.stash.empty()) out += " | borrowed slots " + std::to_string(p.stash.size());
    for (const LentEntry& lent : p.lent) {
      out += " | " + character_name(lent.member) + " lent from the bench (place " + std::to_string(lent.place) + ")";
    }
  }

  // A copy shorter than a status record is left out, since the level and EXP are read from that
  // record. The exact length of a party record tells a copy with stats from one with the status
  // record alone.
  if (p.tournament_kaelor.size() >= kStatusRecordBytes) {
    out += "\n  tournament: Kaelor's own data held (" + level_exp_text(p.tournament_kaelor);
    out += p.tournament_kaelor.size() == kPartyRecordBytes ? ", slot and record)" : ", slot)";
  }
  return out;
}

}  // namespace kv::game::ap::logic
