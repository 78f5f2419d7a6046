// Tests of the thunderstorm, thundercloud and acid_rain handlers, played by the cast runner from phase 0 to their
// finish: timing, flashes, the units' tint override, strikes and bolts under the clash roles, the rain's rate,
// the final hits and statuses; and that thunderstorm's strike sparks belong to the first screen anchor.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/spells/handlers/handlers_thunderstorm_thundercloud_acid_rain.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle {
namespace {

constexpr int kThunderstormRow = 42;
constexpr int kThundercloudRow = 4;
constexpr int kAcidRainRow = 46;
using kv::test::kCasterMagic;

/// A cast runner with the units standing still and the casters' magic set.
struct StormFight {
  StormFight() { test::SetCastersMagic(runner, kCasterMagic); }
  StormFight(const StormFight&) = delete;
  StormFight& operator=(const StormFight&) = delete;

  static test::CastPlan plan(int row, std::int32_t power, std::int32_t combo = 0, int slot = 0) {
    return test::PlanFor(row, power, combo, slot, 1000);
  }

  test::CastRunner runner{test::StillUnits()};
};

using kv::test::CountKind;

/// Checks the final hit: the opponents lose the strength plus a random tenth at most (down to their HP); under
/// clash role 3 the caster's own side is hit instead (a hit on one's own side takes at most half the HP); nobody
/// is hit under clash roles 1 and 2.
void expect_storm_final_hit(const test::CastRun& run, std::int32_t combo, std::int32_t strength) {
  const bool hits = combo != 1 && combo != 2;
  const bool members = combo == 3;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("enemy " + std::to_string(i));
    test::ExpectSpellHit(run.enemy_damage[i], hits && !members, strength, 5000);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("member " + std::to_string(i));
    if (hits && members) {
      EXPECT_GT(run.member_damage[i], 0);
      EXPECT_LE(run.member_damage[i], std::min(strength + strength / 10, 1000));
    } else {
      EXPECT_EQ(run.member_damage[i], 0);
    }
  }
}

// ---- thunderstorm ----

TEST(ThunderstormTest, PlaysToTheEndByPowerClashRoleAndSlot) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::int32_t combo;
    int slot;
  };
  const Case cases[] = {
      {"plain", 100, 0, 0},         {"slot 1", 100, 0, 1},           {"weak", -200, 0, 0},
      {"clash role 1", 100, 1, 0},  {"clash role 2", 100, 2, 1},     {"clash role 3", 100, 3, 0},
      {"clash role 4", 100, 4, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StormFight fight;
    ASSERT_NE(fight.runner.start(fight.plan(kThunderstormRow, k.power, k.combo, k.slot)), nullptr);
    const test::CastRun run = fight.runner.run(2000);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    // Phase 0 waits 30; the flashes run until their counter passes 180 (181 frames); the strikes take a frame.
    const int p1 = run.phase_frame(1);
    ASSERT_GE(p1, 0);
    EXPECT_EQ(run.phase_frame(2) - p1, 30 + 181);
    const int strikes = run.phase_frame(3);
    EXPECT_EQ(strikes - run.phase_frame(2), 1);

    // One strike per listed opponent: a ring at its feet and one at its raised position.
    const bool struck = k.combo != 1 && k.combo != 2;
    const std::size_t listed = !struck ? 0 : (k.combo == 3 ? 4 : 3);
    EXPECT_EQ(CountKind(run.shots, 17, strikes, strikes + 1), 2 * listed);
    EXPECT_EQ(run.sound_count(76), struck ? 1u : 0u);

    const std::int32_t strength = kCasterMagic + k.power / 2 + 700 + (k.combo == 4 ? 1000 : 0);
    EXPECT_EQ(run.strength, strength);
    expect_storm_final_hit(run, k.combo, strength);
    EXPECT_EQ(sprite_tint_override(), 0);
  }
}

