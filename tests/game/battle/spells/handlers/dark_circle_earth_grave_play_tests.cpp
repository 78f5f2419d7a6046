// Dark circle and earth grave played through whole casts: the vortex takes weak units of the opposing side inside
// the stage only; earth grave's spikes rise under the side its clash role picks, whose units lose its strength.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/handlers/handlers_dark_circle_earth_grave.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace {

namespace kt = kv::test;
namespace gb = kv::game::battle;
namespace sh = kv::game::battle::spell_handlers;

constexpr int kDarkCirclePlayRow = 10;
constexpr int kEarthGravePlayRow = 13;

void GravePlaceAll(kt::CastRunner& runner) {
  kt::PlaceFight(runner, {{{-300, 1500}, {-100, 1500}, {100, 1500}, {300, 1500}}},
                 {{{-300, -1000}, {0, -1000}, {300, -1000}}}, 400);
}

TEST(DarkCirclePlay, TakesWeakUnitsOnlyFromTheOpposingSideInsideTheStage) {
  // Enemies have 5000 HP at most, so a quarter is 1250: enemy 1 at 1249 is taken and knocked out (its HP goes to
  // 0); enemy 2 at 100 stands on the stage area's far edge (outside it) and stays; enemy 0 at 1000 cannot be
  // touched, so its escape roll (a physical one) always succeeds and it stays. Member 1 has 100 of 1000 HP but is
  // on the caster's side, which the vortex never takes, not even in clash role 3.
  for (const std::int32_t combo : {0, 3}) {
    SCOPED_TRACE(combo);
    kt::CastRunner runner(kt::StillUnits());
    GravePlaceAll(runner);
    runner.enemy(0).stats->set_s32(gb::kStatsHpNow, 1000);
    runner.enemy(0).untouchable = 1;
    runner.enemy(1).stats->set_s32(gb::kStatsHpNow, 1249);
    runner.enemy(2).stats->set_s32(gb::kStatsHpNow, 100);
    runner.enemy(2).x = gb::spell_stage_area().x1;
    runner.member(1).stats->set_s32(gb::kStatsHpNow, 100);
    gb::battle_globals().deciding_unit = nullptr;
    ASSERT_NE(runner.start(kt::PlanFor(kDarkCirclePlayRow, 100, combo)), nullptr);
    const kt::CastRun run = runner.run(3000);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.enemy_damage[0], 0);
    EXPECT_EQ(run.enemy_damage[1], 1249);
    EXPECT_EQ(run.enemy_damage[2], 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run.member_damage[static_cast<std::size_t>(i)], 0) << "member " << i;
    // The caster is credited with the knock-out.
    EXPECT_EQ(gb::battle_globals().deciding_unit, &runner.member(0));
    // One knock-out: one set of its sounds.
    EXPECT_EQ(run.sound_count(36), 1u);
  }
}

TEST(DarkCirclePlay, TakesAllEightEnemiesWhenEachIsWeak) {
  // Eight enemies of 5000 HP at most, each down to 1000 (below the quarter, 1250): the vortex fills all eight
  // slots and knocks every one of them out.
  kt::CastRunnerOptions options = kt::StillUnits();
  options.enemies = std::vector<kt::PartyRecordBuilder>(8, kt::PartyRecordBuilder().id(17).hp(5000, 5000, 1000));
  kt::CastRunner runner(options);
  for (int i = 0; i < 8; ++i) kt::PlaceUnit(runner.enemy(i), -700 + 200 * i, -1000);
  ASSERT_NE(runner.start(kt::PlanFor(kDarkCirclePlayRow, 100)), nullptr);
  const kt::CastRun run = runner.run(3000);
  ASSERT_TRUE(run.done);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(i)], 1000) << "enemy " << i;
}

TEST(EarthGravePlay, ClashRolesDecideUnderWhomSpikesRiseAndHowHardTheHitLands) {
  struct RoleCase {
    std::int32_t combo;
    std::int32_t strength;
    bool enemies_hit, members_hit;
  };
  // 400 / 4 + 100 / 4 + 350 = 475. Role 3 raises the spikes under the caster's own members and hits them (500
  // HP each); role 4 adds the partner's 300; role 1 still raises spikes under the enemies but hits nobody.
  for (const RoleCase c : {RoleCase{0, 475, true, false}, RoleCase{3, 475, false, true}, RoleCase{4, 775, true, false},
                           RoleCase{1, 475, false, false}}) {
    SCOPED_TRACE(c.combo);
    kt::CastRunner runner(kt::StillUnits());
    GravePlaceAll(runner);
    ASSERT_NE(runner.start(kt::PlanFor(kEarthGravePlayRow, 100, c.combo, 0, 300)), nullptr);
    const kt::CastRun run = runner.run(3000);
    ASSERT_TRUE(run.done);
    EXPECT_GT(run.shots_with(&sh::earth_grave_spike_step), 0u);
    // Every spike rises within 300 units (depth) of a unit of the side it picks: members at 1500, enemies at -1000.
    for (const kt::CastTaken& t : run.shots) {
      if (t.callback != &sh::earth_grave_spike_step) continue;
      if (c.combo == 3) {
        EXPECT_GE(t.position[2], 1200 * 4096);
      } else {
        EXPECT_LE(t.position[2], -700 * 4096);
      }
    }
    for (int i = 0; i < 3; ++i)
      kt::ExpectSpellHit(run.enemy_damage[static_cast<std::size_t>(i)], c.enemies_hit, c.strength, 5000);
    for (int i = 0; i < 4; ++i)
      kt::ExpectSpellHit(run.member_damage[static_cast<std::size_t>(i)], c.members_hit, c.strength, 500);
  }
}

TEST(EarthGravePlay, FirstSpikeRisesOneIntervalIntoTheSpikePhase) {
  struct IntervalCase {
    std::int32_t power;
    int interval;  // max(12 - power / 30, 6) frames
  };
  for (const IntervalCase c : {IntervalCase{29, 12}, IntervalCase{100, 9}, IntervalCase{240, 6}}) {
    SCOPED_TRACE(c.power);
    kt::CastRunner runner(kt::StillUnits());
    GravePlaceAll(runner);
    ASSERT_NE(runner.start(kt::PlanFor(kEarthGravePlayRow, c.power)), nullptr);
    const kt::CastRun run = runner.run(3000);
    ASSERT_TRUE(run.done);
    int first_spike = -1;
    for (const kt::CastTaken& t : run.shots) {
      if (t.callback == &sh::earth_grave_spike_step && first_spike < 0) first_spike = t.frame;
    }
    // The phase begins in the frame after the one that entered it; its first spike comes in its interval-th call.
    EXPECT_EQ(first_spike, run.phase_frame(2) + c.interval);
  }
}

}  // namespace
