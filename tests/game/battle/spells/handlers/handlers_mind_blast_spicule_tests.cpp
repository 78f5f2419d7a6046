// Tests of the mind_blast and spicule handlers, played by the cast runner with an enemy caster from phase 0 to
// their finish: timing, who the tube and the crash hit, the tube's per-frame rotation and the crash's hold in
// hit pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;
constexpr int kMindBlastRow = 50;
constexpr int kSpiculeRow = 51;

using Placement = std::array<std::array<std::int32_t, 2>, 4>;  // x, z of the members in whole units

/// A cast runner with enemy 0 (the caster, at the origin facing the given way, attack 300) and the members at
/// fixed points with no defence; the units stand still.
struct BlastFight {
  explicit BlastFight(const Placement& members, std::int32_t facing_x) {
    Unit& caster = runner.enemy(0);
    caster.x = caster.y = caster.z = 0;
    caster.facing[0] = facing_x;
    if (caster.stats != nullptr) caster.stats->set_s16(kStatsAttackNow, 300);
    for (int i = 0; i < 4; ++i) {
      Unit& m = runner.member(i);
      m.x = members[static_cast<std::size_t>(i)][0] * kUnit;
      m.y = 0;
      m.z = members[static_cast<std::size_t>(i)][1] * kUnit;
      if (m.stats != nullptr) m.stats->set_s16(kStatsDefenceNow, 0);
    }
  }
  BlastFight(const BlastFight&) = delete;
  BlastFight& operator=(const BlastFight&) = delete;

  test::CastPlan plan(int row) const {
    test::CastPlan s;
    s.row = row;
    s.caster_side = 1;
    s.target_side = 0;
    return s;
  }

  test::CastRunner runner{test::StillUnits()};
};

TEST(MindBlastTest, HitsTheMembersInsideTheTubeAheadOfTheCaster) {
  struct Case {
    const char* name;
    std::int32_t facing;
    Placement members;
    std::array<bool, 4> hit;
    int slot;
    std::int32_t combo;
  };
  // The tube origin stands 92.0 ahead and 180.0 up; a member's point (origin x, y - 16.0, z) must lie within
  // 700.0 of it: |z| 600 is in (622), |z| 700 out (719). The box runs 3840.0 ahead of the caster, end excluded.
  const Case cases[] = {
      {"facing -x", -kUnit, {{{-1000, 0}, {-3000, 600}, {-2000, 700}, {-3840, 0}}}, {true, true, false, true}, 0, 0},
      {"facing +x", kUnit, {{{1000, 0}, {3000, 600}, {2000, 700}, {3840, 0}}}, {true, true, false, false}, 0, 0},
      {"behind the caster", kUnit, {{{-1000, 0}, {3839, 0}, {-10, 0}, {0, 0}}}, {false, true, false, true}, 0, 0},
      {"slot 1 with a clash role",
       -kUnit,
       {{{-1000, 0}, {-3000, 600}, {-2000, 700}, {-3840, 0}}},
       {true, true, false, true},
       1,
       2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BlastFight fight(k.members, k.facing);
    test::CastPlan plan = fight.plan(kMindBlastRow);
    plan.slot = k.slot;
    plan.combo = k.combo;
    ASSERT_NE(fight.runner.start(plan), nullptr);
    const test::CastRun run = fight.runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);

    // Phase 0 waits 18; the gathering counts 151 frames from the frame of phase 1; the tube grows for 121 and
    // shrinks from 256 by 16 a frame, below 0 after 17.
    const int p1 = run.phase_frame(1);
    ASSERT_GE(p1, 0);
    EXPECT_EQ(run.phase_frame(2) - p1, 19);
    EXPECT_EQ(run.phase_frame(3) - run.phase_frame(2), 150);
    EXPECT_EQ(run.phase_frame(4) - run.phase_frame(3), 121);
    EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), 17);
    // Three converging rings in the frame of phase 1's work.
    EXPECT_EQ(std::count_if(run.shots.begin(), run.shots.end(),
                            [&](const test::CastTaken& t) { return t.kind == 17 && t.frame == run.phase_frame(2); }),
              3);

    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE("member " + std::to_string(i));
      const Unit& m = fight.runner.member(i);
      EXPECT_EQ(run.member_damage[static_cast<std::size_t>(i)] > 0, k.hit[static_cast<std::size_t>(i)]);
      EXPECT_EQ(m.last_attacker == &fight.runner.enemy(0), k.hit[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run.enemy_damage[static_cast<std::size_t>(i)], 0);
  }
}

TEST(MindBlastTest, TubeTurnsByAFixedStepPerFrameWhateverTheTicks) {
  BlastFight fight({{{-1000, 0}, {-1200, 0}, {-1400, 0}, {-1600, 0}}}, -kUnit);
  ASSERT_NE(fight.runner.start(fight.plan(kMindBlastRow)), nullptr);
  SpellCast* cast = fight.runner.cast();
  int frames_in_3 = 0;
  for (int f = 0; f < 800 && cast->phase < 4; ++f) {
    const bool in_3 = cast->phase == 3 && cast->wait_frames == 0;
    fight.runner.run(1, true, 3);
    if (in_3) ++frames_in_3;
  }
  ASSERT_EQ(cast->phase, 4);
  // At 3 ticks the frame count passes 120 after 41 frames; the angle moved 32 in each of them.
  EXPECT_EQ(frames_in_3, 41);
  EXPECT_EQ(cast->count_b, 41 * 32);
}

