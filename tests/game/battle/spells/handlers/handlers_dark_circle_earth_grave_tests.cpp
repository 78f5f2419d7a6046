// Tests of the dark_circle and earth_grave spell handlers, played through CastRunner.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/spells/handlers/handlers_dark_circle_earth_grave.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle::spell_handlers {
namespace {

namespace gb = kv::game::battle;

// These row numbers go into CastPlan::row and select the spell that the runner plays.
constexpr int kDarkCircleRow = 10;
constexpr int kEarthGraveRow = 13;

// Writes the current HP only. The maximum stays as the runner made it, so lowering a unit here
// also lowers its share of the maximum, which is what dark_circle's capture depends on.
void set_hp_now(gb::Unit& unit, std::int32_t hp) { unit.stats->set_s32(kStatsHpNow, hp); }
// This is the magic term of the earth_grave strength: 200 set here adds 200 / 4 = 50.
void set_spell_power(gb::Unit& unit, std::int16_t magic) { unit.stats->set_s16(kStatsSpellPowerNow, magic); }
using kv::test::KnockOut;

// ---- dark_circle ----

struct DarkCircleCase {
  // Becomes the last part of the generated test name, so it must be unique in the suite and hold
  // only letters, digits and underscores.
  std::string name;
  std::array<std::int32_t, 3> enemy_hp;  // of a 5000 maximum
  // A captured enemy must lose all the HP it started with, and one not captured must lose none.
  std::array<bool, 3> captured;
  int slot;
  std::int32_t combo;
};

class DarkCircleCapture : public ::testing::TestWithParam<DarkCircleCase> {};

// Plays the whole cast and compares each enemy's loss with its starting HP. A quarter of 5000 is
// 1250, so an enemy at 1250 keeps its HP while one at 1249 loses all 1249. The caster's own side
// must come out unhurt under every clash role listed.
TEST_P(DarkCircleCapture, KnocksOutOnlyOpponentsBelowAQuarterOfTheirHp) {
  const DarkCircleCase& c = GetParam();
  test::CastRunner runner;
  // Seeded after the runner is built, so each case starts from the same random sequence whatever
  // the setup or an earlier case has drawn.
  runtime::rng_seed(7);
  for (int i = 0; i < 3; ++i) set_hp_now(runner.enemy(i), c.enemy_hp[static_cast<std::size_t>(i)]);
  test::CastPlan play;
  play.row = kDarkCircleRow;
  play.slot = c.slot;
  play.combo = c.combo;
  gb::SpellCast* cast = runner.start(play);
  ASSERT_NE(cast, nullptr);
  const test::CastRun run = runner.run(3000);
  ASSERT_TRUE(run.done);
  EXPECT_TRUE(run.finished);
  // 30 frames of opening wait, at least 90 of gathering, 20 and 90 more before the whirl.
  EXPECT_GE(run.phase_frame(3) - run.phase_frame(1), 90 + 20);
  EXPECT_EQ(run.shots_with(dark_circle_core_step), 1U);
  EXPECT_GE(run.shots_with(dark_circle_mote_step), 90U);
  bool any = false;
  for (std::size_t i = 0; i < 3; ++i) {
    // The loss must equal the starting HP exactly: the enemy with 600 HP loses 600, not some
    // larger hit value.
    EXPECT_EQ(run.enemy_damage[i], c.captured[i] ? c.enemy_hp[i] : 0) << "enemy " << i;
    any = any || c.captured[i];
  }
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(run.member_damage[i], 0) << "member " << i;
  // The deciding unit is checked only when somebody was captured; a cast that takes nobody makes
  // no demand on it.
  if (any) {
    EXPECT_EQ(gb::battle_globals().deciding_unit, &runner.member(0));
  }
}

// The cases sit on both sides of the limit (1251 and 1250 escape, 1249 is taken), then repeat a
// single capture with the other slot and with clash roles 1, 3 and 4, none of which may change who
// is taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, DarkCircleCapture,
    ::testing::Values(DarkCircleCase{"NobodyWeak", {5000, 4000, 1251}, {false, false, false}, 0, 0},
                      DarkCircleCase{"QuarterExactlyEscapesOneLessIsTaken", {1250, 1249, 5000}, {false, true, false}, 0, 0},
                      DarkCircleCase{"AllWeak", {10, 600, 1}, {true, true, true}, 0, 0},
                      DarkCircleCase{"SlotOne", {100, 5000, 5000}, {true, false, false}, 1, 0},
                      DarkCircleCase{"ClashRoleOneStillCaptures", {100, 5000, 5000}, {true, false, false}, 0, 1},
                      // Role 3 does not turn the vortex onto the caster's own side.
                      DarkCircleCase{"ClashRoleThreeKeepsOpposingSide", {5000, 100, 5000}, {false, true, false}, 0, 3},
                      DarkCircleCase{"ClashRoleFour", {5000, 5000, 100}, {false, false, true}, 1, 4}),
    [](const ::testing::TestParamInfo<DarkCircleCase>& info) { return info.param.name; });

