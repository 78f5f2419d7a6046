// Paths of the fixture game beside the scripted playthrough: New Game with the second hero, who starts on her own
// map (18) with a chest, the second shop (where she sells) and a door to the town; a fight whose enemies drop items
// and whose result screen grows the hero by his growth pairs; a member's walk that ends at its keep distance.
// Expected values are worked out from the fixture's data (tests/support/game/fixture_game.h) and the game's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/field/field_builder.h"
#include "tests/support/game/fixture_game.h"
#include "tests/support/game/fixture_play.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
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
  Presses(pad, {{620, "start"},
                {648, "right"},
                {660, "start"},
                {700, "start"},
                {734, "right"},
                {750, "start"},
                {800, "start"},
                {840, "start"},
                {880, "start"}});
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
    Presses(leg.pad,
            {{1200, "right"}, {1214, "cross"}, {1228, "right"}, {1242, "circle"}, {1256, "right"}, {1270, "cross"}});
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

// The developer start of formation 3 (korvane --battle 3:3) with characters 1-4 at their start data and no
// orders: the party (Dorn at level 25) beats the three 40-HP enemies with all four standing. The result screen:
// 90 EXP shared by four (22 each); the hero (level 1, 0 EXP) reaches level 2 (entry 1 is 10 EXP, entry 2 is 35),
// and his growth pairs add 2 to his status value at 42 (10 -> 12) and 1 to that at 48 (5 -> 6); so does Mira
// (level 1, 22 EXP): her growth pairs add 3 to her value at 42 (5 -> 8). Cass (level 8) and Dorn gain no level and
// keep theirs. The drops: the party's average stats value at 4 is (132 + 130 + 154 + 118) / 4
// = 133, so each chance is 255 + 133 / 16 - 7 = 256 and every enemy drops its item: two antidotes and a potion,
// into an inventory that was empty (and the result screen pages through them).
TEST(FixturePaths, TheWorldFormationDropsItsItemsAndTheHeroGrowsByHisGrowthPairs) {
  Leg leg;
  leg.name = "drops";
  leg.frames = 4000;
  const std::filesystem::path dump = RunFolder() / "drops_blocks.bin";
  leg.env = "KV_BATTLE_PARTY=1,2,3,4 KV_BATTLE_QUIT_AT_EXIT=1 KV_BATTLE_DUMP=" + kv::test::ShellQuote(dump.string());
  leg.args = "--battle " + std::to_string(kv::test::kGameWorldFormation) + ":" + std::to_string(kv::test::kGameStage);
  const LegRun run = Play(leg);
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);
  ASSERT_NE(run.shell.output.find("[battle] exit: encounter " + std::to_string(kv::test::kGameWorldFormation) +
                                  " outcome 0 "),
            std::string::npos)
      << run.shell.output;

  // The dump: the game header, the member status and stats records and the inventory, in that order.
  const std::vector<std::uint8_t> blocks = kv::test::read_file(dump);
  ASSERT_EQ(blocks.size(), kv::test::kStateDumpHeader + kv::test::kStateDumpStatus + kv::test::kStateDumpStats +
                               kv::test::kStateDumpInventory);
  const auto block = [&blocks](std::size_t at, std::size_t size) {
    return std::vector<std::uint8_t>(blocks.begin() + static_cast<std::ptrdiff_t>(at),
                                     blocks.begin() + static_cast<std::ptrdiff_t>(at + size));
  };
  const std::vector<std::uint8_t> status = block(kv::test::kStateDumpHeader, kv::test::kStateDumpStatus);
  const std::vector<std::uint8_t> stats =
      block(kv::test::kStateDumpHeader + kv::test::kStateDumpStatus, kv::test::kStateDumpStats);
  const std::vector<std::uint8_t> inventory =
      block(kv::test::kStateDumpHeader + kv::test::kStateDumpStatus + kv::test::kStateDumpStats,
            kv::test::kStateDumpInventory);

  for (int slot = 0; slot < 4; ++slot) EXPECT_GT(S32(status, kStatusBytes * slot + 20), 0) << slot;  // standing
  const Member hero = MemberOf(status, stats, 0);
  EXPECT_EQ(hero.exp, 22);
  EXPECT_EQ(hero.level, 2);
  EXPECT_EQ(S16(status, 42), 10 + kv::test::kGameHeroGrowth42);
  EXPECT_EQ(S16(status, 48), 5 + kv::test::kGameHeroGrowth48);
  EXPECT_EQ(MemberOf(status, stats, 1).level, 2);
  EXPECT_EQ(S16(status, kStatusBytes + 42), 5 + kv::test::kGameGrowth[1].at42);

  EXPECT_EQ(ItemCount(inventory, kv::test::kGameAntidote), 2);
  EXPECT_EQ(ItemCount(inventory, kv::test::kGamePotion), 1);
}

