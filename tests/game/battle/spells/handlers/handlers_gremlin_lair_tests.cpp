// Tests of the gremlin_lair spell handler: the portal and the gremlin's timing, the spark count by power, the
// sparks' hits and the walk that strikes every unit in action on the target side, clash roles, a full shot pool,
// the held fix S17 and a gremlin whose cast is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/effect_geometry.h"
#include "game/battle/spells/handlers/handlers_gremlin_lair.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/spell_data_builder.h"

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

constexpr std::int32_t kWhole = 4096;

// The spell's sprite set: the gremlin's strike (animation 1) shows cell 3 of its six cells once and then loops
// over its last two cells from `strike_loop_start` on; the spark (animation 7) carries an attack box of 1,000
// pixels each way, so that a spark covers every unit in x and y wherever its spiral takes it; every other
// animation shows one short cell.
test::SpellSpriteTables GremlinSprites(std::uint8_t strike_loop_start = 4) {
  const test::SpellSequence still{1, 4, 0, {}};
  const test::SpellSequence strike{6, 2, strike_loop_start, {}};
  const test::SpellSequence spark{1, 4, 0, {-1000, -1000, 1000, 1000}};
  std::vector<int> animations(12, 0);
  animations[1] = 1;
  animations[7] = 2;
  return test::SequenceSpriteTables({still, strike, spark}, animations);
}

test::CastPlan GremlinPlan(std::int32_t power, std::int32_t combo = 0, int slot = 0, std::int32_t partner = 0,
                           std::uint8_t strike_loop_start = 4) {
  test::CastPlan plan = test::PlanFor(kLairRow, power, combo, slot, partner);
  plan.data = [strike_loop_start](test::SpellDataBuilder& b) {
    b.sprites(GremlinSprites(strike_loop_start));
    b.end();
  };
  return plan;
}

// Units that stand still with 20,000 HP each (many hits land on one unit): four members and `enemies` enemies;
// sounds up to 90 known.
test::CastRunnerOptions GremlinUnits(int enemies = 3) {
  test::CastRunnerOptions o = test::StillUnits();
  o.sound_effects = 90;
  o.party = std::vector<test::PartyRecordBuilder>(
      4, test::PartyRecordBuilder().id(1).hp(20000, 20000, 20000).mp(999, 999, 999));
  o.enemies = std::vector<test::PartyRecordBuilder>(static_cast<std::size_t>(enemies),
                                                    test::PartyRecordBuilder().id(17).hp(20000, 20000, 20000));
  return o;
}

// Body boxes reaching `depth` units in front of and behind each unit (100 units to each side, 200 up): at the
// default 3,000 a spark's box (512 units deep) meets every unit at once on every frame of its spiral.
void DeepBodies(test::CastRunner& runner, int enemies = 3, std::int32_t depth = 3000) {
  const auto deep = [depth](Unit& u) {
    u.boxes[0] = {Vec4{u.x - 100 * kWhole, u.y - 200 * kWhole, u.z - depth * kWhole, 0},
                  Vec4{u.x + 100 * kWhole, u.y, u.z + depth * kWhole, 0}};
    u.box_valid = static_cast<std::uint8_t>(u.box_valid | 1);
  };
  for (int i = 0; i < 4; ++i) deep(runner.member(i));
  for (int i = 0; i < enemies; ++i) deep(runner.enemy(i));
}

// The cast's strength: (caster magic + power / 2 + 950) / 4.
std::int32_t GremlinStrength(std::int32_t power) { return (test::kCasterMagic + power / 2 + 950) / 4; }

// Sparks thrown: min(power / 24 + 16, 32) + 1.
int SparkCount(std::int32_t power) { return std::min(power / 24 + 16, 32) + 1; }

// `hits` spell hits of `strength`: each takes the strength plus up to a tenth more.
void ExpectHits(std::int32_t damage, int hits, std::int32_t strength) {
  EXPECT_GE(damage, hits * strength);
  EXPECT_LE(damage, hits * (strength + strength / 10));
}

struct Played {
  test::CastRun run;
  std::size_t entries_after = 0;
  bool gremlin_left = false;
};

