// Tests of joins, loans and absences: borrowed slots given back (also when no slot can take the owner), waiting
// members joining one per call, and the leave sites, over fixture party records in a FieldHarness.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disc/code_module.h"
#include "disc/region_map.h"
#include "disc/release.h"
#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/joins.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/party_slots.h"
#include "game/field/core/field_context.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/state_dump_offsets.h"

namespace kv::game::ap::logic {
namespace {

namespace fld = kv::game::field;
using kv::test::FieldHarness;

using kv::test::kStatusBytes;

// An empty party in Taven's game at chapter 0, an active open-party seed.
class Joins : public ::testing::Test {
 protected:
  Joins() {
    kv::test::clear_party_records();
    kv::test::clear_script_flags();
    kv::test::set_story(0, 0);
    fld::set_field_flag(1, true);
    kv::test::set_current_map(0);
    ap.state().active = true;
    ap.state().seed.open_party = true;
  }
  // The seed's only location: join site `id` at map 100, offset 0x40, indexed as applying a seed does; the party
  // stands on map 100 with Taven in slot 0. The story rules decide (no open party) and members come as items.
  SeedLocation& listed_join_site(std::int64_t id) {
    Seed& seed = ap.state().seed;
    seed.open_party = false;
    seed.character_items = true;
    SeedLocation site;
    site.id = id;
    site.type = "join";
    site.map = 100;
    site.offset = 0x40;
    seed.locations = {site};
    ap.state().location_by_id[id] = 0;
    ap.state().location_by_join[(std::int64_t{100} << 32) | 0x40] = 0;
    kv::test::set_current_map(100);
    put(0, 1);
    return seed.locations.front();
  }
  // Puts a member word into a slot, with a marker byte in its status record to tell the records apart.
  static void put(int slot, int word, std::uint8_t marker = 0) {
    const fld::BlockView status = FieldHarness::member_status();
    status.set_u16(static_cast<std::size_t>(slot) * kStatusBytes, static_cast<std::uint16_t>(word));
    status.set_u8(static_cast<std::size_t>(slot) * kStatusBytes + 50, marker);
  }
  static std::uint8_t marker(int slot) {
    return FieldHarness::member_status().u8(static_cast<std::size_t>(slot) * kStatusBytes + 50);
  }
  // A stash entry holding slot `slot`'s records of `owner` (set aside) with marker `mark`, borrowed by `by`.
  static StashEntry stashed(int slot, int owner, std::uint8_t mark, int by) {
    StashEntry e;
    e.slot = slot;
    e.bytes.assign(kPartyRecordBytes, 0);
    e.bytes[0] = static_cast<std::uint8_t>(-owner & 0xff);
    e.bytes[1] = 0xff;
    e.bytes[50] = mark;
    e.by = by;
    return e;
  }