TEST(MindBlastTest, WaitsForItsDataBeforeAnything) {
  BlastFight fight({{{-1000, 0}, {-1200, 0}, {-1400, 0}, {-1600, 0}}}, -kUnit);
  ASSERT_NE(fight.runner.start(fight.plan(kMindBlastRow)), nullptr);
  SpellCast* cast = fight.runner.cast();
  int loading = 0;
  for (; loading < 100 && cast->data_commands != nullptr; ++loading) {
    const test::CastRun run = fight.runner.run(1);
    if (cast->data_commands == nullptr) break;
    EXPECT_EQ(cast->phase, 0);
    EXPECT_TRUE(run.camera.empty());
  }
  EXPECT_GT(loading, 0);  // the spell data takes frames to load
  fight.runner.run(1);
  EXPECT_EQ(cast->phase, 1);  // phase 0 ran in the first frame with the data in place
}

TEST(SpiculeTest, CrashesDownAndHitsEveryMemberStillInTheFight) {
  struct Case {
    const char* name;
    int out_member;  // -1: none
    int slot;
    std::int32_t combo;
  };
  const Case cases[] = {
      {"all four in the fight", -1, 0, 0},
      {"a member out is not hit", 2, 0, 0},
      {"slot 1 with clash role 3", -1, 1, 3},
      {"clash role 4", 0, 0, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BlastFight fight({{{-1000, 0}, {-2000, 500}, {-3000, -500}, {2000, 0}}}, -kUnit);
    if (k.out_member >= 0) {
      Unit& m = fight.runner.member(k.out_member);
      m.stats->set_u8(2, static_cast<std::uint8_t>(m.stats->u8(2) | 0x01));
    }
    test::CastPlan plan = fight.plan(kSpiculeRow);
    plan.slot = k.slot;
    plan.combo = k.combo;
    SpellCast* cast = fight.runner.start(plan);
    ASSERT_NE(cast, nullptr);
    const test::CastRun run = fight.runner.run(1500);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.finished);

    // The rise: 32.0 a frame until above -4000.0 (126 frames, -4032.0), then the speed falls by 1 a frame
    // until below 0 (32 frames more): the caster ends at -(4032 + 31 x 32 / 2) = -4528.0. Phase 4 waits 24;
    // the fall of 28.0 a frame passes -150.0 over the floor (0) after 157 frames. The dome stands until the
    // frame count (-1 after the rise) reaches 181, the fade takes 32 frames.
    const int p3 = run.phase_frame(3);
    ASSERT_GE(p3, 0);
    EXPECT_EQ(run.phase_frame(4) - p3, 158);
    EXPECT_EQ(run.phase_frame(5) - run.phase_frame(4), 1);
    EXPECT_EQ(run.phase_frame(6) - run.phase_frame(5), 24 + 157);
    EXPECT_EQ(run.phase_frame(7) - run.phase_frame(6), 182);
    EXPECT_EQ(run.phase_frame(8) - run.phase_frame(7), 32);
    const int impact = run.phase_frame(6);
    EXPECT_EQ(std::count_if(run.shots.begin(), run.shots.end(),
                            [&](const test::CastTaken& t) { return t.frame == impact; }),
              3);  // two rings and the dome
    EXPECT_EQ(fight.runner.enemy(0).y, 0);  // landed on the floor

    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE("member " + std::to_string(i));
      EXPECT_EQ(run.member_damage[static_cast<std::size_t>(i)] > 0, i != k.out_member);
    }
  }
}

TEST(SpiculeTest, HitPauseHoldsTheRise) {
  BlastFight fight({{{-1000, 0}, {-1200, 0}, {-1400, 0}, {-1600, 0}}}, -kUnit);
  ASSERT_NE(fight.runner.start(fight.plan(kSpiculeRow)), nullptr);
  SpellCast* cast = fight.runner.cast();
  for (int f = 0; f < 200 && cast->phase < 3; ++f) fight.runner.run(1);
  fight.runner.run(10);
  ASSERT_EQ(cast->phase, 3);
  const std::int32_t y = fight.runner.enemy(0).y;
  EXPECT_EQ(y, -320 * kUnit);
  BattleGlobals& g = battle_globals();
  g.flags = static_cast<std::uint8_t>(g.flags | kFlagFrozen);
  fight.runner.run(5);
  g.flags = static_cast<std::uint8_t>(g.flags & ~kFlagFrozen);
  EXPECT_EQ(fight.runner.enemy(0).y, y);
  fight.runner.run(1);
  EXPECT_EQ(fight.runner.enemy(0).y, y - 32 * kUnit);
}

}  // namespace
}  // namespace kv::game::battle