// Plays the cast; `started` runs right after the cast has started (a cast needs a living target to start),
// `ended` at the end of the run.
Played PlayGremlin(const test::CastPlan& plan, const std::function<void(test::CastRunner&)>& started = {},
                   const std::function<void(test::CastRunner&)>& ended = {}) {
  test::CastRunner runner(GremlinUnits());
  DeepBodies(runner);
  test::SetCastersMagic(runner, test::kCasterMagic);
  Played out;
  if (runner.start(plan) == nullptr) {
    ADD_FAILURE() << "no cast";
    return out;
  }
  if (started) started(runner);
  out.run = runner.run(4000);
  if (ended) ended(runner);
  out.entries_after = gremlin_lair_entries();
  out.gremlin_left = test::LiveShotWith(gremlin_lair_gremlin_step) != nullptr ||
                     test::LiveShotWith(gremlin_lair_spark_step) != nullptr;
  return out;
}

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

// Each spark hits the first unit of the target side that it touches (enemy slot 0, which every spark touches from
// its first frame to its last, so once per spark) and nobody else; the gremlin then strikes every enemy once. The
// party is never touched. Power fixes the strength and the number of sparks.
TEST(GremlinLair, EachSparkHitsTheFirstUnitItTouchesAndTheGremlinStrikesEveryEnemyOnce) {
  struct Case {
    std::int32_t power;
    int sparks;
    std::int32_t strength;
  };
  const Case cases[] = {{384, 33, 385}, {100, 21, 350}, {0, 17, 337}, {-384, 1, 289}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.power);
    ASSERT_EQ(SparkCount(c.power), c.sparks);
    ASSERT_EQ(GremlinStrength(c.power), c.strength);
    const Played p = PlayGremlin(GremlinPlan(c.power));
    EXPECT_TRUE(p.run.done);
    EXPECT_TRUE(p.run.finished);
    EXPECT_EQ(p.run.strength, c.strength);
    EXPECT_EQ(p.run.shots_with(gremlin_lair_gremlin_step), 1u);
    EXPECT_EQ(p.run.shots_with(gremlin_lair_spark_step), static_cast<std::size_t>(c.sparks));
    ExpectHits(p.run.enemy_damage[0], c.sparks + 1, c.strength);
    ExpectHits(p.run.enemy_damage[1], 1, c.strength);
    ExpectHits(p.run.enemy_damage[2], 1, c.strength);
    EXPECT_EQ(p.run.member_damage, (std::array<std::int32_t, 4>{}));
    EXPECT_EQ(p.entries_after, 0u);
    EXPECT_FALSE(p.gremlin_left);
  }
}

// A unit that is out is skipped by the walk and by the sparks: the first living enemy takes the sparks.
TEST(GremlinLair, UnitsThatAreOutAreSkipped) {
  struct Case {
    std::array<bool, 3> out;
    std::array<int, 3> hits;  // of the 17 sparks (power 0) and the strikes
  };
  const Case cases[] = {
      {{false, true, false}, {18, 0, 1}},
      {{true, false, false}, {0, 18, 1}},
      {{true, true, true}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.out[0] << c.out[1] << c.out[2]);
    const Played p = PlayGremlin(GremlinPlan(0), [&](test::CastRunner& r) {
      for (int i = 0; i < 3; ++i) {
        if (c.out[static_cast<std::size_t>(i)]) test::KnockOut(r.enemy(i));
      }
    });
    EXPECT_TRUE(p.run.done);
    for (std::size_t i = 0; i < 3; ++i) ExpectHits(p.run.enemy_damage[i], c.hits[i], 337);
    EXPECT_EQ(p.run.member_damage, (std::array<std::int32_t, 4>{}));
    EXPECT_EQ(p.entries_after, 0u);
    EXPECT_FALSE(p.gremlin_left);
  }
}

