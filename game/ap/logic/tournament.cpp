// The tournament member: Kaelor's records kept before the tournament's rewrites of his slot and given back after
// his last fight there, into his slot or his bench place; and the level text of the party log lines.
#include "game/ap/logic/tournament.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/game_records.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/party_slots.h"
#include "game/ap/logic/sidecar.h"
#include "game/field/core/field_context.h"
#include "game/field/party/party_services.h"
#include "runtime/base/bytes.h"

namespace kv::game::ap::logic {

namespace {

namespace fld = kv::game::field;

// Status-record fields of the level text.
constexpr std::size_t kLevelOffset = 40;  // s16
constexpr std::size_t kExpOffset = 16;    // s32
// The tournament: chapter 19 from step 1000 to step 65535; his last fight at step 10200 (Taven's game) or 16500.
constexpr std::uint32_t kTournamentChapter = 19;
constexpr std::uint32_t kWindowFirstStep = 1000;
constexpr std::uint32_t kWindowLastStep = 65535;
constexpr std::uint32_t kLastFightTaven = 10200;
constexpr std::uint32_t kLastFightMirra = 16500;

// Packs chapter and step into one number, so story order becomes a plain comparison. Chapter 19,
// step 1000 gives 19 * 65536 + 1000 = 1246184.
std::int64_t position_of(std::uint32_t chapter, std::uint32_t step) {
  return static_cast<std::int64_t>(chapter) * 65536 + static_cast<std::int64_t>(step);
}

// The story position, computed in 64 bits so a hostile chapter never overflows; 0 without the story globals.
std::int64_t story_position() {
  const fld::BlockView globals = fld::field_context().script_globals;
  if (!globals.valid()) return 0;
  return static_cast<std::int64_t>(globals.s32(kHubChapterOffset)) * 65536 + globals.s32(kHubStepOffset);
}

// Both ends belong to the window: 1246184 to 1310719, which is the last step before chapter 20
// begins.
bool inside_window(std::int64_t position) {
  return position_of(kTournamentChapter, kWindowFirstStep) <= position &&
         position <= position_of(kTournamentChapter, kWindowLastStep);
}

// The running game's position of Kaelor's last tournament fight.
std::int64_t last_fight_position() {
  // The flag is read at each call, so the answer follows the running game: 1255384 with Taven's
  // flag set, 1261684 without it.
  return position_of(kTournamentChapter, script_flag_set(kTavenFlag) ? kLastFightTaven : kLastFightMirra);
}

// Only two lengths are whole: the status record alone, or the status record followed by the stats
// record. The restore paths refuse any other length, because the split between the two halves
// would be unknown.
bool whole_copy_kept(const std::vector<std::uint8_t>& kept) {
  return kept.size() == kMemberStatusBytes || kept.size() == kMemberStatusBytes + kMemberStatsBytes;
}

// Adapts the hook's two integers to the function's bool: zero keeps the status record only, any
// other value keeps the stats too.
void keep_hook(int slot, int which) { tournament_keep_kaelor(slot, which != 0); }

}  // namespace

std::string level_exp_text(std::span<const std::uint8_t> status) {
  // The level is a signed little-endian word, so bytes 2A 00 at offset 40 read as 42 and FF FF as
  // -1.
  const std::int16_t level = static_cast<std::int16_t>(runtime::load_u16le(status, kLevelOffset).value_or(0));
  const std::int32_t exp = static_cast<std::int32_t>(runtime::load_u32le(status, kExpOffset).value_or(0));
  return "level " + std::to_string(level) + ", EXP " + std::to_string(exp);
}

// Fills the kept copy in one or two calls. A call without stats stores the status record, and a
// later call with stats appends the second half. A half already kept is not taken again, so a
// later rewrite can't replace the earlier data.
void tournament_keep_kaelor(int slot, bool with_stats) {
  ApState& s = ap_state();
  std::vector<std::uint8_t>& kept = s.progress.tournament_kaelor;
  if (!s.active || kept.size() == kMemberStatusBytes + kMemberStatsBytes) return;
  if (kept.size() == kMemberStatusBytes && !with_stats) return;
  if (!member_received(kKaelor) || !inside_window(story_position()) || !field_has_party_records()) return;
  if (slot < 0 || slot > 7) return;
  // The first word of the slot must name Kaelor. The negative value is accepted as well, because a
  // set-aside member carries his id negated.
  const std::int16_t word = static_cast<std::int16_t>(runtime::load_u16le(slot_status(slot), 0).value_or(0));
  if (word != kKaelor && word != -kKaelor) return;
  // A kept copy of another length came from a damaged sidecar: start it again from this slot.
  if (!kept.empty() && kept.size() != kMemberStatusBytes) kept.clear();

  const char* what = "him";
  const char* part = "record";
  std::string level;
  if (kept.empty()) {
    const std::span<const std::uint8_t> status = slot_status(slot);
    kept.assign(status.begin(), status.end());
    level = level_exp_text(status);
    if (with_stats) {
      const std::span<const std::uint8_t> stats = slot_stats(slot);
      kept.insert(kept.end(), stats.begin(), stats.end());
      part = "slot and record";
    } else {
      what = "his stats";
      part = "slot";
    }
  } else {
    // The status half is already held from an earlier call, so only the stats are added. The level
    // is read from the kept copy, as the slot may have been rewritten in between.
    const std::span<const std::uint8_t> stats = slot_stats(slot);
    kept.insert(kept.end(), stats.begin(), stats.end());
    level = level_exp_text(std::span<const std::uint8_t>(kept).first(kMemberStatusBytes));
  }
  ap_log(std::string("Kaelor (kept) before the tournament rewrites ") + what + ": his " + part + " saved (" + level +
         "), back after his last fight there");
}

// Restores at the step of the last fight itself, while tournament_check waits until the story has
// passed it. At step 10200 of Taven's game this one acts; tournament_check acts from 10201.
void tournament_over(int slot) {
  const ApState& s = ap_state();
  if (!s.active || s.progress.tournament_kaelor.empty() || !fld::field_context().script_globals.valid()) return;
  if (story_position() >= last_fight_position()) tournament_restore_slot(slot, "his last fight there is over");
}

void tournament_check() {
  ApState& s = ap_state();
  std::vector<std::uint8_t>& kept = s.progress.tournament_kaelor;
  if (kept.empty()) return;
  const std::int64_t position = story_position();
  // Outside the window on either side the copy is due back; inside it, only after the last fight.
  if (inside_window(position) && position <= last_fight_position()) return;
  // A party slot takes precedence. The bench is searched only when he holds no slot.
  const int slot = member_slot(kKaelor);
  if (slot >= 0) {
    tournament_restore_slot(slot, "the tournament is over");
    return;
  }
  if (!s.active || !s.seed.bench || !whole_copy_kept(kept)) return;
  std::vector<std::uint8_t>& bench = s.progress.bench;
  const int place = bench_place_of(bench, kKaelor);
  // The bench must have its full size before a record is cut out of it, since subspan does no
  // bounds check of its own.
  if (place < 0 || bench.size() < kBenchBytes) return;
  // Must be worked out before the restore, which empties the kept copy and with it the length
  // tested here.
  const bool with_stats = kept.size() == kMemberStatusBytes + kMemberStatsBytes;
  const std::span<std::uint8_t> record =
      std::span<std::uint8_t>(bench).subspan(static_cast<std::size_t>(place) * kPartyRecordBytes, kPartyRecordBytes);
  // Bench places are logged after the eight party slots 0-7, so bench place 0 appears as 8.
  tournament_restore(record.first(kMemberStatusBytes), record.subspan(kMemberStatusBytes),
                     " on the bench (place " + std::to_string(place + 8) + ")", "the tournament is over");
  if (with_stats) {
    // The stats just copied were taken from a party slot, so these two fields are zeroed again for
    // a record lying on the bench. A copy without stats left that half untouched and needs no
    // clearing.
    runtime::store_u8(record.subspan(kMemberStatusBytes), kPartnerByte, 0);
    runtime::store_u16le(record.subspan(kMemberStatusBytes), kBenchClearedWord, 0);
  }
}

// Checks the slot range and the field's records before slot_status and slot_stats are asked for
// them, then leaves the copying to tournament_restore.
void tournament_restore_slot(int slot, const char* reason) {
  if (slot < 0 || slot > 7 || !field_has_party_records() || !whole_copy_kept(ap_state().progress.tournament_kaelor)) {
    return;
  }
  tournament_restore(slot_status(slot), slot_stats(slot), "", reason);
}

void tournament_restore(std::span<std::uint8_t> status, std::span<std::uint8_t> stats, const std::string& place_text,
                        const char* reason) {
  std::vector<std::uint8_t>& kept = ap_state().progress.tournament_kaelor;
  if (!whole_copy_kept(kept) || status.size() < kMemberStatusBytes) return;
  // Read before the copy below overwrites it, so the log can show the tournament's level beside
  // the restored one.
  const std::string before = level_exp_text(status);
  // Bytes 0-1 are the member word: a set-aside Kaelor stays set aside.
  std::copy(kept.begin() + 2, kept.begin() + static_cast<std::ptrdiff_t>(kMemberStatusBytes), status.begin() + 2);
  // With only a status record kept, the stats in place stay as they are.
  if (kept.size() == kMemberStatusBytes + kMemberStatsBytes && stats.size() >= kMemberStatsBytes) {
    std::copy(kept.begin() + static_cast<std::ptrdiff_t>(kMemberStatusBytes), kept.end(), stats.begin());
  }
  // Emptying the copy makes the restore happen once: later checks find nothing to give back, and a
  // new copy can be kept.
  kept.clear();
  ap_log("Kaelor back as he was before the tournament (" + level_exp_text(status) + "; the tournament's " + before +
         ")" + place_text + ": " + (reason != nullptr ? reason : ""));
}

// The field calls the keep and over steps through these pointers. tournament_check is not among
// them and has to be called directly.
void install_tournament_hooks() {
  fld::PartyApHooks& hooks = fld::party_ap_hooks();
  hooks.tournament_keep = &keep_hook;
  hooks.tournament_over = &tournament_over;
}

// Clears both pointers, so the field no longer reaches this code; the kept copy in the progress is
// not touched.
void remove_tournament_hooks() {
  fld::PartyApHooks& hooks = fld::party_ap_hooks();
  hooks.tournament_keep = nullptr;
  hooks.tournament_over = nullptr;
}

}  // namespace kv::game::ap::logic
