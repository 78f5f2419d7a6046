// Tests of the lunar_light and extinction handlers, played by the cast runner from phase 0 to their finish: the
// comet ring and its countdown, the impact set, the meteors (one a frame), the closing barrage (two a tick),
// the final hits under the clash roles, and the falling shots' own steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/handlers/handlers_lunar_light_extinction.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;
constexpr int kLunarLightRow = 24;
constexpr int kExtinctionRow = 25;
// Enters the strength twice for lunar_light (600) and four times for extinction (1200), so the
// strength checks below depend on it.
constexpr std::int16_t kLunarCasterMagic = 300;

/// A cast runner whose units stand still and whose casters (party and enemy slot 0) have the magic set.
struct SkyFight {
  // The runner member is built before this body runs, although it is declared below, so its units
  // already exist when their magic is set.
  SkyFight() { test::SetCastersMagic(runner, kLunarCasterMagic); }
  test::CastRunner runner{test::StillUnits()};
};

// The target is set to the side opposite the caster. Clash role 3 keeps that plan too, so a hit on
// the caster's own side in those cases comes from the handler, not from the plan.
test::CastPlan sided_plan_for(int row, std::int32_t power, std::int32_t combo, int slot, int caster_side) {
  test::CastPlan plan = test::PlanFor(row, power, combo, slot, 1000);
  plan.caster_side = caster_side;
  plan.target_side = caster_side == 0 ? 1 : 0;
  return plan;
}

// Counts the entries that match both frame and kind. Frames are numbered from the start of the
// run() call that returned the record, not from the start of the cast.
std::size_t taken_in_frame(const std::vector<test::CastTaken>& taken, int frame, std::int32_t kind) {
  return static_cast<std::size_t>(std::count_if(
      taken.begin(), taken.end(), [&](const test::CastTaken& t) { return t.frame == frame && t.kind == kind; }));
}

/// Which side's units a final hit on every unit of the opposing side struck.
void expect_side_hit(const test::CastRun& run, bool enemies, bool members) {
  // Comparing "damage above 0" with the flag checks both ways: a unit that should be hit and was
  // not fails, and so does a unit hit by mistake.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(i)] > 0, enemies) << "enemy " << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(run.member_damage[static_cast<std::size_t>(i)] > 0, members) << "member " << i;
}

