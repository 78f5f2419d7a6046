// The tactics of the members the player does not steer, in whole-program runs: korvane started with --battle on
// the fixture disc, the spell trace on.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

// The healer (character 2, AI class 9 from the character table) in party slot 0 with 50 MP knows the revival
// (52, 99 MP) and the cure (54, 4 MP); character 1 in slot 1 starts knocked out with the condition of status
// bit 1. The game header's scripted-battle byte (385) makes every member act by its tactics, on setting 0. The
// revival is out of reach, so the healer cures the member's condition instead: it casts 54 at p1 and never 52.
TEST(PartyTacticsRun, HealerCuresAKnockedOutMemberItCannotRevive) {
  kv::test::TempDir dir;
  kv::test::BattleRunDisc disc;
  disc.party = {{0, 2, {}}, {1, 1, {}}};
  kv::test::BattleRunDisc::RunSpell revival;
  revival.id = 52;
  revival.kind = 2;
  revival.ally = 1;
  revival.cost = 99;
  revival.entry = 4600;
  kv::test::BattleRunDisc::RunSpell cure = revival;
  cure.id = 54;
  cure.cost = 4;
  cure.entry = 4610;
  disc.spells({revival, cure}, 50, 9);
  const auto cue = disc.write(dir.path() / "disc");
  // Status record of slot 1 (96 bytes each): status byte at 2, knocked out (bit 0) with bit 1.
  const std::string pokes = disc.spell_pokes() + ",3:98=3/1,2:385=1/1";
  const kv::test::ShellRun r = kv::test::RunKorvaneOnDisc(
      dir.path(), cue, "--frames 900 --battle 1:3",
      "KV_BATTLE_PARTY=2,1 KV_SPELL_TRACE=1 KV_BATTLE_POKE=" + pokes + " KV_BATTLE_QUIT_AT_EXIT=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  EXPECT_NE(out.find(" cast 0x36 by p0 (type 0x2) at p1 "), std::string::npos) << out;
  EXPECT_EQ(out.find(" cast 0x34 "), std::string::npos) << out;
}

}  // namespace