TEST(ThunderstormTest, FlashesByTheRollAndOnceMoreOnTheLastFrame) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::size_t flashes;  // six lightning sprites (kinds 5, 6) each
    std::size_t thunders;
  };
  const Case cases[] = {
      // 10 x power + 4,096 is below 0: no roll passes; only the last frame flashes, and its thunder never comes
      // (the timer stops with the phase).
      {"no roll passes", -410, 1, 0},
      // Above 0x7FFF every roll passes: a flash whenever the 20-tick timer has run out (every 21 frames: frames
      // 1, 22, ... 169 of the phase, each with its thunder 10 frames later), then the last frame's.
      {"every roll passes", 2868, 10, 9},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StormFight fight;
    ASSERT_NE(fight.runner.start(fight.plan(kThunderstormRow, k.power)), nullptr);
    const test::CastRun run = fight.runner.run(2000);
    ASSERT_TRUE(run.done);
    const int last = run.phase_frame(2);
    const std::size_t lightning = CountKind(run.sprites, 5, 0, last + 1) + CountKind(run.sprites, 6, 0, last + 1);
    EXPECT_EQ(lightning, 6 * k.flashes);
    EXPECT_EQ(CountKind(run.sprites, 5, last, last + 1) + CountKind(run.sprites, 6, last, last + 1), 6u);
    EXPECT_EQ(run.sound_count(82), k.thunders);
  }
}

TEST(ThunderstormTest, OnlyTheSlotZeroCastDrivesTheUnitsTintOverride) {
  for (const int slot : {0, 1}) {
    SCOPED_TRACE(slot);
    StormFight fight;
    ASSERT_NE(fight.runner.start(fight.plan(kThunderstormRow, 2868, 0, slot)), nullptr);
    // Into the flashes: the first one starts as the phase runs, 31 frames after phase 1 began.
    test::CastRun run = fight.runner.run(1, false);
    ASSERT_EQ(run.phase_frame(1), 0);
    run = fight.runner.run(35, false);
    EXPECT_EQ(sprite_tint_override(), slot == 0 ? 1 : 0);
    if (slot == 0) {
      EXPECT_EQ(sprite_tint_level(), 0);
    }
    run = fight.runner.run(2000);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(sprite_tint_override(), 0);  // stepped back to none by the end
  }
}

TEST(ThunderstormTest, StrikeSparksBelongToTheFirstScreenAnchorByPower) {
  struct Case {
    std::int32_t power;
    std::size_t sparks, chips, rays;  // kinds 20-21, 9-10 and 22-23
  };
  // min(power / 50 + 2, 8) from -99, min(power / 40 + 4, 12) from -159, min(power / 40 + 2, 8) from -79.
  const Case cases[] = {
      {100, 4, 6, 4}, {400, 8, 12, 8}, {-79, 1, 3, 1}, {-80, 1, 2, 0}, {-99, 1, 2, 0}, {-100, 0, 2, 0}, {-160, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.power);
    SpriteSet images;  // outlives the fight and its sprites
    StormFight fight;
    BObj* anchor = battle_globals().anchors[0].get();
    ASSERT_NE(anchor, nullptr);
    anchor->sprite_set = &images;
    spell_handlers::thunderstorm_strike_sparks(&fight.runner.enemy(0), k.power);
    std::array<std::size_t, 3> found{};
    for (int i = 0; i < kSpritePoolSize; ++i) {
      const Sprite* s = sprite_at(i);
      if (s == nullptr || s->kind == 0) continue;
      EXPECT_EQ(s->sprite_set, &images) << "kind " << s->kind;
      if (s->kind == 20 || s->kind == 21) {
        ++found[0];
        EXPECT_EQ(s->blink, 224);
      } else if (s->kind == 9 || s->kind == 10) {
        ++found[1];
      } else if (s->kind == 22 || s->kind == 23) {
        ++found[2];
      }
    }
    EXPECT_EQ(found, (std::array<std::size_t, 3>{k.sparks, k.chips, k.rays}));
    // The sparks draw from the anchor's set in the frames after the call.
    test::CastRun run = fight.runner.run(3, false);
    (void)run;
    anchor->sprite_set = nullptr;
  }
}

// ---- thundercloud ----

