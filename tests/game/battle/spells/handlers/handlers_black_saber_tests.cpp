// Tests of the black_saber handler: the gathering, the blade's flight with its one hit per unit, the debris and
// sparks by power, the clash roles and cast slots, the turn of clash role 3 with and without the held fix, and
// the camera that trails only a blade still flying for the cast.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/handlers/handlers_black_saber.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

constexpr int kBlackSaberRow = 5;
using kv::test::kUnit;
constexpr std::uint32_t kHitSound = 75;

// Body boxes of 16 units around every unit (the runner's units stand still, so the boxes stay put).
void give_body_boxes(test::CastRunner& runner) {
  for (int side = 0; side < 2; ++side) {
    for (int slot = 0; slot < (side == 0 ? 4 : 3); ++slot) {
      Unit& u = runner.unit(side, slot);
      u.boxes[0] = {Vec4{u.x - 16 * kUnit, u.y - 64 * kUnit, u.z - 16 * kUnit, 0},
                    Vec4{u.x + 16 * kUnit, u.y, u.z + 16 * kUnit, 0}};
      u.box_valid = 1;
    }
  }
}

test::CastPlan saber_cast(std::int32_t power, int slot = 0, std::int32_t combo = 0) {
  test::CastPlan plan;
  plan.row = kBlackSaberRow;
  plan.power = power;
  plan.slot = slot;
  plan.combo = combo;
  // Sprites that end after one pass of an 8-tick frame, so debris does not outlive the cast.
  plan.data = [](test::SpellDataBuilder& b) {
    b.sprites(test::EndingSpriteTables(18, 8));
    b.end();
  };
  return plan;
}

using kv::test::LiveShotWith;

// Powers give the spikes (min(power / 20 + 8, 16), none below -159), the strength (magic / 2 + power / 4 + 500,
// divisions toward zero), and per hit the debris (k = min(power / 30 + 4, 8) from power -119 up) and the sparks
// (2k + 8 from power -239 up). The runner's caster stands 400 units before its target, in line with the other
// two enemies, so the blade of clash role 0 hits the three enemies one by one.
TEST(BlackSaberTest, PlaysFromGatheringToTheEndByPower) {
  struct Case {
    std::int32_t power;
    std::int32_t magic;
    std::size_t spikes;
    std::int32_t strength;
    std::size_t debris_per_hit;
    std::size_t sparks_per_hit;
  };
  const Case cases[] = {
      {100, 0, 13, 525, 7, 22},   {160, 0, 16, 540, 8, 24},   {-159, 201, 1, 561, 0, 6},
      {-160, 0, 0, 460, 0, 6},    {-200, 0, 0, 450, 0, 4},    {-240, 0, 0, 440, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    test::CastRunner runner(test::StillUnits());
    give_body_boxes(runner);
    runner.member(0).stats->set_s16(kStatsSpellPowerNow, static_cast<std::int16_t>(c.magic));
    SpellCast* cast = runner.start(saber_cast(c.power));
    ASSERT_NE(cast, nullptr);
    const test::CastRun run = runner.run(600);
    ASSERT_TRUE(run.finished);

    // Gathering over 120 frames, the blade in the frame after, then 30 frames of tail once everything is gone.
    EXPECT_EQ(run.phase_frame(1), 0);
    EXPECT_EQ(run.phase_frame(2), 121);
    EXPECT_EQ(run.phase_frame(3), 122);
    ASSERT_GT(run.phase_frame(4), 122);
    EXPECT_EQ(run.done_frame, run.phase_frame(4) + 32);
    EXPECT_EQ(run.strength, c.strength);
    ASSERT_FALSE(run.sounds.empty());
    EXPECT_EQ(run.sound_count_in(0, 38), 1u);
    EXPECT_EQ(run.sound_count_in(122, 52), 1u);

    EXPECT_EQ(run.shots_with(&spell_handlers::black_saber_spike_step), c.spikes);
    EXPECT_EQ(run.shots_with(&spell_handlers::black_saber_blade_step), 1u);
    EXPECT_EQ(run.particles.size(), 122u);  // one streak in each of the 121 gathering frames and the ring at its end

    // Each enemy is hit once, each in its own frame; no member is touched.
    EXPECT_EQ(run.sound_count(kHitSound), 3u);
    for (int e = 0; e < 3; ++e) EXPECT_EQ(runner.enemy(e).last_attacker, &runner.member(0)) << e;
    for (int m = 0; m < 4; ++m) EXPECT_EQ(runner.member(m).last_attacker, nullptr) << m;
    EXPECT_EQ(run.sprites_of_kind(2), 3 * c.debris_per_hit);
    EXPECT_EQ(run.sprites_of_kinds(4, 17), 3 * c.sparks_per_hit);
  }
}

// The blade's hit strength is the cast's, plus the partner's in clash role 4.
TEST(BlackSaberTest, ClashRoleFourAddsThePartnersStrengthToTheBlade) {
  for (const std::int32_t combo : {0, 4}) {
    test::CastRunner runner(test::StillUnits());
    test::CastPlan plan = saber_cast(100, 0, combo);
    plan.partner_strength = 77;
    ASSERT_NE(runner.start(plan), nullptr);
    runner.run(123);
    const Shot* blade = LiveShotWith(&spell_handlers::black_saber_blade_step);
    ASSERT_NE(blade, nullptr);
    EXPECT_EQ(blade->work0, combo == 4 ? 525 + 77 : 525) << combo;
  }
}

// Clash roles and cast slots: roles 1 and 2 send the blade to the meeting point, where it ends without a hit;
// role 3 tests the caster's own side, whose four members all stand in the blade's box as it leaves (one hit
// event, the debris gathered at the first of them, the caster); a slot-1 cast leaves the camera alone while the
// slot-0 cast runs.
TEST(BlackSaberTest, ClashRolesAndSlotsDecideWhoIsHitAndWhoMovesTheCamera) {
  struct Case {
    int slot;
    std::int32_t combo;
    std::size_t enemies_hit;
    std::size_t members_hit;
    std::size_t hit_events;
    bool camera;
  };
  const Case cases[] = {
      {0, 0, 3, 0, 3, true}, {1, 0, 3, 0, 3, false}, {0, 1, 0, 0, 0, true},
      {1, 2, 0, 0, 0, false}, {0, 3, 0, 4, 1, true}, {1, 4, 3, 0, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << " combo " << c.combo);
    test::CastRunner runner(test::StillUnits());
    give_body_boxes(runner);
    SpellCast* cast = runner.start(saber_cast(100, c.slot, c.combo));
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->slot, c.slot);
    const test::CastRun run = runner.run(900);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.phase_frame(3), 122);
    std::size_t enemies = 0;
    std::size_t members = 0;
    for (int e = 0; e < 3; ++e) enemies += runner.enemy(e).last_attacker == &runner.member(0) ? 1u : 0u;
    for (int m = 0; m < 4; ++m) members += runner.member(m).last_attacker == &runner.member(0) ? 1u : 0u;
    EXPECT_EQ(enemies, c.enemies_hit);
    EXPECT_EQ(members, c.members_hit);
    EXPECT_EQ(run.sound_count(kHitSound), c.hit_events);
    EXPECT_EQ(!run.camera.empty(), c.camera);
    if (c.combo == 3) {
      const std::int32_t x = runner.member(0).x;
      for (const test::CastTaken& t : run.sprites) {
        if (t.kind != 2) continue;
        EXPECT_LE(std::abs(t.position[0] - x), 8 * kUnit);
      }
      EXPECT_EQ(run.sprites_of_kind(2), 7u);
    }
  }
}

