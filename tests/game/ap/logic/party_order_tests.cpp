// Tests of the camp menu's bench hooks: Party Order swaps between the party and the bench, the bench record, the
// split lock and the hero-slot order kept when the menu closes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/ap_hooks.h"
#include "game/ap/logic/party_order.h"
#include "game/ap/logic/party_slots.h"
#include "game/field/core/field_context.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::ap::logic {
namespace {

namespace fld = kv::game::field;
using kv::test::FieldHarness;

// Taven's game with an empty party, story at 0/0 and an active seed with the bench option.
class PartyOrder : public ::testing::Test {
 protected:
  PartyOrder() {
    kv::test::clear_party_records(/*with_stats=*/false);
    kv::test::clear_script_flags();
    kv::test::set_story(0, 0);
    fld::set_field_flag(1, true);
    ap.state().active = true;
    ap.state().seed.bench = true;
  }
  static void put(int slot, int word) {
    FieldHarness::member_status().set_u16(static_cast<std::size_t>(slot) * 96, static_cast<std::uint16_t>(word));
  }

  FieldHarness field;
  kv::test::ApFixture ap;
};

TEST_F(PartyOrder, SwapRefusalsInOrder) {
  struct Case {
    const char* what;
    int a, b;
    std::int32_t chapter, step;
    const char* reason;  // "" allowed
    const char* line;    // "" nothing logged
  };
  const Case cases[] = {
      {"two empty places", 0, 0, 22, 4000, "", ""},
      {"split", 5, 0, 22, 4000, "the party is set aside or split now",
       "Party Order: Kaelor <-> an empty bench place refused: the party is set aside or split now"},
      {"bench member into an empty slot while split", 0, 6, 22, 4000, "the party is set aside or split now",
       "Party Order: an empty slot <-> Quenna refused: the party is set aside or split now"},
      {"set aside", -5, 6, 0, 0, "a member set aside keeps their slot",
       "Party Order: Kaelor <-> Quenna refused: a member set aside keeps their slot"},
      {"the hero to an empty place", 1, 0, 0, 0, "the hero never goes to the bench",
       "Party Order: Taven <-> an empty bench place refused: the hero never goes to the bench"},
      {"bench member away", 4, 8, 25, 3000, "away for Orrin away (422 -> 230 / 229)",
       "Party Order: Dufrey <-> Orrin refused: away for Orrin away (422 -> 230 / 229)"},
      {"bench member into an empty slot", 0, 8, 0, 0, "", ""},
      {"plain swap", 4, 8, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    ap.clear_log();
    kv::test::set_story(c.chapter, c.step);
    EXPECT_EQ(party_order_swap(c.a, c.b), c.reason) << c.what;
    const std::vector<std::string> lines = ap.ap_lines();
    if (*c.line == '\0') {
      EXPECT_TRUE(lines.empty()) << c.what;
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.what;
    }
  }
  // A member here for a while: the temporary list makes the party split, which is the first reason given.
  ap.clear_log();
  FieldHarness::globals().set_s32(0xA0, 0);
  ap.state().progress.temporary = {9};
  EXPECT_EQ(party_order_swap(9, 0), "the party is set aside or split now");
}

TEST_F(PartyOrder, WithoutSeedOrBenchEverySwapIsAllowedQuietly) {
  kv::test::set_story(22, 4000);
  ap.state().seed.bench = false;
  EXPECT_EQ(party_order_swap(1, 0), "");
  EXPECT_FALSE(ap_bench_enabled());
  EXPECT_TRUE(ap_bench().empty());
  EXPECT_FALSE(ap_party_split_now());
  party_order_closed();
  ap.state().seed.bench = true;
  ap.state().active = false;
  EXPECT_EQ(party_order_swap(-3, 4), "");
  EXPECT_FALSE(ap_bench_enabled());
  EXPECT_TRUE(ap.ap_lines().empty());
}

TEST_F(PartyOrder, BenchRecordSplitLockAndClosedLine) {
  EXPECT_TRUE(ap_bench_enabled());
  const std::span<std::uint8_t> bench = ap_bench();
  ASSERT_EQ(bench.size(), kBenchBytes);
  EXPECT_EQ(bench.data(), ap.state().progress.bench.data());
  bench[2 * kPartyRecordBytes] = 7;  // the page's edit lands in the progress record
  put(0, 1);
  put(1, -2);
  EXPECT_FALSE(ap_party_split_now());
  kv::test::set_story(26, 2000);
  EXPECT_TRUE(ap_party_split_now());
  party_order_closed();
  EXPECT_EQ(ap.ap_lines(), std::vector<std::string>{"Party Order closed: Taven, (Mirra) | bench: Brannoc"});
}

TEST_F(PartyOrder, CampClosedKeepsTheOrderUnlessSplit) {
  ap.state().seed.open_world = true;
  ap.state().seed.starting_character = 6;
  put(0, 6);
  put(1, 1);
  FieldHarness::header().set_u8(kFormationLeaderByte, 1);
  kv::test::set_story(26, 2000);
  ap_camp_closed();  // split: the order from before the split stays the one to restore
  EXPECT_EQ(ap.state().progress.slot_0, 0);
  FieldHarness::globals().set_s32(0xA0, 0);
  ap_camp_closed();
  EXPECT_EQ(ap.state().progress.slot_0, 6);
  EXPECT_EQ(ap.state().progress.leader, 1);
  EXPECT_EQ(ap.ap_lines(), std::vector<std::string>{
                               "heroslot: the order kept (the camp menu's close): Quenna in slot 0, Taven leads"});
  // The starting member being the hero: no rule, nothing kept.
  ap.state().seed.starting_character = 1;
  put(0, 1);
  put(1, 6);
  ap_camp_closed();
  EXPECT_EQ(ap.state().progress.slot_0, 6);
}

// The camp menu reaches these rules through the hooks of game/ap once a seed with the bench option is applied.
TEST(PartyOrderHooks, CampMenuReachesTheRulesOfAnAppliedSeed) {
  FieldHarness field;
  kv::test::ApFixture ap;
  kv::test::clear_script_flags();
  fld::set_field_flag(1, true);
  EXPECT_FALSE(kv::game::ap::ap_bench_enabled());
  EXPECT_EQ(kv::game::ap::party_order_swap(1, 0), "");
  kv::test::SeedBuilder seed(4);
  ap.apply(seed.typical());
  ASSERT_TRUE(ap.state().seed.bench);
  EXPECT_TRUE(kv::game::ap::ap_bench_enabled());
  EXPECT_EQ(kv::game::ap::ap_bench().size(), kv::game::ap::kApBenchBytes);
  EXPECT_EQ(kv::game::ap::party_order_swap(1, 0), "the hero never goes to the bench");
  EXPECT_TRUE(ap.logged("Party Order: Taven <-> an empty bench place refused: the hero never goes to the bench"));
}

}  // namespace
}  // namespace kv::game::ap::logic
