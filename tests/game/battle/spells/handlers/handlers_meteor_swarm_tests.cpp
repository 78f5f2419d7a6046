// Tests of the meteor_swarm spell handler played by the cast runner: swarm sizes by power, the battle held while
// the small swarm falls, the hit on the whole opposing side under each clash role and cast slot, the per-slot
// meteor callbacks and counters, and the camera following the lead meteors only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/handlers/handlers_meteor_swarm.h"
#include "game/battle/spells/handlers/spell_handler_kit.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle::spell_handlers {
namespace {

namespace gb = kv::game::battle;

constexpr int kMeteorSwarmRow = 33;
using kv::test::kUnit;

struct SwarmCase {
  std::string name;
  std::int32_t power;
  int slot;
  std::int32_t combo;
  std::size_t meteors;  // per swarm: min(power / 20 + 16, 32); the lead alone from -300 down to -319; none below
};

class MeteorSwarmRun : public ::testing::TestWithParam<SwarmCase> {};

TEST_P(MeteorSwarmRun, TwoSwarmsThenOneHitOnTheOpposingSide) {
  const SwarmCase& c = GetParam();
  test::CastRunner runner;
  runtime::rng_seed(33);
  runner.member(0).stats->set_s16(kStatsSpellPowerNow, 50);
  test::CastPlan plan;
  plan.row = kMeteorSwarmRow;
  plan.power = c.power;
  plan.slot = c.slot;
  plan.combo = c.combo;
  plan.partner_strength = 500;
  ASSERT_NE(runner.start(plan), nullptr);
  const test::CastRun run = runner.run(4000);
  ASSERT_TRUE(run.done);
  EXPECT_TRUE(run.finished);

  // Each slot's cast runs its own pair of callbacks.
  const bool second = c.slot == 1;
  EXPECT_EQ(run.shots_with(second ? meteor_swarm_small_step_2 : meteor_swarm_small_step), c.meteors);
  EXPECT_EQ(run.shots_with(second ? meteor_swarm_big_step_2 : meteor_swarm_big_step), c.meteors);
  EXPECT_EQ(run.shots_with(second ? meteor_swarm_small_step : meteor_swarm_small_step_2), 0U);
  EXPECT_EQ(run.shots_with(second ? meteor_swarm_big_step : meteor_swarm_big_step_2), 0U);
  // Each swarm's lead carries sounds 45 and 68; every large meteor's impact plays 80.
  EXPECT_EQ(run.sound_count(45), c.meteors > 0 ? 2U : 0U);
  EXPECT_EQ(run.sound_count(80), c.meteors);

  // Opening 50 frames, then phase 1 at once; the large swarm falls for 420 + 180 frames before the wait for it.
  EXPECT_EQ(run.phase_frame(2), 51);
  EXPECT_EQ(run.phase_frame(6) - run.phase_frame(5), 421);
  EXPECT_EQ(run.phase_frame(7) - run.phase_frame(6), 181);
  if (c.meteors == 0) {
    // No small meteor: phase 4 flashes and moves on in its first frame.
    EXPECT_EQ(run.phase_frame(5), run.phase_frame(4) + 1);
  } else {
    // The small meteors fall at least 31000 units at 40 a tick.
    EXPECT_GE(run.phase_frame(5) - run.phase_frame(4), 775);
  }
  EXPECT_EQ(meteor_swarm_pending_in(c.slot), 0);
  EXPECT_EQ(gb::battle_globals().cut_in, 0);
  EXPECT_EQ(gb::battle_globals().unit_freeze, 0);

  // 4 x (magic 50 + power) + 3500; role 4 adds the partner's 500.
  const std::int32_t strength = 4 * (50 + c.power) + 3500 + (c.combo == 4 ? 500 : 0);
  EXPECT_EQ(run.strength, strength);
  const bool hits = c.combo != 1 && c.combo != 2;
  const bool own_side = c.combo == 3;
  for (std::size_t e = 0; e < 3; ++e) {
    SCOPED_TRACE(e);
    test::ExpectSpellHit(run.enemy_damage[e], hits && !own_side, strength, 5000);
  }
  for (std::size_t m = 0; m < 4; ++m) {
    SCOPED_TRACE(m);
    test::ExpectSpellHit(run.member_damage[m], own_side, strength, 500);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeteorSwarmRun,
    ::testing::Values(SwarmCase{"Power100", 100, 0, 0, 21}, SwarmCase{"Power400Caps", 400, 0, 0, 32},
                      SwarmCase{"SlotOne", 100, 1, 0, 21}, SwarmCase{"PowerMinus299", -299, 0, 0, 2},
                      SwarmCase{"PowerMinus300LeadOnly", -300, 0, 0, 1},
                      SwarmCase{"PowerMinus319LeadOnly", -319, 1, 0, 1},
                      SwarmCase{"PowerMinus320NoMeteors", -320, 0, 0, 0},
                      SwarmCase{"RoleOneHitsNothing", -299, 0, 1, 2}, SwarmCase{"RoleTwoHitsNothing", -299, 1, 2, 2},
                      SwarmCase{"RoleThreeHitsOwnSide", -299, 0, 3, 2},
                      SwarmCase{"RoleFourAddsPartner", -299, 1, 4, 2}),
    [](const ::testing::TestParamInfo<SwarmCase>& info) { return info.param.name; });

// The battle stands still from the small swarm's launch until its last meteor has come down.
TEST(MeteorSwarm, BattleHeldWhileTheSmallSwarmFalls) {
  test::CastRunner runner;
  runtime::rng_seed(4);
  test::CastPlan plan;
  plan.row = kMeteorSwarmRow;
  plan.power = -299;  // two small meteors
  gb::SpellCast* cast = runner.start(plan);
  ASSERT_NE(cast, nullptr);
  int frames = 0;
  while (cast->phase < 4 && frames < 400) {
    runner.run(1, false);
    ++frames;
  }
  ASSERT_EQ(cast->phase, 4);
  EXPECT_EQ(meteor_swarm_pending_in(0), 2);
  EXPECT_EQ(gb::battle_globals().cut_in, 1);
  EXPECT_EQ(gb::battle_globals().unit_freeze, 1);
  while (cast->phase == 4 && frames < 2000) {
    runner.run(1, false);
    ++frames;
  }
  ASSERT_EQ(cast->phase, 5);
  EXPECT_EQ(meteor_swarm_pending_in(0), 0);
  EXPECT_EQ(gb::battle_globals().cut_in, 0);
  EXPECT_EQ(gb::battle_globals().unit_freeze, 0);
}

// A large meteor of the other slot's callback that never lands does not keep a cast from ending: each cast
// waits for its own meteors only.
struct StrayCase {
  std::string name;
  int slot;
  void (*stray)(gb::Shot*);
};

class MeteorSwarmStray : public ::testing::TestWithParam<StrayCase> {};

TEST_P(MeteorSwarmStray, CastWaitsForItsOwnLargeMeteorsOnly) {
  const StrayCase& c = GetParam();
  test::CastRunner runner;
  runtime::rng_seed(8);
  test::CastPlan plan;
  plan.row = kMeteorSwarmRow;
  plan.power = -300;
  plan.slot = c.slot;
  ASSERT_NE(runner.start(plan), nullptr);
  gb::Shot* stray = gb::shot_spawn_33(c.stray);
  ASSERT_NE(stray, nullptr);
  stray->x = 0;
  stray->y = -20000 * kUnit;  // hangs far above the floor: no velocity
  stray->z = 0;
  stray->anim = 3;
  const test::CastRun run = runner.run(4000);
  EXPECT_TRUE(run.done);
  EXPECT_EQ(stray->kind, 33);
  EXPECT_FALSE(gb::no_shot_33_with(c.stray));
}

INSTANTIATE_TEST_SUITE_P(Cases, MeteorSwarmStray,
                         ::testing::Values(StrayCase{"SlotZeroIgnoresSlotOnesMeteor", 0, meteor_swarm_big_step_2},
                                           StrayCase{"SlotOneIgnoresSlotZerosMeteor", 1, meteor_swarm_big_step}),
                         [](const ::testing::TestParamInfo<StrayCase>& info) { return info.param.name; });

// A small meteor coming within 512 units of its target point lowers its own slot's counter once.
TEST(MeteorSwarm, SmallMeteorLowersItsOwnSlotsCounterOnce) {
  struct Row {
    void (*callback)(gb::Shot*);
    int slot;
  };
  for (const Row& row : {Row{meteor_swarm_small_step, 0}, Row{meteor_swarm_small_step_2, 1}}) {
    SCOPED_TRACE(row.slot);
    test::CastRunner runner;
    const std::int32_t own = meteor_swarm_pending_in(row.slot);
    const std::int32_t other = meteor_swarm_pending_in(row.slot ^ 1);
    gb::Shot* s = gb::shot_spawn_33(row.callback);
    ASSERT_NE(s, nullptr);
    s->anim = 2;
    s->x = 0;
    s->y = 4600 * kUnit;  // 400 units above the target point (0, 5000, 0)
    s->z = 0;
    s->param0 = 0;
    s->param1 = 5000 * kUnit;
    s->param2 = 0;
    s->work3 = 3;  // life in ticks
    gb::shot_pool_update();
    gb::shot_pool_update();
    EXPECT_EQ(meteor_swarm_pending_in(row.slot), own - 1);
    EXPECT_EQ(meteor_swarm_pending_in(row.slot ^ 1), other);
    // It fades while near: 128 - 2 per tick after each frame's level.
    EXPECT_EQ(s->tint_kind, 2);
    EXPECT_EQ(s->tint[0], 126);
    gb::shot_pool_update();
    EXPECT_EQ(s->kind, 0);  // its life is over
  }
}

// The view's next look-at point follows the lead meteor (anim 0) of a swarm; the others never move it.
TEST(MeteorSwarm, OnlyTheLeadMeteorMovesTheLookAtPoint) {
  for (void (*callback)(gb::Shot*) : {meteor_swarm_small_step, meteor_swarm_big_step}) {
    test::CastRunner runner;
    gb::Shot* lead = gb::shot_spawn_33(callback);
    gb::Shot* other = gb::shot_spawn_33(callback);
    ASSERT_NE(lead, nullptr);
    ASSERT_NE(other, nullptr);
    lead->anim = 0;
    other->anim = 4;
    for (gb::Shot* s : {lead, other}) {
      s->param1 = 5000 * kUnit;
      s->work3 = 100;
    }
    lead->x = 100 * kUnit;
    lead->y = -9000 * kUnit;
    other->x = -700 * kUnit;
    other->y = -8000 * kUnit;
    gb::view_globals().look_at = {1, 2, 3};
    gb::shot_pool_update();
    EXPECT_EQ(gb::view_globals().look_at.x, 100 * kUnit);
    EXPECT_EQ(gb::view_globals().look_at.y, -9000 * kUnit);
    gb::view_globals().look_at = {1, 2, 3};
    lead->anim = 5;  // no lead left
    gb::shot_pool_update();
    EXPECT_EQ(gb::view_globals().look_at.x, 1);
  }
}

// A fight that ends while the large meteors fall (each with its trail entry) leaves no entry behind and the
// battle no longer held.
TEST(MeteorSwarm, FightEndingAmongTheLargeMeteorsLeavesNoEntries) {
  {
    test::CastRunner runner;
    runtime::rng_seed(12);
    test::CastPlan plan;
    plan.row = kMeteorSwarmRow;
    plan.power = -299;
    gb::SpellCast* cast = runner.start(plan);
    ASSERT_NE(cast, nullptr);
    int frames = 0;
    while (cast->phase < 5 && frames < 2000) {
      runner.run(1, false);
      ++frames;
    }
    ASSERT_EQ(cast->phase, 5);
    runner.run(10, false);
    EXPECT_FALSE(gb::no_shot_33_with(meteor_swarm_big_step));
    EXPECT_GT(gb::spell_handler_state_entries(), 0U);
  }
  EXPECT_EQ(gb::spell_handler_state_entries(), 0U);
}

}  // namespace
}  // namespace kv::game::battle::spell_handlers
