// Spell shots worked by hand: how many gathering sparks spell 1 makes by power, the heal of spell 47's
// sparkles, and the flash stars of which only the first pass heals.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_shots.h"
#include "tests/support/battle/spell_fight_fixture.h"

namespace kv::game::battle {
namespace {

int shot_rules_count(std::uint16_t kind) {
  int n = 0;
  for (unsigned i = 0; i < 160; ++i) {
    const Shot* s = shot_at(i);
    if (s != nullptr && s->kind == kind) ++n;
  }
  return n;
}

class SpellShotRulesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    battle_globals().state = kStateFight;
    battle_globals().flags = 0;
    battle_globals().ticks = 1;
    shot_pool_create();
  }
  void TearDown() override { spell_cast_reset(); }
  // Runs the shot pool until no shot of the kind is left (at most `limit` frames); the frames run.
  static int run_until_gone(std::uint16_t kind, int limit) {
    int frames = 0;
    while (shot_rules_count(kind) > 0 && frames < limit) {
      shot_pool_update();
      ++frames;
    }
    return frames;
  }
  kv::test::SpellFight fight_;
};

TEST_F(SpellShotRulesFixture, SpellOneGathersTwoSparksPlusOnePer50PowerUpToEight) {
  struct Case {
    std::int32_t power;
    int sparks;
  };
  for (const Case c : {Case{400, 8}, Case{100, 4}, Case{49, 2}, Case{0, 2}, Case{-99, 1}, Case{-100, 0}}) {
    shot_pool_create();
    shot_spell_1(&fight_.member(0), &fight_.enemy(0), c.power);
    EXPECT_EQ(shot_rules_count(kSpell1BoltKind), c.sparks) << c.power;
  }
}

TEST_F(SpellShotRulesFixture, SpellFortySevenHealsHalfThePowerAQuarterOfMagicAndAHundredOnce) {
  fight_.member(0).stats->set_s16(70, 40);  // caster magic 40
  const std::int32_t before = kv::test::SpellFight::hp(fight_.member(1));
  shot_spell_47(&fight_.member(0), &fight_.member(1), 200);
  ASSERT_GE(shot_rules_count(14), 1);
  const int frames = run_until_gone(14, 2000);
  ASSERT_LT(frames, 2000);
  // 200 / 2 + 40 / 4 + 100 = 210, once (the children only sparkle).
  EXPECT_EQ(kv::test::SpellFight::hp(fight_.member(1)), before + 210);
}

TEST_F(SpellShotRulesFixture, OnlyTheFirstPassOfFlashStarsHeals) {
  // Three living members: the twelve stars go 0, 1, 3 four times over; each member is healed by the star of
  // pass 0 only: 5 x 10 + 200 = 250.
  kv::test::SpellFight::knock_out(fight_.member(2));
  const std::int32_t hp0 = kv::test::SpellFight::hp(fight_.member(0));
  const std::int32_t hp3 = kv::test::SpellFight::hp(fight_.member(3));
  SpellCast* cast = start_spell_cast(2, &fight_.member(1), &fight_.member(1), 10, nullptr);
  ASSERT_NE(cast, nullptr);
  cast->run_flash();
  cast->run_flash();
  ASSERT_EQ(shot_rules_count(21), 12);
  const int frames = run_until_gone(21, 3000);
  ASSERT_LT(frames, 3000);
  EXPECT_EQ(kv::test::SpellFight::hp(fight_.member(0)), hp0 + 250);
  EXPECT_EQ(kv::test::SpellFight::hp(fight_.member(3)), hp3 + 250);
}

}  // namespace
}  // namespace kv::game::battle