TEST(LunarLightTest, PlaysToTheEndByPowerClashRoleAndSlot) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::int32_t combo;
    int slot;
    int caster_side;
    // The division truncates toward zero, which sets the edges: -449 / 50 is -8 and leaves 2
    // comets, -450 and -499 both give -9 and leave 1, and -500 gives -10 and leaves none.
    std::size_t comets;  // min(power / 50 + 10, 16) from -449 up, 1 from -499, none below
    bool enemies_hit;
    bool members_hit;
  };
  const Case cases[] = {
      {"power 100 sends 12", 100, 0, 0, 0, 12, true, false},
      {"slot 1 the same", 100, 0, 1, 0, 12, true, false},
      {"power 300 sends 16", 300, 0, 0, 0, 16, true, false},
      {"power 0 sends 10", 0, 0, 0, 0, 10, true, false},
      {"power -449 sends 2", -449, 0, 0, 0, 2, true, false},
      {"power -450 sends 1", -450, 0, 0, 0, 1, true, false},
      {"power -499 sends 1", -499, 0, 0, 0, 1, true, false},
      {"power -500 sends none but lands", -500, 0, 0, 0, 0, true, false},
      {"clash role 1 hits nothing", 100, 1, 0, 0, 12, false, false},
      {"clash role 2 hits nothing", 100, 2, 1, 0, 12, false, false},
      {"clash role 3 turns on the caster's side", 100, 3, 0, 0, 12, false, true},
      {"clash role 4 adds the partner", 100, 4, 0, 0, 12, true, false},
      {"an enemy caster strikes the party", 100, 0, 0, 1, 12, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SkyFight fight;
    ASSERT_NE(fight.runner.start(sided_plan_for(kLunarLightRow, k.power, k.combo, k.slot, k.caster_side)), nullptr);
    const test::CastRun run = fight.runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);

    // Phase 2 ends when count_b passes 140 (141 frames), phase 3 when count_a passes 60 (61); the 312-tick
    // countdown runs out 110 frames into phase 4. The quake waits 280, the fade-outs 30.
    const int p2 = run.phase_frame(2);
    // The timings below are differences from this frame, so they mean nothing unless phase 2 was
    // really entered.
    ASSERT_GE(p2, 0);
    EXPECT_EQ(run.phase_frame(3) - p2, 141);
    EXPECT_EQ(run.phase_frame(4) - p2, 141 + 61);
    const int land = run.phase_frame(5);
    // The countdown spans several phases: 141 + 61 = 202 frames are spent in phases 2 and 3, and
    // the remaining 110 in phase 4.
    EXPECT_EQ(land - p2, 312);
    // A wait ends when its counter passes the limit, not when it reaches it, hence 281 frames for
    // 280 and 31 for 30.
    EXPECT_EQ(run.phase_frame(6) - land, 281);
    EXPECT_EQ(run.done_frame - run.phase_frame(6), 31);

    EXPECT_EQ(run.shots_with(spell_handlers::lunar_light_comet_step), k.comets);
    for (const std::uint32_t id : {33u, 34u, 41u}) EXPECT_TRUE(run.sound_count_in(p2, id) > 0) << id;
    // With power -500 there is no comet to carry these two sounds, while 33, 34 and 41 above are
    // still expected because they come with the phase itself.
    EXPECT_EQ(run.sound_count_in(p2, 45u) > 0, k.comets > 0);  // the first comet carries sounds 45 and 68
    EXPECT_EQ(run.sound_count_in(p2, 68u) > 0, k.comets > 0);
    // The impact set: four domes, five rings, three particle bursts; sounds 80, 34 and 45.
    EXPECT_EQ(taken_in_frame(run.shots, land, 16), 4u);
    // Kind 16 stands for the domes and kind 17 for the rings. Both are counted in the landing
    // frame alone, whereas the particle check below covers the whole run.
    EXPECT_EQ(taken_in_frame(run.shots, land, 17), 5u);
    EXPECT_GE(run.particles.size(), 3u);
    for (const std::uint32_t id : {80u, 34u, 45u}) EXPECT_TRUE(run.sound_count_in(land, id) > 0) << id;

    // Role 4 adds the partner's share, so the plain formula is checked for the other roles. Power
    // 100 gives 100 + 600 + 1600 = 2300; power -500 still gives 1700, which is why the hit lands
    // without comets.
    if (k.combo != 4) {
      EXPECT_EQ(run.strength, k.power + 2 * kLunarCasterMagic + 1600);
    }
    expect_side_hit(run, k.enemies_hit, k.members_hit);
    if (k.slot == 1) {
      EXPECT_TRUE(run.camera.empty());
    }
  }
}

