// Paths of the fixture game beside the scripted playthrough: New Game with the second hero, who starts on her own
// map (18) with a chest, the second shop (where she sells) and a door to the town. Expected values are worked out
// from the fixture's data (tests/support/game/fixture_game.h) and the game's rules.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/field/field_builder.h"
#include "tests/support/game/fixture_game.h"
#include "tests/support/game/fixture_play.h"
#include "tests/support/title/title_builder.h"

namespace {

using kv::test::StateDump;
using namespace kv::test::play;

// The script globals in the field-state block, and in them the slot of the actor under the player's control.
constexpr std::size_t kScriptGlobals = 384;
constexpr std::size_t kControlSlot = 0x10;

// New Game with the second hero: the title screen's New Game, the sound screen, vibration, right on the hero select
// (the second hero), then the default name, combat mode 0 and the prologue skipped. The field starts at about
// vblank 897.
void NewGameWithTheSecondHero(Pad& pad) {
  Presses(pad, {{620, "start"}, {648, "right"}, {660, "start"}, {700, "start"}, {734, "right"}, {750, "start"},
                {800, "start"}, {840, "start"}, {880, "start"}});
}

// The second hero's first steps: her chest (a step right, confirm), the second shop (a step down, confirm: Sell,
// one more potion to sell, back, on to the settlement, confirm), then up and right through the door to the town.
const LegRun& SecondHeroLeg() {
  static const LegRun run = [] {
    Leg leg;
    leg.name = "second_hero";
    leg.frames = 1700;
    NewGameWithTheSecondHero(leg.pad);
    Presses(leg.pad, {{920, "right"}, {940, "cross"}, {1010, "down"}, {1030, "cross"}});
    Presses(leg.pad, {{1200, "right"}, {1214, "cross"}, {1228, "right"}, {1242, "circle"}, {1256, "right"},
                      {1270, "cross"}});
    // The door lies about 150 vblanks of walking up and right from the start; the walk stops soon after the town
    // has been entered, short of the town's own door.
    leg.pad.press(1400, "up+right", 160);
    leg.dumps = {{900, "start"}, {1000, "chest"}, {1390, "sold"}, {1690, "town"}};
    return Play(leg);
  }();
  return run;
}

// New Game with the second hero: the header records hero 2, party slot 0 holds her (party word 2: level 1, HP 100,
// MP 40) with the naming screen's second default name, and the field starts on her own map with the player in
// control of the leader's actor (slot 1 for the second hero).
TEST(FixturePaths, NewGameWithTheSecondHeroStartsOnHerMap) {
  const LegRun& run = SecondHeroLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);
  for (const char* fault : {"read of entry", "the map has no script", "could not be read"}) {
    EXPECT_EQ(run.shell.output.find(fault), std::string::npos) << fault << "\n" << run.shell.output;
  }
  const StateDump& d = run.dumps.at("start");
  ASSERT_FALSE(d.field.empty()) << run.shell.output;
  EXPECT_EQ(MapOf(d), kv::test::kGameSecondHeroMap);
  EXPECT_EQ(d.header[69], 1);  // hero 2
  const Member hero = MemberOf(d, 0);
  EXPECT_EQ(hero.word0, 2);
  EXPECT_EQ(hero.name, kv::test::kNamingHero2Default);
  EXPECT_EQ(hero.level, 1);
  EXPECT_EQ(hero.max_hp, 100);
  EXPECT_EQ(hero.max_mp, 40);
  EXPECT_EQ(MoneyOf(d), 0);
  EXPECT_TRUE(ItemOrder(d.inventory).empty());
  const StateDump& later = run.dumps.at("chest");
  ASSERT_FALSE(later.field.empty()) << run.shell.output;
  EXPECT_EQ(S16(later.field, kScriptGlobals + kControlSlot), 1);
}

// Her chest gives two potions once; the second shop buys one back at 50 % of its price (50 -> 25); the door up and
// right leads to the town, where she arrives at the field map's arrival place.
TEST(FixturePaths, TheSecondHeroOpensHerChestSellsAPotionAndWalksToTheTown) {
  const LegRun& run = SecondHeroLeg();
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;

  const StateDump& chest = run.dumps.at("chest");
  ASSERT_FALSE(chest.field.empty()) << run.shell.output;
  EXPECT_TRUE(FlagOf(chest, kv::test::kGameSecondChestFlag));
  EXPECT_EQ(ItemCount(chest.inventory, kv::test::kGamePotion), kv::test::kGameSecondChestPotions);

  const StateDump& sold = run.dumps.at("sold");
  ASSERT_FALSE(sold.field.empty()) << run.shell.output;
  EXPECT_EQ(ItemCount(sold.inventory, kv::test::kGamePotion), kv::test::kGameSecondChestPotions - 1);
  EXPECT_EQ(MoneyOf(sold), kv::test::kGamePotionPrice * kv::test::kGameSellPercent / 100);

  const StateDump& town = run.dumps.at("town");
  ASSERT_FALSE(town.field.empty()) << run.shell.output;
  EXPECT_EQ(MapOf(town), kv::test::kGameTownMap) << run.shell.output;
}

}  // namespace