  FieldHarness field;
  kv::test::ApFixture ap;
};

// The owner of a borrowed slot comes back into it, to an empty slot, or after a swap with the borrower who moved.
TEST_F(Joins, BorrowedSlotGoesBackToItsOwner) {
  // Quenna (6) borrowed slot 2 of the set-aside Dufrey (4); she stands in slot 2 now.
  put(0, 1);
  put(2, 6, 0x66);
  ap.state().progress.temporary = {6};
  ap.state().progress.stash = {stashed(2, 4, 0x44, 6)};
  return_borrowed_slot(0, "test");
  EXPECT_EQ(member_word(2), -4);
  EXPECT_EQ(marker(2), 0x44);
  EXPECT_TRUE(ap.state().progress.stash.empty());
  EXPECT_TRUE(ap.state().progress.temporary.empty());
  EXPECT_TRUE(ap.logged("Dufrey back in slot 2 (Quenna leaves it)"));
}

TEST_F(Joins, BorrowerWhoMovedIsSwappedBackFirst) {
  // Quenna moved to slot 5; Brannoc (7) now holds slot 2 and keeps his records in slot 5 after the swap.
  put(0, 1);
  put(2, 7, 0x77);
  put(5, 6, 0x66);
  ap.state().progress.stash = {stashed(2, 4, 0x44, 6)};
  return_borrowed_slot(0, "test");
  EXPECT_EQ(member_word(2), -4);
  EXPECT_EQ(member_word(5), 7);
  EXPECT_EQ(marker(5), 0x77);
  EXPECT_TRUE(ap.logged("Quenna back to the slot they borrowed (2, from 5), Brannoc to 5"));
}

// Another member holds the borrowed slot, the borrower stands nowhere and no slot is empty: no member's records
// are overwritten, the entry stays, and the return succeeds at a later try once a slot is empty (the recorded
// choice).
TEST_F(Joins, BorrowedSlotWithNowhereToGoStaysInReserve) {
  for (int s = 0; s < 8; ++s) put(s, s == 2 ? 7 : (s == 0 ? 1 : 8 + (s % 5)), static_cast<std::uint8_t>(0x10 + s));
  put(2, 7, 0x77);
  ap.state().progress.stash = {stashed(2, 4, 0x44, 6)};
  return_borrowed_slot(0, "test");
  ASSERT_EQ(ap.state().progress.stash.size(), 1u);
  EXPECT_EQ(member_word(2), 7);
  EXPECT_EQ(marker(2), 0x77);
  for (int s = 0; s < 8; ++s) {
    if (s != 2) EXPECT_EQ(marker(s), 0x10 + s) << "slot " << s;
  }
  EXPECT_TRUE(ap.logged("Brannoc holds slot 2: Dufrey has no slot to go back to"));

  put(6, 0);
  return_borrowed_slot(0, "test");
  EXPECT_TRUE(ap.state().progress.stash.empty());
  EXPECT_EQ(member_word(6), -4);
  EXPECT_EQ(marker(6), 0x44);
  EXPECT_EQ(marker(2), 0x77);
  EXPECT_TRUE(ap.logged("Brannoc holds slot 2: Dufrey goes to the empty slot 6"));
}

// A lent borrower whose bench place is gone stays in the party: his records are kept, and the owner of the slot
// he borrowed goes to an empty slot instead (the recorded mend: copying the owner back would overwrite him).
TEST_F(Joins, LentBorrowerWithoutABenchPlaceKeepsHisRecords) {
  ap.state().seed.bench = true;
  put(0, 1);
  put(2, 5, 0x55);
  std::vector<std::uint8_t>& bench = ap.state().progress.bench;
  const int benched[] = {6, 7, 9, 10};
  for (int place = 0; place < 4; ++place)
    bench[static_cast<std::size_t>(place) * kPartyRecordBytes] = static_cast<std::uint8_t>(benched[place]);
  ap.state().progress.lent = {LentEntry{5, 9}};
  ap.state().progress.stash = {stashed(2, 4, 0x44, 5)};
  end_party_windows();
  EXPECT_EQ(member_word(2), 5);
  EXPECT_EQ(marker(2), 0x55);
  EXPECT_EQ(member_word(1), -4);
  EXPECT_EQ(marker(1), 0x44);
  EXPECT_TRUE(ap.state().progress.stash.empty());
  EXPECT_TRUE(ap.state().progress.lent.empty());
  EXPECT_TRUE(ap.logged("Kaelor (lent from the bench) finds no bench place: stays in the party"));
  EXPECT_TRUE(ap.logged("Dufrey back in slot 1"));
}

// At most one member joins per call; members already in the party, and numbers that are no member (a damaged
// sidecar), are taken off the list on the way.
TEST_F(Joins, WaitingMembersJoinOnePerCall) {
  put(0, 1);
  put(1, 6);
  ap.state().progress.characters = {6, 4, 9};
  ap.state().progress.characters_waiting = {13, 6, 4, 9};
  EXPECT_EQ(join_waiting_characters(), "Dufrey joined the party");
  EXPECT_TRUE(ap.logged("waiting member 13 is not a member 1-12: dropped"));
  EXPECT_EQ(ap.state().progress.characters_waiting, (std::vector<std::int32_t>{9}));
  EXPECT_TRUE(ap.logged("Quenna is in the party already"));
  EXPECT_EQ(member_word(2), 4);
  EXPECT_EQ(join_waiting_characters(), "Velda joined the party");
  EXPECT_EQ(join_waiting_characters(), "");
}

TEST_F(Joins, StoryRulesDropTheOtherHerosMember) {
  ap.state().seed.open_party = false;
  ap.state().seed.character_items = true;
  put(0, 1);
  ap.state().progress.characters = {5};
  ap.state().progress.characters_waiting = {5};
  EXPECT_EQ(join_waiting_characters(), "Kaelor cannot join Taven's party");
  EXPECT_TRUE(ap.state().progress.characters_waiting.empty());
  EXPECT_TRUE(ap.logged("Kaelor cannot join in Taven's game: dropped"));
}

// A join site of the seed is checked at its first join (with the player's own item queued) whatever the story
// rules then decide; the decisions follow whether the member was received and whether he has a slot.
TEST_F(Joins, StoryRulesAtAListedSite) {
  SeedLocation& site = listed_join_site(7001);
  site.own = true;
  site.item.kind = "item";
  site.item.game_id = 12;

  // The own offset finds nothing, the call offset finds the site.
  EXPECT_TRUE(ap_join_op(2, 0x10, 0x40));
  EXPECT_TRUE(location_checked(7001));
  ASSERT_EQ(ap.state().give_queue.size(), 1u);
  EXPECT_EQ(ap.state().give_queue.front().location, 7001);
  EXPECT_TRUE(ap.state().give_queue.front().found);
  EXPECT_TRUE(ap.logged("join site 100:64: Soline has not been received: not added"));

  ap.state().progress.characters = {3};
  ap.state().progress.characters_waiting = {3};
  EXPECT_FALSE(ap_join_op(2, 0x40, -1));
  EXPECT_TRUE(ap.state().progress.characters_waiting.empty());
  EXPECT_EQ(ap.state().give_queue.size(), 1u);
  EXPECT_TRUE(ap.logged("join site 100:64: Soline was received: the game's join"));

  // Every slot taken: skipped silently, he keeps waiting.
  for (int s = 1; s < 8; ++s) put(s, 3 + s);
  ap.state().progress.characters = {3};
  ap.state().progress.characters_waiting = {3};
  ap.clear_log();
  EXPECT_TRUE(ap_join_op(2, 0x40, -1));
  EXPECT_EQ(ap.state().progress.characters_waiting, (std::vector<std::int32_t>{3}));
  EXPECT_TRUE(ap.ap_lines().empty());

  EXPECT_FALSE(ap_join_op(2, 0x80, -1));
  EXPECT_TRUE(ap.logged("join Soline at map 100 128 (call -1, chapter 0 step 0, Taven's game): not a listed site"));
}

// On another release than the North American one, the join's offsets are turned into the North American ones the
// seed names; an offset without a counterpart finds no site.
TEST_F(Joins, OtherReleaseOffsetsAreConvertedBeforeTheLookUp) {
  struct ReleaseGuard {
    ~ReleaseGuard() {
      kv::disc::code_module_reset();
      kv::disc::set_current_release(kv::disc::kReleaseNorthAmerica);
    }
  } guard;
  static const kv::disc::ImageRange ranges[] = {{0x40, 0x10, 8}};
  static const kv::disc::ModuleOffsetMap rows[] = {{100, ranges}};
  kv::disc::set_module_offset_table(kv::disc::kReleaseEurope, rows);
  kv::disc::set_current_release(kv::disc::kReleaseEurope);

  listed_join_site(7002);

  // 0x40 is no offset of this release (its counterpart is 0x48): the call offset 0x48 finds the site.
  EXPECT_TRUE(ap_join_op(2, 0x40, 0x48));
  EXPECT_TRUE(location_checked(7002));
  EXPECT_TRUE(ap.logged("join site 100:64: Soline has not been received: not added"));
  EXPECT_FALSE(ap_join_op(2, 0x100, -1));
  EXPECT_TRUE(ap.logged("not a listed site, the game's join"));
}

// Under the open rules: a member the rules do not take is refused, a received one gets the game's join while a
// slot is free, and with every slot taken by kept members he is skipped and waits.
TEST_F(Joins, OpenRulesDecideWhoJoins) {
  put(0, 1);
  EXPECT_TRUE(ap_join_op(8, 0x40, -1));
  EXPECT_TRUE(
      ap.logged("join Velda at map 0 64 (call -1, chapter 0 step 0, Taven's game): neither a story member, "
                "received nor the starting character: not added"));

  ap.state().progress.characters = {9};
  ap.state().progress.characters_waiting = {9};
  EXPECT_FALSE(ap_join_op(8, 0x40, -1));
  EXPECT_TRUE(ap.state().progress.characters_waiting.empty());
  EXPECT_TRUE(ap.logged("join Velda at map 0 64 (call -1, chapter 0 step 0, Taven's game): the game's join"));

  const int others[] = {3, 4, 5, 6, 7, 8, 10};
  for (int s = 1; s < 8; ++s) put(s, others[s - 1]);
  ap.state().progress.characters = {9, 3, 4, 5, 6, 7, 8, 10};
  EXPECT_TRUE(ap_join_op(8, 0x40, -1));
  EXPECT_EQ(ap.state().progress.characters_waiting, (std::vector<std::int32_t>{9}));
  EXPECT_TRUE(ap.logged("no free slot (a kept member's would be overwritten): skipped"));
}

// A bench member whom a window needs is lent into a free slot and goes back to his place once the window is over;
// during a Private Action he stays on the bench.
TEST_F(Joins, BenchMemberIsLentForTheWindowAndReturns) {
  ap.state().seed.bench = true;
  kv::test::set_story(19, 2000);  // the tournament needs Taven and Kaelor
  put(0, 1);
  std::vector<std::uint8_t>& bench = ap.state().progress.bench;
  bench[1 * kPartyRecordBytes] = 5;
  bench[1 * kPartyRecordBytes + 50] = 0x55;
  ap.state().progress.characters = {5};

  fld::set_field_flag(2, true);
  EXPECT_TRUE(ap_join_op(4, 0x40, -1));
  EXPECT_TRUE(ap.logged("on the bench: stays there (a Private Action: no loan)"));
  fld::set_field_flag(2, false);

  EXPECT_TRUE(ap_join_op(4, 0x40, -1));
  EXPECT_EQ(member_word(1), 5);
  EXPECT_EQ(marker(1), 0x55);
  EXPECT_EQ(bench[1 * kPartyRecordBytes], 0);
  ASSERT_EQ(ap.state().progress.lent.size(), 1u);
  EXPECT_EQ(ap.state().progress.lent[0].place, 9);
  EXPECT_TRUE(ap.logged("lent from the bench (place 9, level 0, EXP 0) for the tournament (468 -> 469 / 474), slot 1"));

  // While the window needs him, a join of the lent member is the game's own.
  EXPECT_FALSE(ap_join_op(4, 0x40, -1));

  end_party_windows();  // still needed: he stays
  EXPECT_EQ(ap.state().progress.lent.size(), 1u);
  FieldHarness::globals().set_s32(0xA0, 20);
  end_party_windows();
  EXPECT_TRUE(ap.state().progress.lent.empty());
  EXPECT_EQ(member_word(1), 0);
  EXPECT_EQ(bench[1 * kPartyRecordBytes], 5);
  EXPECT_EQ(bench[1 * kPartyRecordBytes + 50], 0x55);
  EXPECT_TRUE(ap.logged("Kaelor back on the bench (place 9, level 0, EXP 0): the window that needed them is over"));
}

// A member the rules do not keep joins for the window that needs him and leaves once it is over.
TEST_F(Joins, MemberForAWhileLeavesWhenTheWindowEnds) {
  fld::set_field_flag(1, false);  // Mirra's game: row 0 needs Taven at chapter 4 step 150
  ap.state().seed.story_route = 2;
  kv::test::set_story(4, 150);
  put(0, 2);
  EXPECT_TRUE(ap_join_op(0, 0x40, -1));
  EXPECT_EQ(member_word(1), 1);
  EXPECT_EQ(ap.state().progress.temporary, (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(
      ap.logged("join Taven at map 0 64 (call -1, chapter 4 step 150, Mirra's game): for a while (Wyllow "
                "Woods (map 12)): Mirra, Taven"));
  end_party_windows();
  EXPECT_EQ(member_word(1), 1);
  FieldHarness::globals().set_s32(0xA4, 151);
  end_party_windows();
  EXPECT_EQ(member_word(1), 0);
  EXPECT_TRUE(ap.state().progress.temporary.empty());
  EXPECT_TRUE(ap.logged("Taven leaves the party: the window that needed them is over (Mirra)"));
}

// A whole-party window holds a waiting member back (he stays on the list) without ending the sweep. Waiting is a
// normal state of the story: an "[ap]" information line, said once a member however often the sweep runs (a
// warning would go out as a "[port]" line, which a soak counts).
TEST_F(Joins, WaitingMemberWaitsWhileThePartyIsApart) {
  kv::test::set_story(22, 4000);  // Tessam: the whole party apart
  put(0, 1);
  put(1, -6);
  ap.state().progress.characters = {4, 6};
  ap.state().progress.characters_waiting = {4, 6};
  EXPECT_EQ(join_waiting_characters(), "");
  EXPECT_EQ(join_waiting_characters(), "");
  EXPECT_EQ(ap.state().progress.characters_waiting, (std::vector<std::int32_t>{4, 6}));
  EXPECT_EQ(member_word(1), -6);
  const std::string waits = "Dufrey waits: Tessam (193 -> 195) keeps the party apart";
  int said = 0;
  for (const std::string& line : ap.ap_lines()) said += line == waits ? 1 : 0;
  EXPECT_EQ(said, 1);
  for (const std::string& line : ap.log_lines()) EXPECT_EQ(line.find("[port]"), std::string::npos) << line;
  FieldHarness::globals().set_s32(0xA0, 23);
  EXPECT_EQ(join_waiting_characters(), "Dufrey joined the party");
  EXPECT_EQ(join_waiting_characters(), "Quenna joined the party");
  EXPECT_EQ(member_word(member_slot(6)), 6);
}

// A received member set aside while a window of the story keeps him away stays set aside (he does not go on the
// waiting list); being away is a normal state: an "[ap]" information line, said once however often the windows end.
TEST_F(Joins, ASetAsideMemberAwayForAWindowIsSaidOnceAsInformation) {
  kv::test::set_story(22, 4000);  // Tessam: the whole party apart
  put(0, 1);
  put(1, -6);
  ap.state().progress.characters = {6};
  end_party_windows();
  end_party_windows();
  EXPECT_TRUE(ap.state().progress.characters_waiting.empty());
  EXPECT_EQ(member_word(1), -6);
  int said = 0;
  for (const std::string& line : ap.ap_lines()) said += line.rfind("Quenna is away for Tessam", 0) == 0 ? 1 : 0;
  EXPECT_EQ(said, 1);
  for (const std::string& line : ap.log_lines()) EXPECT_EQ(line.find("[port]"), std::string::npos) << line;
}

// A leave at a listed leave site puts a received member back on the waiting list; another leave of a waiting
// member takes him off it. The game's own leave always runs.
TEST_F(Joins, LeaveSitesDecideTheWaitingList) {
  kv::test::set_current_map(234);
  put(0, 1);
  put(1, 8);
  ap.state().progress.characters = {8};
  EXPECT_FALSE(ap_member_leaves(7, 100, 28336));
  EXPECT_EQ(ap.state().progress.characters_waiting, (std::vector<std::int32_t>{8}));
  EXPECT_TRUE(ap.logged("Orrin leaves at map 234 (Calvaris colony, \"Waiting here is better\"): received"));
  EXPECT_FALSE(ap_member_leaves(7, 100, 200));
  EXPECT_TRUE(ap.state().progress.characters_waiting.empty());
  EXPECT_TRUE(ap.logged("Orrin leaves at map 234 for a while: the story brings them back"));
}

}  // namespace
}  // namespace kv::game::ap::logic
