// Party slots, the hero slot and the bench: the open party rules over the field's party records.
#include "game/ap/logic/party_slots.h"

#include <algorithm>
#include <array>

#include "game/ap/ap_hooks.h"
#include "game/ap/logic/game_records.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/join_rules.h"
#include "game/ap/logic/lists.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/sidecar.h"
#include "game/ap/seed.h"
#include "game/field/core/field_context.h"
#include "game/field/party/party_data.h"
#include "game/field/party/party_services.h"

namespace kv::game::ap::logic {

namespace {

namespace fld = kv::game::field;

constexpr std::size_t kConditionsByte = 2;      // status conditions of a status record
constexpr std::uint8_t kCannotActMask = 0x07;   // conditions bits 0-2: the member cannot act
constexpr std::int32_t kSolineFlag = 112;       // Soline travels with the party
constexpr int kSoline = 3;
// One set flag among these makes `private_action_now` true, and `party_split_now` then reports a
// split, which stops `restore_hero_slot`.
constexpr std::array<std::int32_t, 3> kPrivateActionFlags = {2, 4, 746};

// A row bounded by story position. The last field, where `flag_row` puts its script flag, gets -1
// here, so a row names either a span or a flag and not both.
constexpr StoryWindow range(std::int32_t route, std::int32_t fc, std::int32_t fs, std::int32_t tc, std::int32_t ts) {
  return StoryWindow{route, fc, fs, tc, ts, -1};
}
constexpr StoryWindow flag_row(std::int32_t flag) { return StoryWindow{0, 0, 0, 0, 0, flag}; }

// The story windows in which the story keeps members away or needs them; the names' numbers are part of the
// texts.
constexpr std::array<PartyWindow, 18> kWindows = {{
    {range(2, 4, 150, 4, 150), 0x0000, 0x0001, "Wyllow Woods (map 12)"},
    {range(1, 5, 0, 5, 1000), 0x0002, 0, "Mirra at home (17 -> 27)"},
    {range(2, 5, 2000, 5, 2500), 0x0001, 0, "Taven away (18 -> 17)"},
    {range(0, 5, 3000, 6, 2100), 0x0003, 0, "the other hero away (27 -> 61)"},
    {range(0, 7, 1000, 8, 0), 0x0003, 0, "the other hero away (21 -> 17)"},
    {range(0, 15, 1000, 15, 3300), kWholePartyMask, 0, "Corvale (124 / 126 / 462 -> 125 / 135)"},
    {range(2, 15, 2700, 19, 1500), 0x0010, 0, "Kaelor away (462 -> 434)"},
    {range(0, 19, 1000, 19, 65535), kWholePartyMask, 0x0011, "the tournament (468 -> 469 / 474)"},
    {range(2, 19, 5500, 26, 2500), 0x0010, 0, "Kaelor away (468 -> 439)"},
    {range(0, 22, 3000, 22, 5000), kWholePartyMask, 0, "Tessam (193 -> 195)"},
    {range(0, 25, 3000, 30, 65535), 0x0080, 0, "Orrin away (422 -> 230 / 229)"},
    {range(0, 26, 1000, 26, 3000), kWholePartyMask, 0, "the Bulwark (444 -> 447)"},
    {range(0, 29, 0, 31, 0), kWholePartyMask, 0, "the ship to Tarsk (548 -> 229 / 230 / 232)"},
    {range(1, 33, 0, 33, 10), kWholePartyMask, 0, "Calvaris Tower (567)"},
    {range(0, 53, 3000, 53, 4000), kWholePartyMask, 0, "the Crestmark Arms Workshop (398 -> 401)"},
    {flag_row(586), kWholePartyMask, 0, "the Gala Town arena (flag 586)"},
    {flag_row(2318), kWholePartyMask, 0, "the Proving Grotto (flag 2318)"},
    {flag_row(2326), kWholePartyMask, 0, "Gala Town's contest (flag 2326)"},
}};

// All or nothing: the view is returned only when it covers all eight slots, otherwise an empty
// one. After a single `valid()` check, callers can therefore index slots 0-7 without testing each
// offset.
fld::BlockView status_records() {
  const fld::BlockView& v = fld::field_context().member_status;
  return v.fits(0, kPartySlots * kMemberStatusBytes) ? v : fld::BlockView{};
}

fld::BlockView stats_records() {
  const fld::BlockView& v = fld::field_context().member_stats;
  return v.fits(0, kPartySlots * kMemberStatsBytes) ? v : fld::BlockView{};
}

// Only the Formation leader's byte is checked, so a valid result promises bytes 0-65 of the header
// and no more.
fld::BlockView game_header() {
  const fld::BlockView& v = fld::field_context().header_block;
  return v.fits(kFormationLeaderByte, 1) ? v : fld::BlockView{};
}

// The member's name, or "nobody" for 0.
std::string name_or_nobody(int member) {
  const std::string& name = character_name(member);
  return name.empty() ? std::string("nobody") : name;
}

// The first front slot 0-3 with a present member able to act, else -1.
int first_able_front_slot() {
  const fld::BlockView status = status_records();
  for (int s = 0; s < kFrontSlots; ++s) {
    const std::size_t at = static_cast<std::size_t>(s) * kMemberStatusBytes;
    // A word of at least 1 rules out both empty slots (0) and members set aside (negative).
    // Conditions 0x04 masked with 0x07 give 4, so that member is passed over; 0x08 gives 0, so
    // that member counts as able.
    if (status.s16(at) >= 1 && (status.u8(at + kConditionsByte) & kCannotActMask) == 0) return s;
  }
  return -1;
}

}  // namespace

bool field_has_status_records() { return status_records().valid(); }

bool field_has_party_records() { return status_records().valid() && stats_records().valid(); }

// The span points into the field's own memory, so writes change the running game. `subspan` checks
// no bounds: a slot outside 0-7 or a block that is too short is undefined behaviour, hence the
// check the header asks for.
std::span<std::uint8_t> slot_status(int slot) {
  return fld::field_context().member_status.bytes.subspan(static_cast<std::size_t>(slot) * kMemberStatusBytes,
                                                          kMemberStatusBytes);
}

std::span<std::uint8_t> slot_stats(int slot) {
  return fld::field_context().member_stats.bytes.subspan(static_cast<std::size_t>(slot) * kMemberStatsBytes,
                                                         kMemberStatsBytes);
}

std::span<const PartyWindow> party_windows() { return kWindows; }

// ---- Members and slots ----

int member_word(int slot) {
  // An out-of-range slot reads like an empty one, so a caller that must tell the two apart has to
  // check the range itself.
  if (slot < 0 || slot >= kPartySlots) return 0;
  return status_records().s16(static_cast<std::size_t>(slot) * kMemberStatusBytes);
}

int member_slot(int member) {
  // Member 0 has to be refused here, because the comparison below would otherwise match the first
  // empty slot.
  if (member == 0 || !status_records().valid()) return -1;
  for (int s = 0; s < kPartySlots; ++s) {
    const int w = member_word(s);
    // Either sign matches: member 5 is found in a slot holding 5 and in one holding -5. Callers
    // that need him present must also test that `member_word` is positive.
    if (w == member || w == -member) return s;
  }
  return -1;
}

bool party_has_free_slot() {
  // Without records `member_word` gives 0 for each slot, which would look like a wholly empty
  // party, so this case is answered first.
  if (!status_records().valid()) return false;
  for (int s = 0; s < kPartySlots; ++s) {
    if (member_word(s) == 0) return true;
  }
  return false;
}

int hero_member() { return script_flag_set(kTavenFlag) ? 1 : 2; }

int non_hero_starting_member() {
  const ApState& st = ap_state();
  // The seed's fixed starting member wins over the one settled in the progress record. With Mirra
  // (2) as hero, a seed value of 0 and a progress value of 5 give 5, while a starting member of 2
  // gives 0 because the hero needs no special treatment.
  const std::int32_t start =
      st.seed.starting_character != 0 ? st.seed.starting_character : st.progress.starting_character;
  return start >= 1 && start <= 12 && start != hero_member() ? start : 0;
}

bool open_party_rules(bool open, std::int32_t fixed, std::int32_t settled) {
  // A fixed starting member opens the rules even when he is the hero; a settled one does so only
  // when he is 1-12 and not the hero. As `hero_member` reads script flag 1, the settled case can
  // change its answer when that flag changes.
  if (open || fixed != 0) return true;
  return settled >= 1 && settled <= 12 && settled != hero_member();
}

bool open_rules_now() {
  const ApState& st = ap_state();
  return st.active && open_party_rules(st.seed.open_party, st.seed.starting_character, st.progress.starting_character);
}

bool member_received(int member) {
  if (contains(ap_state().progress.characters, member)) return true;
  const int start = non_hero_starting_member();
  // The test against 0 keeps member 0 from counting as received when there is no non-hero starting
  // member.
  return start != 0 && member == start;
}

bool member_allowed(int member) {
  if (member == hero_member()) return true;
  // On story route 0 both protagonists are allowed, whichever is the hero. On another route the
  // one who is not the hero must have been received.
  if (ap_state().seed.story_route == 0 && (member == 1 || member == 2)) return true;
  return member_received(member);
}

bool slot_member_is_borrower(int slot) {
  const int w = member_word(slot);
  if (w == 0) return false;
  const int m = w < 0 ? -w : w;
  const SidecarState& p = ap_state().progress;
  for (const StashEntry& e : p.stash) {
    // A stash entry with `by` 0 names no borrower, so each temporary member is taken for one.
    // Otherwise only the member named in `by` matches. The sign was dropped above, so a borrower
    // who is set aside still counts.
    if (e.by == 0 && contains(p.temporary, m)) return true;
    if (e.by == m) return true;
  }
  return false;
}

int takeable_reserve_slot() {
  if (!status_records().valid()) return -1;
  const int hero = hero_member();
  const bool any_route = ap_state().seed.story_route == 0;
  for (int s = 0; s < kPartySlots; ++s) {
    const int w = member_word(s);
    // Present members and empty slots are passed over; only a negative word can be taken. A word
    // of -5 yields its slot when member 5 is neither the hero nor received, since overwriting a
    // received member would lose him.
    if (w >= 0) continue;
    const int m = -w;
    // With route "any" neither protagonist is ever overwritten.
    if (m == hero || (any_route && m < 3) || member_received(m)) continue;
    return s;
  }
  return -1;
}

void move_member_to_slot(int member, int slot) {
  const int from = member_slot(member);
  if (from < 0 || from == slot || slot < 0 || slot >= kPartySlots) return;
  // The two slots trade places, so whoever stood in the target slot ends up in the member's old
  // one. Calling this again with the old slot reverses it, which `restore_hero_slot` relies on.
  fld::party_swap_slots(from, slot);
}

// ---- Story windows ----

const PartyWindow* window_keeping_away(int member) {
  if (member < 0 || member > 12) return nullptr;
  for (const PartyWindow& row : kWindows) {
    // Member 0 asks for the whole party and needs the full mask, so a row with 0x0003 does not
    // match. Member 5 tests bit 4 (0x0010), which finds Kaelor's rows and the whole-party rows
    // alike. The range check above keeps the shift count within 0-11.
    const bool keeps = member == 0 ? row.away == kWholePartyMask : (row.away & (1u << (member - 1))) != 0;
    if (keeps && story_window_open(row.window)) return &row;
  }
  return nullptr;
}

const PartyWindow* window_needing(int member) {
  if (member < 1 || member > 12) return nullptr;
  for (const PartyWindow& row : kWindows) {
    // The tournament's mask 0x0011 has bits 0 and 4 set, so it needs members 1 and 5. When several
    // windows are open, the table order decides which is returned.
    if ((row.needed & (1u << (member - 1))) != 0 && story_window_open(row.window)) return &row;
  }
  return nullptr;
}

std::string ap_away_window_name(int member) {
  if (!open_rules_now()) return {};
  const PartyWindow* row = window_keeping_away(member);
  return row != nullptr ? std::string(row->name) : std::string();
}

std::string ap_needed_window_name(int member) {
  if (!open_rules_now()) return {};
  const PartyWindow* row = window_needing(member);
  return row != nullptr ? std::string(row->name) : std::string();
}

bool private_action_now() {
  return std::any_of(kPrivateActionFlags.begin(), kPrivateActionFlags.end(),
                     [](std::int32_t f) { return script_flag_set(f); });
}

bool party_split_now() {
  if (private_action_now()) return true;
  if (window_keeping_away(0) != nullptr) return true;
  const ApState& st = ap_state();
  const SidecarState& p = st.progress;
  // Temporary members, stashed slots and lent members each mean the party is not in the player's
  // own arrangement, even when no story window is open.
  if (!p.temporary.empty() || !p.stash.empty() || !p.lent.empty()) return true;
  if (st.final_boss_beaten || script_flag_set(kEndingFlag)) return true;
  if (hub_story_view_on()) return true;
  // Windows that need a member count as a split too. Wyllow Woods has an `away` mask of 0, so the
  // whole-party test above misses it and only this loop finds it.
  for (const PartyWindow& row : kWindows) {
    if (row.needed != 0 && story_window_open(row.window)) return true;
  }
  return false;
}

// ---- Texts ----

std::string party_text() {
  // Members set aside appear in parentheses and the bench follows a bar, as in "Mirra, (Taven) |
  // bench: Kaelor". Party slots come in slot order and bench members in place order, with empty
  // ones left out.
  std::string out;
  bool first = true;
  for (int s = 0; s < kPartySlots; ++s) {
    const int w = member_word(s);
    if (w == 0) continue;
    if (!first) out += ", ";
    first = false;
    if (w > 0) {
      out += character_name(w);
    } else {
      out += "(" + character_name(-w) + ")";
    }
  }
  const std::vector<std::uint8_t>& bench = ap_state().progress.bench;
  if (bench_is_empty(bench)) return out.empty() ? std::string("nobody") : out;
  out += out.empty() ? "nobody | bench: " : " | bench: ";
  bool first_place = true;
  for (int place = 0; place < static_cast<int>(kApBenchPlaces); ++place) {
    const int m = party_member_at(bench, place);
    if (m == 0) continue;
    if (!first_place) out += ", ";
    first_place = false;
    out += character_name(m);
  }
  return out;
}

// ---- The hero slot ----

bool hero_slot_rule_on() {
  const ApState& st = ap_state();
  return st.active && (st.seed.open_world || st.seed.hub) && non_hero_starting_member() != 0;
}

void keep_hero_slot_order(const char* reason) {
  const fld::BlockView header = game_header();
  if (!status_records().valid() || !header.valid()) return;
  SidecarState& p = ap_state().progress;
  const int byte = header.u8(kFormationLeaderByte);
  int leader = 0;
  // The header stores the leader's slot, not the member, so it is turned into a member here to
  // survive later swaps. A byte beyond the front row, or one pointing at an empty slot or a member
  // set aside, gives 0: no leader to keep.
  if (byte < kFrontSlots && member_word(byte) >= 1) leader = member_word(byte);
  const int w0 = member_word(0);
  if (w0 >= 1) {
    if (leader == p.leader && w0 == p.slot_0) return;
    p.leader = leader;
    p.slot_0 = w0;
  } else {
    // Slot 0 has no present member here, so `slot_0` becomes 0 and a later restore leaves that
    // slot alone. If it was already 0 and the leader is the same, nothing changed and nothing is
    // logged.
    if (leader != p.leader) {
      p.leader = leader;
    } else if (p.slot_0 == 0) {
      return;
    }
    p.slot_0 = 0;
  }
  ap_log(std::string("heroslot: the order kept (") + (reason != nullptr ? reason : "") +
         "): " + name_or_nobody(p.slot_0) + " in slot 0, " + name_or_nobody(p.leader) + " leads");
}

void restore_hero_slot() {
  if (!hero_slot_rule_on() || party_split_now()) return;
  const fld::BlockView header = game_header();
  if (!status_records().valid() || !stats_records().valid() || !header.valid()) return;
  ApState& st = ap_state();
  // The first restore after a load adopts the loaded game's order instead of forcing an older one
  // onto it. The early returns above come before the flag is cleared, so a load during a split
  // keeps it pending until a restore can run.
  if (st.heroslot_after_load) {
    st.heroslot_after_load = false;
    keep_hero_slot_order("the loaded game's");
  }
  const SidecarState& p = st.progress;
  // Slot 0 first: the kept member comes back from a later slot where he stands present.
  if (p.slot_0 != 0) {
    const int o = member_slot(p.slot_0);
    // Slot 0 itself, a member found nowhere (-1) and a member set aside all need no move or allow
    // none.
    if (o >= 1 && member_word(o) > 0) {
      // Read before the swap, because afterwards slot 0 holds the kept member and the log line
      // could no longer name the one displaced.
      const int w = member_word(0);
      move_member_to_slot(p.slot_0, 0);
      // The swap can send the only able front member to a back slot while the kept member cannot
      // act, so the front row is tested after the move.
      if (first_able_front_slot() >= 0) {
        std::string line = "heroslot: " + character_name(p.slot_0) + " back in slot 0 (from " + std::to_string(o) + ")";
        if (w > 0) line += ", " + character_name(w) + " to " + std::to_string(o);
        ap_log(line + ": " + party_text());
      } else {
        // A front row where nobody can act would lose the next battle at once: undo the move.
        move_member_to_slot(p.slot_0, o);
      }
    }
  }
  if (p.leader != 0) {
    // Looked up only after the slot 0 step, since that swap may have moved the leader. If he is
    // now outside the front row or set aside, the header byte stays as it is.
    const int u = member_slot(p.leader);
    const int old = header.u8(kFormationLeaderByte);
    if (u >= 0 && u < kFrontSlots && member_word(u) > 0 && old != u) {
      ap_log("heroslot: " + character_name(p.leader) + " leads again (Formation leader, slot " + std::to_string(u) +
             "; was " + std::to_string(old) + ")");
      header.set_u8(kFormationLeaderByte, static_cast<std::uint32_t>(u));
    }
  }
}

bool hero_slot_swapped() { return hero_slot_rule_on(); }

void hero_slot_restore(const char* reason) { keep_hero_slot_order(reason); }

void starting_member_joined(int member) {
  ApState& st = ap_state();
  // `starting_pending` makes this a one-time step: once it is cleared, later calls return here.
  // Member 0 is refused explicitly because `non_hero_starting_member` also returns 0 when there is
  // none.
  if (!st.starting_pending || member == 0 || member != non_hero_starting_member()) return;
  st.starting_pending = false;
  int f = member_slot(member);
  if (f >= 0 && member_word(f) <= 0) f = -1;  // present members only
  if (f >= 1 && hero_slot_rule_on()) {
    const int hero = hero_member();
    move_member_to_slot(member, 0);
    // With the hero in slot 0 and the new member in slot 3, the first swap leaves the hero in slot
    // 3. This one brings him to slot 1, and whoever stood there goes to slot 3.
    if (member_slot(hero) >= 2) move_member_to_slot(hero, 1);
    ap_log("heroslot: " + character_name(member) + " takes slot 0, " + character_name(hero) + " slot " +
           std::to_string(member_slot(hero)) + ": " + party_text());
    f = member_slot(member);
  }
  const fld::BlockView header = game_header();
  // The lead is given even where the hero-slot rule is off, as long as the member stands present
  // in the front row.
  if (f >= 0 && f < kFrontSlots && header.valid()) {
    header.set_u8(kFormationLeaderByte, static_cast<std::uint32_t>(f));
    ap_log(character_name(member) + " leads (Formation leader, slot " + std::to_string(f) + ")");
  }
  // Records the new arrangement last; otherwise the next `restore_hero_slot` would put back the
  // order kept before the join.
  if (hero_slot_rule_on()) keep_hero_slot_order("the starting member's join");
}

// ---- The bench ----

bool bench_join(int member) {
  ApState& st = ap_state();
  // The hero is refused because he may not leave the party for the bench. Refusals here are not
  // logged, so the caller learns of them only from the false result.
  if (!st.active || !st.seed.bench || member < 1 || member > 12 || member == hero_member()) return false;
  SidecarState& p = st.progress;
  if (contains(p.temporary, member)) return false;
  // The resize must come before the span is made, as growing the vector can move its storage and
  // leave an earlier span dangling.
  if (p.bench.size() < kBenchBytes) p.bench.resize(kBenchBytes, 0);
  std::span<std::uint8_t> bench(p.bench);
  // Only the bench is searched for a duplicate; the party slots are not looked at.
  if (bench_place_of(bench, member) >= 0) return false;
  int place = -1;
  for (int i = 0; i < static_cast<int>(kApBenchPlaces) && place < 0; ++i) {
    if (party_member_at(bench, i) != 0) continue;
    // A place a lent member will come back to stays free for him.
    const bool reserved =
        std::any_of(p.lent.begin(), p.lent.end(), [i](const LentEntry& e) { return e.place == i + 8; });
    if (!reserved) place = i;
  }
  if (place < 0) return false;
  // A bench record is the status record followed directly by the stats record, the same two parts
  // a party slot keeps in separate blocks.
  const std::span<std::uint8_t> record =
      bench.subspan(static_cast<std::size_t>(place) * kPartyRecordBytes, kPartyRecordBytes);
  const std::span<std::uint8_t> status = record.first(kMemberStatusBytes);
  const std::span<std::uint8_t> stats = record.subspan(kMemberStatusBytes);
  fld::party_member_init(fld::BlockView{status}, fld::BlockView{stats}, member);
  ap_bench_member_joined(status, stats);
  // Cleared after both calls above, so that whatever they put in the partner byte and this
  // two-byte word does not stay in the bench record.
  stats[kPartnerByte] = 0;
  stats[kBenchClearedWord] = 0;
  stats[kBenchClearedWord + 1] = 0;
  ap_log(character_name(member) + " joins the bench (place " + std::to_string(place + 8) + "): " + party_text());
  return true;
}

// ---- Soline and script flag 112 ----

void soline_received() {
  const ApState& st = ap_state();
  if (!st.active || !(st.seed.character_items || open_rules_now())) return;
  // Flag 112 lies in byte 112 >> 3 = 14 of the flag bits, so nothing is done until the field's
  // flag block reaches that far.
  if (!fld::field_context().flag_bits.fits(static_cast<std::size_t>(kSolineFlag) >> 3, 1)) return;
  if (!contains(st.progress.characters, kSoline) && non_hero_starting_member() != kSoline) return;
  // Testing the flag first keeps repeated calls from logging and setting it again.
  if (!script_flag_set(kSolineFlag)) {
    ap_log("Soline received: script flag 112 set (she travels with the party)");
    fld::set_field_flag(kSolineFlag, true);
  }
}

bool ap_flag112_kept(int n) {
  const ApState& st = ap_state();
  // Changes no flag itself: false lets the script's clear go ahead, true tells the caller to set
  // instead. The conditions match those of `soline_received`, so a flag set there is not lost to a
  // later script clear.
  if (n != kSolineFlag || !st.active) return false;
  if (!st.seed.character_items && !open_rules_now()) return false;
  if (!member_received(kSoline)) return false;
  ap_log("script flag 112 kept set: Soline was received (she travels with the party)");
  return true;
}

}  // namespace kv::game::ap::logic
