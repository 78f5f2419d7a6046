// The developer's spell injections worked by hand: enemy spell entries that wait for the previous entry's
// spell or 1,500 frames, optional HP and MP, and forced casts in normal and idle mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/spell_test_hooks.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

// Each test puts an injection list in an environment variable, sets battle_frames by hand and
// calls battle_spell_test_hooks once per simulated frame. Two members and three enemies are enough
// for the indexes the lists name.
class SpellInjectionRulesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Environment variables belong to the whole process, so a value set in the shell or by another
    // test would otherwise reach the hooks.
    for (const char* v : {"KV_BATTLE_ENEMY_SPELLS", "KV_BATTLE_ENEMY_ODDS", "KV_BATTLE_CAST", "KV_BATTLE_CAST_IDLE"}) {
      ::unsetenv(v);
    }
    spell_test_hooks_reset();
    units_ = kv::test::MakeBattleUnits(
        {kv::test::PlainMemberRecord(1), kv::test::PlainMemberRecord(2)},
        {kv::test::PlainMonsterRecord(17), kv::test::PlainMonsterRecord(18), kv::test::PlainMonsterRecord(19)});
    h_.g().state = kStateFight;
    h_.g().flags = 0;
  }
  void TearDown() override {
    for (const char* v : {"KV_BATTLE_ENEMY_SPELLS", "KV_BATTLE_ENEMY_ODDS", "KV_BATTLE_CAST", "KV_BATTLE_CAST_IDLE"}) {
      ::unsetenv(v);
    }
    spell_test_hooks_reset();
  }
  kv::test::BattleHarness h_;
  // Built in SetUp once the harness exists, and destroyed before it, because members go in reverse
  // order of declaration.
  std::unique_ptr<kv::test::BattleUnits> units_;
};

// The three entries are all due from frame 0, so only the waiting rule keeps the second and third
// back. The empty item between the two semicolons takes no turn.
TEST_F(SpellInjectionRulesFixture, NextEnemyEntryWaitsForThePreviousSpellOrFifteenHundredFrames) {
  ::setenv("KV_BATTLE_ENEMY_SPELLS", "0:0:5,5,5,5;;0:1:7,0,0,0;0:2:9,9,9,9", 1);
  kv::test::LogCapture log;
  // The first entry goes in late, at frame 3, and the wait for the next one counts from there, not
  // from its due frame 0.
  h_.g().battle_frames = 3;
  battle_spell_test_hooks();
  EXPECT_EQ(units_->enemy(0)->spell_slots, (std::array<std::uint8_t, 4>{5, 5, 5, 5}));
  EXPECT_EQ(injected_enemy_spell(), 5);
  EXPECT_EQ(injection_frame(), 3);
  EXPECT_NE(log.text().find("[spell] battle frame 3 enemy spells e0 5,5,5,5\n"), std::string::npos);
  battle_spell_test_hooks();
  EXPECT_EQ(units_->enemy(1)->spell_slots, (std::array<std::uint8_t, 4>{}));
  // An enemy casts spell 5: the next entry goes in, and only that one.
  last_enemy_spell() = 5;
  // The match on 5 also sets the last enemy spell back to -1, so one cast can't release two
  // entries. The wait for spell 7 starts at frame 3 again, since battle_frames has not moved.
  battle_spell_test_hooks();
  EXPECT_EQ(units_->enemy(1)->spell_slots, (std::array<std::uint8_t, 4>{7, 0, 0, 0}));
  EXPECT_EQ(last_enemy_spell(), -1);
  EXPECT_EQ(units_->enemy(2)->spell_slots, (std::array<std::uint8_t, 4>{}));
  // Without a cast of 7: 1,499 frames later still waiting, 1,500 later applied.
  h_.g().battle_frames = 3 + 1499;
  battle_spell_test_hooks();
  EXPECT_EQ(units_->enemy(2)->spell_slots, (std::array<std::uint8_t, 4>{}));
  // The limit is inclusive: 1502 - 3 = 1499 still waits, 1503 - 3 = 1500 releases the entry.
  h_.g().battle_frames = 3 + 1500;
  battle_spell_test_hooks();
  EXPECT_EQ(units_->enemy(2)->spell_slots, (std::array<std::uint8_t, 4>{9, 9, 9, 9}));
}