TEST(ThundercloudTest, PlaysToTheEndByPowerClashRoleAndSlot) {
  struct Case {
    const char* name;
    std::int32_t combo;
    int slot;
  };
  const Case cases[] = {{"plain", 0, 0},        {"slot 1", 0, 1},        {"clash role 1", 1, 0},
                        {"clash role 2", 2, 1}, {"clash role 3", 3, 0}, {"clash role 4", 4, 0}};
  // power -150: a bolt every max(8 + 5, 2) = 13 ticks, 181 / 13 = 13 bolts; the rain's rate is negative.
  constexpr std::int32_t kPower = -150;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StormFight fight;
    ASSERT_NE(fight.runner.start(fight.plan(kThundercloudRow, kPower, k.combo, k.slot)), nullptr);
    const test::CastRun run = fight.runner.run(3000);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    // Phase 2 follows after 12; the cloud's lightning runs until its counter passes 300; the bolts for 181.
    EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), 13);
    EXPECT_EQ(run.phase_frame(4) - run.phase_frame(3), 301);
    EXPECT_EQ(run.phase_frame(6) - run.phase_frame(5), 181);
    EXPECT_EQ(run.shots_with(spell_handlers::thundercloud_bolt_step), 13u);
    EXPECT_EQ(CountKind(run.shots, 18), 0u);  // no rain
    // Every bolt ends on its unit with sound 80; only a bolt aimed at its unit (or retargeted from a midpoint
    // under role 3) strikes with sound 75, four rings and twelve beams.
    const bool strikes = k.combo == 0 || k.combo == 3 || k.combo == 4;
    EXPECT_EQ(run.sound_count(80), 13u);
    EXPECT_EQ(run.sound_count(75), strikes ? 13u : 0u);
    EXPECT_EQ(CountKind(run.shots, 50), strikes ? 13u * 12 : 0u);
    EXPECT_EQ(spell_handlers::thundercloud_trail_count(), 0u);

    const std::int32_t strength = kCasterMagic + kPower + 1200 + (k.combo == 4 ? 1000 : 0);
    EXPECT_EQ(run.strength, strength);
    expect_storm_final_hit(run, k.combo, strength);
  }
}

TEST(ThundercloudTest, NoBoltsWhenEveryOpponentIsOutAndThePhaseStillEnds) {
  StormFight fight;
  ASSERT_NE(fight.runner.start(fight.plan(kThundercloudRow, 100)), nullptr);
  for (int i = 0; i < 3; ++i) fight.runner.enemy(i).removed = 1;  // after the start, which needs a target
  const test::CastRun run = fight.runner.run(3000);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.shots_with(spell_handlers::thundercloud_bolt_step), 0u);
  EXPECT_EQ(run.phase_frame(6) - run.phase_frame(5), 181);
}

// ---- the rain (thundercloud and acid_rain) ----

TEST(StormRainTest, DropsPerFrameFollowThePowerAndTheTicks) {
  struct Case {
    const char* name;
    int row;
    std::int32_t power;
    std::int32_t ticks;
    std::size_t drops;  // in the first 40 frames of rain
  };
  // rate min(30 x power + 3,072, 4,096) x ticks gathers; a drop per 4,096, at most 3 a frame.
  const Case cases[] = {
      {"acid_rain, power 0: three drops in four frames", kAcidRainRow, 0, 1, 30},
      {"acid_rain, power 35: the full rate", kAcidRainRow, 35, 1, 40},
      {"acid_rain, power -103: no rain", kAcidRainRow, -103, 1, 0},
      {"acid_rain, power 10: 3,372 a frame", kAcidRainRow, 10, 1, 32},
      {"acid_rain, 4 ticks: three a frame at most", kAcidRainRow, 35, 4, 120},
      {"thundercloud, power 35", kThundercloudRow, 35, 1, 40},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StormFight fight;
    ASSERT_NE(fight.runner.start(fight.plan(k.row, k.power)), nullptr);
    const test::CastRun run = fight.runner.run(3000, true, k.ticks);
    ASSERT_TRUE(run.done);
    // The rain starts with phase 2's run (the frame phase 3 begins) and falls from the next frame.
    const int first = run.phase_frame(3) + 1;
    EXPECT_EQ(CountKind(run.shots, 18, first - 1, first), 0u);
    EXPECT_EQ(CountKind(run.shots, 18, first, first + 40), k.drops);
  }
}