// All enemies keep their full HP here, so nobody qualifies and the whirl has nothing to pull in.
// That leaves the shortest path through the late phases, where the frame counts can be checked
// exactly.
TEST(DarkCircle, EmptyVortexEndsRightAfterTheCaptureWithoutTouchingHp) {
  test::CastRunner runner;
  runtime::rng_seed(3);
  test::CastPlan play;
  play.row = kDarkCircleRow;
  ASSERT_NE(runner.start(play), nullptr);
  const test::CastRun run = runner.run(3000);
  ASSERT_TRUE(run.done);
  // Phase 4 runs once its 90 frames of wait are over; phase 5 finds every slot empty in its first call.
  EXPECT_EQ(run.phase_frame(6) - run.phase_frame(4), 90 + 2);
  for (std::int32_t d : run.enemy_damage) EXPECT_EQ(d, 0);
  // The core fades over 128 ticks before the cast may end.
  EXPECT_GE(run.done_frame - run.phase_frame(6), 127);
  // The motes' trails draw copies of the cast's images: the cast waits until the last has faded away.
  const auto tasks = gb::effect_tasks();
  // The cast yields a null pointer for any other kind of task, which counts as false, so only
  // afterimages are counted.
  EXPECT_EQ(std::count_if(tasks.begin(), tasks.end(), [](gb::Task* t) { return dynamic_cast<gb::Afterimage*>(t); }),
            0);
}

// Places two weak enemies at known distances from the core and steps the whirl frame by frame, to
// pin down when shrinking starts and when HP is taken.
TEST(DarkCircle, AUnitNearTheCoreShrinksAtOnceAndOneAtTheCoreIsOutInTheFirstWhirlFrame) {
  test::CastRunnerOptions options;
  options.update_units = false;  // the units stay where the test puts them
  test::CastRunner runner(options);
  runtime::rng_seed(41);
  // Enemy 0 supplies the x and z of the core. It stays at full HP, so it is not captured itself.
  const gb::Unit& target = runner.enemy(0);
  // Positions are fixed point with 4096 to the unit, so this is 800 units up, as y falls with
  // height.
  constexpr std::int32_t kCoreY = -800 * 4096;
  gb::Unit& near = runner.enemy(1);
  gb::Unit& at_core = runner.enemy(2);
  near.x = target.x + 30 * 4096;  // 30 units from the core: under 64 from the start
  near.y = kCoreY;
  near.z = target.z;
  at_core.x = target.x;
  at_core.y = kCoreY;
  at_core.z = target.z;
  set_hp_now(near, 100);
  set_hp_now(at_core, 100);
  test::CastPlan play;
  play.row = kDarkCircleRow;
  gb::SpellCast* cast = runner.start(play);
  ASSERT_NE(cast, nullptr);
  // Single steps stop right as phase 5 is entered, before any whirl frame has run. The limit of
  // 1000 turns a stuck cast into a failed assertion instead of an endless loop.
  for (int i = 0; i < 1000 && cast->phase < 5; ++i) runner.run(1, false);
  ASSERT_EQ(cast->phase, 5);
  runner.run(1, false);  // the first whirl frame
  EXPECT_EQ(at_core.stats->s32(kStatsHpNow), 0);
  EXPECT_EQ(at_core.pending_state, 2);
  // Full scale is 4096, so one whirl frame takes off 1/32 and leaves 3968. Shrinking comes well
  // before the HP loss, which waits until the core is reached.
  EXPECT_EQ(near.scale_x, 4096 - 128);
  EXPECT_EQ(near.scale_y, 4096 - 128);
  EXPECT_EQ(near.stats->s32(kStatsHpNow), 100);
  // 30 - 4 per frame reaches 0 or less in the eighth whirl frame.
  runner.run(6, false);
  // Seven whirl frames have now run: 30 - 7 x 4 = 2 units are left, so the HP is untouched. The
  // next frame gives -2 and takes it.
  EXPECT_EQ(near.stats->s32(kStatsHpNow), 100);
  runner.run(1, false);
  EXPECT_EQ(near.stats->s32(kStatsHpNow), 0);
  EXPECT_EQ(runner.enemy(0).stats->s32(kStatsHpNow), 5000);
}

// ---- earth_grave ----

struct EarthGraveCase {
  std::string name;
  std::int32_t power;
  int slot;
  std::int32_t combo;
  // The division rounds down: 161 / 12 gives 13, 161 / 6 gives 26 and 161 / 14 gives 11.
  std::size_t spikes;  // one per emission: 161 frames of the spike phase / interval
  bool enemies_hit;
  bool members_hit;
};

class EarthGraveRun : public ::testing::TestWithParam<EarthGraveCase> {};

