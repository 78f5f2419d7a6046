// Tests of the gremlin_lair spell handler: the portal and the gremlin's timing, the spark count by power, the
// walk that strikes every unit in action on the target side, clash roles, a full shot pool, the held fix S17 and
// a gremlin whose cast is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <cstdlib>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/handlers/handlers_gremlin_lair.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle::spell_handlers {
namespace {

constexpr int kLairRow = 20;
constexpr std::int16_t kGremlinMagic = 50;

// Strike animation: five cells of 2 ticks, holding on the last one (each pass of it counts a loop), so the strike
// comes once per unit at cell 3 and the gremlin moves on after four more loops.
test::CastPlan lair_plan(std::int32_t power) {
  test::CastPlan plan;
  plan.row = kLairRow;
  plan.power = power;
  plan.data = [](test::SpellDataBuilder& b) {
    b.sprites(test::CellSpriteTables(16, 5, 2, 4));
    b.end();
  };
  return plan;
}

// The battle program image with its math tables and an element factor of 1.0 (2 / 2) for the hits' element
// bit, so a strike takes its strength plus the random bonus below a tenth of it.
class ProgramImage {
 public:
  ProgramImage()
      : disc_(test::InstallBattleProgramImage(test::BattleProgramImage().math_tables().affinity_factor(0, 2))) {}
  ~ProgramImage() { test::ClearBattleProgramImage(); }
  ProgramImage(const ProgramImage&) = delete;
  ProgramImage& operator=(const ProgramImage&) = delete;

 private:
  std::unique_ptr<test::BuiltDisc> disc_;
};

void give_every_unit_magic(test::CastRunner& runner) {
  for (int slot = 0; slot < 4; ++slot) runner.member(slot).stats->set_s16(kStatsSpellPowerNow, kGremlinMagic);
  for (int slot = 0; slot < 3; ++slot) runner.enemy(slot).stats->set_s16(kStatsSpellPowerNow, kGremlinMagic);
}

// Held fixes are read once; the guard sets KV_HELD_FIXES for a test and restores "none" after.
class HeldFixes {
 public:
  explicit HeldFixes(const char* value) {
    if (value != nullptr)
      setenv("KV_HELD_FIXES", value, 1);
    else
      unsetenv("KV_HELD_FIXES");
    held_fixes_reload();
  }
  ~HeldFixes() {
    unsetenv("KV_HELD_FIXES");
    held_fixes_reload();
  }
  HeldFixes(const HeldFixes&) = delete;
  HeldFixes& operator=(const HeldFixes&) = delete;
};

void noop_step(Shot*) {}

TEST(GremlinLair, PhasesRunWithoutWaitsUnlessTheFixIsHeld) {
  struct Case {
    const char* fixes;
    int phase3, phase4, phase5;
    bool drains;  // phase 7 waits for the effects
  };
  // Phase 1 opens the portal in its 91st call (frame 91) and phase 2 sets phase 3 in the next. Without the fix
  // phases 3 and 4 each run in the next call; with it the waits of 40 (set by phase 2) and 60 (set by phase 3)
  // come first.
  for (const Case k : {Case{nullptr, 92, 93, 94, false}, Case{"S17", 92, 92 + 41, 92 + 41 + 61, true}}) {
    SCOPED_TRACE(k.fixes != nullptr ? k.fixes : "none");
    HeldFixes fixes(k.fixes);
    test::CastRunner runner;
    ProgramImage image;  // after the runner, which sets up its own disc
    give_every_unit_magic(runner);
    ASSERT_NE(runner.start(lair_plan(100)), nullptr);
    const test::CastRun run = runner.run(4000);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.phase_frame(1), 0);
    EXPECT_EQ(run.phase_frame(2), 91);
    EXPECT_EQ(run.phase_frame(3), k.phase3);
    EXPECT_EQ(run.phase_frame(4), k.phase4);
    EXPECT_EQ(run.phase_frame(5), k.phase5);
    EXPECT_EQ(run.phase_frame(7) >= 0, k.drains);
    EXPECT_EQ(run.shots_with(gremlin_lair_gremlin_step), 1u);
    EXPECT_EQ(gremlin_lair_entries(), 0u);
    // Without the fix the 16 frames of phase 6 are still pending when done is set: the cast's tail wait.
    if (!k.drains) {
      EXPECT_GE(run.finish_frame - run.done_frame, 16);
    }
  }
}

TEST(GremlinLair, SparkCountFollowsPowerOnePerElevenTicks) {
  struct Case {
    std::int32_t power;
    std::size_t sparks;  // min(power / 24 + 16, 32) + 1
  };
  for (const Case k : {Case{384, 33}, Case{1000, 33}, Case{0, 17}, Case{-384, 1}, Case{48, 19}}) {
    SCOPED_TRACE(k.power);
    test::CastRunner runner;
    ProgramImage image;  // after the runner, which sets up its own disc
    give_every_unit_magic(runner);
    ASSERT_NE(runner.start(lair_plan(k.power)), nullptr);
    const test::CastRun run = runner.run(4000);
    ASSERT_TRUE(run.done);
    std::vector<int> frames;
    for (const test::CastTaken& s : run.shots) {
      if (s.callback == gremlin_lair_spark_step) frames.push_back(s.frame);
    }
    EXPECT_EQ(frames.size(), k.sparks);
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i] - frames[i - 1], 11) << i;
  }
}

