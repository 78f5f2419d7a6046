// Cure all played through whole casts: its heal stops at each unit's maximum HP, on whichever side cast it.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace {

namespace kt = kv::test;

constexpr int kCureAllCapRow = 3;
constexpr std::size_t kCureAllHpAt = 28;  // s32 HP of the stats record

TEST(CureAllPlay, HealStopsAtTheMaximumAndAnEnemyCasterHealsTheEnemies) {
  // Members have 500 of 1000 HP, enemies are set to 1000 of 5000. A party cast (heal 1700) gives each member
  // its missing 500 only and leaves the enemies alone; an enemy's cast heals the enemies by 1700 and leaves the
  // members alone.
  for (const int caster_side : {0, 1}) {
    SCOPED_TRACE(caster_side);
    kt::CastRunner runner(kt::StillUnits());
    kt::PlaceFight(runner, {{{-300, 1500}, {-100, 1500}, {100, 1500}, {300, 1500}}},
                   {{{-300, -1000}, {0, -1000}, {300, -1000}}}, 400);
    for (int i = 0; i < 3; ++i) runner.enemy(i).stats->set_s32(kCureAllHpAt, 1000);
    kt::CastPlan plan = kt::PlanFor(kCureAllCapRow, 100);
    plan.caster_side = caster_side;
    plan.target_side = caster_side;
    ASSERT_NE(runner.start(plan), nullptr);
    const kt::CastRun run = runner.run(1500);
    ASSERT_TRUE(run.done);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run.member_damage[static_cast<std::size_t>(i)], caster_side == 0 ? -500 : 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(i)], caster_side == 1 ? -1700 : 0);
  }
}

}  // namespace
