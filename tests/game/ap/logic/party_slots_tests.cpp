// Tests of the party rules: story windows, the split party, the open rules, the party text, the hero slot, bench
// joins and script flag 112, over fixture party records in a FieldHarness.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/logic/hub.h"
#include "game/ap/logic/party_slots.h"
#include "game/field/core/field_context.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/state_dump_offsets.h"

namespace kv::game::ap::logic {
namespace {

namespace fld = kv::game::field;
using kv::test::FieldHarness;

using kv::test::kStatusBytes;

// A field with an empty party, all script flags clear and the story at chapter 0, step 0, and an active seed
// whose options each test sets.
class PartyRules : public ::testing::Test {
 protected:
  PartyRules() {
    kv::test::clear_party_records();
    kv::test::clear_script_flags();
    story(0, 0);
    ap.state().active = true;
  }

  static void put(int slot, int word, std::uint8_t conditions = 0) {
    const fld::BlockView status = FieldHarness::member_status();
    status.set_u16(static_cast<std::size_t>(slot) * kStatusBytes, static_cast<std::uint16_t>(word));
    status.set_u8(static_cast<std::size_t>(slot) * kStatusBytes + 2, conditions);
  }
  static int word(int slot) { return member_word(slot); }
  static void flag(int n, bool on = true) { fld::set_field_flag(n, on); }
  static void story(std::int32_t chapter, std::int32_t step) { kv::test::set_story(chapter, step); }
  static void taven_game() { flag(1); }
  static int leader_byte() { return FieldHarness::header().u8(kFormationLeaderByte); }
  static void set_leader_byte(int slot) {
    FieldHarness::header().set_u8(kFormationLeaderByte, static_cast<std::uint32_t>(slot));
  }
  static void bench_member(int place, int member) {
    std::vector<std::uint8_t>& bench = ap_state().progress.bench;
    bench.at(static_cast<std::size_t>(place) * kPartyRecordBytes) = static_cast<std::uint8_t>(member);
  }
  // Open world with Soline (3) as the fixed starting member in Taven's game: the hero-slot rule applies.
  void hero_slot_rule() {
    taven_game();
    ap.state().seed.open_world = true;
    ap.state().seed.starting_character = 3;
  }
  std::vector<std::string> lines() const { return ap.ap_lines(); }

