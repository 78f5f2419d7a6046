// The inventory as a player meets it in the fixture game: the courier's delivery of an order larger than twenty.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/game/fixture_game.h"
#include "tests/support/game/fixture_play.h"
#include "tests/support/shell.h"

namespace {

using namespace kv::test::play;

constexpr int kOrderCount = 25;

// A new game on world map 1 at the town door's arrival, whose leader record holds an order of 25 antidotes with
// the courier away and due back at play second 1. Once the field runs the courier comes back and delivers: the
// inventory holds no antidote before, so the order goes into a free entry, which takes its count as it is (only a
// merge is held to 20): one entry of 25 antidotes, and nothing is kept back for a later visit.
TEST(InventoryPlay, TheCourierDeliversAnOrderOfTwentyFiveIntoAFreeEntry) {
  Leg leg;
  leg.name = "courier_twenty_five";
  leg.frames = 1000;
  leg.args = "--map " + std::to_string(kv::test::kGameWorldMap) + " --map-pos " +
             std::to_string(kv::test::kGameWorldArrival[0]) + ",0," + std::to_string(kv::test::kGameWorldArrival[1]);
  const int order = kv::test::kGameAntidote | kOrderCount << 10;
  leg.env =
      "KV_STATE_POKE=" + kv::test::ShellQuote("gs:" + std::to_string(kLeaderOrders) + ":2:" + std::to_string(order) +
                                              ",gs:" + std::to_string(kLeaderCourierReturn) + ":4:1,sf:1:1:|32");
  leg.dumps = {{40, "before"}, {990, "after"}};
  const LegRun run = Play(leg);
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);

  const kv::test::StateDump& before = run.dumps.at("before");
  ASSERT_FALSE(before.field.empty()) << run.shell.output;
  EXPECT_EQ(MapOf(before), kv::test::kGameWorldMap);
  EXPECT_EQ(S16(before.field, kLeaderRecord + kLeaderOrders), order);
  EXPECT_TRUE(FlagOf(before, kFlagCourierAway));
  ASSERT_EQ(ItemCount(before.inventory, kv::test::kGameAntidote), 0);

  const kv::test::StateDump& after = run.dumps.at("after");
  ASSERT_FALSE(after.field.empty()) << run.shell.output;
  EXPECT_EQ(ItemCount(after.inventory, kv::test::kGameAntidote), kOrderCount) << run.shell.output;
  EXPECT_EQ(run.shell.output.find("the courier keeps them"), std::string::npos) << run.shell.output;
  EXPECT_FALSE(FlagOf(after, kFlagCourierAway));
  EXPECT_EQ(S32(after.field, kLeaderRecord + kLeaderCourierReturn), 0);
}

}  // namespace
