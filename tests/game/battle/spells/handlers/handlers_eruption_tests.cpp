// Tests of the eruption spell handler played by the cast runner: the phase timing, the rock count the emission
// accumulator gives for a power, the hit on the units inside the ring radius under each clash role and cast slot,
// the radius edge, and the rocks of a negative radius falling on the target itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game/battle/core/battle_objects.h"
#include "game/battle/spells/handlers/handlers_eruption.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle::spell_handlers {
namespace {

namespace gb = kv::game::battle;

constexpr int kEruptionRow = 34;
using kv::test::kUnit;

// Puts a unit `dx` whole units along x from the point (x, z) and on the same z.
void stand_at(gb::Unit& unit, std::int32_t x, std::int32_t z, std::int32_t dx) {
  unit.x = x + dx * kUnit;
  unit.z = z;
}

struct EruptionCase {
  std::string name;
  std::int32_t power;
  int slot;
  std::int32_t combo;
  std::size_t rocks;  // floor(281 x (3000 + 2 x power) / 32768): one per 0x8000 of the accumulator
  bool target_hit;    // enemy 0
  bool member_hit;    // member 1, standing 10 units from the target
  std::size_t landings;  // sound 35
};

class EruptionRun : public ::testing::TestWithParam<EruptionCase> {};

TEST_P(EruptionRun, RingRainThenOneHitInsideTheRing) {
  const EruptionCase& c = GetParam();
  test::CastRunner runner(test::StillUnits());
  runtime::rng_seed(34);
  runner.member(0).stats->set_s16(kStatsSpellPowerNow, 50);
  gb::EnemyUnit& target = runner.enemy(0);
  stand_at(runner.member(1), target.x, target.z, 10);
  // The other units stand far outside any ring.
  stand_at(runner.member(0), target.x, target.z, -6000);
  stand_at(runner.enemy(1), target.x, target.z, 5000);
  stand_at(runner.enemy(2), target.x, target.z, -5000);
  test::CastPlan plan;
  plan.row = kEruptionRow;
  plan.power = c.power;
  plan.slot = c.slot;
  plan.combo = c.combo;
  plan.partner_strength = 300;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(2000);
  ASSERT_TRUE(run.done);
  EXPECT_TRUE(run.finished);
  // Opening 30 frames, burst 60 frames, then 281 frames of rain.
  EXPECT_EQ(run.phase_frame(2), 31);
  EXPECT_EQ(run.phase_frame(3), 92);
  EXPECT_EQ(run.phase_frame(4), 373);
  EXPECT_EQ(run.shots_with(eruption_rock_step), c.rocks);
  EXPECT_EQ(run.sound_count(35), c.landings);
  // power / 2 + magic 50 + 800; role 4 adds the partner's 300.
  const std::int32_t strength = c.power / 2 + 850 + (c.combo == 4 ? 300 : 0);
  EXPECT_EQ(run.strength, strength);
  test::ExpectSpellHit(run.enemy_damage[0], c.target_hit, strength, 5000);
  test::ExpectSpellHit(run.member_damage[1], c.member_hit, strength, 500);
  EXPECT_EQ(run.enemy_damage[1], 0);
  EXPECT_EQ(run.enemy_damage[2], 0);
  EXPECT_EQ(run.member_damage[0], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EruptionRun,
    ::testing::Values(EruptionCase{"Power100", 100, 0, 0, 27, true, false, 27},
                      EruptionCase{"PowerZeroSlotOne", 0, 1, 0, 25, true, false, 25},
                      EruptionCase{"Power2560WidestRing", 2560, 0, 0, 69, true, false, 69},
                      EruptionCase{"PowerMinus1400OneRock", -1400, 0, 0, 1, true, false, 1},
                      // 35000 a frame: never more than one rock a frame, the surplus carried over.
                      EruptionCase{"Power16000OneRockAFrame", 16000, 0, 0, 281, true, false, 281},
                      EruptionCase{"PowerMinus1536NoRingNoRocksNoHit", -1536, 0, 0, 0, false, false, 0},
                      EruptionCase{"RoleOneHitsNothing", 100, 0, 1, 27, false, false, 27},
                      EruptionCase{"RoleTwoRocksVanishAtThePartner", 100, 1, 2, 27, false, false, 0},
                      EruptionCase{"RoleThreeHitsOwnSide", 100, 0, 3, 27, false, true, 27},
                      EruptionCase{"RoleFourAddsPartner", 100, 1, 4, 27, true, false, 27}),
    [](const ::testing::TestParamInfo<EruptionCase>& info) { return info.param.name; });

// The x offset (whole units) at which the battle's flat distance (a square root from a table) reads exactly
// `units` whole units; -1 when none near it does.
std::int32_t offset_reading(std::int32_t units) {
  for (std::int32_t dx = units; dx <= units + 4; ++dx) {
    if (gb::flat_distance({dx * kUnit, 0, 0}, {0, 0, 0}).raw == units * kUnit) return dx;
  }
  return -1;
}

// A unit whose flat distance reads exactly R units is out of the ring; one a unit nearer is in.
TEST(Eruption, UnitExactlyOnTheRingRadiusIsNotHit) {
  struct Row {
    std::int32_t power;
    std::int32_t radius;  // min(power / 2 + 768, 2048)
  };
  for (const Row& row : {Row{512, 1024}, Row{4000, 2048}, Row{-1024, 256}}) {
    SCOPED_TRACE(row.power);
    test::CastRunner runner(test::StillUnits());
    runtime::rng_seed(5);
    gb::EnemyUnit& target = runner.enemy(0);
    const std::int32_t on_edge = offset_reading(row.radius);
    ASSERT_GE(on_edge, 0);
    const std::int32_t inside = on_edge - 1;
    ASSERT_LT(gb::flat_distance({inside * kUnit, 0, 0}, {0, 0, 0}).raw, row.radius * kUnit);
    stand_at(runner.enemy(1), target.x, target.z, on_edge);
    stand_at(runner.enemy(2), target.x, target.z, -inside);
    test::CastPlan plan;
    plan.row = kEruptionRow;
    plan.power = row.power;
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(2000);
    ASSERT_TRUE(run.done);
    EXPECT_GT(run.enemy_damage[0], 0);
    EXPECT_EQ(run.enemy_damage[1], 0);
    EXPECT_GT(run.enemy_damage[2], 0);
  }
}

// Below power -1536 the ring radius is negative: the rocks (thrown at 2 ticks a frame, where the accumulator
// still grows) start and land on the target's own x and z, and nobody is in range.
TEST(Eruption, NegativeRadiusRocksFallOnTheTarget) {
  test::CastRunner runner(test::StillUnits());
  runtime::rng_seed(9);
  gb::EnemyUnit& target = runner.enemy(0);
  stand_at(runner.member(1), target.x, target.z, 1);
  test::CastPlan plan;
  plan.row = kEruptionRow;
  plan.power = -1600;  // R = -32; 2 x (1500 x 2 - 1600) = 2800 a frame
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(2000, true, 2);
  ASSERT_TRUE(run.done);
  std::size_t rocks = 0;
  for (const test::CastTaken& t : run.shots) {
    if (t.callback != eruption_rock_step) continue;
    ++rocks;
    // Taken and moved in the same frame: straight down toward the floor under the target.
    EXPECT_EQ(t.position[0], target.x);
    EXPECT_EQ(t.position[2], target.z);
  }
  EXPECT_GT(rocks, 0U);
  EXPECT_EQ(run.sound_count(35), rocks);
  for (std::int32_t d : run.enemy_damage) EXPECT_EQ(d, 0);
  for (std::int32_t d : run.member_damage) EXPECT_EQ(d, 0);
}

}  // namespace
}  // namespace kv::game::battle::spell_handlers