TEST(LunarLightTest, CometsStartOnTheRingAndLandWhenTheCountdownEnds) {
  SkyFight fight;
  ASSERT_NE(fight.runner.start(sided_plan_for(kLunarLightRow, 300, 0, 0, 0)), nullptr);
  test::CastRun run;
  int frames = 0;
  // Steps one frame at a time so that the run kept at the end holds just the frame that entered
  // phase 2, the one in which the whole ring is spawned. The cap of 200 stops a cast that never
  // gets there.
  while (fight.runner.cast() != nullptr && fight.runner.cast()->phase < 2 && frames < 200) {
    run = fight.runner.run(1);
    ++frames;
  }
  ASSERT_EQ(run.shots_with(spell_handlers::lunar_light_comet_step), 16u);
  // Comet k of 16 stands 6000.0 out at angle (360k / 16) x 4096 / 360, 10000.0 up.
  for (std::size_t k = 0; k < run.shots.size(); ++k) {
    const test::CastTaken& t = run.shots[k];
    // Both divisions truncate, and their order matters. For k = 1, 360 / 16 gives 22 and 22 x 4096
    // / 360 gives 250, not the 256 of an exact sixteenth of a turn; k = 4 gives exactly 1024.
    const std::int32_t theta = (360 * static_cast<std::int32_t>(k) / 16) * 4096 / 360;
    // No kUnit factor here, unlike the height: the cosine and sine are already in fixed point.
    EXPECT_EQ(t.position[0], 6000 * battle_cos(theta)) << k;
    // Height is negative y, so falling means y growing.
    EXPECT_EQ(t.position[1], -10000 * kUnit) << k;
    EXPECT_EQ(t.position[2], 6000 * battle_sin(theta)) << k;
  }
  // They fall 32.0 a tick (one move already made): 10000.0 takes 313 moves, the last in the landing frame.
  run = fight.runner.run(311);
  // After 1 + 311 = 312 moves a comet has fallen 9984.0 and is still 16.0 short, so it must be in
  // flight with its trail entry; the next move lands it and must drop the entry too.
  EXPECT_FALSE(no_shot_33_with(spell_handlers::lunar_light_comet_step));
  EXPECT_EQ(spell_handlers::lunar_light_trail_count(), 16u);
  run = fight.runner.run(1);
  EXPECT_TRUE(no_shot_33_with(spell_handlers::lunar_light_comet_step));
  EXPECT_EQ(spell_handlers::lunar_light_trail_count(), 0u);
  EXPECT_EQ(fight.runner.cast()->phase, 5);  // the impact came in the same frame
}

