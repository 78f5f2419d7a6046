// Tests of New Game under a seed: the settled pick, the start hand-out once per progress record, and the hub's New
// Game state of the field state block.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/new_game.h"
#include "game/field/core/field_context.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::ap::logic {
namespace {

namespace fld = kv::game::field;
using kv::test::FieldHarness;

// Members are built in the order they are declared and before the constructor's body, so the field
// exists when the flags are cleared and set. Flag 1 marks Taven's game, which the fixed hero and
// hub block tests rely on.
class NewGame : public ::testing::Test {
 protected:
  NewGame() {
    kv::test::clear_script_flags();
    fld::set_field_flag(1, true);
    ap.state().active = true;
  }
  FieldHarness field;
  kv::test::ApFixture ap;
};

TEST_F(NewGame, StartMemberGoesFirstOnceAndBadFlagsAreSkipped) {
  ap.state().seed.starting_character = 6;
  // Valid flags run from 0 to 2943, so 2944 is the first one past the end and -1 lies below the
  // start; 700 is still set between them.
  ap.state().seed.start_flags = {700, 2944, -1};
  // Character 6 already waits behind 4. It is moved to the front, not added a second time.
  ap.state().progress.characters_waiting = {4, 6};
  ap_give_start();
  EXPECT_EQ(ap.state().progress.characters_waiting, (std::vector<std::int32_t>{6, 4}));
  EXPECT_TRUE(ap.state().starting_pending);
  EXPECT_TRUE(FieldHarness::flag(700));
  EXPECT_TRUE(ap.logged("starting character Quenna: joins at the first free play and leads"));
  // With the list emptied, a second hand-out would show up as a new entry. The progress record
  // remembers that the start was given.
  ap.state().progress.characters_waiting.clear();
  ap_give_start();
  EXPECT_TRUE(ap.state().progress.characters_waiting.empty());
}

TEST_F(NewGame, FixedStartingHeroJoinsNobody) {
  // Character 1 is Taven, already the hero through flag 1, so there is nobody to put on the
  // waiting list.
  ap.state().seed.starting_character = 1;
  ap_give_start();
  EXPECT_TRUE(ap.state().progress.characters_waiting.empty());
  EXPECT_TRUE(ap.logged("starting character Taven is this game's hero: nobody joins, the hero leads"));
}

TEST_F(NewGame, PickIsSetOnlyForMembers) {
  ap_set_starting_character(12);
  EXPECT_EQ(ap.state().picked_starting_character, 12);
  // 13 is not a member: the call resets the pick to 0 and does not keep the earlier 12.
  ap_set_starting_character(13);
  EXPECT_EQ(ap.state().picked_starting_character, 0);
}

// The pick of the New Game screen is settled only when the seed offers candidates.
TEST_F(NewGame, NewGameSettlesThePickOnlyWithCandidates) {
  struct Case {
    std::vector<std::int32_t> candidates;
    int pick;
    int settled;
  };
  // Without candidates the pick of 6 is dropped; with 6 and 7 offered it is settled; a pick of 0
  // settles nothing. The last case follows a settled 6, so it also shows that the old choice does
  // not survive a new game.
  const Case cases[] = {{{}, 6, 0}, {{6, 7}, 6, 6}, {{6, 7}, 0, 0}};
  for (const Case& c : cases) {
    ap.state().seed.seed = "S1";
    ap.state().seed.starting_candidates = c.candidates;
    ap.state().progress.characters = {4};
    ap_set_starting_character(c.pick);
    ap.clear_log();
    ap_new_game();
    EXPECT_EQ(ap.state().progress.starting_character, c.settled);
    // The pick is used up by New Game even when it was not settled, so it cannot leak into the
    // next one.
    EXPECT_EQ(ap.state().picked_starting_character, 0);
    EXPECT_TRUE(ap.state().progress.characters.empty());
    EXPECT_TRUE(ap.state().goal_flags_pending);
    EXPECT_EQ(ap.logged("starting character Quenna: picked at New Game"), c.settled != 0);
    EXPECT_TRUE(ap.logged("new game: a fresh state for seed S1"));
  }
}

TEST_F(NewGame, HubStateWaitsOnADebugStart) {
  ap.state().seed.hub = true;
  ap.state().seed.hub_present = true;
  ap.state().seed.hub_flags = {10};
  // The block starts as zeros, so anything written in spite of the debug start would show.
  std::vector<std::uint8_t> block(fld::kFieldStateBlockSize, 0);
  hub_new_game(block, true);
  EXPECT_EQ(block, std::vector<std::uint8_t>(fld::kFieldStateBlockSize, 0));
  EXPECT_TRUE(ap.logged("hub: a debug start (--map): the hub's New Game state not applied"));
}

// A start facing of -90 degrees is 270 degrees, 3072 in 1/4096 turns; flags outside 0-2943 change nothing.
TEST_F(NewGame, HubStateFillsTheBlock) {
  Seed& seed = ap.state().seed;
  seed.hub = true;
  seed.hub_present = true;
  seed.hub_flags = {10, 5000};
  seed.hub_globals = {{0x10, 77}, {-4, 1}, {100000, 1}};
  seed.hub_start.map = 300;
  seed.hub_start.x = 1;
  seed.hub_start.y = 2;
  seed.hub_start.z = 3;
  seed.hub_start.dir = -90;
  // Filled with 0xff so that the flag bytes below prove the old bits were cleared before the new
  // ones were set.
  std::vector<std::uint8_t> block(fld::kFieldStateBlockSize, 0xff);
  hub_new_game(block, false);
  const fld::BlockView view{block};
  const fld::BlockView flags = view.sub(fld::kFlagBitsOffset, fld::kFlagBitsBytes);
  const fld::BlockView globals = view.sub(fld::kScriptGlobalsOffset, fld::kScriptGlobalsBytes);
  const fld::BlockView leader = view.sub(fld::kLeaderRecordOffset, fld::kLeaderRecordBytes);
  // Flag 10 is in byte 10 / 8 = 1 at bit 10 % 8 = 2, giving 0x04.
  EXPECT_EQ(flags.u8(1), 0x04);  // flag 10
  EXPECT_EQ(flags.u8(0), 0x02);  // flag 1: Taven's game
  EXPECT_EQ(globals.s32(0x10), 77);
  // The seed's globals do not list 0xa0 and 0xa4; `hub_new_game` writes these two itself.
  EXPECT_EQ(globals.s32(0xa0), 60);
  EXPECT_EQ(globals.s32(0xa4), 4000);
  EXPECT_EQ(leader.u16(fld::leader::kCurrentMap), 300);
  EXPECT_EQ(leader.u16(fld::leader::kFacing), 3072);
  EXPECT_TRUE(ap.state().hub_new_game_applied);
  EXPECT_TRUE(ap.logged("the start (map 300 at 1, 2, 3, facing -90)"));
  // The seed's name of the start goes into the line whole, however long it is.
  seed.hub_start.name = std::string(300, 'n');
  // `seed` refers to the live state, so this call sees the new name, which now replaces "the
  // start" in the line.
  hub_new_game(block, false);
  EXPECT_TRUE(ap.logged(seed.hub_start.name + " (map 300 at 1, 2, 3, facing -90)"));
}

}  // namespace
}  // namespace kv::game::ap::logic
