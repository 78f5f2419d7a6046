// Foehn and starlight played through whole casts: the size of the final hit on the side each clash role picks, and
// on which units the wind wall's sweep leaves its sparks.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace {

namespace kt = kv::test;

constexpr int kFoehnPlayRow = 0;
constexpr int kStarlightPlayRow = 1;
constexpr std::int32_t kFoehnWholeUnit = 4096;

// Kind-5 sweep sparks taken within 200 whole units (x and z) of the unit's place.
std::size_t FoehnSparksNear(const kt::CastRun& run, const kv::game::battle::Unit& unit) {
  std::size_t n = 0;
  for (const kt::CastTaken& t : run.sprites) {
    if (t.kind != 5) continue;
    if (std::abs(t.position[0] - unit.x) <= 200 * kFoehnWholeUnit &&
        std::abs(t.position[2] - unit.z) <= 200 * kFoehnWholeUnit)
      ++n;
  }
  return n;
}

// A party caster with magic 400; members stand at depth 1500, enemies at depth -1000, 600 units apart across.
void FoehnPlaceAll(kt::CastRunner& runner) {
  kt::PlaceFight(runner, {{{-900, 1500}, {-300, 1500}, {300, 1500}, {900, 1500}}},
                 {{{-600, -1000}, {0, -1000}, {600, -1000}}}, 400);
}

// The final hit's size, not only its side: the strength the cast computes is what each unit of the side loses.
// The wall's sweep follows the same side: its visible sparks and sounds land on the side the hit lands on.
struct FoehnHitCase {
  std::int32_t combo;
  std::int32_t strength;
  bool enemies_hit, members_hit;
  std::size_t swept_sounds;                 // units that sound 76 as the wall passes them
  std::size_t enemy_sparks, member_sparks;  // sweep sparks on one enemy and one member (power 100: 3 a pass)
};

TEST(FoehnPlay, FinalHitTakesTheStrengthFromTheSideTheClashRolePicks) {
  // 400 + 100 / 2 + 750 = 1200; role 3 turns the hit onto the caster's own members (500 HP each); role 4 adds
  // the partner cast's 300. Role 3 also flips the sweep: the console pass covers enemies 0..3 only and the
  // visible pass (with the sounds) the four members.
  for (const FoehnHitCase c : {FoehnHitCase{0, 1200, true, false, 3, 6, 3}, FoehnHitCase{3, 1200, false, true, 4, 3, 3},
                               FoehnHitCase{4, 1500, true, false, 3, 6, 3}}) {
    SCOPED_TRACE(c.combo);
    kt::CastRunner runner(kt::StillUnits());
    FoehnPlaceAll(runner);
    ASSERT_NE(runner.start(kt::PlanFor(kFoehnPlayRow, 100, c.combo, 0, 300)), nullptr);
    const kt::CastRun run = runner.run(1200);
    ASSERT_TRUE(run.done);
    for (int i = 0; i < 3; ++i)
      kt::ExpectSpellHit(run.enemy_damage[static_cast<std::size_t>(i)], c.enemies_hit, c.strength, 5000);
    for (int i = 0; i < 4; ++i)
      kt::ExpectSpellHit(run.member_damage[static_cast<std::size_t>(i)], c.members_hit, c.strength, 500);
    EXPECT_EQ(run.sound_count(76), c.swept_sounds);
    EXPECT_EQ(FoehnSparksNear(run, runner.enemy(1)), c.enemy_sparks);
    EXPECT_EQ(FoehnSparksNear(run, runner.member(1)), c.member_sparks);
  }
}

TEST(FoehnPlay, SweepSparksLandOnEveryUnitInTheBandAndTheVisibleOnesOnTheEnemies) {
  // The console pass puts its (invisible) sparks on every member and enemy the wall passes, the visible pass
  // on the enemies again: an enemy gets two sets of min(power / 40 + 1, 4), a member one.
  struct FoehnSparkCase {
    std::int32_t power;
    std::size_t per_unit;
  };
  for (const FoehnSparkCase c : {FoehnSparkCase{-39, 1}, FoehnSparkCase{100, 3}}) {
    SCOPED_TRACE(c.power);
    kt::CastRunner runner(kt::StillUnits());
    FoehnPlaceAll(runner);
    ASSERT_NE(runner.start(kt::PlanFor(kFoehnPlayRow, c.power)), nullptr);
    const kt::CastRun run = runner.run(1200);
    ASSERT_TRUE(run.done);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FoehnSparksNear(run, runner.enemy(i)), 2 * c.per_unit) << "enemy " << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(FoehnSparksNear(run, runner.member(i)), c.per_unit) << "member " << i;
  }
}

TEST(FoehnPlay, ConsoleSparksStopAtEnemySlotThreeWhileTheVisibleOnesReachEveryEnemy) {
  // Five enemies in the band: the console pass takes enemy slots 0..3 only, the visible pass all of them. Power
  // 100: three sparks a pass, so enemy 3 gets six and enemy 4 three. (Enemies 3 and 4 stand deeper than the
  // others, so the wall passes them in a frame of their own.)
  kt::CastRunnerOptions options = kt::StillUnits();
  options.enemies = std::vector<kt::PartyRecordBuilder>(5, kt::PartyRecordBuilder().id(17).hp(5000, 5000, 5000));
  kt::CastRunner runner(options);
  FoehnPlaceAll(runner);
  kt::PlaceUnit(runner.enemy(3), -1200, -1500);
  kt::PlaceUnit(runner.enemy(4), 1200, -1500);
  ASSERT_NE(runner.start(kt::PlanFor(kFoehnPlayRow, 100)), nullptr);
  const kt::CastRun run = runner.run(1200);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(FoehnSparksNear(run, runner.enemy(3)), 6u);
  EXPECT_EQ(FoehnSparksNear(run, runner.enemy(4)), 3u);
  EXPECT_EQ(run.sound_count(76), 5u);
}

TEST(StarlightPlay, FinalHitTakesTheStrengthFromTheSideTheClashRolePicks) {
  struct RoleCase {
    std::int32_t combo;
    std::int32_t strength;
    bool enemies_hit, members_hit;
  };
  // 400 / 8 + 100 / 4 + 130 = 205. Roles 1 and 2 meet the partner cast and hit nobody; role 3 hits the
  // caster's own members; role 4 adds the partner's 300.
  for (const RoleCase c : {RoleCase{0, 205, true, false}, RoleCase{1, 205, false, false}, RoleCase{3, 205, false, true},
                           RoleCase{4, 505, true, false}}) {
    SCOPED_TRACE(c.combo);
    kt::CastRunner runner(kt::StillUnits());
    kt::PlaceFight(runner, {{{-300, 1500}, {-100, 1500}, {100, 1500}, {300, 1500}}},
                   {{{-300, -1000}, {0, -1000}, {300, -1000}}}, 400);
    ASSERT_NE(runner.start(kt::PlanFor(kStarlightPlayRow, 100, c.combo, 0, 300)), nullptr);
    const kt::CastRun run = runner.run(1500);
    ASSERT_TRUE(run.done);
    for (int i = 0; i < 3; ++i)
      kt::ExpectSpellHit(run.enemy_damage[static_cast<std::size_t>(i)], c.enemies_hit, c.strength, 5000);
    for (int i = 0; i < 4; ++i)
      kt::ExpectSpellHit(run.member_damage[static_cast<std::size_t>(i)], c.members_hit, c.strength, 500);
  }
}

}  // namespace