// Either cast slot; clash roles: 1 and 2 send the sparks to the meeting point and skip the walk (nothing is hit); 3
// turns sparks and strikes onto the caster's own side (the caster, party slot 0, is the first unit touched); 4 adds
// the partner's strength to every hit. An enemy caster's gremlin goes for the party. Every hit comes from a shot
// standing far out on the side away from the caster's (+10000.0 for a party caster, -10000.0 for an enemy caster),
// so a unit hit is pushed toward the other end (-x, or +x for an enemy caster), and the hits play no sound of
// their own (sound 1 or any other beside the handler's).
TEST(GremlinLair, ClashRolesStopTurnOrStrengthenTheHits) {
  struct Case {
    int caster_side;
    int slot;
    std::int32_t combo;
    std::array<int, 3> enemy_hits;
    std::array<int, 4> member_hits;
    std::int32_t strength;
  };
  const Case cases[] = {
      {0, 1, 0, {18, 1, 1}, {0, 0, 0, 0}, 337}, {0, 0, 1, {0, 0, 0}, {0, 0, 0, 0}, 337},
      {0, 1, 2, {0, 0, 0}, {0, 0, 0, 0}, 337},  {0, 0, 3, {0, 0, 0}, {18, 1, 1, 1}, 337},
      {0, 1, 4, {18, 1, 1}, {0, 0, 0, 0}, 437}, {0, 0, 4, {18, 1, 1}, {0, 0, 0, 0}, 437},
      {1, 0, 0, {0, 0, 0}, {18, 1, 1, 1}, 337},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "side " << c.caster_side << " slot " << c.slot << " combo " << c.combo);
    test::CastPlan plan = GremlinPlan(0, c.combo, c.slot, 100);
    plan.caster_side = c.caster_side;
    plan.target_side = c.caster_side == 0 ? 1 : 0;
    std::array<std::int32_t, 3> enemy_push{};
    std::array<std::int32_t, 4> member_push{};
    const Played p = PlayGremlin(plan, {}, [&](test::CastRunner& r) {
      for (int i = 0; i < 3; ++i) enemy_push[static_cast<std::size_t>(i)] = r.enemy(i).push[0];
      for (int i = 0; i < 4; ++i) member_push[static_cast<std::size_t>(i)] = r.member(i).push[0];
    });
    EXPECT_TRUE(p.run.done);
    EXPECT_EQ(p.run.shots_with(gremlin_lair_spark_step), 17u);
    const int away = c.caster_side == 0 ? -1 : 1;
    for (std::size_t i = 0; i < 3; ++i) {
      ExpectHits(p.run.enemy_damage[i], c.enemy_hits[i], c.strength);
      if (c.enemy_hits[i] > 0) EXPECT_EQ(enemy_push[i] > 0 ? 1 : -1, away) << "enemy " << i;
    }
    for (std::size_t i = 0; i < 4; ++i) {
      ExpectHits(p.run.member_damage[i], c.member_hits[i], c.strength);
      if (c.member_hits[i] > 0) EXPECT_EQ(member_push[i] > 0 ? 1 : -1, away) << "member " << i;
    }
    for (const std::uint32_t id : p.run.all_sounds()) {
      EXPECT_TRUE(id == 40 || id == 41 || id == 42 || id == 44 || id == 50 || id == 51 || id == 54 || id == 69 ||
                  id == 72 || id == 74 || id == 76)
          << id;
    }
    EXPECT_EQ(p.entries_after, 0u);
    EXPECT_FALSE(p.gremlin_left);
  }
}

// The strike comes each time the strike animation reaches cell 3, until the animation has looped more than three
// times: an animation that loops back through cell 3 strikes four times (loops 0 to 3).
TEST(GremlinLair, AStrikeAnimationLoopingThroughCell3StrikesOncePerLoopUpToFour) {
  const Played p = PlayGremlin(GremlinPlan(0, 0, 0, 0, /*strike_loop_start=*/0));
  EXPECT_TRUE(p.run.done);
  ExpectHits(p.run.enemy_damage[0], 17 + 4, 337);
  ExpectHits(p.run.enemy_damage[1], 4, 337);
  ExpectHits(p.run.enemy_damage[2], 4, 337);
}