// Drives a single comet through its own step without any cast, so position, velocity, ticks and
// flags are all set by hand.
TEST(LunarLightTest, CometSteersTowardTheMiddleAndHoldsWhilePaused) {
  struct Case {
    const char* name;
    std::int32_t x, z;          // position
    std::int32_t vx, vz;        // velocity before the step
    std::int32_t ticks;
    std::uint8_t flags;
    std::int32_t want_vx, want_vz;
    bool moved;
  };
  const Case cases[] = {
      {"right and behind steer back by 0.5 a tick", 100 * kUnit, 100 * kUnit, 0, 0, 1, 0, -2048, -2048, true},
      {"left and in front steer forward", -100 * kUnit, -100 * kUnit, 0, 0, 2, 0, 4096, 4096, true},
      {"on the axis keeps its speed", 0, 0, 5000, -5000, 1, 0, 5000, -5000, true},
      {"the steer stops at 24.0", 100 * kUnit, -100 * kUnit, -24 * kUnit, 24 * kUnit, 1, 0, -24 * kUnit, 24 * kUnit,
       true},
      {"a faster comet is pulled down to 24.0", 100 * kUnit, 0, -30 * kUnit, 0, 1, 0, -24 * kUnit, 0, true},
      {"paused: nothing moves", 100 * kUnit, 0, 0, 0, 1, kFlagPaused, 0, 0, false},
      {"hit pause: nothing moves", 100 * kUnit, 0, 0, 0, 1, kFlagFrozen, 0, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SkyFight fight;
    Shot* comet = shot_spawn_33(spell_handlers::lunar_light_comet_step);
    ASSERT_NE(comet, nullptr);
    comet->x = k.x;
    comet->y = -5000 * kUnit;
    comet->z = k.z;
    comet->velocity = {k.vx, 0, k.vz};
    BattleGlobals& g = battle_globals();
    // Ticks scale both the steer and the move: at 0.5 a tick, two ticks add 4096 to the velocity,
    // one whole unit.
    g.ticks = k.ticks;
    g.flags = k.flags;
    comet->update();
    // The flags are global, so the pause is lifted as soon as the one step under test has run.
    g.flags = 0;
    // Checked ahead of the pause branch because the width must hold for a paused comet as well.
    EXPECT_EQ(comet->half_width, 32);
    if (!k.moved) {
      // A paused step must leave the height alone and must not make a trail entry either.
      EXPECT_EQ(comet->y, -5000 * kUnit);
      EXPECT_EQ(spell_handlers::lunar_light_trail_count(), 0u);
      continue;
    }
    EXPECT_EQ(comet->velocity[0], k.want_vx);
    EXPECT_EQ(comet->velocity[2], k.want_vz);
    EXPECT_EQ(comet->y, -5000 * kUnit + 32 * kUnit * k.ticks);
    // The steer comes before the move: the comet travels with the new velocity for all the ticks.
    // In the two-tick case x grows by 2 x 4096, although the velocity was 0 before the step.
    EXPECT_EQ(comet->x, k.x + k.want_vx * k.ticks);
    EXPECT_EQ(spell_handlers::lunar_light_trail_count(), 1u);
    // This comet is still in the air, so nothing else has given its shot back.
    shot_release(comet);
  }
}

TEST(ExtinctionTest, PlaysToTheEndByPowerClashRoleSlotAndTicks) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::int32_t combo;
    int slot;
    int caster_side;
    std::int32_t ticks;
    bool enemies_hit;
    bool members_hit;
  };
  const Case cases[] = {
      {"party caster strikes the enemies", 100, 0, 0, 0, 1, true, false},
      {"slot 1 the same", 100, 0, 1, 0, 1, true, false},
      {"two ticks a frame: still one meteor a frame", -300, 0, 0, 0, 2, true, false},
      {"clash role 1 hits nothing", 100, 1, 0, 0, 1, false, false},
      {"clash role 2 hits nothing", 100, 2, 1, 0, 1, false, false},
      {"clash role 3 turns on the caster's side", 100, 3, 0, 0, 1, false, true},
      {"clash role 4 adds the partner", 100, 4, 0, 0, 1, true, false},
      {"an enemy caster strikes the party", 100, 0, 0, 1, 1, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SkyFight fight;
    SpellCast* cast = fight.runner.start(sided_plan_for(kExtinctionRow, k.power, k.combo, k.slot, k.caster_side));
    ASSERT_NE(cast, nullptr);
    // Up to the frame that enters the meteor phase, to read the frame counter there.
    int frames = 0;
    // Stops on the frame that enters phase 2, before any meteor frame. The next run() call numbers
    // its frames from 0 again, so its frame 0 is the first meteor frame.
    while (cast->phase < 2 && frames < 300) {
      fight.runner.run(1, true, k.ticks);
      ++frames;
    }
    ASSERT_EQ(cast->phase, 2);
    const std::int32_t count_a = cast->count_a;
    const test::CastRun run = fight.runner.run(3000, true, k.ticks);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);

    // Phase 2 frames each add `ticks` and spawn one meteor until count_a passes 300.
    const int meteor_frames = (300 - count_a) / k.ticks + 1;
    const int p3 = run.phase_frame(3);
    // The frame in which the counter passes 300 still spawns its meteor and is also the one that
    // enters phase 3. Starting from a count of 0 at one tick, that would be 301 meteors in frames
    // 0 to 300.
    EXPECT_EQ(p3, meteor_frames - 1);
    EXPECT_EQ(run.shots_with(spell_handlers::extinction_meteor_step), static_cast<std::size_t>(meteor_frames));
    for (int f = 0; f < meteor_frames; ++f) {
      // Checked frame by frame, since a right total could hide one frame with two meteors and
      // another with none.
      EXPECT_EQ(std::count_if(run.shots.begin(), run.shots.end(),
                              [&](const test::CastTaken& t) {
                                return t.frame == f && t.callback == spell_handlers::extinction_meteor_step;
                              }),
                1)
          << "frame " << f;
    }
    for (const std::uint32_t id : {40u, 41u}) EXPECT_TRUE(run.sound_count_in(p3, id) > 0) << id;

    // The burst after the 50-tick wait: 4 rings and 96 sparks; then the barrage of 2 x ticks a frame until
    // count_b passes 360.
    const int p4 = run.phase_frame(4);
    // The wait is counted in ticks and must be passed: 51 frames at one tick, 26 at two.
    EXPECT_EQ(p4 - p3, 50 / k.ticks + 1);
    EXPECT_EQ(taken_in_frame(run.particles, p4, 3), 4u);
    EXPECT_EQ(taken_in_frame(run.particles, p4, 1), 96u);
    // At one tick this is 361 frames and 722 sprites; at two ticks, 181 frames and 724. The totals
    // differ slightly because the last frame overshoots the limit by a different amount.
    const int barrage_frames = 360 / k.ticks + 1;
    EXPECT_EQ(run.phase_frame(5) - p4, barrage_frames);
    std::size_t barrage = 0;
    for (const test::CastTaken& t : run.sprites) {
      // The window leaves out frame p4, which has the burst, and includes the frame that enters
      // phase 5, which still fires. Kinds 7 to 10 are the ones counted as barrage.
      if (t.frame > p4 && t.frame <= p4 + barrage_frames && t.kind >= 7 && t.kind <= 10) ++barrage;
    }
    EXPECT_EQ(barrage, static_cast<std::size_t>(barrage_frames * 2 * k.ticks));

    if (k.combo != 4) {
      // Power 100 gives 200 + 1200 + 3000 = 4400, and the two-tick case with power -300 gives
      // 3600.
      EXPECT_EQ(run.strength, 2 * k.power + 4 * kLunarCasterMagic + 3000);
    }
    expect_side_hit(run, k.enemies_hit, k.members_hit);
    if (k.slot == 1) {
      EXPECT_TRUE(run.camera.empty());
    }
  }
}

