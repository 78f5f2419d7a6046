// Explode played through a whole cast: unlike earthquake's pound, the blast reaches enemies in the air too, but
// none outside the stage area.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/battle/spells/effect_runtime.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace {

namespace kt = kv::test;
namespace gb = kv::game::battle;

constexpr int kExplodeReachRow = 7;

// Members at depth 1500, enemies at depth -1000, casters with magic 400.
void ExplodePlaceAll(kt::CastRunner& runner) {
  kt::PlaceFight(runner, {{{-300, 1500}, {-100, 1500}, {100, 1500}, {300, 1500}}},
                 {{{-300, -1000}, {0, -1000}, {300, -1000}}}, 400);
}

TEST(ExplodePlay, BlastHitsEveryEnemyInsideTheStageEvenInTheAir) {
  kt::CastRunner runner(kt::StillUnits());
  ExplodePlaceAll(runner);
  runner.enemy(1).hovering = 1;
  runner.enemy(2).x = gb::spell_stage_area().x1;
  ASSERT_NE(runner.start(kt::PlanFor(kExplodeReachRow, 100)), nullptr);
  const kt::CastRun run = runner.run(4000);
  ASSERT_TRUE(run.done);
  // 4 x 400 + 2 x 100 + 2400.
  EXPECT_EQ(run.strength, 4200);
  kt::ExpectSpellHit(run.enemy_damage[0], true, 4200, 5000);
  kt::ExpectSpellHit(run.enemy_damage[1], true, 4200, 5000);
  EXPECT_EQ(run.enemy_damage[2], 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(run.member_damage[static_cast<std::size_t>(i)], 0) << "member " << i;
}

}  // namespace