// A member's walk to attack ends at its keep distance: the developer start of formation 1 (korvane --battle 1:3) with
// Mira alone (character 2, the controlled member), who is ordered to attack (cross) again and again. She walks up
// to her target and stops once her distance to it is at most her keep distance plus the two bodies: her start
// weapon (type 1, like every fixture weapon) takes the second value of her row in the table, 120, and 2 x 24 (her
// half-width) + 2 x 16 (the enemies') make 200 units. Each unit line is 2 battle ticks, in which she walks 2 x 12
// units and an enemy 2 x 3, so the first line on which she stands still shows her target more than 200 - 30 away
// and at most 200. Without the table she would walk on to 80.
TEST(FixturePaths, AMemberWalkingToAttackStopsAtItsKeepDistance) {
  Leg leg;
  leg.name = "keep_distance";
  leg.frames = 500;
  leg.env = "KV_BATTLE_PARTY=2 KV_BATTLE_UNITS=100000";
  leg.args = "--battle " + std::to_string(kv::test::kGameFieldFormation) + ":" + std::to_string(kv::test::kGameStage);
  leg.pad.repeat(100, 480, 16, "cross");
  const LegRun run = Play(leg);
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);

  constexpr std::int64_t kMiraHalfWidth = 24;   // the character table's row for character 2
  constexpr std::int64_t kEnemyHalfWidth = 16;  // every fixture enemy's record
  constexpr std::int64_t kStep = 2 * (12 + 3);  // Mira's and an enemy's walk in one line's two ticks
  const std::int64_t stop = kv::test::kGameKeepDistances[1].second + 2 * kMiraHalfWidth + 2 * kEnemyHalfWidth;
  // Each line: Mira's place, then each enemy's, in 1/4096 units.
  struct Line {
    std::array<long long, 3> mira{};
    std::vector<std::array<long long, 3>> enemies;
  };
  std::vector<Line> lines;
  const std::string& out = run.shell.output;
  for (std::size_t at = out.find("[bunits] b "); at != std::string::npos; at = out.find("[bunits] b ", at + 1)) {
    const std::string line = out.substr(at, out.find('\n', at) - at);
    Line l;
    std::array<long long, 3> p{};
    int hp = 0;
    const std::size_t mira = line.find(" p0 ");
    if (mira == std::string::npos ||
        std::sscanf(line.c_str() + mira, " p0 %lld,%lld,%lld", &l.mira[0], &l.mira[1], &l.mira[2]) != 3) {
      continue;
    }
    for (std::size_t e = line.find(" e"); e != std::string::npos; e = line.find(" e", e + 1)) {
      if (std::sscanf(line.c_str() + e, " e%*d %lld,%lld,%lld hp %d", &p[0], &p[1], &p[2], &hp) == 4 && hp > 0) {
        l.enemies.push_back(p);
      }
    }
    lines.push_back(l);
  }
  ASSERT_FALSE(lines.empty()) << out;
  // The first line after she has left her place on which she stands still.
  std::optional<std::size_t> stopped;
  for (std::size_t i = 1; i + 1 < lines.size() && !stopped; ++i) {
    if (lines[i].mira != lines[0].mira && lines[i].mira == lines[i + 1].mira) stopped = i;
  }
  ASSERT_TRUE(stopped.has_value()) << out;
  const Line& l = lines[*stopped];
  ASSERT_FALSE(l.enemies.empty());
  std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
  for (const auto& e : l.enemies) {
    // The distance of the places' whole parts.
    std::int64_t sum = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::int64_t d = e[k] / 4096 - l.mira[k] / 4096;
      sum += d * d;
    }
    nearest = std::min(nearest, static_cast<std::int64_t>(std::sqrt(static_cast<double>(sum))));
  }
  EXPECT_LE(nearest, stop) << "line " << *stopped;
  EXPECT_GT(nearest, stop - kStep) << "line " << *stopped;
}

// The party's places in a formation beyond the battle files' own four: the developer start of formation 1 (korvane
// --battle 1:3) with characters 1-4 at their start data and party formation 12 chosen (game header byte 64, the
// last the formation page offers). On the fixture's stage (800 units wide, 600 deep, its middle at 0) the place
// fractions x = -1500 + 100 x 8 = -700 and z = -1050 + 700 x slot put every member at x = -700 x 800 / 4100 = -136
// (truncated) and z = -153, -51, 51, 153 on the fight's first unit line (in 1/4096 units there).
TEST(FixturePaths, TheLastFormationOfTheFormationPagePlacesTheParty) {
  Leg leg;
  leg.name = "formation12";
  leg.frames = 300;
  leg.env = "KV_BATTLE_PARTY=1,2,3,4 KV_BATTLE_UNITS=100000 KV_BATTLE_POKE=2:64=" +
            std::to_string(kv::test::kGamePartyFormations - 1) + "/1";
  leg.args = "--battle " + std::to_string(kv::test::kGameFieldFormation) + ":" + std::to_string(kv::test::kGameStage);
  const LegRun run = Play(leg);
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);
  const std::size_t line = run.shell.output.find("[bunits] b 0 ");
  ASSERT_NE(line, std::string::npos) << run.shell.output;
  const std::string first = run.shell.output.substr(line, run.shell.output.find('\n', line) - line);
  constexpr std::int64_t kStageWidth = 800;
  constexpr std::int64_t kStageDepth = 600;
  const std::int64_t fx =
      kv::test::kGameFormationX + kv::test::kGameFormationStepX * (kv::test::kGamePartyFormations - 5);
  for (int slot = 0; slot < 4; ++slot) {
    const std::int64_t x = fx * kStageWidth / 4100;
    const std::int64_t z = (-1050 + 700 * slot) * kStageDepth / 4100;
    const std::string place =
        "p" + std::to_string(slot) + " " + std::to_string(x * 4096) + ",0," + std::to_string(z * 4096);
    EXPECT_NE(first.find(place), std::string::npos) << place << "\n" << first;
  }
}

}  // namespace