TEST(ExtinctionTest, MeteorLandsOnlyOncePastTheFloorUnderIt) {
  struct Case {
    const char* name;
    std::int32_t vy;  // per tick
    int frames;
    bool landed;
  };
  const Case cases[] = {
      {"rising: never lands", -64 * kUnit, 40, false},
      {"level: never lands", 0, 40, false},
      {"falling 10.0 from 100.0 up: not yet after 10 frames", 10 * kUnit, 10, false},
      {"falling 10.0 from 100.0 up: lands on the 11th", 10 * kUnit, 11, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SkyFight fight;
    Shot* meteor = shot_spawn_33(spell_handlers::extinction_meteor_step);
    ASSERT_NE(meteor, nullptr);
    meteor->x = 200 * kUnit;
    // Measured from the floor under the meteor instead of from height 0, so the frame counts hold
    // whatever that floor's height is.
    meteor->y = meteor->floor_below().raw - 100 * kUnit;
    meteor->z = 0;
    meteor->velocity = {0, k.vy, 0};
    battle_globals().ticks = 1;
    bool gone = false;
    for (int f = 0; f < k.frames && !gone; ++f) {
      meteor->update();
      // Kind 0 marks a shot that has been given back. The loop ends there, so a freed meteor is
      // not stepped again.
      gone = meteor->kind == 0;
    }
    EXPECT_EQ(gone, k.landed);
    EXPECT_EQ(spell_handlers::extinction_trail_count(), k.landed ? 0u : 1u);
    if (k.landed) {
      EXPECT_EQ(meteor->y, -200 * kUnit);  // left 200.0 above the origin's height
    } else {
      // At one tick a frame, work0 goes up by one for each step in the air.
      EXPECT_EQ(meteor->work0, k.frames);
      shot_release(meteor);
    }
  }
}

TEST(LunarLightExtinctionTest, BattleResetMidCastLeavesNoTrailEntry) {
  for (const int row : {kLunarLightRow, kExtinctionRow}) {
    SCOPED_TRACE(row);
    SkyFight fight;
    ASSERT_NE(fight.runner.start(sided_plan_for(row, 100, 0, 0, 0)), nullptr);
    fight.runner.run(100);
    // Each row fills just its own handler's list, hence the sum. Without an entry at this point,
    // the zero counts after the reset would prove nothing.
    ASSERT_GT(spell_handlers::lunar_light_trail_count() + spell_handlers::extinction_trail_count(), 0u);
    spell_cast_reset();
    EXPECT_EQ(spell_handlers::lunar_light_trail_count(), 0u);
    EXPECT_EQ(spell_handlers::extinction_trail_count(), 0u);
  }
}

}  // namespace
}  // namespace kv::game::battle
