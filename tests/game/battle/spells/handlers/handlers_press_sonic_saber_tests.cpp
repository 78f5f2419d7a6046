// Tests of the press and sonic_saber handlers, played by the cast runner from phase 0 to their finish: the
// block's accelerating fall onto its unit (on top of a large one, onto the floor at a clash point), the landing
// signal and the single hit; the ring that turns while paused but ages only in play; sonic_saber's streaks, the
// blade's one hit per unit, the clash roles and the turn of clash role 3 with and without the held fix.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/handlers/handlers_press_sonic_saber.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;
constexpr int kPressRow = 26;
constexpr int kSonicSaberRow = 32;
constexpr std::int16_t kSaberCasterMagic = 320;

/// A runner whose units stand still, with body boxes of 16 units around each and the casters' magic set.
struct StillFight {
  StillFight() {
    for (int side = 0; side < 2; ++side) {
      for (int slot = 0; slot < (side == 0 ? 4 : 3); ++slot) {
        Unit& u = runner.unit(side, slot);
        u.boxes[0] = {Vec4{u.x - 16 * kUnit, u.y - 64 * kUnit, u.z - 16 * kUnit, 0},
                      Vec4{u.x + 16 * kUnit, u.y, u.z + 16 * kUnit, 0}};
        u.box_valid = 1;
      }
      Unit& caster = runner.unit(side, 0);
      if (caster.stats != nullptr) caster.stats->set_s16(kStatsSpellPowerNow, kSaberCasterMagic);
    }
  }
  test::CastRunner runner{test::StillUnits()};
};

test::CastPlan saber_plan_for(int row, std::int32_t power, std::int32_t combo, int slot) {
  return test::PlanFor(row, power, combo, slot, 1000);
}

using kv::test::LiveShotWith;

// ---- press ----

TEST(PressTest, PlaysToTheEndByPowerClashRoleAndSlot) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::int32_t combo;
    int slot;
    bool wide_target;  // the target's width 60 (> 56): the block lands on top of it
    int fall_moves;
    bool enemy_hit;
    bool caster_hit;
    bool ring;
  };
  // The block falls 1300.0 (1268.0 onto a unit of height 8 that is wider than 56) from rest, its speed growing
  // 0.25 a tick (far below the 64.0 cap on this drop): n moves cover 0.25 x n (n - 1) / 2, past 1300.0 at
  // n = 103 (103 x 102 / 8 = 1313.25), past 1268.0 at n = 102 (102 x 101 / 8 = 1287.75).
  const Case cases[] = {
      {"power 100 on the target", 100, 0, 0, false, 103, true, false, true},
      {"slot 1 the same", 100, 0, 1, false, 103, true, false, true},
      {"power -800", -800, 0, 0, false, 103, true, false, true},
      {"on top of a wide unit", 100, 0, 0, true, 102, true, false, true},
      {"clash role 1: the floor at the clash point, no ring, no hit", 100, 1, 0, false, 103, false, false, false},
      {"clash role 2 the same", 100, 2, 1, false, 103, false, false, false},
      {"clash role 3 falls on the caster", 100, 3, 0, false, 103, false, true, true},
      {"clash role 4 adds the partner", 100, 4, 0, false, 103, true, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StillFight fight;
    if (k.wide_target) fight.runner.enemy(0).half_width = 60;
    SpellCast* cast = fight.runner.start(saber_plan_for(kPressRow, k.power, k.combo, k.slot));
    ASSERT_NE(cast, nullptr);
    const test::CastRun run = fight.runner.run(1200);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);

    // Sound 39 and the glow, a wait of 115; sound 50, a wait of 20; the block.
    const int p2 = run.phase_frame(2);
    ASSERT_GE(p2, 0);
    EXPECT_EQ(run.phase_frame(3) - p2, 116);
    const int p4 = run.phase_frame(4);
    EXPECT_EQ(p4 - run.phase_frame(3), 21);
    // The block moves in its spawn frame; the cast hears of the landing one frame after it.
    EXPECT_EQ(run.phase_frame(5) - p4, k.fall_moves);
    const int land = p4 + k.fall_moves - 1;
    for (const std::uint32_t id : {37u, 35u, 33u}) EXPECT_EQ(run.sound_count_in(land, id), 1u) << id;
    EXPECT_EQ(run.shots_with(spell_handlers::press_block_step), 1u);
    EXPECT_EQ(run.shots_with(spell_handlers::press_ring_step), k.ring ? 1u : 0u);

    // Recomputed every frame; the hit of clash role 4 adds the partner's strength to it.
    EXPECT_EQ(run.strength, kSaberCasterMagic / 8 + k.power / 16 + 50);
    const std::int32_t strength = run.strength + (k.combo == 4 ? 1000 : 0);
    const auto expect_hit = [&](std::int32_t damage, bool hit) {
      if (!hit) {
        EXPECT_EQ(damage, 0);
        return;
      }
      EXPECT_GE(damage, strength);
      EXPECT_LE(damage, strength + strength / 10);
    };
    expect_hit(run.enemy_damage[0], k.enemy_hit);
    expect_hit(run.member_damage[0], k.caster_hit);
    EXPECT_EQ(run.enemy_damage[1] + run.enemy_damage[2], 0);
    EXPECT_FALSE(spell_handlers::press_has_block(cast));
    EXPECT_EQ(spell_handlers::press_block_cast_count(), 0u);  // the block ended before the cast did
    if (k.slot == 1) {
      EXPECT_TRUE(run.camera.empty());
    }
  }
}

