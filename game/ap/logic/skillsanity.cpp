// Skillsanity: the seed's skill, guild-set, grotto-prize and learn-point locations, and received skills and moves.
#include "game/ap/logic/skillsanity.h"

#include <algorithm>
#include <string>

#include "game/ap/ap_hooks.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/checks.h"
#include "game/ap/logic/console_gifts.h"
#include "game/ap/logic/game_records.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/battle/units/level_rules.h"
#include "game/field/core/field_context.h"
#include "game/field/party/party_services.h"

namespace kv::game::ap::logic {

namespace {

// Party record fields this unit touches.
constexpr std::size_t kStatusId = 0;       // s16: member 1-12, negative when set aside
constexpr std::size_t kStatusLevel = 40;   // s16
// Characters count from 1, so 1 to 12 are valid and 0 never names a member.
constexpr int kMembers = 12;
// A character and move pair is packed as character * 256 + index: character 3, move 5 is 773, and
// 773 / 256 and 773 % 256 give 3 and 5 back. The index map and progress.moves use the same keys,
// so both depend on this value.
constexpr std::int32_t kLearnKeyStride = 256;

// Built on first use and kept until the program ends. Only skillsanity_index_build writes to it;
// other code gets the const view from skillsanity_index.
SkillsanityIndex& index_storage() {
  static SkillsanityIndex index;
  return index;
}

// Without an active seed this reads as "none", so skillsanity_skills_on and
// skillsanity_specials_on are false then without a test of their own.
std::int32_t option() { return ap_active() ? ap_state().seed.skillsanity : kSkillsanityNone; }

/// The learn point's location id, or 0 when it has none.
std::int64_t learn_point_location(std::int32_t character, std::int32_t index) {
  // The range check must come before the key is built, or an index could run into the next
  // character: character 3 with index 256 would give 1024, the key of character 4, move 0.
  if (character < 1 || character > kMembers || index < 0 || index >= kMoves) return 0;
  const auto& table = skillsanity_index().learn_point_locations;
  const auto it = table.find(character * kLearnKeyStride + index);
  return it == table.end() ? 0 : it->second;
}

// Guards the fixed offsets used by teach_move and forget_move, which do no size check themselves.
bool stats_fits(std::span<const std::uint8_t> stats) { return stats.size() >= kMemberStatsBytes; }

/// Marks the move known with a use count of 0 unless it is known already (a known move keeps its count).
void teach_move(std::span<std::uint8_t> stats, std::int32_t index) {
  const std::size_t i = static_cast<std::size_t>(index);
  if (stats[kMoveKnown + i] != 0) return;
  stats[kMoveKnown + i] = 1;
  // Use counts take two bytes per move, so those of move 5 are at offsets 10 and 11 from
  // kMoveUses.
  stats[kMoveUses + 2 * i] = 0;
  stats[kMoveUses + 2 * i + 1] = 0;
}

// Undoes teach_move and also takes the move out of the member's move slots, so that no slot goes
// on naming a move that is no longer known.
void forget_move(std::span<std::uint8_t> stats, std::int32_t index) {
  const std::size_t i = static_cast<std::size_t>(index);
  stats[kMoveKnown + i] = 0;
  stats[kMoveUses + 2 * i] = 0;
  stats[kMoveUses + 2 * i + 1] = 0;
  for (int s = 0; s < kMoveSlotCount; ++s) {
    std::uint8_t& slot = stats[kMoveSlots + static_cast<std::size_t>(s)];
    // Slots hold the move index plus 1, with 0 for empty: move 5 is stored as 6. The loop does not
    // stop at a match, so a move set in two slots is cleared from both.
    if (slot == index + 1) slot = 0;
  }
}

// A record too short to hold the id gives 0, which matches no character. The cast to 16 bits
// restores the sign: 0xFFFD reads as -3, member 3 set aside.
std::int32_t status_id(std::span<const std::uint8_t> status) {
  if (status.size() < kStatusId + 2) return 0;
  return static_cast<std::int16_t>(status[kStatusId] | (status[kStatusId + 1] << 8));
}

/// The party slot 0-7 whose status id, taken without its sign, is the character; -1 when none.
int party_slot_holding(std::int32_t character) {
  const auto& status = kv::game::field::field_context().member_status;
  for (int slot = 0; slot < kPartySlots; ++slot) {
    const auto record = status.sub(static_cast<std::size_t>(slot) * kMemberStatusBytes, kMemberStatusBytes);
    if (!record.valid()) return -1;
    const std::int32_t id = status_id(record.bytes);
    // A member set aside has a negative id but still owns this record, so a received move is
    // taught to them as well.
    if (id == character || -id == character) return slot;
  }
  return -1;
}

/// The bench place 0-3 holding the character, or -1.
int bench_place_holding(std::int32_t character) {
  const auto& bench = ap_state().progress.bench;
  for (int place = 0; place < static_cast<int>(kApBenchPlaces); ++place) {
    if (party_member_at(bench, place) == character) return place;
  }
  return -1;
}

}  // namespace

// Empty until skillsanity_index_build has run; lookups then find no location, and the callers fall
// back to the game's normal behaviour.
const SkillsanityIndex& skillsanity_index() { return index_storage(); }

void skillsanity_index_build(const Seed& seed) {
  SkillsanityIndex& index = index_storage();
  // Starts from an empty index so that no location of an earlier seed stays behind.
  index = SkillsanityIndex{};
  // The grotto's special command asks the prize hook; it answers false while no seed is active.
  install_skillsanity_hooks();
  for (const SeedLocation& location : seed.locations) {
    if (location.type == "guild") {
      // The set number indexes a fixed array, so one out of range is skipped. A set can have
      // several locations, and buying it checks them all.
      if (location.set >= 0 && location.set < kGuildSets) {
        index.guild_set_locations[static_cast<std::size_t>(location.set)].push_back(location.id);
      }
    } else if (location.type == "learn") {
      // Tested before the character and move, so a location with this skill becomes the grotto
      // prize and never enters the learn point map.
      if (location.skill == kTrialPrizeSkill) {
        index.trial_prize_location = location.id;
      } else if (location.character > 0 && location.character <= kMembers && location.learn_index >= 0 &&
                 location.learn_index < kMoves) {
        // If two locations share a character and move, the later one in the seed replaces the
        // earlier.
        index.learn_point_locations[location.character * kLearnKeyStride + location.learn_index] = location.id;
      }
    }
  }
}

// "Insanity" turns on both halves: this test and skillsanity_specials_on are each true for it,
// while the other two values turn on one half each.
bool skillsanity_skills_on() {
  const std::int32_t value = option();
  return value == kSkillsanitySkillsOnly || value == kSkillsanityInsanity;
}

bool skillsanity_specials_on() {
  const std::int32_t value = option();
  return value == kSkillsanitySpecialOnly || value == kSkillsanityInsanity;
}

// Looks only at the received list and not at the option, so a caller that depends on the option
// must test it too.
bool ap_skill_listed(int skill) {
  const auto& skills = ap_state().progress.skills;
  return std::find(skills.begin(), skills.end(), skill) != skills.end();
}

// Only notes the skill, for ap_skill_listed to find; nothing is taught here. A repeat leaves the
// list unchanged but is logged again.
void skillsanity_skill_received(std::int32_t skill) {
  auto& skills = ap_state().progress.skills;
  if (std::find(skills.begin(), skills.end(), skill) == skills.end()) skills.push_back(skill);
  ap_log("skillsanity: skill " + std::to_string(skill) + " may be learned");
}

// Flag 705 is set 5. The range test must come before the subtraction is used as an array index.
void skillsanity_guild_set_bought(std::int32_t flag) {
  if (!skillsanity_skills_on() || flag < kGuildSetFirstFlag || flag >= kGuildSetFirstFlag + kGuildSets) return;
  const std::int32_t set = flag - kGuildSetFirstFlag;
  // A copy, so the loop below does not depend on the index staying unchanged while check_location
  // runs.
  const std::vector<std::int64_t> ids = skillsanity_index().guild_set_locations[static_cast<std::size_t>(set)];
  ap_log("skillsanity: guild set " + std::to_string(set) + " bought (flag " + std::to_string(flag) +
         "): " + std::to_string(ids.size()) + " checks");
  for (const std::int64_t id : ids) check_location(id);
}

// Does not ask whether the location was checked before, so a repeated visit also answers true and
// the game still gives no skill.
bool skillsanity_trial_prize() {
  const std::int64_t id = skillsanity_index().trial_prize_location;
  if (!skillsanity_skills_on() || id == 0) return false;
  ap_log("skillsanity: the Proving Grotto prize (Float) is a check");
  check_location(id);
  return true;
}

void install_skillsanity_hooks() { kv::game::field::party_ap_hooks().skillsanity_trial_prize = &skillsanity_trial_prize; }

void remove_skillsanity_hooks() { kv::game::field::party_ap_hooks().skillsanity_trial_prize = nullptr; }

// Three answers: -1 when the point is not a location of the seed, 1 while its check is still to be
// made, 0 once it has been made.
int skillsanity_learn_point_open(int character, int point) {
  if (!skillsanity_specials_on()) return -1;
  const std::int64_t id = learn_point_location(character, point);
  if (id == 0) return -1;
  return location_checked(id) ? 0 : 1;
}

// A point already checked is left alone, so using it again neither logs nor sends anything.
void skillsanity_learn_point_used(int character, int point) {
  if (!skillsanity_specials_on()) return;
  const std::int64_t id = learn_point_location(character, point);
  if (id == 0 || location_checked(id)) return;
  ap_log("skillsanity: " + character_name(character) + "'s item learn point " + std::to_string(point) + " used");
  check_location(id);
}

// True means that the point belongs to the seed, even when it was checked earlier; only the first
// visit sends the check. The character already counts from 1 here and goes into the lookup
// unchanged.
bool skillsanity_learn_point_reached(int character_plus_one, int move) {
  if (!ap_active() || !skillsanity_specials_on()) return false;
  const std::int64_t id = learn_point_location(character_plus_one, move);
  if (id == 0) return false;
  if (location_checked(id)) return true;
  ap_log("skillsanity: " + character_name(character_plus_one) + "'s learn point " + std::to_string(move) +
         " reached");
  check_location(id);
  return true;
}

// The move is listed before any member is looked for. If neither the party nor the bench holds the
// character, that entry is what lets skillsanity_sync_moves teach the move later. A repeat adds no
// second entry, and teach_move keeps the use count of a known move.
void skillsanity_move_received(std::int32_t character, std::int32_t index) {
  if (character < 1 || character > kMembers || index < 0 || index >= kMoves) return;
  auto& moves = ap_state().progress.moves;
  const std::int32_t key = character * kLearnKeyStride + index;
  if (std::find(moves.begin(), moves.end(), key) == moves.end()) moves.push_back(key);
  const std::string& name = character_name(character);
  const std::string move = std::to_string(index);

  const auto& context = kv::game::field::field_context();
  const int slot = party_slot_holding(character);
  if (slot >= 0) {
    const auto stats = context.member_stats.sub(static_cast<std::size_t>(slot) * kMemberStatsBytes, kMemberStatsBytes);
    // If the stats record is not valid, control falls through to the bench and then to the waiting
    // message, rather than writing.
    if (stats.valid()) {
      teach_move(stats.bytes, index);
      ap_log("skillsanity: " + name + " knows move " + move);
      return;
    }
  }
  const int place = bench_place_holding(character);
  if (place >= 0) {
    auto& bench = ap_state().progress.bench;
    // A bench place holds the status record first and the stats record after it, so the stats
    // start past all earlier places plus one status record.
    const std::size_t at = static_cast<std::size_t>(place) * kApBenchPlaceBytes + kApBenchStatusBytes;
    // The bench may be shorter than its full size, so the end of the stats record is checked
    // before it is written.
    if (bench.size() >= at + kMemberStatsBytes) {
      teach_move(std::span<std::uint8_t>(bench).subspan(at, kMemberStatsBytes), index);
      ap_log("skillsanity: " + name + " knows move " + move + " (on the bench)");
      return;
    }
  }
  ap_log("skillsanity: " + name + "'s move " + move + " waits for their join");
}

// Works in two passes whose order matters: the first goes through the character's level list,
// takes away moves not yet received and checks the points already passed; the second teaches
// everything received.
void skillsanity_sync_moves(std::span<std::uint8_t> stats, std::int32_t character, std::int32_t level) {
  if (!stats_fits(stats) || character < 1 || character > kMembers) return;
  int checks = 0;
  int removed = 0;
  int received = 0;
  const auto& moves = ap_state().progress.moves;
  const auto list = kv::game::battle::character_level_skills(character);
  for (std::size_t n = 0; n < list.size(); ++n) {
    const auto [entry_level, move] = list[n];
    // The move is used as an offset into the stats record, so entries outside the move range are
    // skipped.
    if (move < 0 || move >= kMoves) continue;
    const std::int64_t id = learn_point_location(character, move);
    if (id != 0) {
      const bool got = std::find(moves.begin(), moves.end(), character * kLearnKeyStride + move) != moves.end();
      // Applies whatever the level: a move with a location must come from the multiworld, even if
      // the game had already taught it. A received move is not touched, so its use count stays.
      if (!got && stats[kMoveKnown + static_cast<std::size_t>(move)] != 0) {
        forget_move(stats, move);
        ++removed;
      }
      // A member joining at level 20 with points at 5, 12 and 30 gets the first two checked now;
      // the third waits until it is reached.
      if (entry_level <= level && !location_checked(id)) {
        check_location(id);
        ++checks;
      }
    } else if (move == list.front().second) {
      // The list's first move is known from the start; other moves without a location keep their state.
      teach_move(stats, move);
    }
  }
  // Goes through the received list and not the level list, so a received move without an entry
  // there is taught too.
  for (const std::int32_t key : moves) {
    if (key / kLearnKeyStride != character) continue;
    const std::int32_t move = key % kLearnKeyStride;
    if (move < 0 || move >= kMoves) continue;
    teach_move(stats, move);
    // Counts the moves that were known already as well, so the number in the log is all received
    // moves of this character and not only the new ones.
    ++received;
  }
  ap_log("skillsanity: " + character_name(character) + " at level " + std::to_string(level) + ": " +
         std::to_string(checks) + " learn points checked, " + std::to_string(removed) + " moves to find, " +
         std::to_string(received) + " received known");
}

void skillsanity_sync_party_moves() {
  if (!skillsanity_specials_on()) return;
  const auto& context = kv::game::field::field_context();
  if (!context.member_status.valid() || !context.member_stats.valid()) return;
  for (int slot = 0; slot < kPartySlots; ++slot) {
    const auto status =
        context.member_status.sub(static_cast<std::size_t>(slot) * kMemberStatusBytes, kMemberStatusBytes);
    const auto stats = context.member_stats.sub(static_cast<std::size_t>(slot) * kMemberStatsBytes, kMemberStatsBytes);
    // A record that is not valid ends the whole pass; members in earlier slots have been synced by
    // then.
    if (!status.valid() || !stats.valid()) return;
    const std::int32_t id = status_id(status.bytes);
    // Skips empty slots and also members set aside, whose ids are negative.
    // skillsanity_move_received does reach those.
    if (id < 1 || id > kMembers) continue;
    skillsanity_sync_moves(stats.bytes, id, status.s16(kStatusLevel));
  }
}

// The name and price are written only when the answer is true; on false the caller's values stay
// as they were.
bool ap_shop_list(int shop, int index, int item, std::string& name, std::int32_t& price) {
  if (!ap_active() || !ap_shop_slot_matches(shop, index, item)) return false;
  const auto& locations = ap_state().seed.locations;
  const auto it = std::find_if(locations.begin(), locations.end(), [&](const SeedLocation& l) {
    return l.type == "shop" && l.shop == shop && l.index == index;
  });
  if (it == locations.end()) return false;
  // Only this slot's own skills and moves with a price of 0 or more are shown this way; for other
  // items the answer is false.
  if (it->price < 0 || !it->own || (it->item.kind != "skill" && it->item.kind != "move")) return false;
  static constexpr std::string_view kSkillPrefix = "Skill: ";
  std::string shown = it->item.name;
  // Drops the kind in front of the name, so "Skill: Float" is listed as "Float"; names without the
  // prefix are shown whole.
  if (shown.size() > 6 && shown.starts_with(kSkillPrefix)) shown.erase(0, kSkillPrefix.size());
  name = shown;
  price = it->price;
  return true;
}

}  // namespace kv::game::ap::logic
