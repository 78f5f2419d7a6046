// Tests of the tournament member: Kaelor's records kept before the tournament's rewrites and restored after his
// last fight there, into his slot or his bench place.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "game/ap/logic/tournament.h"
#include "game/field/core/field_context.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::ap::logic {
namespace {

namespace fld = kv::game::field;
using kv::test::FieldHarness;

// Kaelor (5), received, in slot 1 at level 20 with 5000 EXP, in Taven's game inside the tournament window.
class Tournament : public ::testing::Test {
 protected:
  Tournament() {
    kv::test::clear_party_records(/*with_stats=*/false);
    kv::test::clear_script_flags();
    fld::set_field_flag(1, true);
    story(19, 2000);
    ap.state().active = true;
    ap.state().progress.characters = {5};
    status().set_u16(96, 5);
    set_level(20, 5000);
    stats().set_u8(208 + 10, 0xAB);
  }
  static fld::BlockView status() { return FieldHarness::member_status(); }
  static fld::BlockView stats() { return FieldHarness::member_stats(); }
  static void set_level(int level, std::int32_t exp) {
    status().set_u16(96 + 40, static_cast<std::uint32_t>(level));
    status().set_s32(96 + 16, exp);
  }
  static void story(std::int32_t chapter, std::int32_t step) { kv::test::set_story(chapter, step); }

  FieldHarness field;
  kv::test::ApFixture ap;
};

// The first rewrite keeps the status record, a second one keeps nothing more, the re-make adds the stats record;
// his last fight restores both, the member word untouched.
TEST_F(Tournament, KeepsBeforeRewritesAndRestoresAfterTheLastFight) {
  tournament_keep_kaelor(1, false);
  EXPECT_EQ(ap.state().progress.tournament_kaelor.size(), 96u);
  EXPECT_TRUE(ap.logged("Kaelor (kept) before the tournament rewrites his stats: his slot saved (level 20, EXP 5000)"));
  set_level(35, 96982);
  tournament_keep_kaelor(1, false);
  EXPECT_EQ(ap.state().progress.tournament_kaelor.size(), 96u);
  tournament_keep_kaelor(1, true);
  ASSERT_EQ(ap.state().progress.tournament_kaelor.size(), 304u);
  EXPECT_TRUE(ap.logged("rewrites him: his record saved (level 20, EXP 5000)"));

  stats().set_u8(208 + 10, 0);
  status().set_u16(96, static_cast<std::uint16_t>(-5));
  story(19, 10199);
  tournament_over(1);
  EXPECT_EQ(ap.state().progress.tournament_kaelor.size(), 304u);
  story(19, 10200);
  tournament_over(1);
  EXPECT_TRUE(ap.state().progress.tournament_kaelor.empty());
  EXPECT_EQ(status().u16(96 + 40), 20);
  EXPECT_EQ(status().s32(96 + 16), 5000);
  EXPECT_EQ(stats().u8(208 + 10), 0xAB);
  EXPECT_EQ(status().s16(96), -5);
  EXPECT_TRUE(ap.logged(
      "Kaelor back as he was before the tournament (level 20, EXP 5000; the tournament's level 35, EXP 96982): his "
      "last fight there is over"));
}

TEST_F(Tournament, NotKeptWhenNotReceivedOrOutsideTheWindow) {
  ap.state().progress.characters.clear();
  tournament_keep_kaelor(1, true);
  EXPECT_TRUE(ap.state().progress.tournament_kaelor.empty());
  ap.state().progress.characters = {5};
  story(19, 999);
  tournament_keep_kaelor(1, true);
  EXPECT_TRUE(ap.state().progress.tournament_kaelor.empty());
}

// The free-play check waits at the threshold itself and restores beyond it, into the bench place when Kaelor sits
// there.
TEST_F(Tournament, CheckRestoresIntoTheBenchPlace) {
  tournament_keep_kaelor(1, true);
  status().set_u16(96, 0);
  ap.state().seed.bench = true;
  std::vector<std::uint8_t>& bench = ap.state().progress.bench;
  bench[2 * kPartyRecordBytes] = 5;
  bench[2 * kPartyRecordBytes + 96 + 59] = 7;
  story(19, 10200);
  tournament_check();
  EXPECT_EQ(ap.state().progress.tournament_kaelor.size(), 304u);
  story(19, 10201);
  tournament_check();
  EXPECT_TRUE(ap.state().progress.tournament_kaelor.empty());
  EXPECT_EQ(bench[2 * kPartyRecordBytes + 40], 20);
  EXPECT_EQ(bench[2 * kPartyRecordBytes + 96 + 59], 0);
  EXPECT_EQ(bench[2 * kPartyRecordBytes], 5);
  EXPECT_TRUE(ap.logged(") on the bench (place 10): the tournament is over"));
}

}  // namespace
}  // namespace kv::game::ap::logic
