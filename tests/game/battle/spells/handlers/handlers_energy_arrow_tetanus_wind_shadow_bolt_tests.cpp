// Tests of the energy_arrow, tetanus_wind and shadow_bolt spell handlers, played through CastRunner.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/handlers/handlers_energy_arrow_tetanus_wind_shadow_bolt.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle::spell_handlers {
namespace {

namespace gb = kv::game::battle;

constexpr int kEnergyArrowRow = 11;
constexpr int kTetanusWindRow = 14;
constexpr int kShadowBoltRow = 16;

test::CastRunnerOptions with_all_sounds() {
  test::CastRunnerOptions o;
  o.sound_effects = 96;
  return o;
}

// Sprite tables whose animations end (4 ticks a loop), so an orb's rising animation is over and it flies.
void orb_sprites(test::SpellDataBuilder& data) {
  data.sprites(test::EndingSpriteTables(16, 4));
  data.end();
}

std::size_t live_afterimages() {
  const auto tasks = gb::effect_tasks();
  return static_cast<std::size_t>(std::count_if(
      tasks.begin(), tasks.end(), [](gb::Task* t) { return dynamic_cast<gb::Afterimage*>(t) != nullptr; }));
}

// ---- energy_arrow and tetanus_wind ----

struct VolleyCase {
  std::string name;
  int row;
  std::int32_t power;
  int slot;
  std::int32_t combo;
  std::size_t projectiles;  // min(power / 20 + 16, 48) + 1
  std::size_t impacts;
  bool target_hit;  // enemy 0
  bool caster_hit;  // member 0
};

class VolleyRun : public ::testing::TestWithParam<VolleyCase> {};

TEST_P(VolleyRun, VolleyThenOneHitOnTheTarget) {
  const VolleyCase& c = GetParam();
  const bool arrows = c.row == kEnergyArrowRow;
  void (*const callback)(gb::Shot*) = arrows ? energy_arrow_bolt_step : tetanus_wind_blade_step;
  test::CastRunner runner(with_all_sounds());
  runtime::rng_seed(21);
  runner.member(0).stats->set_s16(kStatsSpellPowerNow, 200);
  test::CastPlan play;
  play.row = c.row;
  play.power = c.power;
  play.slot = c.slot;
  play.combo = c.combo;
  play.partner_strength = 1000;
  ASSERT_NE(runner.start(play), nullptr);
  const test::CastRun run = runner.run(3000);
  ASSERT_TRUE(run.done);
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.shots_with(callback), c.projectiles);
  // Every impact plays sound 75; an arrow's impact also lays one ring (kind 17) and eight beams (kind 50).
  EXPECT_EQ(run.sound_count(75), c.impacts);
  if (arrows) {
    const auto kind_count = [&](std::int32_t kind) {
      return static_cast<std::size_t>(
          std::count_if(run.shots.begin(), run.shots.end(), [&](const test::CastTaken& t) { return t.kind == kind; }));
    };
    EXPECT_EQ(kind_count(17), c.impacts);
    // A long volley fills the 160-shot pool, and a beam without a free shot is skipped.
    if (c.projectiles <= 22) {
      EXPECT_EQ(kind_count(50), 8 * c.impacts);
    } else {
      EXPECT_LE(kind_count(50), 8 * c.impacts);
    }
  }
  // energy_arrow: magic / 2 + power / 4 + 440; tetanus_wind: magic / 4 + power / 4 + 280; role 4 adds 1000.
  const std::int32_t own = arrows ? 100 + c.power / 4 + 440 : 50 + c.power / 4 + 280;
  EXPECT_EQ(run.strength, own + (c.combo == 4 ? 1000 : 0));
  // The one who is hit loses the strength (plus the spread); members stand with 500 HP.
  test::ExpectSpellHit(run.enemy_damage[0], c.target_hit, run.strength, 5000);
  test::ExpectSpellHit(run.member_damage[0], c.caster_hit, run.strength, 500);
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(run.enemy_damage[i], 0) << "enemy " << i;
  // The trails draw copies with the cast's sprite data, which goes when the cast finishes: none may outlive it.
  EXPECT_EQ(live_afterimages(), 0U);
  // The opening holds 30 frames before the volley.
  EXPECT_GE(run.phase_frame(3), 30 + static_cast<int>(c.projectiles) - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VolleyRun,
    ::testing::Values(VolleyCase{"ArrowPowerZero", kEnergyArrowRow, 0, 0, 0, 17, 17, true, false},
                      VolleyCase{"ArrowPower640", kEnergyArrowRow, 640, 0, 0, 49, 49, true, false},
                      VolleyCase{"ArrowPowerMinus320", kEnergyArrowRow, -320, 0, 0, 1, 1, true, false},
                      VolleyCase{"ArrowSlotOne", kEnergyArrowRow, 100, 1, 0, 22, 22, true, false},
                      VolleyCase{"ArrowRoleOneEndsAtTheMeetingPoint", kEnergyArrowRow, 0, 0, 1, 17, 0, false, false},
                      VolleyCase{"ArrowRoleThreeTurnsBackOntoTheCaster", kEnergyArrowRow, 0, 0, 3, 17, 17, false,
                                 true},
                      VolleyCase{"ArrowRoleFour", kEnergyArrowRow, 0, 1, 4, 17, 17, true, false},
                      VolleyCase{"BladePowerZero", kTetanusWindRow, 0, 0, 0, 17, 17, true, false},
                      VolleyCase{"BladePower640", kTetanusWindRow, 700, 0, 0, 49, 49, true, false},
                      VolleyCase{"BladePowerMinus320", kTetanusWindRow, -320, 0, 0, 1, 1, true, false},
                      VolleyCase{"BladeSlotOne", kTetanusWindRow, 0, 1, 0, 17, 17, true, false},
                      VolleyCase{"BladeRoleTwoEndsAtThePartner", kTetanusWindRow, 0, 0, 2, 17, 0, false, false},
                      VolleyCase{"BladeRoleThree", kTetanusWindRow, 0, 0, 3, 17, 17, false, true},
                      VolleyCase{"BladeRoleFour", kTetanusWindRow, 0, 0, 4, 17, 17, true, false}),
    [](const ::testing::TestParamInfo<VolleyCase>& info) { return info.param.name; });

TEST(EnergyArrow, AnArrowThatNeverArrivesEndsAtAge900) {
  for (void (*callback)(gb::Shot*) : {energy_arrow_bolt_step, tetanus_wind_blade_step}) {
    test::CastRunner runner;
    gb::Shot* shot = gb::shot_spawn_33(callback);
    ASSERT_NE(shot, nullptr);
    shot->x = shot->y = shot->z = 0;
    // 30000 units away: at most 12 units per tick never get there in 900 ticks.
    shot->param0 = 30000 * 4096;
    shot->target = &runner.enemy(0);
    runner.run(899, false);
    EXPECT_EQ(shot->kind, 33);
    EXPECT_EQ(shot->callback, callback);
    runner.run(1, false);
    EXPECT_EQ(shot->kind, 0);
  }
}

TEST(EnergyArrow, APauseFreezesTheVolleyAndItsArrows) {
  test::CastRunner runner;
  runtime::rng_seed(43);
  test::CastPlan play;
  play.row = kEnergyArrowRow;
  gb::SpellCast* cast = runner.start(play);
  ASSERT_NE(cast, nullptr);
  for (int i = 0; i < 1000 && cast->count_a < 5; ++i) runner.run(1, false);
  ASSERT_EQ(cast->count_a, 5);
  std::vector<std::array<std::int32_t, 3>> before;
  for (unsigned i = 0; i < gb::kShotPoolSize; ++i) {
    const gb::Shot* s = gb::shot_at(i);
    if (s != nullptr && s->kind == 33 && s->callback == energy_arrow_bolt_step) before.push_back({s->x, s->y, s->z});
  }
  ASSERT_FALSE(before.empty());
  gb::battle_globals().flags |= gb::kFlagPaused;
  const test::CastRun paused = runner.run(10, false);
  gb::battle_globals().flags &= static_cast<std::uint8_t>(~gb::kFlagPaused);
  EXPECT_EQ(cast->count_a, 5);
  EXPECT_TRUE(paused.shots.empty());
  std::vector<std::array<std::int32_t, 3>> after;
  for (unsigned i = 0; i < gb::kShotPoolSize; ++i) {
    const gb::Shot* s = gb::shot_at(i);
    if (s != nullptr && s->kind == 33 && s->callback == energy_arrow_bolt_step) after.push_back({s->x, s->y, s->z});
  }
  EXPECT_EQ(after, before);
  EXPECT_TRUE(runner.run(3000).done);
}

// ---- shadow_bolt ----

struct ShadowBoltCase {
  std::string name;
  std::int32_t power;
  int slot;
  std::int32_t combo;
  std::size_t orbs;  // 121 calls of the orb phase, (power + 128) x 4 added per call, at most 2 orbs a call
  bool target_hit;
  bool caster_hit;
};

class ShadowBoltRun : public ::testing::TestWithParam<ShadowBoltCase> {};

TEST_P(ShadowBoltRun, OrbsThenOneHit) {
  const ShadowBoltCase& c = GetParam();
  test::CastRunner runner(with_all_sounds());
  runtime::rng_seed(31);
  runner.member(0).stats->set_s16(kStatsSpellPowerNow, 200);
  test::CastPlan play;
  play.row = kShadowBoltRow;
  play.power = c.power;
  play.slot = c.slot;
  play.combo = c.combo;
  play.partner_strength = 500;
  play.data = orb_sprites;
  ASSERT_NE(runner.start(play), nullptr);
  const test::CastRun run = runner.run(4000);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.shots_with(shadow_bolt_orb_step), c.orbs);
  EXPECT_EQ(run.sound_count(49), c.orbs);
  // 200 / 8 + power / 8 + 120.
  EXPECT_EQ(run.strength, 25 + c.power / 8 + 120 + (c.combo == 4 ? 500 : 0));
  test::ExpectSpellHit(run.enemy_damage[0], c.target_hit, run.strength, 5000);
  test::ExpectSpellHit(run.member_damage[0], c.caster_hit, run.strength, 500);
  for (std::size_t i = 1; i < 3; ++i) EXPECT_EQ(run.enemy_damage[i], 0) << "enemy " << i;
  // The orb phase moves on once its counter passes 120, whatever the power.
  EXPECT_EQ(run.phase_frame(2) - run.phase_frame(1), 30 + 121);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShadowBoltRun,
    ::testing::Values(ShadowBoltCase{"PowerZero", 0, 0, 0, 15, true, false},
                      ShadowBoltCase{"PowerMinus128MakesNoOrb", -128, 0, 0, 0, true, false},
                      ShadowBoltCase{"Power400CarriesTheRemainder", 400, 0, 0, 62, true, false},
                      ShadowBoltCase{"SlotOne", 0, 1, 0, 15, true, false},
                      ShadowBoltCase{"RoleOneCancelsTheHit", 0, 0, 1, 15, false, false},
                      ShadowBoltCase{"RoleTwoCancelsTheHit", 0, 0, 2, 15, false, false},
                      ShadowBoltCase{"RoleThreeHitsTheCaster", 0, 0, 3, 15, false, true},
                      ShadowBoltCase{"RoleFour", 0, 1, 4, 15, true, false}),
    [](const ::testing::TestParamInfo<ShadowBoltCase>& info) { return info.param.name; });

TEST(ShadowBolt, TheShadowSwellsThenShrinksUntilTheCastEnds) {
  test::CastRunner runner;
  runtime::rng_seed(37);
  test::CastPlan play;
  play.row = kShadowBoltRow;
  play.data = orb_sprites;
  ASSERT_NE(runner.start(play), nullptr);
  gb::Unit& target = runner.enemy(0);
  ASSERT_EQ(target.shadow_scale, 256);
  const test::CastRun first = runner.run(100, false);
  EXPECT_FALSE(first.done);
  // 8 per tick while at most 511: from 256 it stops at 512.
  EXPECT_EQ(target.shadow_scale, 512);
  const test::CastRun rest = runner.run(4000);
  ASSERT_TRUE(rest.done);
  // From the call after the orb phase ends it shrinks by 8 a tick (not below 256); a cast that ends first leaves
  // the shadow where it is.
  const std::int32_t shrinking = rest.done_frame - rest.phase_frame(2);
  EXPECT_EQ(target.shadow_scale, std::max(512 - 8 * shrinking, 256));
}

}  // namespace
}  // namespace kv::game::battle::spell_handlers