// Fields are frame, enemy, four spells, then optional HP and MP. The first entry leaves MP out,
// and the second passes -1 to keep HP while it sets MP.
TEST_F(SpellInjectionRulesFixture, EnemyEntrySetsHpAndMpOnlyWhenGivenAndNotNegative) {
  ::setenv("KV_BATTLE_ENEMY_SPELLS", "100:2:5,6,7,8:900;100:10:0x10,6,7,8:-1:40", 1);
  // A known MP value makes it visible that the first entry leaves MP alone.
  units_->enemy_stats(2).set_s16(kStatsMp, 12);
  h_.g().battle_frames = 99;
  battle_spell_test_hooks();
  EXPECT_EQ(units_->enemy(2)->spell_slots, (std::array<std::uint8_t, 4>{}));  // not yet frame 100
  h_.g().battle_frames = 100;
  battle_spell_test_hooks();
  EXPECT_EQ(units_->enemy(2)->spell_slots, (std::array<std::uint8_t, 4>{5, 6, 7, 8}));
  EXPECT_EQ(units_->enemy_stats(2).s32(28), 900);
  EXPECT_EQ(units_->enemy_stats(2).s16(kStatsMp), 12);
  last_enemy_spell() = 5;
  battle_spell_test_hooks();  // enemy 10 mod 8 = 2; 0x10 read as 16
  EXPECT_EQ(units_->enemy(2)->spell_slots, (std::array<std::uint8_t, 4>{16, 6, 7, 8}));
  EXPECT_EQ(units_->enemy_stats(2).s32(28), 900);
  EXPECT_EQ(units_->enemy_stats(2).s16(kStatsMp), 40);
}

// Fields are frame, member, spell and target, where p picks a member and x1 here ends up as enemy
// 1. The malformed last item does not stop the others.
TEST_F(SpellInjectionRulesFixture, ForcedCastsAllFireWhenDueInNormalModeAnyOtherSideLetterMeansAnEnemy) {
  ::setenv("KV_BATTLE_CAST", "60:0:28:e0;60:1:28:p0;61:0:3:x1;bad", 1);
  h_.g().battle_frames = 59;
  battle_spell_test_hooks();
  EXPECT_EQ(units_->member(0)->order, 0);
  h_.g().battle_frames = 60;
  battle_spell_test_hooks();
  EXPECT_EQ(units_->member(0)->order, 4);
  EXPECT_EQ(units_->member(0)->spell, 28);
  EXPECT_EQ(units_->member(0)->target, units_->enemy(0));
  EXPECT_EQ(units_->member(1)->order, 4);
  EXPECT_EQ(units_->member(1)->target, units_->member(0));
  // Frame 70 is past the third entry's frame 61, so an entry is due from its frame onwards, not on
  // that frame alone.
  h_.g().battle_frames = 70;
  battle_spell_test_hooks();  // overrides member 0's command
  EXPECT_EQ(units_->member(0)->spell, 3);
  EXPECT_EQ(units_->member(0)->target, units_->enemy(1));
}

TEST_F(SpellInjectionRulesFixture, IdleModeFiresOneForcedCastPerCallAndWaitsForAnIdleMember) {
  ::setenv("KV_BATTLE_CAST", "60:0:28:e0;60:1:28:p0", 1);
  ::setenv("KV_BATTLE_CAST_IDLE", "", 1);
  // Both entries are due from here on, so each later delay comes from the idle rules. The empty
  // value above is enough to turn idle mode on.
  h_.g().battle_frames = 60;
  units_->member(0)->state = 14;  // busy charging
  battle_spell_test_hooks();
  EXPECT_EQ(units_->member(0)->order, 0);
  EXPECT_EQ(units_->member(1)->order, 0);  // waits behind the busy member
  units_->member(0)->state = 0;
  battle_spell_test_hooks();
  EXPECT_EQ(units_->member(0)->order, 4);
  EXPECT_EQ(units_->member(1)->order, 0);  // one per call
  h_.g().flags = kFlagSpellCast;
  // With member 0's order cleared, the running-cast flag is all that differs from the next call,
  // which succeeds.
  units_->member(0)->order = 0;
  battle_spell_test_hooks();
  EXPECT_EQ(units_->member(1)->order, 0);  // a cast runs
  h_.g().flags = 0;
  battle_spell_test_hooks();
  EXPECT_EQ(units_->member(1)->order, 4);
  EXPECT_EQ(units_->member(1)->target, units_->member(0));
}

}  // namespace
}  // namespace kv::game::battle
