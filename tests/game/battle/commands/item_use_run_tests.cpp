// Whole-program runs of battle item use: korvane started with --battle on the fixture disc, an item used through
// the developer hook KV_BATTLE_ITEM.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/units_trace.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using kv::test::BattleRunDisc;

// The potion: item 5, effect number 1 (one restore shot: value % of the target's maximum HP), value 50, two of
// them in inventory slot 0. The member (character 1) starts at 40 of its 100 maximum HP.
using kv::test::kRunPotion;
using kv::test::kRunPotionEffect;
using kv::test::kRunPotionValue;

// The battle frame of the first frame that begins in `state`: the "[battle] cam" lines come at the end of each
// frame with its state and battle frame (counted on only after the line), so that is the frame of the second line
// in that state (the first is the frame whose tasks changed the state). -1 when there is none.
long long FirstFrameBegunInState(const std::string& out, int state) {
  std::istringstream in(out);
  int seen = 0;
  for (std::string text; std::getline(in, text);) {
    long long f = -1;
    int st = -1;
    if (std::sscanf(text.c_str(), "[battle] cam v%*u f %lld ticks %*d st %d", &f, &st) == 2 && st == state &&
        ++seen == 2) {
      return f;
    }
  }
  return -1;
}

class ItemUseRun : public ::testing::Test {
 protected:
  kv::test::TempDir dir;
};

// An entry due at battle frame 0 comes due while the opening runs (state 1: the opening camera, the members
// entering). It waits for the fight (state 2), as a forced cast does, and fires in the fight's first frame (the
// forced-item line names that frame); the potion heals the member from 40 to 90 of its 100 HP, and the debug end
// then closes the fight, so the battle exits.
TEST_F(ItemUseRun, EntryDueInTheOpeningWaitsForTheFight) {
  BattleRunDisc disc;
  disc.battle_item(kRunPotion, kRunPotionEffect, kRunPotionValue);
  const auto cue = disc.write(dir.path() / "disc");
  const auto r = kv::test::RunKorvaneOnDisc(
      dir.path(), cue, "--frames 3000 --battle 1:3 --battle-end 400:1",
      "KV_BATTLE_ITEM=0:0:0:p0 KV_BATTLE_PARTY=1 KV_BATTLE_QUIT_AT_EXIT=1 KV_BATTLE_CAM=1 KV_BATTLE_UNITS=100000 "
      "KV_BATTLE_POKE=" +
          BattleRunDisc::InventoryPokes(0, kRunPotion, 2) + ",3:28=40/4,3:24=100/4,3:20=100/4");
  const std::string& out = r.output;
  EXPECT_EQ(r.exit_code, 0) << out;
  const long long fight = FirstFrameBegunInState(out, 2);
  ASSERT_GT(fight, 0) << out;
  EXPECT_NE(out.find("[item] forced item 0 by p0 at p0, battle frames " + std::to_string(fight) + "\n"),
            std::string::npos)
      << out;
  std::vector<long long> hp;
  for (const kv::test::UnitsLine& line : kv::test::ReadUnitsLines(out)) {
    const long long h = kv::test::Hp(line, "p0");
    if (hp.empty() || hp.back() != h) hp.push_back(h);
  }
  EXPECT_EQ(hp, (std::vector<long long>{40, 90})) << out;
  EXPECT_NE(out.find("[battle] exit: encounter 1 outcome 1 "), std::string::npos) << out;
}

// An instant-death item (effect 28, power 144) on the enemy in slot 0, whose physical evade on the fixture disc
// cannot stop a roll of 144: the enemy falls, and its knock-out and the item's sparkle draw from the fixture's
// sprite data without a frame that names a hit box or a part the data does not hold.
TEST_F(ItemUseRun, InstantDeathItemFellsTheEnemyAndDrawsFromWholeSpriteData) {
  BattleRunDisc disc;
  disc.battle_item(6, 28, 0);
  const auto cue = disc.write(dir.path() / "disc");
  const auto r = kv::test::RunKorvaneOnDisc(
      dir.path(), cue, "--frames 900 --battle 1:3",
      "KV_BATTLE_ITEM=400:0:0:e0 KV_BATTLE_UNITS=100000 KV_BATTLE_POKE=" + BattleRunDisc::InventoryPokes(0, 6, 1));
  const std::string& out = r.output;
  EXPECT_EQ(r.exit_code, 0) << out;
  ASSERT_NE(out.find("[item] forced item 0 by p0 at e0"), std::string::npos) << out;
  bool fell = false;
  for (const kv::test::UnitsLine& line : kv::test::ReadUnitsLines(out)) {
    const auto e0 = line.units.find("e0");
    fell = fell || (e0 != line.units.end() && e0->second[2] == 0);
  }
  EXPECT_TRUE(fell) << out;
  EXPECT_EQ(out.find("index past its data"), std::string::npos) << out;
}

}  // namespace