// Each strike is one fixed hit of the gremlin's strength: strength = (50 + 0 / 2 + 950) / 4 = 250 (plus the
// partner's 300 under clash role 4), and the hit adds a random bonus below a tenth of it.
void expect_struck(const std::array<std::int32_t, 8>& damage, int units, std::int32_t strength, bool hit) {
  for (int i = 0; i < units; ++i) {
    const std::int32_t d = damage[static_cast<std::size_t>(i)];
    if (hit) {
      EXPECT_GE(d, strength) << i;
      EXPECT_LT(d, strength + strength / 10) << i;
    } else {
      EXPECT_EQ(d, 0) << i;
    }
  }
}

TEST(GremlinLair, GremlinStrikesEachUnitInActionOnTheTargetSide) {
  struct Case {
    int slot;
    std::int32_t combo;
    bool enemies_hit;
    bool members_hit;
    std::int32_t strength;
  };
  // Clash roles 1 and 2 skip the walk; role 3 turns the gremlin onto the caster's own side; role 4 adds the
  // partner's strength.
  for (const Case k : {Case{0, 0, true, false, 250}, Case{1, 0, true, false, 250}, Case{0, 1, false, false, 250},
                       Case{1, 2, false, false, 250}, Case{0, 3, false, true, 250}, Case{1, 4, true, false, 550},
                       Case{0, 4, true, false, 550}}) {
    SCOPED_TRACE(testing::Message() << "slot " << k.slot << " combo " << k.combo);
    test::CastRunner runner;
    ProgramImage image;  // after the runner, which sets up its own disc
    give_every_unit_magic(runner);
    test::CastPlan plan = lair_plan(0);
    plan.slot = k.slot;
    plan.combo = k.combo;
    plan.partner_strength = 300;
    SpellCast* cast = runner.start(plan);
    ASSERT_NE(cast, nullptr);
    const test::CastRun run = runner.run(4000);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(run.strength, 250);
    std::array<std::int32_t, 8> members{};
    std::copy(run.member_damage.begin(), run.member_damage.end(), members.begin());
    expect_struck(run.enemy_damage, 3, k.strength, k.enemies_hit);
    // The caster (member 0) is on its own side too under role 3.
    expect_struck(members, 4, k.strength, k.members_hit);
    EXPECT_EQ(gremlin_lair_entries(), 0u);
  }
}

TEST(GremlinLair, UnitsOutAreSkipped) {
  struct Case {
    std::array<bool, 3> out;
  };
  for (const Case k : {Case{{true, true, true}}, Case{{false, true, false}}}) {
    test::CastRunnerOptions options;
    options.update_units = false;
    test::CastRunner runner(options);
    ProgramImage image;  // after the runner, which sets up its own disc
    give_every_unit_magic(runner);
    for (int i = 0; i < 3; ++i) {
      if (k.out[static_cast<std::size_t>(i)]) runner.enemy(i).stats->set_u8(kStatsStatus, 1);
    }
    test::CastPlan plan = lair_plan(0);
    plan.target_side = 0;  // the casting member targets a member; the gremlin still goes for the enemies
    ASSERT_NE(runner.start(plan), nullptr);
    const test::CastRun run = runner.run(4000);
    ASSERT_TRUE(run.done);
    for (int i = 0; i < 3; ++i) {
      const bool hit = !k.out[static_cast<std::size_t>(i)];
      std::array<std::int32_t, 8> one{run.enemy_damage[static_cast<std::size_t>(i)]};
      expect_struck(one, 1, 250, hit);
    }
  }
}

TEST(GremlinLair, NoFreeShotForTheGremlinEndsTheSpellWithoutAHit) {
  test::CastRunner runner;
  ProgramImage image;  // after the runner, which sets up its own disc
  give_every_unit_magic(runner);
  ASSERT_NE(runner.start(lair_plan(100)), nullptr);
  runner.run(90);  // phase 1, before the portal opens
  std::vector<Shot*> fillers;
  while (Shot* s = shot_spawn_33(noop_step)) fillers.push_back(s);
  const test::CastRun run = runner.run(400);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.shots_with(gremlin_lair_gremlin_step), 0u);
  EXPECT_EQ(run.phase_frame(4), -1);
  EXPECT_EQ(run.phase_frame(9), run.done_frame);
  for (std::int32_t d : run.enemy_damage) EXPECT_EQ(d, 0);
  for (Shot* s : fillers) shot_release(s);
}

TEST(GremlinLair, GremlinOfAnEndedCastLeavesWithoutReadingItsData) {
  test::CastRunner runner;
  ProgramImage image;  // after the runner, which sets up its own disc
  give_every_unit_magic(runner);
  SpellCast* cast = runner.start(lair_plan(0));
  ASSERT_NE(cast, nullptr);
  for (int i = 0; i < 200 && cast->phase < 5; ++i) runner.run(1, false);
  runner.run(100, false);  // the gremlin is throwing its sparks
  ASSERT_EQ(cast->phase, 5);
  ASSERT_FALSE(no_shot_33_with(gremlin_lair_gremlin_step));
  // The reset of the cast slots ends the cast (and its sprite data) and forgets the handler's maps; the gremlin
  // and its sparks must not draw from the freed data (the sanitizer build reports any read): the gremlin leaves
  // in its next frame, the sparks fly on undrawn and end as usual.
  spell_cast_reset();
  EXPECT_EQ(gremlin_lair_entries(), 0u);
  runner.run(1, false);
  EXPECT_TRUE(no_shot_33_with(gremlin_lair_gremlin_step));
  runner.run(400, false);
  EXPECT_TRUE(no_shot_33_with(gremlin_lair_spark_step));
}

}  // namespace
}  // namespace kv::game::battle::spell_handlers