// The turn of clash role 3 once the blade has passed its point: without the held fix only the x component of the
// velocity is 40 times the direction to the caster; with it all three are. The direction from (40, 0, 0) to the
// caster at (-200, 0, -60) units: n = 247, so (-240 x 4096 / 247, 0, -60 x 4096 / 247) = (-3979, 0, -994).
TEST(BlackSaberTest, RoleThreeTurnScalesOnlyXWithoutTheHeldFix) {
  struct Case {
    const char* fixes;
    std::int32_t vz;
  };
  for (const Case c : {Case{nullptr, -994}, Case{"S5", -40 * 994}}) {
    if (c.fixes != nullptr) {
      setenv("KV_HELD_FIXES", c.fixes, 1);
    } else {
      unsetenv("KV_HELD_FIXES");
    }
    held_fixes_reload();
    test::CastRunner runner(test::StillUnits());
    Unit& caster = runner.member(0);
    ASSERT_EQ(caster.x, -200 * kUnit);
    ASSERT_EQ(caster.z, -60 * kUnit);
    Shot* blade = shot_spawn_33(&spell_handlers::black_saber_blade_step);
    ASSERT_NE(blade, nullptr);
    blade->x = blade->y = blade->z = 0;
    blade->velocity = {40 * kUnit, 0, 0};
    blade->param0 = -10 * kUnit;  // behind it: the first step passes the point
    blade->aux2 = 3;
    blade->work1 = 5;
    blade->owner = &caster;
    battle_globals().ticks = 1;
    spell_handlers::black_saber_blade_step(blade);
    EXPECT_EQ(blade->x, 40 * kUnit);
    EXPECT_EQ(blade->aux2, 0);
    EXPECT_EQ(blade->work1, 0);
    EXPECT_EQ(blade->work3, 0);
    EXPECT_EQ(blade->velocity[0], -40 * 3979);
    EXPECT_EQ(blade->velocity[1], 0);
    EXPECT_EQ(blade->velocity[2], c.vz) << (c.fixes != nullptr ? c.fixes : "none");
    shot_release(blade);
  }
  unsetenv("KV_HELD_FIXES");
  held_fixes_reload();
}

// Once the blade has faded and its pool slot is free, another shot that takes the slot is not trailed by the
// camera: the cast looks only at a blade that is still its own.
TEST(BlackSaberTest, CameraDoesNotTrailAShotThatTookTheFadedBladesSlot) {
  test::CastRunner runner(test::StillUnits());
  give_body_boxes(runner);
  ASSERT_NE(runner.start(saber_cast(100)), nullptr);
  runner.run(123);
  Shot* blade = LiveShotWith(&spell_handlers::black_saber_blade_step);
  ASSERT_NE(blade, nullptr);
  // Fly, pass the point and fade out; the sparks keep the cast in its drain.
  for (int i = 0; i < 80 && blade->kind != 0; ++i) runner.run(1, false);
  ASSERT_EQ(blade->kind, 0);
  ASSERT_NE(runner.cast(), nullptr);
  ASSERT_EQ(runner.cast()->phase, 3);
  const auto idle = [](Shot*) {};
  Shot* other = shot_spawn_33(+idle);
  ASSERT_EQ(other, blade);  // the lowest free slot
  other->x = 900 * kUnit;
  const test::CastRun run = runner.run(5, false);
  EXPECT_TRUE(run.camera.empty());
  shot_release(other);
}

}  // namespace
}  // namespace kv::game::battle