TEST(PressTest, BlockLandsOnTopOfAWideUnitAndOnTheFloorWithoutOne) {
  struct Case {
    const char* name;
    bool with_unit;
    std::int16_t width;
    std::int32_t want_y;  // where it comes to rest (the unit stands at y 0, height 8)
  };
  const Case cases[] = {
      {"a unit of width 56 takes it at its feet", true, 56, 0},
      {"width 57 takes it 32.0 above its feet", true, 57, -32 * kUnit},
      {"no unit: the floor below", false, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StillFight fight;
    Unit& u = fight.runner.enemy(0);
    u.half_width = k.width;
    u.height = 8;
    Shot* block = shot_spawn_33(spell_handlers::press_block_step);
    ASSERT_NE(block, nullptr);
    block->x = u.x;
    block->y = u.y - 100 * kUnit;
    block->z = u.z;
    block->target = k.with_unit ? &u : nullptr;
    battle_globals().ticks = 1;
    for (int i = 0; i < 200 && block->work1 == 0; ++i) block->update();
    EXPECT_EQ(block->work1, 1);
    EXPECT_EQ(block->y, k.with_unit ? u.y + k.want_y : block->floor_below().raw);
    const Shot* ring = LiveShotWith(spell_handlers::press_ring_step);
    EXPECT_EQ(ring != nullptr, k.with_unit);
    if (ring != nullptr) {
      EXPECT_EQ(ring->target, &u);
    }
  }
}

TEST(PressTest, RingTurnsWhilePausedButAgesOnlyInPlay) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::int32_t ticks;
    std::int32_t age;  // work_a before the step
    std::int32_t want_angle;
    std::int32_t want_age;
    std::int32_t want_scale;
    bool released;
  };
  // The angle steps 12288 x ticks / 360 (34 for one tick, 68 for two); the size shrinks as (124 - age) x 64 once
  // the ring is older than 60; at 120 it ends.
  const Case cases[] = {
      {"in play", 0, 1, 0, 34, 1, 4096, false},
      {"two ticks", 0, 2, 10, 68, 12, 4096, false},
      {"paused: turns, does not age", kFlagPaused, 1, 10, 34, 10, 4096, false},
      {"hit pause: holds still", kFlagFrozen, 1, 10, 0, 10, 4096, false},
      {"older than 60 shrinks", 0, 1, 61, 34, 62, 63 * 64, false},
      {"at 120 it ends", 0, 1, 120, 0, 120, 4096, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StillFight fight;
    Shot* ring = shot_spawn_33(spell_handlers::press_ring_step);
    ASSERT_NE(ring, nullptr);
    ring->target = &fight.runner.enemy(0);
    ring->work0 = k.age;
    BattleGlobals& g = battle_globals();
    g.ticks = k.ticks;
    g.flags = k.flags;
    ring->update();
    g.flags = 0;
    EXPECT_EQ(ring->kind == 0, k.released);
    if (k.released) continue;
    EXPECT_EQ(ring->work1, k.want_angle);
    EXPECT_EQ(ring->work0, k.want_age);
    EXPECT_EQ(ring->scale_x, k.want_scale);
    shot_release(ring);
  }
}

