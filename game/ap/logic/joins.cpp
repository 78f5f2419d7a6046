// Joins, loans and absences: the script VM's join and leave hooks under a seed, the join of received members at
// free play, slots borrowed from set-aside members, loans from the bench and the end of the story windows that
// needed them.
#include "game/ap/logic/joins.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/code_module.h"
#include "disc/release.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/checks.h"
#include "game/ap/logic/game_records.h"
#include "game/ap/logic/gifts.h"
#include "game/ap/logic/hub.h"
#include "game/ap/logic/lists.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/new_game.h"
#include "game/ap/logic/party_slots.h"
#include "game/ap/logic/sidecar.h"
#include "game/ap/logic/tournament.h"
#include "game/ap/seed.h"
#include "game/field/core/field_context.h"
#include "game/field/party/party_data.h"
#include "game/field/script/vm_services.h"
#include "runtime/base/bytes.h"
#include "runtime/host/runtime.h"

namespace kv::game::ap::logic {

namespace {

namespace fld = kv::game::field;

constexpr int kSlots = 8;
// Loans record bench places as 8 to 11, following the party slots 0 to 7, while the bench
// functions count from 0. Bench index 2 is thus stored as place 10, and the base is subtracted
// again when the loan ends.
constexpr int kBenchPlaceBase = 8;
constexpr int kBenchPlaces = 4;
constexpr int kOrrin = 8;
constexpr const char* kSlotBack = "the slot they borrowed goes back";

const std::string& name_of(int member) { return character_name(member); }

// Drops every occurrence, so a number listed twice does not survive one removal.
void remove_all(std::vector<std::int32_t>& list, int value) {
  list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

void append_once(std::vector<std::int32_t>& list, int value) {
  if (!contains(list, value)) list.push_back(value);
}

// The sign carries the state: a positive word is a member in the party, a negative one a member
// set aside, and 0 an empty record. Bytes FD FF read as -3, member 3 set aside. A record too short
// to hold the word counts as empty.
int record_member_word(std::span<const std::uint8_t> record) {
  return static_cast<std::int16_t>(runtime::load_u16le(record, 0).value_or(0));
}

// Returns a view into the saved bench, not a copy, so writes through it change the bench and
// resizing the vector would invalidate it. A place outside 0 to 3, or a bench shorter than its
// full size, gives an empty span.
std::span<std::uint8_t> bench_place(int place) {
  std::vector<std::uint8_t>& bench = ap_state().progress.bench;
  if (place < 0 || place >= kBenchPlaces || bench.size() < kBenchBytes) return {};
  return std::span<std::uint8_t>(bench).subspan(static_cast<std::size_t>(place) * kPartyRecordBytes, kPartyRecordBytes);
}

// A front slot's voices follow its member: they are refreshed whenever the slot's records change.
void refresh_voices(int slot) {
  if (slot < 0 || slot >= kFrontSlots) return;
  fld::voice_slot_invalidate(slot);
  fld::voice_banks_set_active(0);
  fld::voice_bank_set_step(0);
}

// Only the member word is zeroed, because a word of 0 is what marks a slot as empty; the other
// record bytes stay until something overwrites them.
void empty_slot(int slot) {
  if (slot < 0 || slot >= kSlots || !field_has_status_records()) return;
  runtime::store_u16le(slot_status(slot), 0, 0);
  refresh_voices(slot);
}

// Having a slot is not enough: a set-aside member still holds one, with a negative word, and does
// not count as present.
bool present(int member) {
  const int slot = member_slot(member);
  return slot >= 0 && member_word(slot) > 0;
}

int current_map() {
  const fld::BlockView leader = fld::field_context().leader;
  return leader.fits(fld::leader::kCurrentMap, 2) ? leader.u16(fld::leader::kCurrentMap) : -1;
}

// The site text of a join: where it happens and at which story position, in which game.
std::string site_text(std::int64_t own, std::int64_t call) {
  const fld::BlockView globals = fld::field_context().script_globals;
  const std::int32_t chapter = globals.valid() ? globals.s32(kHubChapterOffset) : 0;
  const std::int32_t step = globals.valid() ? globals.s32(kHubStepOffset) : 0;
  return "map " + std::to_string(current_map()) + " " + std::to_string(own) + " (call " + std::to_string(call) +
         ", chapter " + std::to_string(chapter) + " step " + std::to_string(step) +
         (hero_member() == 1 ? ", Taven's game" : ", Mirra's game") + ")";
}

// The seed location of the join site at this offset, or null. Offsets of another release are turned into the
// North American ones that the seed names.
const SeedLocation* join_site(std::int64_t offset) {
  // The offset forms the low 32 bits of the lookup key, so a value that does not fit is rejected
  // before the casts could cut it down to another site's offset.
  if (offset < 0 || offset > 0xffffffffLL) return nullptr;
  const int map = current_map();
  std::int64_t na = offset;
  if (kv::disc::current_release().index != kv::disc::kReleaseNorthAmerica) {
    na = kv::disc::module_offset_to_na(map, static_cast<std::uint32_t>(offset));
    if (na < 0) return nullptr;
  }
  const ApState& s = ap_state();
  // The map fills the high half of the key and the offset the low half: map 524 with offset 29372
  // becomes 524 * 2^32 + 29372. Going through unsigned 32-bit values keeps a negative map from
  // spreading its sign bits.
  const std::int64_t key = static_cast<std::int64_t>(static_cast<std::uint64_t>(static_cast<std::uint32_t>(map)) << 32 |
                                                     static_cast<std::uint32_t>(na));
  const auto it = s.location_by_join.find(key);
  if (it == s.location_by_join.end() || it->second >= s.seed.locations.size()) return nullptr;
  return &s.seed.locations[it->second];
}

// Finds the stash entry that holds this member's own records, not one he borrowed. Both signs
// match because the bytes were copied from a set-aside slot, where the word is negative.
int stash_index_of_owner(int member) {
  const std::vector<StashEntry>& stash = ap_state().progress.stash;
  for (std::size_t i = 0; i < stash.size(); ++i) {
    const int word = record_member_word(stash[i].bytes);
    if (word == member || word == -member) return static_cast<int>(i);
  }
  return -1;
}

int lent_index_of(int member) {
  const std::vector<LentEntry>& lent = ap_state().progress.lent;
  for (std::size_t i = 0; i < lent.size(); ++i) {
    if (lent[i].member == member) return static_cast<int>(i);
  }
  return -1;
}

bool is_temporary(int member) { return contains(ap_state().progress.temporary, member); }

// A party slot for a bench member a window needs: empty, freed of a set-aside member, takeable or borrowed.
int loan_slot(int member) {
  for (int s = 0; s < kSlots; ++s) {
    // The first slot without an active member decides. If it is empty it is used. If it holds a
    // set-aside member, his records are swapped into a later empty slot: with words 1, -3, 5, 0
    // slots 1 and 3 are exchanged and slot 1 is returned empty.
    const int w = member_word(s);
    if (w > 0) continue;
    if (w == 0) return s;
    for (int e = s + 1; e < kSlots; ++e) {
      if (member_word(e) == 0) {
        fld::party_swap_slots(s, e);
        return s;
      }
    }
    // No later slot is empty, and none before this one was either, or the loop would have returned
    // it. Looking at further set-aside slots would find nothing new.
    break;
  }
  const int reserve = takeable_reserve_slot();
  if (reserve >= 0 && !slot_member_is_borrower(reserve)) return reserve;
  for (int s = 0; s < kSlots; ++s) {
    if (member_word(s) >= 0) continue;
    // This is the same first set-aside slot that borrow_slot would pick, so the test has to stand
    // here. A slot whose member is himself a borrower is not lent a second time.
    if (slot_member_is_borrower(s)) return -1;
    return borrow_slot(member);
  }
  return -1;
}

// Step 7 of the join hook: a member who holds a bench place.
bool bench_member_join(int m, int place, const std::string& site) {
  // Both outcomes return true, which makes ap_join_op suppress the game's own join: the member was
  // either lent here or deliberately left on the bench.
  const PartyWindow* window = window_needing(m);
  const bool private_action = private_action_now();
  if (window != nullptr && !private_action && field_has_party_records()) {
    const int s = loan_slot(m);
    if (s < 0) {
      ap_log("join " + name_of(m) + " at " + site + ": needed for " + window->name +
             " but there is no slot (none free, none of a member it may take): stays on the bench");
    } else {
      const std::span<std::uint8_t> record = bench_place(place);
      // A bench record is the status part followed by the stats part, and is split at
      // kMemberStatusBytes. Both copies must come before clear_bench_place, since the source is
      // the bench itself.
      std::copy(record.begin(), record.begin() + kMemberStatusBytes, slot_status(s).begin());
      std::copy(record.begin() + kMemberStatusBytes, record.end(), slot_stats(s).begin());
      refresh_voices(s);
      clear_bench_place(ap_state().progress.bench, place);
      // The loan remembers the place he came from, so that end_loan can try it first.
      ap_state().progress.lent.push_back(LentEntry{m, place + kBenchPlaceBase});
      ap_log("join " + name_of(m) + " at " + site + ": lent from the bench (place " +
             std::to_string(place + kBenchPlaceBase) + ", " + level_exp_text(slot_status(s)) + ") for " + window->name +
             ", slot " + std::to_string(s) + ": " + party_text());
      return true;
    }
  }
  ap_log("join " + name_of(m) + " at " + site + ": on the bench: stays there" +
         (window != nullptr && private_action ? " (a Private Action: no loan)" : ""));
  return true;
}

// Puts member m into slot s made free for him (a reserve or borrowed slot).
void init_slot_for(int slot, int m) {
  fld::party_slot_init(slot, m);
  refresh_voices(slot);
}

}  // namespace

// ---- The join and leave hooks ----

bool ap_join_op(int character, std::int64_t word_offset, std::int64_t caller_offset) {
  // Returns true when the join is dealt with here and the game must not run its own, false to let
  // the game's join go ahead. `character` counts from 0, while member numbers in the seed and the
  // party words count from 1, hence the +1 below.
  ApState& s = ap_state();
  if (!s.active || character < 0 || character > 11) return false;
  const bool open = open_rules_now();
  if (!s.seed.character_items && !open) return false;
  const int m = character + 1;
  // Must run before the slot and bench lookups below, since it can move members to the bench and
  // so change the branch this join takes.
  bench_members_on_start();

  // The join word's own offset is tried first; the caller's offset serves joins made from a shared
  // routine, where only the call tells the sites apart.
  const SeedLocation* site = word_offset >= 0 ? join_site(word_offset) : nullptr;
  if (site == nullptr && caller_offset >= 0) site = join_site(caller_offset);
  // The check belongs to the site, not to the outcome: it is sent even when the member is not
  // added further down. A location already checked is skipped, so replaying the scene gives no
  // second item.
  if (site != nullptr && !location_checked(site->id)) {
    const std::int64_t id = site->id;
    const bool own = site->own;
    const SeedItem item = site->item;
    send_check(id, true);
    if (own) {
      PendingGift gift;
      gift.item = item;
      gift.found = true;
      gift.location = id;
      give_queue_push(std::move(gift));
    }
  }
  const std::string text = site_text(word_offset, caller_offset);
  const std::string name = name_of(m);

  if (!open) {
    // Story rules with character items.
    const std::string where =
        site != nullptr ? std::to_string(current_map()) + ":" + std::to_string(site->offset) : std::string();
    // Under story rules only listed sites are controlled. At those, the member joins through the
    // game if received and is otherwise left out.
    if (site == nullptr) {
      ap_log("join " + name + " at " + text + ": not a listed site, the game's join");
      return false;
    }
    if (contains(s.progress.characters, m)) {
      if (member_slot(m) >= 0 || party_has_free_slot()) {
        remove_all(s.progress.characters_waiting, m);
        ap_log("join site " + where + ": " + name + " was received: the game's join");
        return false;
      }
      // Received, but there is neither a slot of his own nor a free one: the game's join is
      // suppressed so that it cannot overwrite somebody.
      return true;
    }
    ap_log("join site " + where + ": " + name + " has not been received: not added");
    return true;
  }

  // While his slot is borrowed, the owner's records exist only in the stash and the slot lookups
  // below would miss him. Putting him back comes first for that reason; the return can fail and
  // leave the entry in place.
  if (const int i = stash_index_of_owner(m); i >= 0) return_borrowed_slot(static_cast<std::size_t>(i), kSlotBack);

  if (s.seed.bench) {
    const int place = bench_place_of(s.progress.bench, m);
    if (place >= 0) return bench_member_join(m, place, text);
  }

  // A lent member is in neither the bench lookup above nor the normal path below. While a window
  // needs him the game may join him; otherwise the join is swallowed and end_party_windows takes
  // him back to the bench.
  if (lent_index_of(m) >= 0) {
    const bool needed = window_needing(m) != nullptr;
    ap_log("join " + name + " at " + text +
           ": lent from the bench: " + (needed ? "the game's join" : "back to it at the next free play"));
    return !needed;
  }

  // With an open party the member must be allowed. Without one, an unlisted site passes
  // regardless, and a listed site passes only for a received member.
  const bool taken = s.seed.open_party ? member_allowed(m) : (site == nullptr || member_received(m));
  if (!taken) {
    if (present(m)) return true;
    const PartyWindow* window = s.seed.open_party ? window_needing(m) : nullptr;
    if (window != nullptr) {
      // A slot he already holds or a free one goes through the field's own add, which takes the
      // 0-based character. Only a full party falls back to a reserve slot and then to a borrowed
      // one, whose owner is saved in the stash first.
      if (member_slot(m) >= 0 || party_has_free_slot()) {
        fld::party_add_character(character);
      } else {
        int slot = takeable_reserve_slot();
        if (slot < 0) slot = borrow_slot(m);
        if (slot < 0) {
          ap_log(name + " is needed for " + window->name + " but there is no slot: not added");
          return true;
        }
        init_slot_for(slot, m);
      }
      // This mark is what lets end_party_windows remove him again once no window needs him.
      append_once(s.progress.temporary, m);
      ap_log("join " + name + " at " + text + ": for a while (" + window->name + "): " + party_text());
      return true;
    }
    ap_log("join " + name + " at " + text + (site != nullptr ? " (a listed site)" : "") + ": " +
           (s.seed.open_party ? "neither a story member, received nor the starting character" : "not received") +
           ": not added");
    return true;
  }

  const bool received = member_received(m);
  // The join is being handled now, so a leftover entry would make him join again at free play. If
  // no slot is found below, he is queued again.
  if (received) remove_all(s.progress.characters_waiting, m);
  if (member_slot(m) >= 0 || party_has_free_slot()) {
    ap_log("join " + name + " at " + text + ": the game's join");
    return false;
  }
  if (received && bench_join(m)) {
    ap_log("join " + name + " at " + text + ": every slot taken: to the bench");
    return true;
  }
  const int reserve = takeable_reserve_slot();
  // Only a received member goes back on the waiting list; another one simply misses this join.
  if (reserve < 0) {
    ap_log("join " + name + " at " + text + ": no free slot (a kept member's would be overwritten): skipped");
    if (received) append_once(s.progress.characters_waiting, m);
    return true;
  }
  // Logged before the slot is initialised, because the line reads the previous holder from the
  // slot: a word of -5 names member 5.
  ap_log("join " + name + " at " + text + ": takes the reserve slot " + std::to_string(reserve) + " of " +
         name_of(-member_word(reserve)));
  init_slot_for(reserve, m);
  return true;
}

namespace {

// A row matches on map, member and either of the two offsets the hook receives, the leave word's
// own or its caller's.
struct LeaveSite {
  int map;
  std::int64_t offset;
  int member;
  const char* name;
};

// The leave sites where the story parts with a member for good.
constexpr LeaveSite kLeaveSites[] = {
    {524, 29372, 3, "Cross Cave, \"Decide against it\""},
    {462, 28720, 3, "Corvale sends Soline home (flag 112 clear)"},
    {234, 28336, 8, "Calvaris colony, \"Waiting here is better\""},
    {479, 33360, 9, "Velmark Ruins, \"This is where we part\""},
    {234, 29896, 8, "Calvaris colony, Orrin stays (Mirra's game)"},
    {417, 32184, 11, "Cave of the Pale Shard, \"you are needed here\""},
};

}  // namespace

// Only the waiting list changes here. A permanent parting queues a received member to rejoin; any
// other leave takes him off the list, so that free play does not bring him back before the story
// does.
bool ap_member_leaves(int character, std::int64_t word_offset, std::int64_t caller_offset) {
  ApState& s = ap_state();
  // The game's own leave always follows: the result is false in every case.
  if (!s.active || character < 0 || character > 11) return false;
  const bool open = open_rules_now();
  if (!s.seed.character_items && !open) return false;
  const int m = character + 1;
  // Members not received, and those already set aside or absent, have nothing to keep track of.
  if (!member_received(m) || !present(m)) return false;
  const int map = current_map();
  for (const LeaveSite& row : kLeaveSites) {
    if (row.map != map || row.member != m || (row.offset != word_offset && row.offset != caller_offset)) continue;
    append_once(s.progress.characters_waiting, m);
    ap_log(name_of(m) + " leaves at map " + std::to_string(map) + " (" + row.name +
           "): received, so they rejoin at the next free play");
    return false;
  }
  if (contains(s.progress.characters_waiting, m)) {
    remove_all(s.progress.characters_waiting, m);
    ap_log(name_of(m) + " leaves at map " + std::to_string(map) +
           " for a while: the story brings them back (their join no longer waits)");
  } else if (open) {
    ap_log(name_of(m) + " leaves at map " + std::to_string(map) + " (call " + std::to_string(caller_offset) +
           ") for a while");
  }
  return false;
}

// ---- Waiting members ----

std::string join_waiting_characters() {
  // Walks the live waiting list. The index advances only past members who must go on waiting;
  // removing an entry moves the next one into the same position. The first join or hero-related
  // drop ends the call, so the rest wait for a later one.
  ApState& s = ap_state();
  if (!s.active) return {};
  const bool open = open_rules_now();
  std::vector<std::int32_t>& waiting = s.progress.characters_waiting;
  std::size_t i = 0;
  while (i < waiting.size()) {
    const int m = waiting[i];
    // The list comes from the sidecar too: a number that is no member would reach the field's party operations.
    if (m < 1 || m > 12) {
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      ap_log(kv::runtime::LogLevel::kWarning, "waiting member " + std::to_string(m) + " is not a member 1-12: dropped");
      continue;
    }
    const std::string name = name_of(m);
    const int hero = hero_member();
    // Without an open party, member 8 is barred from hero 2's game and kKaelor from hero 1's,
    // unless he is the non-hero starting member of this seed.
    if (!s.seed.open_party && m != non_hero_starting_member() &&
        ((m == kOrrin && hero == 2) || (m == kKaelor && hero == 1))) {
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      ap_log(name + " cannot join in " + name_of(hero) + "'s game: dropped");
      return name + " cannot join " + name_of(hero) + "'s party";
    }
    // As in ap_join_op, an owner whose slot is borrowed has to be back before the party is
    // searched for him.
    if (open) {
      if (const int st = stash_index_of_owner(m); st >= 0)
        return_borrowed_slot(static_cast<std::size_t>(st), kSlotBack);
    }
    if (present(m)) {
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      ap_log(name + " is in the party already");
      starting_member_joined(m);
      continue;
    }
    if (s.seed.bench && bench_place_of(s.progress.bench, m) >= 0) {
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      ap_log(name + " is on the bench already");
      continue;
    }
    // With script flag 2 or 4 set nobody joins and the list is kept. The tests above still run
    // first, so invalid and outdated entries are cleared even then.
    if (script_flag_set(2) || script_flag_set(4)) return {};
    const int slot = member_slot(m);
    bool joined = false;
    if (open) {
      if (private_action_now()) return {};
      // A member not in the party waits while any window keeps the party apart; one in it, while a window keeps
      // him away. Waiting is a normal state of the story: said once a member, as information.
      if (const PartyWindow* w = window_keeping_away(slot < 0 ? 0 : m)) {
        if (runtime::warn_once_claim("ap-wait-" + std::to_string(m)))
          ap_log(name + " waits: " + w->name + " keeps the party apart");
        ++i;
        continue;
      }
      // A set-aside member still has his slot, so he can be added back even when the party is
      // full.
      if (slot >= 0) {
        fld::party_add_character(m - 1);
        joined = true;
      }
    } else if (slot >= 0) {
      fld::party_add_character(m - 1);
      joined = true;
    }
    if (!joined) {
      // Without a slot of his own the order is free slot, bench, then a takeable reserve slot. The
      // last initialises over the set-aside member's records and is considered only under the open
      // rules.
      if (party_has_free_slot()) {
        fld::party_add_character(m - 1);
      } else if (bench_join(m)) {
        remove_all(waiting, m);
        return name + " joined the party (bench)";
      } else if (const int reserve = open ? takeable_reserve_slot() : -1; reserve >= 0) {
        ap_log(name + " takes the reserve slot " + std::to_string(reserve) + " of " + name_of(-member_word(reserve)) +
               " (not kept)");
        init_slot_for(reserve, m);
      } else {
        // A full party is a normal state: received characters wait for a free slot.
        if (runtime::warn_once_claim("ap-party-full")) ap_log("the party is full (8); received characters wait");
        ++i;
        continue;
      }
    }
    // The slot is looked up again because he may have come in by any of the routes above, and the
    // field's add does not report here which slot it used.
    const int e = fld::party_slot_of(m - 1);
    if (e >= 0) fld::party_member_clear_bond(e);
    remove_all(waiting, m);
    ap_log(name + " joins the party (slot " + std::to_string(e) + ")" + (open ? ": " + party_text() : ""));
    starting_member_joined(m);
    return name + " joined the party";
  }
  return {};
}

// ---- Borrowed slots and loans ----

int borrow_slot(int member) {
  // Saves the set-aside member's status and stats back to back, the layout return_borrowed_slot
  // expects. The slot itself is left as it was, so until the caller fills it the old records still
  // stand there.
  if (!field_has_party_records()) return -1;
  for (int slot = 0; slot < kSlots; ++slot) {
    const int w = member_word(slot);
    if (w >= 0) continue;
    StashEntry entry;
    entry.slot = slot;
    const std::span<const std::uint8_t> status = slot_status(slot);
    const std::span<const std::uint8_t> stats = slot_stats(slot);
    entry.bytes.assign(status.begin(), status.end());
    entry.bytes.insert(entry.bytes.end(), stats.begin(), stats.end());
    entry.by = member;
    ap_state().progress.stash.push_back(std::move(entry));
    ap_log(name_of(member) + " borrows slot " + std::to_string(slot) + " of " + name_of(-w) +
           " (in reserve; put back when the window ends)");
    return slot;
  }
  return -1;
}

void return_borrowed_slot(std::size_t index, const char* reason) {
  SidecarState& p = ap_state().progress;
  if (index >= p.stash.size()) return;
  // A copy, because the entry is erased before its bytes are written back to the party.
  const StashEntry entry = p.stash[index];
  const int slot = entry.slot;
  // The copies below split the bytes at a fixed point and write to a real slot, so an entry of the
  // wrong size or with a slot outside 0 to 7 is discarded instead of being used.
  if (!field_has_party_records() || entry.bytes.size() != kPartyRecordBytes || slot < 0 || slot >= kSlots) {
    p.stash.erase(p.stash.begin() + static_cast<std::ptrdiff_t>(index));
    return;
  }
  const int owner = std::abs(record_member_word(entry.bytes));
  // An entry normally names its borrower. One with `by` 0 does not, and then any temporary member
  // counts as the borrower.
  const auto is_borrower = [&](int member) {
    return member != 0 && ((entry.by == 0 && is_temporary(member)) || member == entry.by);
  };
  int target = slot;
  int borrower = 0;
  const int w = std::abs(member_word(slot));
  // An empty slot takes the owner straight back. Otherwise it depends on whether the borrower
  // still stands there, has moved, or is gone.
  if (w != 0) {
    if (is_borrower(w)) {
      borrower = w;
    } else {
      int d = -1;
      for (int o = 0; o < kSlots && d < 0; ++o) {
        // The borrower may have been moved: if slot 2 was borrowed and he now stands in slot 5,
        // the two are swapped, so the owner can replace him in slot 2 and the member found there
        // keeps his records in slot 5.
        if (o != slot && is_borrower(std::abs(member_word(o)))) d = o;
      }
      if (d >= 0) {
        fld::party_swap_slots(d, slot);
        borrower = std::abs(member_word(slot));
        ap_log(name_of(borrower) + " back to the slot they borrowed (" + std::to_string(slot) + ", from " +
               std::to_string(d) + "), " + name_of(w) + " to " + std::to_string(d));
      } else {
        // The borrower is gone and somebody else holds the slot, so that member stays and the
        // owner needs an empty slot instead.
        int e = -1;
        for (int o = 0; o < kSlots && e < 0; ++o) {
          if (member_word(o) == 0) e = o;
        }
        if (e < 0) {
          // Nowhere to put the owner without overwriting a member's records: the entry stays, and the return
          // is tried again at the next free play.
          ap_log(name_of(w) + " holds slot " + std::to_string(slot) + ": " + name_of(owner) +
                 " has no slot to go back to (none empty): kept in reserve until one is free");
          return;
        }
        ap_log(name_of(w) + " holds slot " + std::to_string(slot) + ": " + name_of(owner) + " goes to the empty slot " +
               std::to_string(e));
        target = e;
      }
    }
  }
  if (borrower != 0) {
    const int li = lent_index_of(borrower);
    // A lent borrower's records must reach the bench before the owner's overwrite them. A result
    // of -1 has two meanings, so the slot is compared too: only if he still stands in the target
    // are there records to protect.
    if (li >= 0 && end_loan(static_cast<std::size_t>(li), reason) < 0 && member_slot(borrower) == target) {
      // His loan found no bench place and he stays in the party: his records in the slot must not be
      // overwritten, so the owner goes to an empty slot, or the entry stays until one is free.
      int e = -1;
      for (int o = 0; o < kSlots && e < 0; ++o) {
        if (member_word(o) == 0) e = o;
      }
      if (e < 0) {
        ap_log(name_of(borrower) + " stays in slot " + std::to_string(target) + ": " + name_of(owner) +
               " has no slot to go back to (none empty): kept in reserve until one is free");
        return;
      }
      target = e;
      // He no longer makes room for the owner, so the lines below must not treat him as leaving.
      borrower = 0;
    }
  }
  // Erased only after the last early return. The shrinking list is how end_party_windows tells a
  // finished return from a postponed one.
  p.stash.erase(p.stash.begin() + static_cast<std::ptrdiff_t>(index));
  std::copy(entry.bytes.begin(), entry.bytes.begin() + kMemberStatusBytes, slot_status(target).begin());
  std::copy(entry.bytes.begin() + kMemberStatusBytes, entry.bytes.end(), slot_stats(target).begin());
  refresh_voices(target);
  if (borrower != 0) remove_all(p.temporary, borrower);
  ap_log(name_of(owner) + " back in slot " + std::to_string(target) +
         (borrower != 0 ? " (" + name_of(borrower) + " leaves it)" : ""));
}

int end_loan(std::size_t index, const char* reason) {
  SidecarState& p = ap_state().progress;
  if (index >= p.lent.size()) return -1;
  const LentEntry entry = p.lent[index];
  // The loan is removed first, whatever follows, so its own place does not count as reserved in
  // the search below. It stays removed even when no bench place is found.
  p.lent.erase(p.lent.begin() + static_cast<std::ptrdiff_t>(index));
  const int m = entry.member;
  const int e = member_slot(m);
  if (e >= 0 && field_has_party_records()) {
    const auto reserved = [&](int place) {
      return std::any_of(p.lent.begin(), p.lent.end(),
                         [place](const LentEntry& l) { return l.place == place + kBenchPlaceBase; });
    };
    const auto is_free = [&](int place) { return party_member_at(p.bench, place) == 0; };
    int place = entry.place - kBenchPlaceBase;
    // His old place is preferred. If it was filled meanwhile, the search takes a place that is
    // empty and not owed to another loan: a loan from place 9 goes back to index 1, or else to the
    // first such index from 0 to 3.
    if (place < 0 || place >= kBenchPlaces || !is_free(place)) {
      place = -1;
      for (int q = 0; q < kBenchPlaces && place < 0; ++q) {
        if (is_free(q) && !reserved(q)) place = q;
      }
    }
    if (place < 0) {
      ap_log(name_of(m) + " (lent from the bench) finds no bench place: stays in the party");
      return -1;
    }
    store_member_records(p.bench, place, slot_status(e), slot_stats(e));
    const std::span<std::uint8_t> record = bench_place(place);
    // The word is written as plain +m, so he is stored as a normal bench member even if his slot
    // had him set aside with a negative word.
    runtime::store_u16le(record, 0, static_cast<std::uint16_t>(m));
    runtime::store_u8(record.subspan(kMemberStatusBytes), kPartnerByte, 0);
    runtime::store_u16le(record.subspan(kMemberStatusBytes), kBenchClearedWord, 0);
    ap_log(name_of(m) + " back on the bench (place " + std::to_string(place + kBenchPlaceBase) + ", " +
           level_exp_text(record.first(kMemberStatusBytes)) + "): " + (reason != nullptr ? reason : ""));
    // His records still stand in slot e. return_borrowed_slot writes the owner over them, and
    // end_party_windows empties the slot.
    return e;
  }
  if (member_allowed(m)) append_once(p.characters_waiting, m);
  ap_log(name_of(m) + " (lent from the bench) is not in the party any more");
  return -1;
}

// The steps build on each other. Loans end first, because a borrowed slot is held while its
// borrower is lent. Returning slots also clears their borrowers from the temporary list, so step 3
// does not empty a slot the owner has just regained. Step 4 then queues members for
// join_waiting_characters.
void end_party_windows() {
  ApState& s = ap_state();
  if (!s.active || !open_rules_now() || private_action_now()) return;
  SidecarState& p = s.progress;

  // 1. Loans.
  for (std::size_t i = 0; i < p.lent.size();) {
    const int m = p.lent[i].member;
    const bool needed = window_needing(m) != nullptr;
    if (present(m) && needed) {
      ++i;
      continue;
    }
    const char* reason = needed ? "their fight is over" : "the window that needed them is over";
    int stash_index = -1;
    if (member_slot(m) >= 0) {
      for (std::size_t k = 0; k < p.stash.size() && stash_index < 0; ++k) {
        if (p.stash[k].by == m) stash_index = static_cast<int>(k);
      }
    }
    // A loan standing in a borrowed slot ends through the slot's return, which benches the
    // borrower and restores the owner in one go. Any other loan just leaves an empty slot behind.
    if (stash_index >= 0) {
      return_borrowed_slot(static_cast<std::size_t>(stash_index), reason);
      // The return can be postponed before it touches the loan. Moving on then keeps the loop from
      // retrying the same entry forever; if the loan is gone, the next one already sits at i.
      if (i < p.lent.size() && p.lent[i].member == m) ++i;
    } else {
      const int slot = end_loan(i, reason);
      if (slot >= 0) empty_slot(slot);
    }
    ap_log("after the loan: " + party_text());
  }

  // 2. Borrowed slots.
  for (std::size_t i = 0; i < p.stash.size();) {
    const StashEntry& entry = p.stash[i];
    int b = entry.by;
    // With no borrower recorded, whoever is active in the slot now is taken for him. If nobody is,
    // the owner can go back at once.
    if (b == 0) {
      const int w = member_word(entry.slot);
      if (w <= 0) {
        const std::size_t before = p.stash.size();
        return_borrowed_slot(i, kSlotBack);
        if (p.stash.size() == before) ++i;
        continue;
      }
      b = w;
    }
    if (lent_index_of(b) >= 0 || (present(b) && is_temporary(b) && window_needing(b) != nullptr)) {
      ++i;
      continue;
    }
    const std::size_t before = p.stash.size();
    return_borrowed_slot(i, kSlotBack);
    // An entry that could not go back stays for the next free play.
    if (p.stash.size() == before) ++i;
  }

  // 3. Members for a while.
  const int hero = hero_member();
  const int starting = non_hero_starting_member();
  for (std::size_t i = 0; i < p.temporary.size();) {
    const int t = p.temporary[i];
    // Such members have a lasting right to their place, so only the temporary mark is removed.
    // With an open party this covers the hero and, when story_route is 0, both members 1 and 2.
    const bool for_good = contains(p.characters, t) || t == starting ||
                          (s.seed.open_party && (t == hero || (s.seed.story_route == 0 && (t == 1 || t == 2))));
    if (for_good) {
      ap_log(name_of(t) + " stays: joined for good meanwhile");
      p.temporary.erase(p.temporary.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (window_needing(t) != nullptr) {
      ++i;
      continue;
    }
    p.temporary.erase(p.temporary.begin() + static_cast<std::ptrdiff_t>(i));
    const int slot = member_slot(t);
    if (slot >= 0) {
      // A temporary member's records are not saved anywhere here; clearing the word is all it
      // takes for him to leave.
      empty_slot(slot);
      ap_log(name_of(t) + " leaves the party: the window that needed them is over (" + party_text() + ")");
    }
  }

  // 4. Set-aside received members.
  for (int m = 1; m <= 12; ++m) {
    const int slot = member_slot(m);
    if (slot < 0 || member_word(slot) >= 0 || !member_received(m)) continue;
    // Already queued members would be entered twice, and lent ones are handled by their loan.
    if (contains(p.characters_waiting, m) || lent_index_of(m) >= 0) continue;
    if (const PartyWindow* w = window_keeping_away(m)) {
      // Away for a window of the story: a normal state, said once a member as information.
      if (runtime::warn_once_claim("ap-split-" + std::to_string(m))) ap_log(name_of(m) + " is away for " + w->name);
    } else {
      p.characters_waiting.push_back(m);
      ap_log(name_of(m) + " is in reserve and no split keeps them away: rejoins");
    }
  }
}

// ---- The free-play upkeep ----

void bench_members_on_start() {
  ApState& s = ap_state();
  if (s.bench_on_start.empty() || !field_has_party_records()) return;
  const std::vector<std::int32_t> members = std::move(s.bench_on_start);
  // A moved-from vector has no guaranteed contents, so it is cleared explicitly. The list is
  // therefore worked through once: members who already have a slot are passed over and not tried
  // again.
  s.bench_on_start.clear();
  for (const int m : members) {
    if (member_slot(m) < 0) bench_join(m);
  }
}

// Ended windows are handled before waiting members join, so slots freed and members queued in this
// pass can be used by the join at its end.
std::string ap_party_upkeep() {
  if (!ap_active()) return {};
  ap_give_start();
  bench_members_on_start();
  tournament_check();
  end_party_windows();
  restore_hero_slot();
  return join_waiting_characters();
}

}  // namespace kv::game::ap::logic
