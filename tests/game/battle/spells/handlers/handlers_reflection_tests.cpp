// Tests of the reflection spell handler played by the cast runner (sparks per tick, the flash, the status set,
// refused or skipped) and of the LineTrail task its sparks leave: 16 fading points, the pause and freeze rules,
// the end after the spark is gone and at the result screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/spells/handlers/handlers_reflection.h"
#include "game/battle/spells/spell_cast.h"
#include "psyq/frame_buffers.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle::spell_handlers {
namespace {

namespace gb = kv::game::battle;

constexpr int kReflectionRow = 40;
constexpr std::uint32_t kReflectionBit = 0x100;

std::size_t live_line_trails() {
  const auto tasks = gb::effect_tasks();
  return static_cast<std::size_t>(
      std::count_if(tasks.begin(), tasks.end(), [](gb::Task* t) { return dynamic_cast<LineTrail*>(t) != nullptr; }));
}

enum class TargetState { kPlain, kAlreadyReflecting, kOut };

struct ReflectionCase {
  std::string name;
  int slot;
  std::int32_t combo;
  std::int32_t ticks;
  TargetState state;
  std::size_t sparks;  // one per tick until count_a passes 45
};

class ReflectionRun : public ::testing::TestWithParam<ReflectionCase> {};

TEST_P(ReflectionRun, SparksFlashThenTheStatus) {
  const ReflectionCase& c = GetParam();
  test::CastRunner runner;
  runtime::rng_seed(40);
  test::CastPlan plan;
  plan.row = kReflectionRow;
  plan.slot = c.slot;
  plan.combo = c.combo;
  plan.target_side = 0;  // a supporting spell on a member
  plan.target_slot = 1;
  gb::SpellCast* cast = runner.start(plan);
  ASSERT_NE(cast, nullptr);
  gb::Unit* target = cast->target;
  ASSERT_NE(target, nullptr);
  if (c.state == TargetState::kAlreadyReflecting) target->timed_status |= kReflectionBit;
  if (c.state == TargetState::kOut) target->removed = 1;
  const test::CastRun run = runner.run(1500, true, c.ticks);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.shots_with(reflection_spark_step), c.sparks);
  // Spark phase, then the flash: count_c grows 2 per tick to 100.
  const int sparks_from = run.phase_frame(2);
  ASSERT_GE(sparks_from, 0);
  const int spark_frames = static_cast<int>(c.sparks) / c.ticks;
  EXPECT_EQ(run.phase_frame(3) - sparks_from, spark_frames);
  EXPECT_EQ(run.phase_frame(4) - run.phase_frame(3), (100 + 2 * c.ticks - 1) / (2 * c.ticks));
  EXPECT_EQ(run.sound_count(41), 1U);
  EXPECT_EQ(run.particles.size(), 64U);
  const std::uint32_t status = run.member_status[1];
  switch (c.state) {
    case TargetState::kPlain:
      EXPECT_NE(status & kReflectionBit, 0U);
      EXPECT_EQ(run.sound_count(10), 1U);
      EXPECT_EQ(run.sound_count(11), 0U);
      break;
    case TargetState::kAlreadyReflecting:
      EXPECT_NE(status & kReflectionBit, 0U);
      EXPECT_EQ(run.sound_count(10), 0U);
      EXPECT_EQ(run.sound_count(11), 1U);
      break;
    case TargetState::kOut:
      EXPECT_EQ(status & kReflectionBit, 0U);
      EXPECT_EQ(run.sound_count(10), 0U);
      EXPECT_EQ(run.sound_count(11), 0U);
      break;
  }
  // The trails of the last sparks fade out after the cast and delete themselves.
  runner.run(40, false, c.ticks);
  EXPECT_EQ(live_line_trails(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReflectionRun,
    ::testing::Values(ReflectionCase{"Plain", 0, 0, 1, TargetState::kPlain, 46},
                      ReflectionCase{"FourTicksFourSparksAFrame", 0, 0, 4, TargetState::kPlain, 48},
                      ReflectionCase{"SlotOne", 1, 0, 1, TargetState::kPlain, 46},
                      ReflectionCase{"AlreadyReflectingFails", 0, 0, 1, TargetState::kAlreadyReflecting, 46},
                      ReflectionCase{"TargetOutGetsNothing", 1, 0, 1, TargetState::kOut, 46},
                      ReflectionCase{"RoleTwo", 1, 2, 1, TargetState::kPlain, 46},
                      ReflectionCase{"RoleFour", 0, 4, 1, TargetState::kPlain, 46}),
    [](const ::testing::TestParamInfo<ReflectionCase>& info) { return info.param.name; });

// ---- LineTrail ----

// A trail of a spark standing in a fight; `slot` stands for its map entry.
struct TrailFixture {
  test::CastRunner runner;
  gb::Shot spark;
  LineTrail* slot = nullptr;
  ~TrailFixture() { delete slot; }
  LineTrail* make(std::uint8_t flags) {
    gb::battle_globals().state = gb::kStateFight;
    gb::battle_globals().flags = flags;
    slot = new LineTrail(&spark);
    slot->back_ref = &slot;
    return slot;
  }
  // One update with the spark moved by a unit along x.
  void step() {
    spark.x += 4096;
    slot->update();
  }
  [[nodiscard]] std::vector<std::int32_t> lit() const {
    std::vector<std::int32_t> out;
    for (std::int32_t b : slot->brightness) {
      if (b != 0) out.push_back(b);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(LineTrail, KeepsSixteenFadingPoints) {
  TrailFixture f;
  LineTrail* trail = f.make(0);
  for (int i = 0; i < 20; ++i) f.step();
  // Each update fades every point by 256 / 16, then writes the newest at 256: 16 points, 16 .. 256.
  std::vector<std::int32_t> expected;
  for (std::int32_t b = 16; b <= 256; b += 16) expected.push_back(b);
  EXPECT_EQ(f.lit(), expected);
  // The head moved down 20 places from 0 (wrapping at 31), and the newest point is the spark's last position.
  EXPECT_EQ(trail->head, 12);
  EXPECT_EQ(trail->points[13][0], f.spark.x);
  EXPECT_EQ(trail->brightness[13], 256);
}

TEST(LineTrail, StoppedTrailEndsOnceItsLastPointIsDark) {
  TrailFixture f;
  LineTrail* trail = f.make(0);
  for (int i = 0; i < 5; ++i) f.step();
  trail->stop = 1;
  // The newest point (256) takes 16 fades to go dark; the trail deletes itself in that update.
  for (int i = 0; i < 15; ++i) f.step();
  ASSERT_NE(f.slot, nullptr);
  EXPECT_EQ(f.lit().size(), 1U);
  f.slot->update();
  EXPECT_EQ(f.slot, nullptr);  // its map slot was cleared
}

TEST(LineTrail, DeletesItselfAtTheResult) {
  TrailFixture f;
  f.make(0);
  f.step();
  gb::battle_globals().state = gb::kStateResult;
  f.slot->update();
  EXPECT_EQ(f.slot, nullptr);
}

// A lit pair of neighbouring points is one shaded line (32 bytes, plus 4 a frame); a paused trail still draws
// the same lines but neither fades nor records.
TEST(LineTrail, DrawsItsLitSegmentsAlsoWhilePaused) {
  TrailFixture f;
  LineTrail* trail = f.make(0);
  test::SetStraightView();
  // In front of the straight view; the points are lifted by 16 units.
  f.spark.y = 16 * 4096;
  f.spark.z = 300 * 4096;
  // One frame: a fresh scene table, then the trail's update.
  const auto frame = [&]() {
    gb::DrawList* list = gb::battle_globals().scene_list;
    list->ot = psyq::ot_clear(list->ot_slot);
    gb::scene_packet_bytes() = 0;
    f.step();
    return gb::scene_packet_bytes();
  };
  EXPECT_EQ(frame(), 4);  // one point: no line yet
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(frame(), 4 + 4 * 32);  // five points: four lines
  const auto lit = f.lit();
  const std::uint8_t head = trail->head;
  gb::battle_globals().flags = gb::kFlagPaused;
  EXPECT_EQ(frame(), 4 + 4 * 32);
  gb::battle_globals().flags = 0;
  EXPECT_EQ(f.lit(), lit);
  EXPECT_EQ(trail->head, head);
}

// What holds a trail: the pause flags (the spell-cast flag only for a trail made outside a cast) and the freeze
// (only for a trail made outside a cast).
struct HoldCase {
  std::string name;
  std::uint8_t made_flags;  // battle flags when the trail is made
  std::uint8_t flags;       // battle flags while it updates
  std::uint8_t cut_in;
  bool runs;
};

class LineTrailHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(LineTrailHold, FadesAndRecordsOnlyWhenNotHeld) {
  const HoldCase& c = GetParam();
  TrailFixture f;
  LineTrail* trail = f.make(c.made_flags);
  gb::battle_globals().flags = 0;
  f.step();
  f.step();
  const std::uint8_t head = trail->head;
  gb::battle_globals().flags = c.flags;
  gb::battle_globals().cut_in = c.cut_in;
  f.step();
  gb::battle_globals().cut_in = 0;
  gb::battle_globals().flags = 0;
  if (c.runs) {
    EXPECT_EQ(f.lit(), (std::vector<std::int32_t>{224, 240, 256}));
    EXPECT_NE(trail->head, head);
  } else {
    EXPECT_EQ(f.lit(), (std::vector<std::int32_t>{240, 256}));
    EXPECT_EQ(trail->head, head);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineTrailHold,
    ::testing::Values(HoldCase{"Running", 0, 0, 0, true}, HoldCase{"Paused", 0, gb::kFlagPaused, 0, false},
                      HoldCase{"PausedInCast", gb::kFlagSpellCast, gb::kFlagPaused | gb::kFlagSpellCast, 0, false},
                      HoldCase{"CastFlagHoldsATrailMadeOutsideACast", 0, gb::kFlagSpellCast, 0, false},
                      HoldCase{"CastFlagLeavesACastTrail", gb::kFlagSpellCast, gb::kFlagSpellCast, 0, true},
                      HoldCase{"FreezeHoldsATrailMadeOutsideACast", 0, 0, 1, false},
                      HoldCase{"FreezeLeavesACastTrail", gb::kFlagSpellCast, gb::kFlagSpellCast, 1, true}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kv::game::battle::spell_handlers
