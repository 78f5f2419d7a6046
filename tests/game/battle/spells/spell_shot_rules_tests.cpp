// Spell shots checked against hand-worked values: where spell 1's sparks gather with their drawn angles, the sparks
// a full pool still takes, and the life of a band column with the flags that hold it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/spells/spell_shots.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/shot_test_fixture.h"
#include "tests/support/battle/world_unit.h"

namespace kv::test {
namespace {

using game::battle::Shot;
using game::battle::Unit;
using game::battle::UnitStats;

class SpellShotRules : public ShotPoolTest {
 protected:
  void SetUp() override {
    ShotPoolTest::SetUp();
    game::battle::battle_globals().state = 2;
    game::battle::battle_globals().ticks = 1;
    caster_.stats = &caster_stats_;
    target_.stats = &target_stats_;
    // The caster stands at (512, 256, 80) facing +x, 8 units half-wide and 20 high.
    caster_.x = 512 * kUnit;
    caster_.y = 256 * kUnit;
    caster_.z = 80 * kUnit;
    caster_.half_width = 8;
    caster_.height = 20;
    caster_.facing = {4096, 0, 0};
    target_.x = 900 * kUnit;
    target_.y = 256 * kUnit;
    target_.z = 80 * kUnit;
    target_.half_width = 10;
    target_.height = 24;
    target_.facing = {-4096, 0, 0};
  }