// The cast ends (and leaves its slot) while its block still falls: the landing finds no running cast to signal
// and writes nothing through the block's stale cast entry.
TEST(PressTest, LandingAfterItsCastHasEndedIsDropped) {
  StillFight fight;
  SpellCast* cast = fight.runner.start(saber_plan_for(kPressRow, 100, 0, 0));
  ASSERT_NE(cast, nullptr);
  for (int i = 0; i < 400 && cast->phase < 4; ++i) fight.runner.run(1);
  ASSERT_EQ(cast->phase, 4);
  Shot* block = LiveShotWith(spell_handlers::press_block_step);
  ASSERT_NE(block, nullptr);
  block->velocity[1] = 0;
  block->y = fight.runner.enemy(0).y - 5000 * kUnit;  // far up: it lands long after the cast is gone
  cast->done = 1;
  cast->phase = 6;
  test::CastRun run = fight.runner.run(200, false);
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(block->work1, 0);  // still falling
  EXPECT_EQ(spell_handlers::press_block_cast_count(), 1u);
  run = fight.runner.run(300, false);
  EXPECT_EQ(block->kind, 0);  // landed, shrank and ended
  EXPECT_EQ(spell_handlers::press_block_cast_count(), 0u);
  EXPECT_EQ(run.enemy_damage[0], 0);
}

// While the block falls, the cast's aim point (which a clash partner aims at) is the block's position as the
// frame began: the block then moves by its speed before it lands.
TEST(PressTest, AimPointFollowsTheFallingBlock) {
  StillFight fight;
  SpellCast* cast = fight.runner.start(saber_plan_for(kPressRow, 100, 0, 0));
  ASSERT_NE(cast, nullptr);
  for (int i = 0; i < 400 && cast->phase < 4; ++i) fight.runner.run(1);
  ASSERT_EQ(cast->phase, 4);
  const Shot* block = LiveShotWith(spell_handlers::press_block_step);
  ASSERT_NE(block, nullptr);
  for (int frame = 0; frame < 40; ++frame) {
    const std::int32_t y_before = block->y;
    fight.runner.run(1);
    ASSERT_EQ(block->work1, 0);
    EXPECT_EQ(cast->aim_point[0], block->x);
    EXPECT_EQ(cast->aim_point[1], y_before);
    EXPECT_EQ(cast->aim_point[2], block->z);
  }
}

// ---- sonic_saber ----

