// Tests of actor animation playback: the animation clock over loop and ping-pong records, the bound on records
// of zero-length steps, and the resolve from pose to sequence through the pose table and the sprite packs.
#include "game/field/world/actor_anim.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/map_loading.h"
#include "game/field/world/actor_commands.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/sprite_packs.h"
#include "tests/game/field/current_archive.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/sprite_pack_builder.h"

namespace kv::game::field {
namespace {

using kv::test::Anim;
using kv::test::SpriteStepSpec;

// Compass pose table of the fixture image: entry i gives animation offset kPoseOffsets[i].
constexpr std::array<std::uint16_t, kPoseTableEntries> kPoseOffsets{3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0};
constexpr int kAnimSprite = 7;

class ActorAnimTest : public ::testing::Test {
 protected:
  ActorAnimTest() {
    kv::test::FieldProgramImage image;
    image.math_tables();
    for (int i = 0; i < kPoseTableEntries; ++i) {
      image.put_u32(kPoseTableAddress + static_cast<std::uint32_t>(i * kPoseTableEntryBytes),
                    kPoseOffsets[static_cast<std::size_t>(i)]);
    }
    kv::test::DiscRecipe recipe;
    recipe.entries[3100] = image.entry();
    disc_ = kv::test::OpenBuiltDisc(recipe);
    current_archive() = {&disc_->archive, 1};
    disc::set_current_archive_source(current_archive_source);
  }
  ~ActorAnimTest() override {
    disc::file_image_reset();
    current_archive() = {};
  }

  /// An actor outside the table with `record` as its animation (the record's bytes kept by the test).
  Actor& actor_with(const kv::test::SpriteAnimSpec& record) {
    kv::test::SpriteSetSpec set = kv::test::SimpleSpriteSet(kAnimSprite, 0, 0, {});
    set.entries[0].anims = {record};
    kv::test::SpritePackBuilder pack;
    pack.set(set);
    pack_ = pack.bytes();
    actor_ = std::make_unique<Actor>();
    actor_->anim_record = PackPtr{&pack_, pack.layout().sets[0].entries[0].anims[0]};
    return *actor_;
  }