// Eight enemies, enemy 6 out from the start and enemy 4 knocked out while the gremlin lands by it; one tick a frame.
// The call that ends the landing resets the animation and still draws the landing pose, whose first cell (4 ticks)
// then runs on into the strike: counted from the gremlin's first strike call M, cell 3 is seen in M + 8 (the
// strike: cells 1 and 2 two ticks each after M + 2), the six cells end in M + 13 and each loop over cells 4 and 5
// takes four calls, so the fourth loop is seen in M + 26; M + 27 moves to the next slot, then 21 calls of waiting,
// 31 of the jump and 21 of the landing ("above n" after n + 1 ticks): the next unit's first strike call is M + 101.
// A unit out when the strike cell comes is passed over there (M + 83); one out from the start costs two calls. The
// poses: 4 while waiting by a unit, 5 jumping, 6 landing, 1 striking.
TEST(GremlinLair, TheWalkVisitsEverySlotToSevenAtAHundredAndOneFramesAUnit) {
  test::CastRunner runner(GremlinUnits(8));
  DeepBodies(runner, 8);
  test::SetCastersMagic(runner, test::kCasterMagic);
  ASSERT_NE(runner.start(GremlinPlan(0)), nullptr);
  test::KnockOut(runner.enemy(6));
  std::array<int, 8> struck{-1, -1, -1, -1, -1, -1, -1, -1};
  std::array<int, 8> strike_start{-1, -1, -1, -1, -1, -1, -1, -1};
  const std::array<std::int16_t, 10> poses{-1, -1, -1, -1, -1, -1, 4, 5, 6, 1};
  bool finished = false;
  for (int f = 0; f < 3000 && !finished; ++f) {
    const Shot* before = test::LiveShotWith(gremlin_lair_gremlin_step);
    const std::int32_t mode = before != nullptr ? before->aux2 : -1;
    const std::int32_t slot = before != nullptr ? before->work0 : -1;
    const test::CastRun run = runner.run(1);
    finished = run.finished;
    for (std::size_t k = 1; k < 8; ++k) {
      if (struck[k] < 0 && run.enemy_damage[k] > 0) struck[k] = f;
    }
    if (mode == 9 && slot >= 0 && slot < 8 && strike_start[static_cast<std::size_t>(slot)] < 0)
      strike_start[static_cast<std::size_t>(slot)] = f;
    const Shot* after = test::LiveShotWith(gremlin_lair_gremlin_step);
    if (after == nullptr || mode < 6 || mode > 9 || slot > 7) continue;
    if (mode == 6 && unit_is_out(&runner.enemy(slot))) continue;
    EXPECT_EQ(after->anim, poses[static_cast<std::size_t>(mode)]) << "frame " << f << " mode " << mode;
    if (mode == 8 && slot == 4) test::KnockOut(runner.enemy(4));
  }
  ASSERT_TRUE(finished);
  EXPECT_EQ(struck[4], -1);
  EXPECT_EQ(struck[6], -1);
  for (const std::size_t k : {1u, 2u, 3u, 5u, 7u}) {
    SCOPED_TRACE(k);
    ASSERT_GE(struck[k], 0);
    EXPECT_EQ(struck[k] - strike_start[k], 8);
  }
  EXPECT_EQ(struck[2] - struck[1], 101);
  EXPECT_EQ(struck[3] - struck[2], 101);
  EXPECT_EQ(struck[5] - struck[3], 101 + 83);
  EXPECT_EQ(struck[7] - struck[5], 101 + 2);
}

// A spark's spiral radius (work_b) grows 12.0 a tick and the spark ends in the call that takes it past 2400.0: at two
// ticks a frame it reads 24.0 more each frame, 2400.0 last.
TEST(GremlinLair, ASparksSpiralWidensTwelveUnitsATickAndEndsPast2400) {
  test::CastRunner runner(GremlinUnits());
  test::SetCastersMagic(runner, test::kCasterMagic);
  ASSERT_NE(runner.start(GremlinPlan(-384)), nullptr);  // one spark
  const Shot* spark = nullptr;
  for (int f = 0; f < 2000 && spark == nullptr; ++f) {
    runner.run(1, true, 2);
    spark = test::LiveShotWith(gremlin_lair_spark_step);
  }
  ASSERT_NE(spark, nullptr);
  std::vector<std::int32_t> radii;
  while (spark->kind == 33 && spark->callback == gremlin_lair_spark_step && radii.size() < 500) {
    radii.push_back(spark->work1);
    runner.run(1, true, 2);
  }
  ASSERT_GE(radii.size(), 2u);
  EXPECT_TRUE(radii.front() == 0 || radii.front() == 24) << radii.front();
  for (std::size_t i = 1; i < radii.size(); ++i) EXPECT_EQ(radii[i] - radii[i - 1], 24) << i;
  EXPECT_EQ(radii.back(), 2400);
}

// A spark hits a unit again after a frame in which it touched nothing. One enemy 32.0 deep at the spiral centre's
// z: the spark's box (512.0 each way in z) covers it for the first 44 ticks (12.0 a tick up to 528.0), then only
// while the spiral crosses the x axis, which it does every 51.2 ticks (40 a tick, a half turn of 2048): two to four
// more times before the radius passes 2400.0 in tick 201. So the one spark of power -384 hits it three to five
// times, and the strike once more.
TEST(GremlinLair, ASparkHitsAUnitAgainEachTimeItsSpiralComesBackOverIt) {
  test::CastRunnerOptions options = GremlinUnits(1);
  test::CastRunner runner(options);
  DeepBodies(runner, 1, 16);
  test::SetCastersMagic(runner, test::kCasterMagic);
  ASSERT_NE(runner.start(GremlinPlan(-384)), nullptr);
  const test::CastRun run = runner.run(4000);
  ASSERT_TRUE(run.done);
  EXPECT_GE(run.enemy_damage[0], 4 * 289);
  EXPECT_LE(run.enemy_damage[0], 6 * (289 + 28));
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
