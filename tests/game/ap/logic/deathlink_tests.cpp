// DeathLink: drops by program and story state, the pending state, the fall in battle, the one a game over sends
// and the program switches.
#include "game/ap/logic/deathlink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "runtime/host/runtime.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::ap::logic {
namespace {

using kv::test::ApFixture;
using kv::test::SeedBuilder;

// A seed with the deathlink option on and a connected FakeLink.
struct Connected {
  ApFixture ap;
  // The seed goes in first, then the link, then the connected flag that decides whether a game
  // over sends. Clearing the log last lets the tests compare the whole list of lines.
  Connected() {
    ap.apply(SeedBuilder(2).typical());
    ap.attach();
    ap.state().connected = true;
    ap.clear_log();
  }
};

// Each row has one reason to drop: the program alone (0 or 3), the beaten boss in either playing
// program, or the ending's field flag with the boss flag still false.
TEST(DeathLink, DroppedWhereItCannotApply) {
  struct Case {
    int program;
    bool boss_beaten;
    bool ending_flag;
    const char* where;
  };
  const Case cases[] = {
      {0, false, false, "on the title"},
      {3, false, false, "in the credits"},
      {1, true, false, "in the ending"},
      {2, true, false, "in the ending"},
      {1, false, true, "in the ending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // Declared before the ApFixture, so it outlives it, and built anew for each row. It backs the
    // field state that the flag below is written to.
    kv::test::FieldHarness field;
    ApFixture ap;
    ap.apply(SeedBuilder(2).typical());
    ap.state().program = c.program;
    ap.state().final_boss_beaten = c.boss_beaten;
    if (c.ending_flag) kv::game::field::set_field_flag(753, true);
    // Removes the lines of the setup, so the size check below proves that a drop logs exactly one
    // line.
    ap.clear_log();
    ap_deathlink_received("Rival", "fell in lava");
    EXPECT_FALSE(ap.state().deathlink_pending);
    ASSERT_EQ(ap.ap_lines().size(), 1u);
    EXPECT_EQ(ap.ap_lines()[0], std::string("DeathLink from Rival dropped: ") + c.where);
  }
}

// Receiving only records the link; nothing falls here. There is one pending slot, not a queue, so
// the second call overwrites the source while both calls still log.
TEST(DeathLink, ReceivedInTheFieldWaitsWithItsLine) {
  Connected c;
  ap_deathlink_received("Rival", "fell in lava");
  EXPECT_TRUE(c.ap.state().deathlink_pending);
  EXPECT_EQ(c.ap.state().deathlink_source, "Rival");
  // A second one replaces the source; an empty source is "someone" and an empty cause ends the line.
  ap_deathlink_received("", "");
  EXPECT_EQ(c.ap.state().deathlink_source, "someone");
  const std::vector<std::string> want = {"DeathLink received from Rival: fell in lava",
                                         "DeathLink received from someone"};
  EXPECT_EQ(c.ap.ap_lines(), want);
}

// The escape byte and the newline must go, but the word after the newline must stay: the text is
// cleaned, not cut at the first control byte. It also has to remain a single log line.
TEST(DeathLink, ServerTextsReachTheLogWithoutControlBytes) {
  Connected c;
  ap_deathlink_received("Ri\x1b[2Jval", "bad\ncause");
  ASSERT_EQ(c.ap.ap_lines().size(), 1u);
  const std::string line = c.ap.ap_lines()[0];
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_NE(line.find("cause"), std::string::npos);
}

TEST(DeathLink, NoSeedOnlyRecordsTheProgram) {
  ApFixture ap;
  // Values other than the defaults, so the resets made by the program switch can be seen. They
  // happen even without a seed, while the DeathLink calls leave no trace.
  ap.state().free_play_frames = 12;
  ap.state().lose_allowed = true;
  ap_deathlink_received("Rival", "x");
  ap_game_over();
  deathlink_in_battle();
  ap_program_switched(2);
  EXPECT_EQ(ap.state().program, 2);
  EXPECT_EQ(ap.state().free_play_frames, 0);
  EXPECT_FALSE(ap.state().lose_allowed);
  EXPECT_FALSE(ap.state().deathlink_pending);
  EXPECT_TRUE(ap.ap_lines().empty());
}

// Each block has its own fixture, because a game over uses up the flags it reads.
TEST(DeathLink, GameOverSendsOneUnlessAReceivedOneCausedIt) {
  {
    Connected c;
    ap_game_over();
    EXPECT_EQ(c.ap.link_record().deathlinks, std::vector<std::string>{"Player1's party fell"});
    EXPECT_TRUE(c.ap.logged("game over: DeathLink sent"));
  }
  {
    Connected c;
    // Stands for a fall that a received link caused. The game over stays silent and clears the
    // flag, so the flag covers one game over and cannot silence a later one.
    c.ap.state().fell_by_deathlink = true;
    ap_game_over();
    EXPECT_TRUE(c.ap.link_record().deathlinks.empty());
    EXPECT_FALSE(c.ap.state().fell_by_deathlink);
    EXPECT_TRUE(c.ap.ap_lines().empty());
  }
  {
    // A pending one is dropped by a game over that came anyway, which still sends its own.
    Connected c;
    ap_deathlink_received("Rival", "");
    // Drops the "received" line, leaving just the two lines of the game over in their order: the
    // drop first, then the send.
    c.ap.clear_log();
    ap_game_over();
    const std::vector<std::string> want = {"DeathLink from Rival dropped: the party fell anyway",
                                           "game over: DeathLink sent"};
    EXPECT_EQ(c.ap.ap_lines(), want);
    EXPECT_FALSE(c.ap.state().deathlink_pending);
    EXPECT_EQ(c.ap.link_record().deathlinks.size(), 1u);
  }
  {
    Connected c;
    // The link is still attached, so this shows that the connected flag alone holds the send back.
    c.ap.state().connected = false;
    ap_game_over();
    EXPECT_TRUE(c.ap.link_record().deathlinks.empty());
    EXPECT_TRUE(c.ap.logged("game over: DeathLink not sent (offline)"));
  }
  {
    ApFixture ap;
    ap.apply(SeedBuilder(1).typical());  // no deathlink option
    ap.attach();
    ap.state().connected = true;
    ap_game_over();
    EXPECT_TRUE(ap.link_record().deathlinks.empty());
  }
}

TEST(DeathLink, CreditsDropAPendingOneAndTheTitleAfterSaysNothingOfIt) {
  Connected c;
  // A fixed count makes the expected log lines predictable. The runtime instance is shared between
  // tests, hence the reset to 0 at the end.
  kv::runtime::runtime_instance().vblank_count = 4321;
  ap_deathlink_received("Rival", "");
  // Set by hand so that the credits have both kinds of state to clear: the pending link and the
  // flag of a fall already made.
  c.ap.state().fell_by_deathlink = true;
  c.ap.clear_log();
  ap_program_switched(3);
  ap_program_switched(0);
  // The program line comes before the drop. The title adds only its own line, since the credits
  // have already cleared the pending link.
  const std::vector<std::string> want = {"the credits at vblank 4321", "DeathLink from Rival dropped: the credits",
                                         "the title at vblank 4321"};
  EXPECT_EQ(c.ap.ap_lines(), want);
  EXPECT_FALSE(c.ap.state().deathlink_pending);
  EXPECT_FALSE(c.ap.state().fell_by_deathlink);
  kv::runtime::runtime_instance().vblank_count = 0;
}

// The battle globals set up for deathlink_in_battle and put back afterwards.
class BattleFrame {
 public:
  // The globals and the store receive pointers to this object's own members, so it must stay where
  // it was built: a copy would still point at the first one.
  BattleFrame() {
    block_.bytes[510] = 1;  // the story does not let the party lose
    // The store is given the block's address, so a test can change bytes[510] later and the next
    // deathlink_in_battle call sees it.
    store_.put(&block_, kv::game::kHandoffFieldState);
    for (int i = 0; i < 2; ++i) {
      units_[i].stats = &stats_[i];
      // The value at offset 28 is what the fall brings to 0, together with bit 0x01 of byte 2; 900
      // makes that change visible.
      stats_[i].set_s32(28, 900);
    }
    stats_[1].set_u8(2, 0x01);  // already knocked out: left as it is
    stats_[1].set_s32(28, 0);
    auto& g = kv::game::battle::battle_globals();
    g.handoffs = &store_;
    g.state = kv::game::battle::kStateFight;
    g.flags = 0;
    // Two filled slots and two null ones, so the fall also has to cope with a party of fewer than
    // four.
    g.party_units = {&units_[0], &units_[1], nullptr, nullptr};
  }
  // The battle globals outlive the test. Without this they would keep pointers to destroyed
  // members, and the state would leak into the next test.
  ~BattleFrame() {
    auto& g = kv::game::battle::battle_globals();
    g.handoffs = nullptr;
    g.state = 0;
    g.flags = 0;
    g.party_units = {};
  }
  kv::game::FieldStateBlockBytes block_;
  kv::game::HandoffStore store_;
  kv::game::battle::UnitStats stats_[2];
  kv::game::battle::Unit units_[2];
};

// One condition is spoiled at a time while the others hold, so each wait has a single cause. The
// link must stay pending through all of them and apply at the first call where everything fits.
TEST(DeathLink, BattleFallWaitsForTheFightWithNoCastAndALosableBattle) {
  Connected c;
  BattleFrame b;
  auto& g = kv::game::battle::battle_globals();
  ap_deathlink_received("Rival", "");

  g.state = kv::game::battle::kStateOpening;
  deathlink_in_battle();
  EXPECT_TRUE(c.ap.state().deathlink_pending);
  g.state = kv::game::battle::kStateFight;
  g.flags = kv::game::battle::kFlagSpellCast;
  deathlink_in_battle();
  EXPECT_TRUE(c.ap.state().deathlink_pending);
  g.flags = 0;
  // The call also copies the story's permission into lose_allowed, which the test sees turn true
  // although the link itself goes on waiting.
  b.block_.bytes[510] = 0;  // a battle the story lets the party lose: waits through it
  deathlink_in_battle();
  EXPECT_TRUE(c.ap.state().lose_allowed);
  EXPECT_TRUE(c.ap.state().deathlink_pending);

  // Now the state is the fight, no spell is being cast and a loss is not allowed, so this call
  // makes the party fall: the pending flag is exchanged for fell_by_deathlink, which the game over
  // below reads.
  b.block_.bytes[510] = 1;
  c.ap.clear_log();
  deathlink_in_battle();
  EXPECT_FALSE(c.ap.state().deathlink_pending);
  EXPECT_TRUE(c.ap.state().fell_by_deathlink);
  EXPECT_EQ(b.stats_[0].s32(28), 0);
  EXPECT_EQ(b.stats_[0].u8(2) & 0x01, 0x01);
  EXPECT_EQ(c.ap.ap_lines(), std::vector<std::string>{"DeathLink from Rival: the party falls in battle"});
  // The game over that follows sends nothing back.
  ap_game_over();
  EXPECT_TRUE(c.ap.link_record().deathlinks.empty());
}

}  // namespace
}  // namespace kv::game::ap::logic