  FieldHarness field;
  kv::test::ApFixture ap;
};

std::string name_of(const PartyWindow* row) { return row != nullptr ? row->name : "(none)"; }

TEST_F(PartyRules, StoryWindowsFollowRouteRangeAndFlag) {
  struct Case {
    bool taven;
    std::int32_t chapter, step, flag;
    bool needing;  // ask window_needing instead of window_keeping_away
    int member;
    const char* expected;
  };
  const Case cases[] = {
      {false, 4, 150, -1, true, 1, "Wyllow Woods (map 12)"},
      {true, 4, 150, -1, true, 1, "(none)"},
      {false, 4, 150, -1, false, 1, "(none)"},
      {false, 4, 151, -1, true, 1, "(none)"},
      {true, 15, 2000, -1, false, 0, "Corvale (124 / 126 / 462 -> 125 / 135)"},
      {true, 15, 2000, -1, false, 7, "Corvale (124 / 126 / 462 -> 125 / 135)"},
      {false, 15, 3000, -1, false, 5, "Corvale (124 / 126 / 462 -> 125 / 135)"},
      {false, 16, 0, -1, false, 5, "Kaelor away (462 -> 434)"},
      {true, 16, 0, -1, false, 5, "(none)"},
      {true, 19, 1000, -1, false, 0, "the tournament (468 -> 469 / 474)"},
      {true, 19, 1000, -1, true, 5, "the tournament (468 -> 469 / 474)"},
      {true, 19, 1000, -1, true, 2, "(none)"},
      {true, 25, 3000, -1, false, 8, "Orrin away (422 -> 230 / 229)"},
      {true, 25, 3000, -1, false, 0, "(none)"},
      {true, 33, 5, -1, false, 0, "Calvaris Tower (567)"},
      {false, 33, 5, -1, false, 0, "(none)"},
      // A flag row opens whenever its flag is set, whatever the story position.
      {false, 0, 0, 2318, false, 3, "the Proving Grotto (flag 2318)"},
      {true, 40, 7, 2326, false, 0, "Gala Town's contest (flag 2326)"},
  };
  for (const Case& c : cases) {
    kv::test::clear_script_flags();
    flag(1, c.taven);
    if (c.flag >= 0) flag(c.flag);
    story(c.chapter, c.step);
    const PartyWindow* row = c.needing ? window_needing(c.member) : window_keeping_away(c.member);
    EXPECT_EQ(name_of(row), c.expected) << c.chapter << "," << c.step << " member " << c.member;
  }
  EXPECT_EQ(party_windows().size(), 18u);
}

TEST_F(PartyRules, PartySplitNowHasEachReason) {
  EXPECT_FALSE(party_split_now());
  struct Case {
    const char* what;
    void (*make)();
  };
  const Case cases[] = {
      {"flag 2", [] { flag(2); }},
      {"flag 4", [] { flag(4); }},
      {"flag 746", [] { flag(746); }},
      {"whole-party window", [] { story(22, 4000); }},
      {"temporary", [] { ap_state().progress.temporary = {9}; }},
      {"stash", [] { ap_state().progress.stash.push_back(StashEntry{}); }},
      {"lent",
       [] {
         ap_state().progress.lent.push_back(LentEntry{6, 8});
       }},
      {"the ending", [] { ap_state().final_boss_beaten = true; }},
      {"flag 753", [] { flag(753); }},
      {"the hub's story view", [] { hub_state().view.on = 1; }},
      {"a window needing Taven", [] { story(4, 150); }},  // Mirra's game: row 0 needs Taven, keeps nobody away
  };
  for (const Case& c : cases) {
    kv::test::clear_script_flags();
    story(0, 0);
    ap_state().progress = SidecarState{};
    ap_state().final_boss_beaten = false;
    hub_state().view.on = 0;
    c.make();
    EXPECT_TRUE(party_split_now()) << c.what;
  }
  // The private action test is the flags alone; a window is not one.
  kv::test::clear_script_flags();
  flag(746);
  EXPECT_TRUE(private_action_now());
  flag(746, false);
  story(22, 4000);
  EXPECT_FALSE(private_action_now());
}

TEST_F(PartyRules, OpenRulesAllowedMembersAndTakeableSlots) {
  taven_game();
  EXPECT_TRUE(open_party_rules(true, 0, 0));
  EXPECT_TRUE(open_party_rules(false, 5, 0));
  EXPECT_TRUE(open_party_rules(false, 0, 5));
  EXPECT_FALSE(open_party_rules(false, 0, 1));   // the hero as the settled member
  EXPECT_FALSE(open_party_rules(false, 0, 13));  // out of range
  EXPECT_FALSE(open_party_rules(false, 0, 0));

  // Route "any": both protagonists allowed and never overwritten.
  ap.state().seed.story_route = 0;
  ap.state().progress.characters = {7};
  EXPECT_TRUE(member_allowed(1));
  EXPECT_TRUE(member_allowed(2));
  EXPECT_TRUE(member_allowed(7));
  EXPECT_FALSE(member_allowed(8));
  put(0, 1);
  put(1, -2);
  put(2, -7);  // received: kept
  put(3, -8);
  EXPECT_EQ(takeable_reserve_slot(), 3);
  // A fixed route: only the hero is always allowed, and the other protagonist's slot may be taken.
  ap.state().seed.story_route = 1;
  EXPECT_FALSE(member_allowed(2));
  EXPECT_EQ(takeable_reserve_slot(), 1);
  put(1, -1);  // the hero set aside is never taken
  EXPECT_EQ(takeable_reserve_slot(), 3);
  // The non-hero starting member counts as received.
  ap.state().progress.starting_character = 8;
  EXPECT_TRUE(member_received(8));
  EXPECT_EQ(takeable_reserve_slot(), -1);
  EXPECT_EQ(member_slot(8), 3);
  EXPECT_EQ(member_slot(4), -1);
  EXPECT_EQ(member_slot(0), -1);  // 0 is nobody, not an empty slot
  EXPECT_TRUE(party_has_free_slot());
}

TEST_F(PartyRules, BorrowersOfStashedSlots) {
  put(4, 9);
  put(5, -10);
  ap.state().progress.temporary = {9};
  ap.state().progress.stash = {StashEntry{4, {}, 0}};
  EXPECT_TRUE(slot_member_is_borrower(4));  // by 0: a temporary member borrows
  EXPECT_FALSE(slot_member_is_borrower(5));
  ap.state().progress.stash = {StashEntry{5, {}, 10}};
  EXPECT_TRUE(slot_member_is_borrower(5));  // the borrower's magnitude counts
  EXPECT_FALSE(slot_member_is_borrower(4));
  EXPECT_FALSE(slot_member_is_borrower(6));  // empty slot
}

TEST_F(PartyRules, PartyTextListsPartyAndBench) {
  EXPECT_EQ(party_text(), "nobody");
  bench_member(1, 3);
  bench_member(3, 8);
  EXPECT_EQ(party_text(), "nobody | bench: Soline, Orrin");
  put(0, 1);
  put(2, -2);
  put(5, 11);
  EXPECT_EQ(party_text(), "Taven, (Mirra), Elwyn | bench: Soline, Orrin");
  ap.state().progress.bench.assign(kBenchBytes, 0);
  EXPECT_EQ(party_text(), "Taven, (Mirra), Elwyn");
}

TEST_F(PartyRules, KeepHeroSlotOrderLogsOnlyChanges) {
  put(0, 3);
  put(1, 1);
  set_leader_byte(1);
  keep_hero_slot_order("a save");
  keep_hero_slot_order("a save");
  EXPECT_EQ(ap.state().progress.slot_0, 3);
  EXPECT_EQ(ap.state().progress.leader, 1);
  // Slot 0 set aside: slot_0 becomes 0; the leader byte pointing at a set-aside member gives no leader.
  put(0, -3);
  set_leader_byte(0);
  keep_hero_slot_order("the camp menu's close");
  keep_hero_slot_order("the camp menu's close");
  EXPECT_EQ(ap.state().progress.slot_0, 0);
  EXPECT_EQ(ap.state().progress.leader, 0);
  const std::vector<std::string> expected = {
      "heroslot: the order kept (a save): Soline in slot 0, Taven leads",
      "heroslot: the order kept (the camp menu's close): nobody in slot 0, nobody leads",
  };
  EXPECT_EQ(lines(), expected);
}

TEST_F(PartyRules, RestoreHeroSlotPutsSlotZeroAndLeaderBack) {
  hero_slot_rule();
  ap.state().progress.slot_0 = 3;
  ap.state().progress.leader = 3;
  put(0, 1);
  put(1, 2);
  put(2, 3);
  set_leader_byte(1);
  restore_hero_slot();
  EXPECT_EQ(word(0), 3);
  EXPECT_EQ(word(2), 1);
  EXPECT_EQ(leader_byte(), 0);
  const std::vector<std::string> expected = {
      "heroslot: Soline back in slot 0 (from 2), Taven to 2: Soline, Mirra, Taven",
      "heroslot: Soline leads again (Formation leader, slot 0; was 1)",
  };
  EXPECT_EQ(lines(), expected);
  // Put back already: nothing more happens.
  restore_hero_slot();
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(PartyRules, RestoreHeroSlotUndoesAFrontRowThatCannotAct) {
  hero_slot_rule();
  ap.state().progress.slot_0 = 3;
  ap.state().progress.leader = 1;
  put(0, 1);
  put(1, 2, 0x01);
  put(5, 3, 0x04);
  set_leader_byte(1);
  restore_hero_slot();
  EXPECT_EQ(word(0), 1);  // the move was undone
  EXPECT_EQ(word(5), 3);
  EXPECT_EQ(leader_byte(), 0);  // the leader is still restored
  const std::vector<std::string> expected = {"heroslot: Taven leads again (Formation leader, slot 0; was 1)"};
  EXPECT_EQ(lines(), expected);
}

TEST_F(PartyRules, RestoreHeroSlotWaitsWhileSplitAndNeedsTheRule) {
  hero_slot_rule();
  ap.state().progress.slot_0 = 3;
  put(0, 1);
  put(2, 3);
  ap.state().progress.temporary = {9};  // split
  restore_hero_slot();
  EXPECT_EQ(word(0), 1);
  ap.state().progress.temporary.clear();
  ap.state().seed.open_world = false;  // no open world, no hub: the rule is off
  restore_hero_slot();
  EXPECT_EQ(word(0), 1);
  EXPECT_TRUE(lines().empty());
  // A loaded game's arrangement becomes the kept one first.
  ap.state().seed.hub = true;
  ap.state().heroslot_after_load = true;
  set_leader_byte(0);
  restore_hero_slot();
  EXPECT_FALSE(ap.state().heroslot_after_load);
  EXPECT_EQ(ap.state().progress.slot_0, 1);
  EXPECT_EQ(word(0), 1);
  ASSERT_FALSE(lines().empty());
  EXPECT_EQ(lines()[0], "heroslot: the order kept (the loaded game's): Taven in slot 0, Taven leads");
}

TEST_F(PartyRules, StartingMemberTakesSlotZeroAndLeads) {
  hero_slot_rule();
  ap.state().starting_pending = true;
  put(0, 1);
  put(1, 2);
  put(3, 3);
  set_leader_byte(1);
  starting_member_joined(1);  // not the starting member: nothing
  EXPECT_TRUE(ap.state().starting_pending);
  starting_member_joined(3);
  EXPECT_FALSE(ap.state().starting_pending);
  EXPECT_EQ(word(0), 3);
  EXPECT_EQ(word(1), 1);
  EXPECT_EQ(word(3), 2);
  EXPECT_EQ(leader_byte(), 0);
  const std::vector<std::string> expected = {
      "heroslot: Soline takes slot 0, Taven slot 1: Soline, Taven, Mirra",
      "Soline leads (Formation leader, slot 0)",
      "heroslot: the order kept (the starting member's join): Soline in slot 0, Soline leads",
  };
  EXPECT_EQ(lines(), expected);
  starting_member_joined(3);  // once
  EXPECT_EQ(lines().size(), 3u);
}

TEST_F(PartyRules, BenchJoinTakesTheFirstFreeUnreservedPlace) {
  taven_game();
  ap.state().seed.bench = true;
  put(0, 1);
  ap.state().progress.lent = {LentEntry{6, 8}};  // place 8 stays free for Quenna
  std::vector<std::uint8_t>& bench = ap.state().progress.bench;
  bench[kPartyRecordBytes + kStatusBytes + 59] = 0x55;
  EXPECT_TRUE(bench_join(8));
  EXPECT_EQ(bench[0], 0);
  EXPECT_EQ(bench[kPartyRecordBytes], 8);
  EXPECT_EQ(bench[kPartyRecordBytes + kStatusBytes + 59], 0);  // partner byte of a bench place
  EXPECT_EQ(bench[kPartyRecordBytes + kStatusBytes + 206], 0);
  EXPECT_EQ(bench[kPartyRecordBytes + kStatusBytes + 207], 0);
  const std::vector<std::string> expected = {"Orrin joins the bench (place 9): Taven | bench: Orrin"};
  EXPECT_EQ(lines(), expected);

  ap.state().progress.temporary = {9};
  EXPECT_FALSE(bench_join(9));   // here for a while
  EXPECT_FALSE(bench_join(1));   // the hero
  EXPECT_FALSE(bench_join(8));   // benched already
  EXPECT_FALSE(bench_join(13));  // no member
  EXPECT_TRUE(bench_join(10));
  EXPECT_TRUE(bench_join(11));
  EXPECT_FALSE(bench_join(12));  // places 9-11 taken, 8 reserved
  ap.state().seed.bench = false;
  ap.state().progress.lent.clear();
  EXPECT_FALSE(bench_join(12));  // no bench option
  EXPECT_EQ(lines().size(), 3u);
}

TEST_F(PartyRules, Flag112KeptWhileSolineWasReceived) {
  taven_game();
  struct Case {
    bool character_items, open_party;
    std::vector<std::int32_t> characters;
    int flag;
    bool kept;
  };
  const Case cases[] = {
      {false, true, {3}, 112, true},  {false, true, {3}, 111, false},
      {false, true, {4}, 112, false}, {false, false, {3}, 112, false},  // story rules
      {true, false, {3}, 112, true},  // character items keep it under the story rules too
  };
  for (const Case& c : cases) {
    ap.state().seed.character_items = c.character_items;
    ap.state().seed.open_party = c.open_party;
    ap.state().progress.characters = c.characters;
    EXPECT_EQ(ap_flag112_kept(c.flag), c.kept) << c.flag << " items " << c.character_items;
  }
  ap.state().active = false;
  EXPECT_FALSE(ap_flag112_kept(112));
  EXPECT_TRUE(ap.logged("script flag 112 kept set: Soline was received (she travels with the party)"));
}

TEST_F(PartyRules, SolineReceivedSetsFlag112Once) {
  taven_game();
  ap.state().seed.open_party = true;
  soline_received();
  EXPECT_FALSE(fld::field_flag(112));
  ap.state().seed.starting_character = 3;
  soline_received();
  soline_received();
  EXPECT_TRUE(fld::field_flag(112));
  const std::vector<std::string> expected = {"Soline received: script flag 112 set (she travels with the party)"};
  EXPECT_EQ(lines(), expected);
}

TEST_F(PartyRules, AwayAndNeededNamesOnlyUnderTheOpenRules) {
  story(19, 2000);
  EXPECT_EQ(ap_away_window_name(4), "");
  ap.state().seed.open_party = true;
  EXPECT_EQ(ap_away_window_name(4), "the tournament (468 -> 469 / 474)");
  EXPECT_EQ(ap_needed_window_name(5), "the tournament (468 -> 469 / 474)");
  EXPECT_EQ(ap_needed_window_name(4), "");
}

// The script VM's flag store asks the rule through the hooks once a seed is applied.
TEST(PartyRulesHooks, ScriptClearOfFlag112KeptForAReceivedSoline) {
  FieldHarness field;
  kv::test::ApFixture ap;
  kv::test::SeedBuilder seed(4);
  ap.apply(seed.typical());
  ASSERT_TRUE(ap.state().seed.open_party);
  fld::set_field_flag(112, true);
  field.vm().store_flag(false, 112, false);  // Soline not received: the clear goes through
  EXPECT_FALSE(fld::field_flag(112));
  fld::set_field_flag(112, true);
  ap.state().progress.characters = {3};
  field.vm().store_flag(false, 112, false);
  EXPECT_TRUE(fld::field_flag(112));
  EXPECT_TRUE(ap.logged("script flag 112 kept set: Soline was received (she travels with the party)"));
  field.vm().store_flag(false, 111, false);
  EXPECT_FALSE(fld::field_flag(111));
}

}  // namespace
}  // namespace kv::game::ap::logic