// The runner's caster stands 400 units before its target, in line with the other two enemies, so the blade of
// clash role 0 touches the three enemies one by one.
TEST(SonicSaberTest, PlaysToTheEndByPowerClashRoleAndSlot) {
  struct Case {
    const char* name;
    std::int32_t power;
    std::int32_t combo;
    int slot;
    std::size_t streaks;  // min(power / 20 + 8, 16), none below -159
    std::size_t enemies_hit;
    std::size_t members_hit;
    std::size_t sparks;  // min(power / 30 + 4, 8) per hit event, none below -119
    bool camera;
  };
  const Case cases[] = {
      {"power 100", 100, 0, 0, 13, 3, 0, 3 * 7, true},
      {"power 160 makes 16 streaks", 160, 0, 0, 16, 3, 0, 3 * 8, true},
      {"power -159: one streak", -159, 0, 0, 0 + 1, 3, 0, 0, true},
      {"power -160: none", -160, 0, 0, 0, 3, 0, 0, true},
      {"power -119 still sparks", -119, 0, 0, 3, 3, 0, 3 * 1, true},
      {"slot 1 leaves the camera", 100, 0, 1, 13, 3, 0, 3 * 7, false},
      {"clash role 1: ends at the meeting point", 100, 1, 0, 13, 0, 0, 0, true},
      {"clash role 2 the same", 100, 2, 1, 13, 0, 0, 0, false},
      {"clash role 3 tests the caster's side as it leaves", 100, 3, 0, 13, 0, 4, 7, true},
      {"clash role 4", 100, 4, 0, 13, 3, 0, 3 * 7, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StillFight fight;
    SpellCast* cast = fight.runner.start(saber_plan_for(kSonicSaberRow, k.power, k.combo, k.slot));
    ASSERT_NE(cast, nullptr);
    const test::CastRun run = fight.runner.run(900);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);

    // Gathering until count_a passes 120, the blade in the frame after; once the blade and its sparks are gone
    // the tint and filter end and 30 frames later the cast is done.
    EXPECT_EQ(run.phase_frame(1), 0);
    EXPECT_EQ(run.phase_frame(2), 121);
    EXPECT_EQ(run.phase_frame(3), 122);
    ASSERT_GT(run.phase_frame(4), 122);
    EXPECT_EQ(run.done_frame, run.phase_frame(4) + 32);
    EXPECT_EQ(run.sound_count_in(0, 38), 1u);
    EXPECT_EQ(run.sound_count_in(122, 52), 1u);
    EXPECT_EQ(run.shots_with(spell_handlers::sonic_saber_swirl_step), k.streaks);
    EXPECT_EQ(run.shots_with(spell_handlers::sonic_saber_blade_step), 1u);
    // A gathering spark in each of the 121 frames of phase 1 and the ring at its end.
    std::size_t gathering = 0;
    for (const test::CastTaken& t : run.particles) gathering += t.frame <= 121 ? 1 : 0;
    EXPECT_EQ(gathering, 122u);

    std::size_t enemies = 0;
    std::size_t members = 0;
    for (int e = 0; e < 3; ++e) enemies += fight.runner.enemy(e).last_attacker == &fight.runner.member(0) ? 1u : 0u;
    for (int m = 0; m < 4; ++m) members += fight.runner.member(m).last_attacker == &fight.runner.member(0) ? 1u : 0u;
    EXPECT_EQ(enemies, k.enemies_hit);
    EXPECT_EQ(members, k.members_hit);
    std::size_t sparks = 0;
    for (const test::CastTaken& t : run.sprites) sparks += t.kind == 2 ? 1 : 0;
    EXPECT_EQ(sparks, k.sparks);
    EXPECT_EQ(!run.camera.empty(), k.camera);
    EXPECT_FALSE(spell_handlers::sonic_saber_has_blade(cast));
    // Recomputed every frame; the blade of clash role 4 carries the partner's strength too (455 against 1455).
    EXPECT_EQ(run.strength, kSaberCasterMagic / 4 + k.power / 4 + 350);
    if (k.enemies_hit > 0 && k.power == 100) {
      EXPECT_EQ(run.enemy_damage[0] > 1000, k.combo == 4) << run.enemy_damage[0];
    }
  }
}

TEST(SonicSaberTest, BladeHitsEachUnitOnceWhileTouchingIt) {
  StillFight fight;
  Unit& u = fight.runner.enemy(0);
  Shot* blade = shot_spawn_33(spell_handlers::sonic_saber_blade_step);
  ASSERT_NE(blade, nullptr);
  // Creeping across the unit at 1.0 a tick toward a point far beyond it: in its box for many frames.
  blade->x = u.x - 8 * kUnit;
  blade->y = u.y - 16 * kUnit;
  blade->z = u.z;
  blade->param0 = u.x + 4000 * kUnit;
  blade->param1 = blade->y;
  blade->param2 = u.z;
  blade->velocity = {kUnit, 0, 0};
  blade->work0 = 200;
  blade->work2 = 0;  // the party's blade tests the enemies
  blade->owner = &fight.runner.member(0);
  const std::int32_t hp_before = u.stats->s32(kStatsHpNow);
  battle_globals().ticks = 1;
  for (int i = 0; i < 16; ++i) blade->update();
  EXPECT_NE(blade->work4 & (1 << u.slot), 0);
  EXPECT_LT(u.stats->s32(kStatsHpNow), hp_before);
  const std::int32_t hp_after = u.stats->s32(kStatsHpNow);
  for (int i = 0; i < 16; ++i) blade->update();
  EXPECT_EQ(u.stats->s32(kStatsHpNow), hp_after);
  shot_release(blade);
}