// Checks the spike count, the strength and the side that is hit, all from one full cast. Spikes
// and strength do not depend on whether the hit lands: roles 1 and 2 still send 13 spikes and
// reach strength 400.
TEST_P(EarthGraveRun, SpikesByIntervalThenOneHitOnTheOpposingSide) {
  const EarthGraveCase& c = GetParam();
  test::CastRunner runner;
  runtime::rng_seed(11);
  set_spell_power(runner.member(0), 200);
  test::CastPlan play;
  play.row = kEarthGraveRow;
  play.power = c.power;
  play.slot = c.slot;
  play.combo = c.combo;
  // Set in every case, though only role 4 may add it; the other roles thus also show that it is
  // left out.
  play.partner_strength = 300;
  ASSERT_NE(runner.start(play), nullptr);
  const test::CastRun run = runner.run(3000);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.shots_with(earth_grave_spike_step), c.spikes);
  // Each spike brings four sprites of these kinds, so 13 spikes make 52.
  EXPECT_EQ(run.sprites_of_kinds(27, 28), 4 * c.spikes);
  // 200 / 4 + power / 4 + 350, the divisions truncating toward zero; role 4 adds the partner's 300.
  EXPECT_EQ(run.strength, 50 + c.power / 4 + 350 + (c.combo == 4 ? 300 : 0));
  // Every enemy must match the expectation, while for the party below one hurt member is enough.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(run.enemy_damage[i] > 0, c.enemies_hit) << "enemy " << i;
  bool member_hit = false;
  for (std::size_t i = 0; i < 4; ++i) member_hit = member_hit || run.member_damage[i] > 0;
  EXPECT_EQ(member_hit, c.members_hit);
  // The spike phase lasts until its counter passes 160.
  EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), 161);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarthGraveRun,
    ::testing::Values(EarthGraveCase{"PowerZeroEvery12", 0, 0, 0, 13, true, false},
                      EarthGraveCase{"Power180Every6", 180, 0, 0, 26, true, false},
                      EarthGraveCase{"NegativePowerEvery14", -60, 0, 0, 11, true, false},
                      EarthGraveCase{"SlotOne", 0, 1, 0, 13, true, false},
                      EarthGraveCase{"ClashRoleOneCancelsTheHit", 0, 0, 1, 13, false, false},
                      EarthGraveCase{"ClashRoleTwoCancelsTheHit", 0, 0, 2, 13, false, false},
                      EarthGraveCase{"ClashRoleThreeTurnsOntoOwnSide", 0, 0, 3, 13, false, true},
                      EarthGraveCase{"ClashRoleFour", 0, 1, 4, 13, true, false}),
    [](const ::testing::TestParamInfo<EarthGraveCase>& info) { return info.param.name; });

// With no opponent left to aim at, the spike phase must still run its full 161 frames and go on to
// phase 3, so the cast cannot hang.
TEST(EarthGrave, NoSpikeOrRockWhenEveryOpponentIsOutButTheHitStillRuns) {
  test::CastRunner runner;
  runtime::rng_seed(13);
  test::CastPlan play;
  play.row = kEarthGraveRow;
  ASSERT_NE(runner.start(play), nullptr);
  // Knocked out only after the start, so the cast begins with its opponents still standing.
  for (int i = 0; i < 3; ++i) KnockOut(runner.enemy(i));
  const test::CastRun run = runner.run(3000);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.shots_with(earth_grave_spike_step), 0U);
  EXPECT_EQ(run.sprites_of_kinds(27, 28), 0U);
  EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), 161);
}

// Runs the cast with three opponents and then with one, and looks for a camera move in the very
// frame that phase 2 begins.
TEST(EarthGrave, TheVolleyCameraNeedsTwoOpponentsInAction) {
  for (const bool one_left : {false, true}) {
    test::CastRunner runner;
    runtime::rng_seed(17);
    if (one_left) {
      // Enemy 0 is the one left standing because it is the target.
      KnockOut(runner.enemy(1));
      KnockOut(runner.enemy(2));
    }
    test::CastPlan play;
    play.row = kEarthGraveRow;
    ASSERT_NE(runner.start(play), nullptr);
    const test::CastRun run = runner.run(3000);
    ASSERT_TRUE(run.done);
    const int volley = run.phase_frame(2);
    const bool moved = std::any_of(run.camera.begin(), run.camera.end(),
                                   [&](const test::CastCameraMove& m) { return m.frame == volley; });
    // With a single opponent left (the target itself) the camera stays where the opening put it.
    EXPECT_EQ(moved, !one_left) << "one left: " << one_left;
    // Spikes must appear in both runs, so a missing camera move cannot come from a volley that
    // never took place.
    EXPECT_GT(run.shots_with(earth_grave_spike_step), 0U);
  }
}

}  // namespace
}  // namespace kv::game::battle::spell_handlers