TEST(StormRainTest, DropsFallOntoTheFloorUnderTheirPoint) {
  // A floor grid from -1,024 to 1,024 on both axes with cells of 64 x 64 units, 33 heights a row, each height
  // 64 x its column: across a cell h00 = h10 = 64 c and h01 = h11 = 64 (c + 1), so the interpolation gives
  // ((64 - fx) 64 c + fx 64 (c + 1)) 64 / 4,096 = 64 c + fx = x + 1,024 at whole-unit x, whatever z is.
  // The stage area lies inside the grid, so every drop's target is on a floor x + 1,024 units down.
  std::vector<std::int16_t> heights;
  for (int row = 0; row < 33; ++row) {
    for (int column = 0; column < 33; ++column) heights.push_back(static_cast<std::int16_t>(64 * column));
  }
  struct Case {
    const char* name;
    int row;
    std::int32_t rain_height;  // the drops start this many units above their target
  };
  const Case cases[] = {{"thundercloud", kThundercloudRow, 3000}, {"acid_rain", kAcidRainRow, 2000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StormFight fight;
    StageGlobals& stage = stage_globals();
    stage.floor_grid = test::BuildStageFloorGrid(-1024, -1024, 1024, 1024, 64, 64, 33, heights);
    stage.floor_present = 1;
    stage.area = {-1000 * 4096, -900 * 4096, 1000 * 4096, 900 * 4096};
    ASSERT_NE(fight.runner.start(fight.plan(k.row, 35)), nullptr);
    const test::CastRun run = fight.runner.run(3000);
    ASSERT_TRUE(run.done);
    std::size_t drops = 0;
    for (const test::CastTaken& t : run.shots) {
      if (t.kind != 18) continue;
      ++drops;
      // The drop is taken at its start: the target's x and z, R units above the floor there. The whole-unit x
      // under a 1.12 x is the largest whole number not above it (-1.5 units lies over x = -2).
      const std::int32_t whole_x = t.position[0] >= 0 ? t.position[0] / 4096 : -((-t.position[0] + 4095) / 4096);
      const std::int32_t floor = (whole_x + 1024) * 4096;
      EXPECT_EQ(t.position[1], floor - k.rain_height * 4096) << "drop at x " << t.position[0];
      EXPECT_GE(t.position[0], -1000 * 4096);
      EXPECT_LT(t.position[0], 1000 * 4096);
      EXPECT_GE(t.position[2], -900 * 4096);
      EXPECT_LT(t.position[2], 900 * 4096);
      if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GE(drops, 40u);
  }
}

// ---- acid_rain ----

TEST(AcidRainTest, PlaysToTheEndAndGivesTheStatusByChance) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::int32_t combo;
    int slot;
    bool given;  // chance power / 16 + 200: 262 passes every roll, 0 none
  };
  const Case cases[] = {
      {"sure", 1000, 0, 0, true},   {"slot 1", 1000, 0, 1, true},     {"never", -3200, 0, 0, false},
      {"clash role 1", 1000, 1, 0, true}, {"clash role 3", 1000, 3, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StormFight fight;
    ASSERT_NE(fight.runner.start(fight.plan(kAcidRainRow, k.power, k.combo, k.slot)), nullptr);
    const test::CastRun run = fight.runner.run(3000);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);
    // Waits 18, 12, 90 and 90; then the drops still falling end (none without rain).
    const int p1 = run.phase_frame(1);
    ASSERT_GE(p1, 0);
    EXPECT_EQ(run.phase_frame(2) - p1, 19);
    EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), 13);
    EXPECT_EQ(run.phase_frame(4) - run.phase_frame(3), 91);
    if (k.power < -103) {
      EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), 91);
    } else {
      EXPECT_GT(run.phase_frame(5) - run.phase_frame(4), 91);
    }
    // The status goes to the opponents on the stage, whatever the clash role.
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ((run.enemy_status[i] & 0x1u) != 0, k.given) << "enemy " << i;
    }
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(run.member_status[i] & 0x1u, 0u) << "member " << i;
    EXPECT_EQ(run.sound_count(k.given ? 10 : 11), 1u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(run.enemy_damage[i], 0);
  }
}

}  // namespace
}  // namespace kv::game::battle
