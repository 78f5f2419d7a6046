// The field frame hook: goal flags, the free-play count, the fall for a received DeathLink, ambush traps and the
// order of gifts and notices.
#include "game/ap/logic/field_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/deathlink.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/text/field_text.h"
#include "runtime/host/runtime.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_font_builder.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::ap::logic {
namespace {

namespace fld = kv::game::field;
using kv::test::ApFixture;
using kv::test::J;
using kv::test::SeedBuilder;

// A field in free play (walking state, the leader under control, no script running) with a seed applied.
struct FreePlay {
  // The harness is declared before the AP fixture, so it is built first and destroyed last; the
  // constructor body below relies on both being ready.
  kv::test::FieldHarness field;
  ApFixture ap;
  // Builds the quiet baseline every test here starts from. The seed goes in first and the single
  // fields are forced afterwards, so the values set here win over whatever applying and attaching
  // left behind. The one-off jobs (goal flags, the look after a battle, door banners) are switched
  // off, and a test that wants one switches it back on. Clearing the log comes last, so setup
  // lines cannot satisfy a log check.
  explicit FreePlay(const SeedBuilder& builder) {
    ap.apply(builder);
    ap.attach();
    ap.state().connected = true;
    field.field().state = fld::kStateWalk;
    // Any slot number means the leader is under control; 0xFFFF, read as -1, means that control
    // was taken away.
    fld::field_context().field_state.set_u16(fld::fs::kControlSlot, 0);
    field.vm().call_depth = 0;
    ap.state().goal_flags_pending = false;
    ap.state().battle_ended = false;
    ap.state().door_banners_checked = true;
    ap.clear_log();
  }
  FreePlay() : FreePlay(SeedBuilder(2).typical()) {}
  void frame() { ap_field_frame(&field.field()); }
};

TEST(FieldFrame, GoalFlagsAreSetOnce) {
  SeedBuilder b(2);
  b.typical().set("goal", J(R"({"encounters": [539], "flags": [9, 30]})"));
  FreePlay f(b);
  // The constructor lowered this request, so it has to be raised by hand. Flag 31 below is the
  // unlisted neighbour of 30 and shows that only the listed flags are touched.
  f.ap.state().goal_flags_pending = true;
  f.frame();
  EXPECT_TRUE(kv::test::FieldHarness::flag(9));
  EXPECT_TRUE(kv::test::FieldHarness::flag(30));
  EXPECT_FALSE(kv::test::FieldHarness::flag(31));
  EXPECT_FALSE(f.ap.state().goal_flags_pending);
  EXPECT_TRUE(f.ap.logged("goal flags set (2)"));
  // Without this the line from the first frame would still be found and the check after the second
  // frame could not tell one run from two.
  f.ap.clear_log();
  f.frame();
  EXPECT_FALSE(f.ap.logged("goal flags set"));
}

TEST(FieldFrame, FreePlayCountsWalkingFramesUnderControl) {
  FreePlay f;
  f.frame();
  f.frame();
  EXPECT_EQ(f.ap.state().free_play_frames, 2);
  fld::field_context().field_state.set_u16(fld::fs::kControlSlot, 0xFFFF);  // a script took control
  f.frame();
  // Losing control sends the count back to 0 instead of pausing it at 2, so it measures an
  // unbroken stretch of free play.
  EXPECT_EQ(f.ap.state().free_play_frames, 0);
  EXPECT_FALSE(field_free_play(nullptr));
}

TEST(FieldFrame, DeathLinkFallsAtOnceWithoutAScript) {
  FreePlay f;
  // The counter lives in the global runtime instance. The odd value 777 makes it recognisable in
  // the log line, and the test puts it back to 0 at its end so that later tests are not affected.
  kv::runtime::runtime_instance().vblank_count = 777;
  f.ap.state().program = 1;
  ap_deathlink_received("Rival", "");
  f.ap.clear_log();
  f.frame();
  EXPECT_FALSE(f.ap.state().deathlink_pending);
  EXPECT_EQ(f.field.field().state, fld::kStateGameOverStart);
  EXPECT_TRUE(f.ap.logged("DeathLink from Rival: the party falls (vblank 777, script depth 0, wait "));
  // The game over it started took the fall's flag and sent nothing back.
  EXPECT_FALSE(f.ap.state().fell_by_deathlink);
  EXPECT_TRUE(f.ap.link_record().deathlinks.empty());
  kv::runtime::runtime_instance().vblank_count = 0;
}

TEST(FieldFrame, DeathLinkWaitsThirtyFramesForARunningScript) {
  FreePlay f;
  ap_deathlink_received("Rival", "");
  f.field.vm().call_depth = 2;
  // Frames 1 to 29 must leave the link pending; the call after the loop is the 30th and lets it
  // through although the script depth is still 2.
  for (int i = 1; i < 30; ++i) {
    f.frame();
    ASSERT_TRUE(f.ap.state().deathlink_pending) << i;
  }
  f.frame();
  EXPECT_FALSE(f.ap.state().deathlink_pending);
  EXPECT_TRUE(f.ap.logged("script depth 2"));
}

TEST(FieldFrame, DeathLinkWaitsOutsideFreePlayAndIsDroppedInTheEnding) {
  FreePlay f;
  ap_deathlink_received("Rival", "");
  f.field.field().state = fld::kStateBattleTransition;
  // Forty frames go past the limit of 30 that applies to a running script, so a state other than
  // walking holds the link without that limit.
  for (int i = 0; i < 40; ++i) f.frame();
  EXPECT_TRUE(f.ap.state().deathlink_pending);
  f.field.field().state = fld::kStateWalk;
  // Flag 753 marks the ending. The walking state is restored first, so the flag is the only thing
  // left that can stop the fall, and the link is discarded instead of kept for later.
  fld::set_field_flag(753, true);
  f.ap.clear_log();
  f.frame();
  EXPECT_FALSE(f.ap.state().deathlink_pending);
  EXPECT_EQ(f.field.field().state, fld::kStateWalk);
  EXPECT_TRUE(f.ap.logged("DeathLink from Rival dropped: the ending"));
}

TEST(FieldFrame, AmbushStartsOnlyWhereEncountersMayHappen) {
  struct Case {
    bool encounters_on;
    bool held;
    int flag;  // a script flag to set, -1 none
    bool starts;
  };
  // The first row is the one that starts; each other row changes a single condition from it, so a
  // failure points at that condition.
  const Case cases[] = {{true, false, -1, true},
                        {false, false, -1, false},
                        {true, true, -1, false},
                        {true, false, 12, false},
                        {true, false, 14, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.encounters_on << c.held << c.flag);
    FreePlay f;
    const fld::BlockView fs = fld::field_context().field_state;
    fs.set_u8(fld::fs::kEncounterRate, c.encounters_on ? 20 : 0);
    fs.set_u8(fld::fs::kEncountersHeld, c.held ? 1 : 0);
    fs.set_u16(fld::fs::kEncounterGroup, 5);
    fs.set_u16(fld::fs::kEncounterStage, 3);
    // Slot 2 differs from the constructor's 0, so the return slot checked below must have been
    // saved from here before control was set to -1.
    fs.set_u16(fld::fs::kControlSlot, 2);
    if (c.flag >= 0) fld::set_field_flag(c.flag, true);
    f.ap.state().progress.ambushes = 2;
    f.frame();
    // A start uses up one ambush, 2 to 1, and leaves the other for later; a refused start keeps
    // both.
    EXPECT_EQ(f.ap.state().progress.ambushes, c.starts ? 1 : 2);
    if (c.starts) {
      EXPECT_EQ(f.field.field().state, fld::kStateForcedEncounter);
      // The forced encounter is the area's group with its sign turned: group 5 is stored as -5.
      EXPECT_EQ(fld::field_context().leader.s16(fld::leader::kForcedEncounter), -5);
      EXPECT_EQ(fs.s16(fld::fs::kControlSlot), -1);
      EXPECT_EQ(f.field.field().forced_return_slot, 2);
      EXPECT_TRUE(f.ap.logged("ambush: the area's encounter group 5, stage 3"));
    } else {
      EXPECT_EQ(f.field.field().state, fld::kStateWalk);
    }
  }
}

TEST(FieldFrame, NothingIsGivenWhileANoticeWaitsOrAScriptRuns) {
  FreePlay f;
  PendingGift gift;
  gift.item.kind = "dren";
  gift.item.amount = 10;
  f.ap.state().give_queue.push_back(gift);
  f.ap.state().progress.ambushes = 1;
  // With encounters on, the ambush could start in this state, so the waiting notice is what holds
  // it back.
  fld::field_context().field_state.set_u8(fld::fs::kEncounterRate, 20);
  f.ap.state().notices.push_back("Archipelago: connected");
  f.frame();
  EXPECT_EQ(f.ap.state().give_queue.size(), 1u);
  EXPECT_EQ(f.ap.state().progress.ambushes, 1);

  // Both the queue and the current text are emptied, which leaves the script depth as the only
  // obstacle in the second half.
  f.ap.state().notices.clear();
  f.ap.state().notice_text.clear();
  f.field.vm().call_depth = 1;
  f.frame();
  EXPECT_EQ(f.ap.state().give_queue.size(), 1u);
  EXPECT_EQ(f.ap.state().progress.ambushes, 1);
}

TEST(FieldFrame, KillerMovesAreLookedAtAfterABattle) {
  FreePlay f(SeedBuilder(4).typical());
  f.field.member_status().set_u8(0, 9);                  // slot 0: Velda
  // The use counters are two bytes per move starting at 138, so move 4 sits at 146.
  f.field.member_stats().set_u8(138 + 2 * 4, 50);        // move 4 used 50 times
  f.frame();
  EXPECT_FALSE(location_checked(7350012));  // no battle ended yet
  f.ap.state().battle_ended = true;
  f.frame();
  EXPECT_TRUE(location_checked(7350012));
  EXPECT_FALSE(f.ap.state().battle_ended);
}

TEST(FieldFrame, DoorBannersAreMeasuredOnceWithAFont) {
  FreePlay f;  // the typical seed's doors: keys 3, 4 and 5 and one banner text
  f.ap.state().door_banners_checked = false;
  f.frame();  // no font yet: waits
  EXPECT_FALSE(f.ap.state().door_banners_checked);
  const std::vector<std::uint8_t> font = kv::test::BuildFieldFont(kv::test::PatternedFieldFont(300, 7));
  fld::field_font_set(font);
  f.frame();
  f.frame();
  int lines = 0;
  // Counts lines that begin with this text over the whole log, so a measurement in any of the
  // three frames would show. The 4 matches three keys plus one banner text.
  for (const std::string& line : f.ap.ap_lines()) lines += line.rfind("door banners measured: 4, ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(lines, 1);
  // The font is shared beyond this test, so it is taken away again for tests that expect none.
  fld::field_font_set({});
}

TEST(FieldFrame, NoSeedDoesNothing) {
  kv::test::FieldHarness field;
  ApFixture ap;
  // A pending link is work the hook would otherwise act on; with no seed applied it has to survive
  // both calls, and nothing may be logged.
  ap.state().deathlink_pending = true;
  ap_field_frame(&field.field());
  ap_field_update();
  EXPECT_TRUE(ap.state().deathlink_pending);
  EXPECT_TRUE(ap.ap_lines().empty());
}

}  // namespace
}  // namespace kv::game::ap::logic