// The turn of clash role 3 once the blade has passed its point: without the held fix only the x component of the
// velocity is 40 times the direction to the owner; with it all three are. From (40, 0, 0) to the caster at
// (-200, 0, -60) units: n = 247, direction (-240 x 4096 / 247, 0, -60 x 4096 / 247) = (-3979, 0, -994).
TEST(SonicSaberTest, RoleThreeTurnScalesOnlyXWithoutTheHeldFix) {
  struct Case {
    const char* fixes;
    std::int32_t vz;
  };
  for (const Case c : {Case{nullptr, -994}, Case{"S5", -40 * 994}}) {
    SCOPED_TRACE(c.fixes != nullptr ? c.fixes : "none");
    if (c.fixes != nullptr) {
      setenv("KV_HELD_FIXES", c.fixes, 1);
    } else {
      unsetenv("KV_HELD_FIXES");
    }
    held_fixes_reload();
    StillFight fight;
    Unit& caster = fight.runner.member(0);
    ASSERT_EQ(caster.x, -200 * kUnit);
    ASSERT_EQ(caster.z, -60 * kUnit);
    Shot* blade = shot_spawn_33(spell_handlers::sonic_saber_blade_step);
    ASSERT_NE(blade, nullptr);
    blade->x = blade->y = blade->z = 0;
    blade->velocity = {40 * kUnit, 0, 0};
    blade->param0 = -10 * kUnit;  // behind it: the first step passes the point
    blade->aux2 = 3;
    blade->owner = &caster;
    battle_globals().ticks = 1;
    blade->update();
    EXPECT_EQ(blade->x, 40 * kUnit);
    EXPECT_EQ(blade->aux2, 0);
    EXPECT_EQ(blade->work3, 0);
    EXPECT_EQ(blade->velocity[0], -40 * 3979);
    EXPECT_EQ(blade->velocity[1], 0);
    EXPECT_EQ(blade->velocity[2], c.vz);
    shot_release(blade);
  }
  unsetenv("KV_HELD_FIXES");
  held_fixes_reload();
}

TEST(SonicSaberTest, StreakGrowsToItsLengthAndFadesOut) {
  StillFight fight;
  Shot* s = shot_spawn_33(spell_handlers::sonic_saber_swirl_step);
  ASSERT_NE(s, nullptr);
  s->work0 = 4090;
  s->work1 = 5;
  s->work2 = 300;  // the length it grows to
  s->param0 = 11;
  s->param2 = -11;
  s->work3 = 0xC0FFFF;
  s->aux2 = 120;
  battle_globals().ticks = 2;
  s->update();
  EXPECT_EQ(s->work0, (4090 + 22) & 0xFFF);
  EXPECT_EQ(s->work1, (5 - 22) & 0xFFF);
  EXPECT_EQ(s->param1, 64);
  EXPECT_EQ(s->aux2, 118);
  // 32 a tick up to 300; the life runs 120 ticks, then 64 of fading: released once it is below -64.
  int frames = 1;
  while (s->kind != 0 && frames < 200) {
    s->update();
    ++frames;
    if (s->kind != 0) {
      EXPECT_LE(s->param1, 300);
    }
  }
  EXPECT_EQ(frames, 93);  // 120 + 65 ticks at two a frame
}

}  // namespace
}  // namespace kv::game::battle