  UnitStats caster_stats_{};
  UnitStats target_stats_{};
  Unit caster_;
  Unit target_;
};

TEST_F(SpellShotRules, SpellOneSparksGatherAtTheCastersFrontPoint) {
  // Each spark draws its two sphere angles in turn: draws 5000 and 7000 give 904 and 2904 (mod 4096), and so on.
  auto draws = RngDrawLog::Scripted({5000, 7000, 1, 2, 3, 4, 4095, 4096});
  game::battle::shot_spell_1(&caster_, &target_, 100);
  EXPECT_EQ(draws.count(), 8u);
  const auto sparks = live(game::battle::kSpell1BoltKind);
  ASSERT_EQ(sparks.size(), 4u);
  for (std::size_t i = 0; i < sparks.size(); ++i) {
    const Shot* s = sparks[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(s->work0, static_cast<std::int32_t>(i));  // the spark's index
    EXPECT_EQ(s->work1, 192);                           // sphere radius
    EXPECT_EQ(s->owner, &caster_);
    EXPECT_EQ(s->target, &target_);
    EXPECT_EQ(static_cast<std::int16_t>(s->aux), 100);
    // Front point: 6 x 8 = 48 units ahead in x, 20 x 8192 above (half the height), 4 units nearer in z.
    EXPECT_EQ(s->param0, 560 * kUnit);
    EXPECT_EQ(s->param1, 256 * kUnit - 20 * 8192);
    EXPECT_EQ(s->param2, 76 * kUnit);
  }
  EXPECT_EQ((std::array<std::int32_t, 2>{sparks[0]->work2, sparks[0]->work3}), (std::array<std::int32_t, 2>{904, 2904}));
  EXPECT_EQ((std::array<std::int32_t, 2>{sparks[1]->work2, sparks[1]->work3}), (std::array<std::int32_t, 2>{1, 2}));
  EXPECT_EQ((std::array<std::int32_t, 2>{sparks[3]->work2, sparks[3]->work3}), (std::array<std::int32_t, 2>{4095, 0}));
}

TEST_F(SpellShotRules, SpellOneMakesTheSparksThePoolStillHolds) {
  // Two free shots for the eight sparks of power 400: two are made, the rest skipped.
  for (int i = 0; i < game::battle::kShotPoolSize - 2; ++i) ASSERT_NE(game::battle::shot_spawn(1), nullptr);
  game::battle::shot_spell_1(&caster_, &target_, 400);
  EXPECT_EQ(live(game::battle::kSpell1BoltKind).size(), 2u);
  EXPECT_EQ(game::battle::free_shot_count(), 0);
  // Without a caster there is no front point: nothing.
  game::battle::shot_pool_destroy();
  game::battle::shot_pool_create();
  game::battle::shot_spell_1(nullptr, &target_, 400);
  EXPECT_TRUE(live(game::battle::kSpell1BoltKind).empty());
}

TEST_F(SpellShotRules, TheSwitchRunsABandColumnAndReleasesItWhenItsTimeRunsOut) {
  Shot* shot = game::battle::shot_spawn(49);
  ASSERT_NE(shot, nullptr);
  shot->work3 = 2;    // ticks left
  shot->work4 = 100;  // radius, growing by work2 a frame
  shot->work2 = 7;
  shot->param2 = 5;  // colour phase, moving on by the ticks
  EXPECT_TRUE(game::battle::shot_behaviour_step(*shot));
  EXPECT_EQ(shot->kind, 49);  // 2 - 1 = 1 left
  EXPECT_EQ(shot->work4, 107);
  EXPECT_EQ(shot->param2, 6);
  EXPECT_TRUE(game::battle::shot_behaviour_step(*shot));
  EXPECT_EQ(shot->kind, 0);  // 0 left: below 1, released
}

TEST_F(SpellShotRules, BandColumnOfASpellRunsOnDuringItsCastOnlyWithoutPower) {
  struct Case {
    std::uint8_t flags;
    std::uint16_t power;
    bool runs;
  };
  // A column with no power ignores the cast flag 0x40; one with power stops for any flag.
  const Case cases[] = {{0x40, 0, true}, {0x40, 5, false}, {0x04, 0, false}, {0, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.flags} << " power " << c.power);
    Shot* shot = game::battle::shot_spawn(49);
    ASSERT_NE(shot, nullptr);
    shot->aux = c.power;
    shot->work3 = 10;
    game::battle::battle_globals().flags = c.flags;
    game::battle::shot_behaviour_step(*shot);
    EXPECT_EQ(shot->work3, c.runs ? 9 : 10);
    game::battle::battle_globals().flags = 0;
    game::battle::shot_release(shot);
  }
}

TEST_F(SpellShotRules, ChargeSparkCirclesItsPointOnAShrinkingSphere) {
  // At angles 0 the spark sits r = 192 units along x from its point; then r falls by 5 a tick and both angles
  // rise by 48 a tick.
  Shot* spark = game::battle::shot_spawn(4);
  ASSERT_NE(spark, nullptr);
  spark->param0 = 100 * kUnit;
  spark->param1 = 50 * kUnit;
  spark->param2 = 200 * kUnit;
  spark->work1 = 192;
  game::battle::battle_globals().ticks = 2;
  EXPECT_TRUE(game::battle::shot_behaviour_step(*spark));
  EXPECT_EQ(spark->x, 292 * kUnit);
  EXPECT_EQ(spark->y, 50 * kUnit);
  EXPECT_EQ(spark->z, 200 * kUnit);
  EXPECT_EQ(spark->work1, 182);
  EXPECT_EQ(spark->work2, 96);
  EXPECT_EQ(spark->work3, 96);
  // Paused: it holds.
  game::battle::battle_globals().flags = 0x04;
  game::battle::shot_behaviour_step(*spark);
  EXPECT_EQ(spark->work1, 182);
  game::battle::battle_globals().flags = 0;
  // It ends once the radius falls below 1.
  spark->work1 = 11;
  game::battle::shot_behaviour_step(*spark);
  EXPECT_EQ(spark->kind, 4);  // 11 - 10 = 1
  spark->work1 = 10;
  game::battle::shot_behaviour_step(*spark);
  EXPECT_EQ(spark->kind, 0);  // 10 - 10 = 0
}

TEST_F(SpellShotRules, ChargeSparkLeavesAFadingSpriteOfTheNextFrameEachMovingFrame) {
  game::battle::sprite_pool_create();
  Shot* spark = game::battle::shot_spawn(4);
  ASSERT_NE(spark, nullptr);
  spark->work0 = 2;  // frame 4: its trail sprites play frame 5
  spark->work1 = 192;
  game::battle::shot_behaviour_step(*spark);
  int found = 0;
  for (int i = 0; i < game::battle::kSpritePoolSize; ++i) {
    const game::battle::Sprite* sp = game::battle::sprite_at(i);
    if (sp == nullptr || sp->kind != 5) continue;
    ++found;
    EXPECT_EQ(sp->tint_kind, 2);  // grey level 128 falling by 16 a tick at once
    EXPECT_EQ(sp->tint[0], 128);
    EXPECT_EQ(sp->fade_step, -16);
  }
  EXPECT_EQ(found, 1);
  game::battle::sprite_pool_destroy();
}

TEST_F(SpellShotRules, ReleaseBurstSpinsBrightensAndEndsPastThirtyTwo) {
  Shot* burst = game::battle::shot_spawn(5);
  ASSERT_NE(burst, nullptr);
  burst->owner = &caster_;
  burst->work0 = 4091;  // spin angle, 12-bit
  burst->work1 = 22;    // age
  game::battle::battle_globals().ticks = 2;
  game::battle::shot_behaviour_step(*burst);
  EXPECT_EQ(burst->work1, 24);
  EXPECT_EQ(burst->work0, (4091 + 64) & 0xFFF);
  EXPECT_EQ(burst->work2, 0);  // below 25: no fading yet
  game::battle::battle_globals().ticks = 1;
  game::battle::shot_behaviour_step(*burst);
  EXPECT_EQ(burst->work1, 25);
  EXPECT_EQ(burst->work2, 32);  // from 25 on it fades by 32 a tick
  burst->work1 = 30;
  burst->work2 = 240;
  game::battle::shot_behaviour_step(*burst);
  EXPECT_EQ(burst->work2, 256);  // 240 + 32, held at 256
  // A pause holds it while its owner still charges (state 15), not once the owner has let go.
  game::battle::battle_globals().flags = 0x04;
  caster_.state = 15;
  game::battle::shot_behaviour_step(*burst);
  EXPECT_EQ(burst->work1, 31);
  caster_.state = 0;
  game::battle::shot_behaviour_step(*burst);
  EXPECT_EQ(burst->work1, 32);
  EXPECT_EQ(burst->kind, 5);  // 32 is not above 32
  game::battle::shot_behaviour_step(*burst);
  EXPECT_EQ(burst->kind, 0);
  game::battle::battle_globals().flags = 0;
}

}  // namespace
}  // namespace kv::test
