// Whole-program runs of the effect sprites: korvane started with --battle on the fixture disc, a restore item
// forced on a member (KV_BATTLE_ITEM) or a shot spell forced on it (KV_BATTLE_CAST), then the fight ended by the
// debug end: every effect sprite the item or spell leaves ends, so the battle reaches its result and exits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using kv::test::BattleRunDisc;

// The fixture's items: the potion (item 5, effect number 1: one restore shot of value % of the target's maximum
// HP, value 50) in inventory slot 0, the blast (item 6, effect number 86: an effect sprite at each enemy within
// reach of the user, and 400 damage) in slot 1.
constexpr int kPotion = 5;
constexpr int kBlast = 6;

class SpritePoolRun : public ::testing::Test {
 protected:
  kv::test::TempDir dir;
};

// The effect sprites of an item or a shot spell share the first screen anchor's sprite set, and while any of
// them is taken the fight's end waits for it. A restore shot scatters sparkles of that set every frame, the
// blast leaves one sprite at each enemy (the fixture's two stand well within its reach); a spell 1 cast gathers
// sparks and flies a projectile, spell 4 a flying shot, spell 8 an orb, each trailing sprites of that set every
// frame. The debug end (fight frame 600, outcome 1) comes after all of them: the sparkles, marks and trails fade
// out within 73 ticks, so the end waits at most that long, the result screen opens and the battle exits.
TEST_F(SpritePoolRun, FightWithAnItemOrAShotSpellReachesItsResultAndExits) {
  struct Case {
    const char* what;
    int slot;            // the inventory slot used at battle frame 300 by p0 on `target`, or -1
    const char* target;  // "p0" or "e0"
    int spell;           // forced at battle frame 300 on e0 when not 0
  };
  const std::vector<Case> cases = {
      {"potion on the member", 0, "p0", 0},
      {"blast", 1, "e0", 0},
      {"spell 1", -1, "e0", 1},
      {"spell 4", -1, "e0", 4},
      {"spell 8", -1, "e0", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BattleRunDisc disc;
    disc.party = {{0, 1, {}}};
    disc.battle_item(kPotion, 1, 50).battle_item(kBlast, 86, 0);
    std::string pokes =
        BattleRunDisc::InventoryPokes(0, kPotion, 2) + "," + BattleRunDisc::InventoryPokes(1, kBlast, 2);
    std::string env;
    if (c.spell != 0) {
      BattleRunDisc::RunSpell spell;
      spell.id = c.spell;
      spell.cost = 4;
      spell.delay = 10;
      disc.spells({spell}, 50);
      pokes += "," + disc.spell_pokes();
      env = "KV_BATTLE_CAST=300:0:" + std::to_string(c.spell) + ":" + c.target + " KV_SPELL_TRACE=1 ";
    } else {
      env = "KV_BATTLE_ITEM=300:0:" + std::to_string(c.slot) + ":" + c.target + " ";
    }
    const auto cue = disc.write(dir.path() / "disc");
    const auto r = kv::test::RunKorvaneOnDisc(
        dir.path(), cue, "--frames 4000 --battle 1:3 --battle-end 600:1",
        env + "KV_BATTLE_PARTY=1 KV_BATTLE_QUIT_AT_EXIT=1 KV_BATTLE_CAM=1 KV_BATTLE_POKE=" + pokes);
    const std::string& out = r.output;
    EXPECT_EQ(r.exit_code, 0) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    if (c.spell != 0) {
      EXPECT_NE(out.find(" cast 0x" + std::to_string(c.spell) + " by p0 "), std::string::npos) << out;
    } else {
      const std::string used = "[item] forced item " + std::to_string(c.slot) + " by p0 at " + c.target;
      EXPECT_NE(out.find(used), std::string::npos) << out;
    }
    EXPECT_NE(out.find(" res 1 "), std::string::npos) << out;  // the result screen opened
    EXPECT_NE(out.find("[battle] exit: encounter 1 outcome 1 "), std::string::npos) << out;
  }
}

}  // namespace