  kv::test::ActorHarness h_;
  std::unique_ptr<kv::test::BuiltDisc> disc_;
  std::vector<std::uint8_t> pack_;
  std::unique_ptr<Actor> actor_;
};

/// Steps of `count` frames each of duration 1, frame index 10 x step so that the frame tells the step.
std::vector<SpriteStepSpec> steps_of(int count, std::uint8_t duration = 1) {
  std::vector<SpriteStepSpec> steps;
  for (int k = 0; k < count; ++k) steps.push_back({static_cast<std::uint16_t>(10 * k), duration});
  return steps;
}

struct ClockCase {
  std::string name;
  std::uint8_t kind;
  std::uint8_t loop_start;
  int steps;
  std::uint8_t duration;
  std::vector<int> shown;  // the step shown after each frame's step, from the first frame
  int loops;               // anim_loops after the last frame
};

TEST_F(ActorAnimTest, ClockPlaysLoopAndPingPongRecordsFrameByFrame) {
  const std::vector<ClockCase> cases{
      // Each end step of a ping-pong record shows for two of its durations: the turn keeps the step.
      {"ping-pong from 0", 1, 0, 4, 1, {0, 0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2}, 1},
      {"ping-pong from 1", 1, 1, 4, 1, {0, 0, 1, 2, 3, 3, 2, 1, 1, 2, 3, 3}, 1},
      {"loop from 1", 0, 1, 3, 1, {0, 0, 1, 2, 1, 2, 1, 2}, 2},
      {"loop, kind 2 loops too", 2, 0, 2, 2, {0, 0, 0, 1, 1, 0, 0, 1}, 1},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    Actor& a = actor_with(Anim(1, steps_of(c.steps, c.duration), c.kind, c.loop_start));
    std::vector<int> shown;
    for (std::size_t f = 0; f < c.shown.size(); ++f) {
      actor_command_step(&a, false, false);
      shown.push_back(a.anim_step);
      EXPECT_EQ(a.frame_index, 10 * a.anim_step);
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(a.anim_loops, c.loops);
  }
}

TEST_F(ActorAnimTest, StepHoldsWhileTheTimerIsWithinItsDuration) {
  struct Case {
    int timer;
    int step;
    int timer_after;
  };
  for (const Case c : {Case{5, 0, 5}, Case{6, 1, 1}, Case{11, 2, 1}, Case{0, 0, 0}}) {
    Actor& a = actor_with(Anim(1, steps_of(3, 5)));
    a.anim_timer = static_cast<std::int16_t>(c.timer);
    a.last_cel = PackPtr{&pack_, 1};
    actor_anim_advance(&a);
    EXPECT_EQ(a.anim_step, c.step) << c.timer;
    EXPECT_EQ(a.anim_timer, c.timer_after) << c.timer;
    // A new frame drops the sprite quads; the same frame keeps them.
    EXPECT_EQ(static_cast<bool>(a.last_cel), c.step == 0) << c.timer;
  }
}

TEST_F(ActorAnimTest, SingleStepOfNoLengthCountsALoopEachAdvance) {
  Actor& a = actor_with(Anim(1, {{4, 0}}));
  for (int n = 1; n <= 3; ++n) {
    actor_anim_advance(&a);
    EXPECT_EQ(a.anim_loops, n);
    EXPECT_EQ(a.anim_step, 0);
    EXPECT_EQ(a.frame_index, 4);
  }
}

TEST_F(ActorAnimTest, StepsOfNoLengthMoveAtMostOnePassPerAdvance) {
  struct Case {
    std::string name;
    kv::test::SpriteAnimSpec record;
    int timer;
    std::vector<std::array<int, 2>> after;  // step and loops after each advance
    int timer_after;
  };
  const std::vector<Case> cases{
      {"loop of three zero steps", Anim(1, steps_of(3, 0)), 1, {{0, 1}, {0, 2}}, 1},
      {"ping-pong of three zero steps", Anim(1, steps_of(3, 0), 1), 1, {{2, 0}, {0, 1}, {2, 1}}, 1},
      // A zero step beside one with a length uses up the timer and ends on its own, as the console does.
      {"zero steps beside a timed one", Anim(1, {{0, 0}, {10, 0}, {20, 1}}), 3, {{2, 2}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Actor& a = actor_with(c.record);
    a.anim_timer = static_cast<std::int16_t>(c.timer);
    for (const auto& [step, loops] : c.after) {
      actor_anim_advance(&a);
      EXPECT_EQ(a.anim_step, step);
      EXPECT_EQ(a.anim_loops, loops);
    }
    EXPECT_EQ(a.anim_timer, c.timer_after);
  }
}

TEST_F(ActorAnimTest, StepLeftOutsideTheRecordWrapsLikeTheLastStep) {
  // A record change can leave the step past the new record's end: it reads as a step of no length and wraps to
  // the loop start, instead of reading and walking through the bytes after the record.
  Actor& a = actor_with(Anim(1, steps_of(3), 0, 1));
  a.anim_step = 9;
  a.anim_timer = 1;
  actor_anim_advance(&a);
  EXPECT_EQ(a.anim_step, 1);
  EXPECT_EQ(a.anim_loops, 1);
  EXPECT_EQ(a.frame_index, 10);
}

TEST_F(ActorAnimTest, AdvanceWithoutARecordDoesNothing) {
  Actor a;
  a.anim_timer = 9;
  actor_anim_advance(&a);
  actor_anim_advance(nullptr);
  EXPECT_EQ(a.anim_step, 0);
  EXPECT_EQ(a.anim_loops, 0);
}

/// A pack whose sprite kAnimSprite has one animation per id 0-41, each of three steps; step k of animation id shows
/// frame 100 x id + k, so the frame index names the record.
std::vector<std::uint8_t> posed_pack(kv::test::SpritePackLayout* layout = nullptr) {
  kv::test::SpriteSetSpec set = kv::test::SimpleSpriteSet(kAnimSprite, 0, 63, {});
  for (std::uint8_t id = 0; id < 42; ++id) {
    const auto base = static_cast<std::uint16_t>(100 * id);
    set.entries[0].anims.push_back(
        Anim(id, {{base, 2}, {static_cast<std::uint16_t>(base + 1), 2}, {static_cast<std::uint16_t>(base + 2), 2}}));
  }
  kv::test::SpritePackBuilder pack;
  pack.set(set);
  if (layout != nullptr) *layout = pack.layout();
  return pack.bytes();
}

TEST_F(ActorAnimTest, ResolveFindsTheSequenceOfThePose) {
  struct Case {
    int fixed_pose;
    int pose;
    int id;
  };
  const std::vector<Case> cases{
      {-1, 0, 3},        // compass pose 0: table entry 0
      {-1, 13, 7 + 4},   // standing set: 7 + entry 1
      {-1, 30, 14 + 2},  // running set: 14 + entry 6
      {25, 25, 14 + 4},  // a fixed pose in the table's range goes through it
      {40, 40, 40},      // beyond it the pose is the animation id
  };
  kv::test::SpritePackLayout layout;
  h_.load_pack(posed_pack(&layout));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pose);
    Actor* a = h_.spawn(3, kAnimSprite, {0, 0, 0});
    ASSERT_NE(a, nullptr);
    a->fixed_pose = static_cast<std::int16_t>(c.fixed_pose);
    a->pose = static_cast<std::int16_t>(c.pose);
    a->anim_step = 1;
    a->anim_loops = 5;
    actor_anim_resolve(a);
    EXPECT_EQ(a->anim_id, c.id);
    EXPECT_EQ(a->resolved_pose, c.pose);
    EXPECT_EQ(a->anim_loops, 0);
    EXPECT_EQ(a->anim_record.offset, layout.sets[0].entries[0].anims[static_cast<std::size_t>(c.id)]);
    EXPECT_EQ(a->frame_index, 100 * c.id + 1);
    EXPECT_EQ(a->set_header.offset, layout.sets[0].headers[0].header);
    EXPECT_EQ(a->frame_table.offset, layout.sets[0].headers[0].frame_table);
    EXPECT_EQ(a->cel_table.offset, layout.sets[0].graphics[0].cel_table);
    EXPECT_EQ(a->pixel_base.offset, layout.sets[0].graphics[0].pixels);
    EXPECT_EQ(a->palette_block.offset, layout.sets[0].graphics[0].palette_block);
  }
}

TEST_F(ActorAnimTest, ResolveOfTheSamePoseOnlyFollowsTheStep) {
  kv::test::SpritePackLayout layout;
  h_.load_pack(posed_pack(&layout));
  Actor* a = h_.spawn(3, kAnimSprite, {0, 0, 0});
  a->pose = 13;
  actor_anim_resolve(a);
  a->anim_loops = 4;
  a->anim_step = 2;
  actor_anim_resolve(a);
  EXPECT_EQ(a->frame_index, 1102);
  EXPECT_EQ(a->anim_loops, 4);
  // Without a set nothing is read, whatever the step.
  a->anim_set = PackPtr{};
  a->anim_step = 0;
  actor_anim_resolve(a);
  EXPECT_EQ(a->frame_index, 1102);
}

TEST_F(ActorAnimTest, SpriteNotInThePacksKeepsTheOldRecords) {
  kv::test::SpritePackLayout layout;
  h_.load_pack(posed_pack(&layout));
  Actor* a = h_.spawn(3, kAnimSprite, {0, 0, 0});
  actor_anim_resolve(a);
  const PackPtr record = a->anim_record;
  a->sprite_id = 99;
  a->pose = 1;
  actor_anim_resolve(a);
  EXPECT_FALSE(a->anim_set);
  EXPECT_EQ(a->resolved_pose, 1);
  EXPECT_EQ(a->anim_record, record);
}

TEST_F(ActorAnimTest, SlotTwentyOneDrawsFromTheLastPackHoldingItsSprite) {
  kv::test::SpritePackLayout first;
  kv::test::SpritePackLayout second;
  h_.load_pack(posed_pack(&first));
  const int last_slot = h_.load_pack(posed_pack(&second));
  Actor* any = h_.spawn(3, kAnimSprite, {0, 0, 0});
  Actor* searcher = h_.spawn(kAnimSearchAllSlot, kAnimSprite, {0, 0, 0});
  actor_anim_resolve(any);
  actor_anim_resolve(searcher);
  ASSERT_TRUE(any->anim_record);
  ASSERT_TRUE(searcher->anim_record);
  EXPECT_EQ(any->anim_record.pack, &sprite_pack_slots()[0].data);
  EXPECT_EQ(searcher->anim_record.pack, &sprite_pack_slots()[static_cast<std::size_t>(last_slot)].data);
}


// ---- The clock worked by hand ----

TEST_F(ActorAnimTest, PingPongHoldsEachEndForTwoDurationsAndCountsATurnAtTheStart) {
  struct Case {
    const char* what;
    std::uint8_t kind, loop_start;
    int steps;
    std::vector<int> shown;  // the step after each frame (the timer grows by 1 before each advance)
    int loops;
  };
  const Case cases[] = {
      // Up 0-3; at 3 the turn keeps the step (shown twice), down to 0, where the turn keeps it again and counts.
      {"ping-pong from 0", 1, 0, 4, {0, 1, 2, 3, 3, 2, 1, 0, 0, 1}, 1},
      // Past the last step back to the loop start, counting each wrap.
      {"loop from 1", 0, 1, 3, {0, 1, 2, 1, 2, 1}, 2},
  };
  for (const Case& c : cases) {
    Actor& a = actor_with(Anim(3, steps_of(c.steps), c.kind, c.loop_start));
    a.anim_dir = 1;
    std::vector<int> shown;
    for (std::size_t f = 0; f < c.shown.size(); ++f) {
      a.anim_timer = static_cast<std::int16_t>(a.anim_timer + 1);
      actor_anim_advance(&a);
      shown.push_back(a.anim_step);
      EXPECT_EQ(a.frame_index, 10 * a.anim_step) << c.what;
    }
    EXPECT_EQ(shown, c.shown) << c.what;
    EXPECT_EQ(a.anim_loops, c.loops) << c.what;
  }
}

TEST_F(ActorAnimTest, ATimerEqualToTheDurationStaysAndOneMoreMovesOnKeepingTheRest) {
  Actor& a = actor_with(Anim(3, steps_of(2, 5)));
  a.anim_dir = 1;
  a.anim_timer = 5;
  actor_anim_advance(&a);
  EXPECT_EQ(a.anim_step, 0);
  EXPECT_EQ(a.anim_timer, 5);
  a.anim_timer = 6;
  actor_anim_advance(&a);
  EXPECT_EQ(a.anim_step, 1);
  EXPECT_EQ(a.anim_timer, 1);
  EXPECT_EQ(a.frame_index, 10);
}

}  // namespace
}  // namespace kv::game::field
