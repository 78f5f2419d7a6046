// Spell shots checked against hand-worked values: where spell 1's sparks gather and the life of a band column.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/spell_shots.h"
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
  game::battle::shot_spell_1(&caster_, &target_, 100);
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
}

TEST_F(SpellShotRules, TheSwitchRunsABandColumnAndReleasesItWhenItsTimeRunsOut) {
  Shot* shot = game::battle::shot_spawn(49);
  ASSERT_NE(shot, nullptr);
  shot->work3 = 2;  // ticks left
  EXPECT_TRUE(game::battle::shot_behaviour_step(*shot));
  EXPECT_EQ(shot->kind, 49);  // 2 - 1 = 1 left
  EXPECT_TRUE(game::battle::shot_behaviour_step(*shot));
  EXPECT_EQ(shot->kind, 0);  // 0 left: below 1, released
}

}  // namespace
}  // namespace kv::test
