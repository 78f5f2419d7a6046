// Tests of the ribbon trail, ghost and afterimage tasks: recording and fading, the quads read back from the scene
// list with their depth window and bounded entries, the zero-length cases, the ends by fading, by stop mark and
// by the battle's end, and the registry that clears the owners' pointers.
#include "game/battle/effects/effect_tasks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/model_render.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/disc_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;

class EffectTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene_ = kv::test::MakeBattleScene(62000, 1569);
    battle_globals().state = kStateFight;
    kv::test::SetStraightView();
  }
  void TearDown() override {
    effect_tasks_destroy_all();
    kv::test::ResetBattleScene();
  }
  static bool in_tasks(const Task* t) { return kv::test::TaskRegistered(t); }
  static bool listed(const Task* t) {
    for (const Task* e : effect_tasks()) {
      if (e == t) return true;
    }
    return false;
  }
  // Runs one frame of the task layers with a fresh scene table.
  static void frame() { kv::test::RunSceneFrame(); }
  kv::test::BattleScene scene_;
};

// ---- Ribbon trail ----

TEST_F(EffectTasksTest, TrailFollowsItsSourceAndEndsAfterItsStopMark) {
  Shot shot;
  shot.x = 5 * kUnit;
  RibbonTrail* t = ribbon_trail_spawn(&shot, 12, 0xFF0000, 0x0000FF);
  shot.trail = t;
  t->back_ref = &shot.trail;
  EXPECT_TRUE(in_tasks(t));
  EXPECT_EQ(battle_globals().task_layers[0], kEffectTaskLayer);
  EXPECT_TRUE(listed(t));
  EXPECT_EQ(t->blend, 32);

  // Each fighting frame records the source's position at the head, which counts down 0, 31, 30.
  for (int f = 0; f < 3; ++f) {
    frame();
    shot.x += kUnit;
  }
  EXPECT_EQ(t->head, 29);
  EXPECT_EQ(t->point[0][0], 5 * kUnit);
  EXPECT_EQ(t->point[31][0], 6 * kUnit);
  EXPECT_EQ(t->point[30][0], 7 * kUnit);
  // 256 / 12 = 21 lost per frame.
  EXPECT_EQ(t->level[0], 256 - 2 * 21);
  EXPECT_EQ(t->level[31], 256 - 21);
  EXPECT_EQ(t->level[30], 256);

  // Once the fight is over no point is added; stopped, the trail lives until its newest point has faded:
  // 256 - 12 x 21 = 4 after 12 more frames, 0 at the 13th.
  battle_globals().state = kStateOver;
  t->stop = 1;
  for (int f = 0; f < 12; ++f) frame();
  EXPECT_EQ(shot.trail, t);
  EXPECT_EQ(t->level[30], 4);
  EXPECT_EQ(t->head, 29);
  frame();
  EXPECT_EQ(shot.trail, nullptr);
  EXPECT_TRUE(effect_tasks().empty());
  EXPECT_EQ(battle_globals().task_count, 0);
}

TEST_F(EffectTasksTest, NewTrailRecordsNothingOnceTheFightIsDecided) {
  // Not stopped, but the fight is over: the trail only fades, so its first point waits for a fighting frame.
  BObj source;
  source.x = 9 * kUnit;
  RibbonTrail* t = ribbon_trail_spawn(&source, 12, 0, 0);
  battle_globals().state = kStateOver;
  frame();
  EXPECT_EQ(t->head, 0);
  EXPECT_EQ(t->level[0], 0);
  battle_globals().state = kStateFight;
  frame();
  EXPECT_EQ(t->head, 31);
  EXPECT_EQ(t->level[0], 256);
  EXPECT_EQ(t->point[0][0], 9 * kUnit);
}

TEST_F(EffectTasksTest, StoppedTrailLivesAsManyFramesAsItsPointsFade) {
  // A point loses 256 / length a frame (integer division): it lasts ceil(256 / that) frames after the stop.
  struct Case {
    int length;
    int frames;
  };
  const Case cases[] = {{12, 13}, {8, 8}, {5, 6}, {3, 4}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    BObj source;
    RibbonTrail* t = ribbon_trail_spawn(&source, c.length, 0, 0);
    t->back_ref = &t;
    t->update();  // records its one point at 256
    t->stop = 1;
    int frames_run = 0;
    while (t != nullptr && frames_run < 300) {
      t->update();
      ++frames_run;
    }
    EXPECT_EQ(frames_run, c.frames);
  }
}

TEST_F(EffectTasksTest, PausedTrailStillDrawsItsRibbon) {
  // Two points 30 units apart, 300 units ahead (as in the quad test below): one quad and its mode packet, also
  // while the battle is paused and nothing fades.
  BObj source;
  source.y = 16 * kUnit;
  source.z = 300 * kUnit;
  RibbonTrail* t = ribbon_trail_spawn(&source, 12, 0xFF0000, 0x0000FF);
  t->owned = 1;
  frame();
  source.x = 30 * kUnit;
  frame();
  battle_globals().flags = kFlagPaused;
  frame();
  EXPECT_EQ(kv::test::ReadBattleOt(*battle_globals().scene_list).size(), 2u);
  EXPECT_EQ(t->level[0], 256 - 21);  // held
  battle_globals().flags = 0;
}

TEST_F(EffectTasksTest, TrailHoldsDuringCutInsAndPausesAndEndsAtTheResultScreen) {
  BObj source;
  BattleGlobals& g = battle_globals();
  g.flags = kFlagSpellCast;
  RibbonTrail* marked = ribbon_trail_spawn(&source, 8, 0, 0);  // created during a cast: runs in cut-ins
  g.flags = 0;
  RibbonTrail* plain = ribbon_trail_spawn(&source, 8, 0, 0);
  EXPECT_EQ(marked->cast_mark, 1);
  EXPECT_EQ(plain->cast_mark, 0);

  g.cut_in = 1;
  frame();
  EXPECT_EQ(plain->level[0], 0);
  EXPECT_EQ(marked->level[0], 256);
  g.cut_in = 0;

  // The spell-cast flag pauses only the unmarked trail; any other flag pauses both.
  struct Case {
    std::uint8_t flags;
    bool marked_runs;
  };
  for (const Case c : {Case{kFlagSpellCast, true}, Case{kFlagMenu, false}}) {
    const std::uint8_t head = marked->head;
    const std::uint8_t plain_head = plain->head;
    g.flags = c.flags;
    frame();
    EXPECT_EQ(marked->head != head, c.marked_runs) << int{c.flags};
    EXPECT_EQ(plain->head, plain_head) << int{c.flags};
  }
  g.flags = 0;

  RibbonTrail* owner_ref = plain;
  plain->back_ref = &owner_ref;
  g.state = kStateResult;
  frame();
  EXPECT_EQ(owner_ref, nullptr);
  EXPECT_TRUE(effect_tasks().empty());
}

TEST_F(EffectTasksTest, TrailQuadsJoinTheLastTwoPointsInsideTheirDepthWindow) {
  // Two points 30 units apart at depth z (the far end of the window, a depth sum of 98,688, lies beyond what a
  // 16-bit vertex can reach, so every drawn entry is inside the table); owned, so no lift by the height; width and
  // height 0 put the corners on the points. The newer end gets colour_new at level 256, the older colour_old at 256
  // - 21.
  struct Case {
    std::int32_t z;
    int entry;  // -1: not drawn
    std::int32_t newer_x;
  };
  const Case cases[] = {
      {224, 1551, 160 + 59},              // 448: nearest drawn, 1558 - 448 / 64; H 512 >= 2 z: the GTE's
                                          // divide saturates at 0x1FFFF (30 units x 2 -> 59)
      {223, -1, 0},                       // 446: too near
      {300, 1549, 160 + 512 * 30 / 300},  // 1558 - 600 / 64
      {32000, 558, 160},                  // 64000: far (a 16-bit vertex reaches no farther), 1558 - 1000
      {-50, -1, 0},                       // behind the eye: depth 0
  };
  for (const Case& c : cases) {
    BObj source;
    source.y = 16 * kUnit;  // the points are raised by 16 units
    source.z = c.z * kUnit;
    RibbonTrail* t = ribbon_trail_spawn(&source, 12, 0xFF0000, 0x0000FF);
    t->owned = 1;
    frame();
    source.x = 30 * kUnit;
    frame();
    const auto packets = kv::test::ReadBattleOt(*battle_globals().scene_list);
    if (c.entry < 0) {
      EXPECT_TRUE(packets.empty()) << c.z;
      EXPECT_EQ(scene_packet_bytes(), 0) << c.z;
    } else {
      ASSERT_EQ(packets.size(), 2u) << c.z;
      // The mode packet is linked after the quad, so it is drawn first.
      EXPECT_EQ(packets[0].entry, c.entry);
      EXPECT_EQ(packets[0].words[0] >> 24, 0xE1u);
      EXPECT_EQ(packets[0].words[0] & 0x60u, 0x20u);  // blend bits of mode 1
      const auto& q = packets[1].words;
      EXPECT_EQ(packets[1].entry, c.entry);
      ASSERT_EQ(q.size(), 8u);
      const std::uint32_t newer = static_cast<std::uint32_t>(c.newer_x) | (120u << 16);
      const std::uint32_t older = 160u | (120u << 16);
      EXPECT_EQ(q[0], 0x3A0000FFu) << c.z;
      EXPECT_EQ(q[1], newer);
      EXPECT_EQ(q[2], 0x0000FFu);
      EXPECT_EQ(q[3], older);
      EXPECT_EQ(q[4], 0xEA0000u);  // 255 x 235 / 256
      EXPECT_EQ(q[5], newer);
      EXPECT_EQ(q[6], 0xEA0000u);
      EXPECT_EQ(q[7], older);
      EXPECT_EQ(scene_packet_bytes(), 48);
    }
    effect_tasks_destroy_all();
  }
}

TEST_F(EffectTasksTest, TrailWithoutRoomDrawsNothingButGoesOnFading) {
  BObj source;
  source.z = 300 * kUnit;
  RibbonTrail* t = ribbon_trail_spawn(&source, 12, 0xFFFFFF, 0xFFFFFF);
  t->owned = 1;
  frame();
  source.x = 30 * kUnit;
  DrawList* list = battle_globals().scene_list;
  list->ot = psyq::ot_clear(list->ot_slot);
  scene_packet_bytes() = kScenePacketBudget - 12 * 48 + 1;
  run_battle_tasks();
  EXPECT_TRUE(kv::test::ReadBattleOt(*list).empty());
  EXPECT_EQ(t->level[0], 256 - 21);
}

TEST_F(EffectTasksTest, ZeroLengthTrailFadesAtOnceWithoutDividing) {
  BObj source;
  RibbonTrail* owner = ribbon_trail_spawn(&source, 0, 0xFFFFFF, 0xFFFFFF);
  owner->back_ref = &owner;
  frame();
  EXPECT_EQ(owner->level[0], 256);
  owner->stop = 1;
  frame();
  EXPECT_EQ(owner, nullptr);
  EXPECT_TRUE(kv::test::ReadBattleOt(*battle_globals().scene_list).empty());
}

TEST_F(EffectTasksTest, TrailLeavesTheCoprocessorAsAProjectionPerReadPointWould) {
  // Four points, newest last. The last segment drawn reads p3, p2 and p1, then the empty slot after p1 (the zero
  // vector, 16 units below the eye's level at depth 0). Projection 512: x' = 160 + x * 512 / z.
  struct Point {
    std::int32_t x, z;
  };
  const Point points[] = {{40, 512}, {40, 1024}, {-40, 2048}, {0, 1024}};
  BObj source;
  source.y = 16 * kUnit;  // level with the eye once the 16-unit drop is taken off
  RibbonTrail* t = ribbon_trail_spawn(&source, 12, 0xFFFFFF, 0xFFFFFF);
  t->owned = 1;
  for (const Point& p : points) {
    source.x = p.x * kUnit;
    source.z = p.z * kUnit;
    frame();
  }
  EXPECT_EQ(kv::test::ReadBattleOt(*battle_globals().scene_list).size(), 6u);  // three segments, quad and mode
  const psyq::GteState& gte = psyq::gte_state();
  EXPECT_EQ(gte.sz, (std::array<std::uint16_t, 4>{2048, 1024, 512, 0}));
  EXPECT_EQ(gte.sx, (std::array<std::int16_t, 3>{160 + 40 / 2, 160 + 40, 160}));
  // The empty slot: depth 0 saturates the divide at 0x1FFFF, so y' = 120 + (-16 x 0x1FFFF >> 16) = 88.
  EXPECT_EQ(gte.sy, (std::array<std::int16_t, 3>{120, 120, 88}));
  EXPECT_EQ(gte.translation, (std::array<std::int32_t, 3>{0, -16, 0}));
}

// ---- Ghost ----

TEST_F(EffectTasksTest, GhostFadesOverThirtyTwoTicks) {
  struct Case {
    std::int32_t ticks;
    int frames;  // updates until it ends: 128 / (4 x ticks), rounded up
  };
  for (const Case c : {Case{1, 32}, Case{2, 16}, Case{3, 11}}) {
    battle_globals().ticks = c.ticks;
    Unit unit;
    unit.x = 7 * kUnit;
    unit.anim = 5;
    Ghost* gh = ghost_spawn(&unit, 0x905050);
    gh->back_ref = &gh;
    EXPECT_EQ(gh->image.x, 7 * kUnit);
    EXPECT_EQ(gh->image.anim, 5);
    EXPECT_EQ(gh->image.shared_cache, 1);
    frame();
    ASSERT_NE(gh, nullptr);
    // Tinted with the level before this frame's fade: 128 x c >> 7 = c.
    EXPECT_EQ(gh->image.tint_kind, 1);
    EXPECT_EQ(gh->image.blend, 2);
    EXPECT_EQ(gh->image.tint, (std::array<std::uint8_t, 3>{0x50, 0x50, 0x90}));
    EXPECT_EQ(gh->level, 128 - 4 * c.ticks);
    for (int f = 1; f < c.frames - 1; ++f) frame();
    ASSERT_NE(gh, nullptr) << c.ticks;
    frame();
    EXPECT_EQ(gh, nullptr) << c.ticks;
    EXPECT_TRUE(effect_tasks().empty());
  }
}

TEST_F(EffectTasksTest, GhostHoldsWhilePausedOrInACutInAndEndsAtTheResultScreen) {
  BattleGlobals& g = battle_globals();
  Unit unit;
  Ghost* gh = ghost_spawn(&unit, 0xFFFFFF);
  gh->back_ref = &gh;
  g.cut_in = 1;
  frame();
  EXPECT_EQ(gh->level, 128);
  EXPECT_EQ(gh->image.tint_kind, 0);  // not even drawn
  g.cut_in = 0;
  g.flags = kFlagSpellCast;  // any flag holds the fade, but the ghost is drawn
  frame();
  EXPECT_EQ(gh->level, 128);
  EXPECT_EQ(gh->image.tint_kind, 1);
  g.flags = 0;
  g.state = kStateResult;
  frame();
  EXPECT_EQ(gh, nullptr);
}

TEST_F(EffectTasksTest, SpawnGhostOfAUnitIsAFadingRegisteredTask) {
  Unit unit;
  spawn_ghost(nullptr, 0xFFFFFF);
  EXPECT_TRUE(effect_tasks().empty());
  spawn_ghost(&unit, 0x905050);
  ASSERT_EQ(effect_tasks().size(), 1u);
  const auto* gh = dynamic_cast<const Ghost*>(effect_tasks()[0]);
  ASSERT_NE(gh, nullptr);
  EXPECT_EQ(gh->colour, (std::array<std::uint8_t, 3>{0x50, 0x50, 0x90}));
  EXPECT_TRUE(in_tasks(gh));
}

// ---- Afterimage ----

TEST_F(EffectTasksTest, AfterimageCapturesARingAndFadesBySixteenOnceStopped) {
  BObj source;
  Afterimage* owner = afterimage_spawn(&source, 8, 0x204080, 2);
  owner->back_ref = &owner;
  Afterimage* a = owner;
  EXPECT_EQ(a->length, 8);
  for (int f = 0; f < 3; ++f) {
    source.x = f * kUnit;
    frame();
  }
  // Captures go to slots 0, 7, 6; each image loses 4 per tick after its capture frame.
  EXPECT_EQ(a->head, 5);
  EXPECT_EQ(a->state[0], 1);
  EXPECT_EQ(a->images[0].x, 0);
  EXPECT_EQ(a->images[7].x, kUnit);
  EXPECT_EQ(a->images[6].x, 2 * kUnit);
  EXPECT_EQ(a->images[6].depth_bias, -1);
  EXPECT_EQ(a->images[6].shared_cache, 1);
  EXPECT_EQ((std::array<int, 3>{a->level[0], a->level[7], a->level[6]}), (std::array<int, 3>{120, 124, 128}));
  EXPECT_EQ(a->images[0].blend, 130);  // mode 2
  EXPECT_EQ(a->images[0].tint, (std::array<std::uint8_t, 3>{0x80 * 124 >> 7, 0x40 * 124 >> 7, 0x20 * 124 >> 7}));

  // Stopped: 128 / 8 = 16 per frame and no new capture; the newest (128) is gone after 8 frames.
  a->stop = 1;
  frame();
  EXPECT_EQ((std::array<int, 3>{a->level[0], a->level[7], a->level[6]}), (std::array<int, 3>{104, 108, 112}));
  EXPECT_EQ(a->head, 5);
  for (int f = 1; f < 7; ++f) frame();
  ASSERT_NE(owner, nullptr);
  frame();
  EXPECT_EQ(owner, nullptr);
  EXPECT_TRUE(effect_tasks().empty());
}

TEST_F(EffectTasksTest, AfterimageGrowsAndSpinsByCaptureKind) {
  struct Case {
    std::uint8_t capture_kind;
    std::int32_t scale;  // after two ticks of growth
    std::int16_t angle;
  };
  for (const Case c : {Case{0, 4096, 100}, Case{1, 4096 + 256, 100}, Case{2, 4096, 180}, Case{3, 4096 + 256, 180}}) {
    battle_globals().ticks = 2;
    BObj source;
    source.angle = 100;
    Afterimage* a = afterimage_spawn(&source, 4, 0xFFFFFF, 0);
    a->capture_kind = c.capture_kind;
    frame();
    EXPECT_EQ(a->state[0], c.capture_kind + 1);
    EXPECT_EQ(a->capture_kind, 0);
    frame();
    EXPECT_EQ(a->images[0].scale_x, c.scale) << int{c.capture_kind};
    EXPECT_EQ(a->images[0].scale_y, c.scale);
    EXPECT_EQ(a->images[0].angle, c.angle);
    EXPECT_EQ(a->images[0].blend, 0);  // mode 0
    effect_tasks_destroy_all();
  }
}

TEST_F(EffectTasksTest, AfterimageCountIsKeptWithinOneToEight) {
  // A count of 0 or below leaves one image (no division or remainder by 0); more than 8 gives 8.
  struct Case {
    std::int32_t count;
    std::uint8_t length;
  };
  for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{1, 1}, Case{20, 8}}) {
    BObj source;
    Afterimage* owner = afterimage_spawn(&source, c.count, 0xFFFFFF, 1);
    owner->back_ref = &owner;
    EXPECT_EQ(owner->length, c.length) << c.count;
    frame();
    frame();
    EXPECT_EQ(owner->head, c.length == 1 ? 0 : c.length - 2) << c.count;
    owner->stop = 1;
    for (int f = 0; f < 20 && owner != nullptr; ++f) frame();
    EXPECT_EQ(owner, nullptr) << c.count;
  }
}

TEST_F(EffectTasksTest, AfterimageStopsCapturingNearTheEndAndEndsWhenItRunsOut) {
  BattleGlobals& g = battle_globals();
  BObj source;
  Afterimage* owner = afterimage_spawn(&source, 4, 0xFFFFFF, 0);
  owner->back_ref = &owner;
  frame();
  // Fight over, 20 ticks left: the ring still draws and fades but captures nothing.
  g.state = kStateOver;
  g.end_timer = 20;
  frame();
  EXPECT_EQ(owner->head, 3);
  EXPECT_EQ(owner->level[0], 124);
  // 15 ticks or fewer left: the afterimage ends.
  g.end_timer = 15;
  frame();
  EXPECT_EQ(owner, nullptr);
}

// ---- Registry ----

TEST_F(EffectTasksTest, DestroyAllClearsEveryOwnersPointer) {
  Shot shot;
  Unit unit;
  shot.trail = ribbon_trail_spawn(&shot, 12, 0, 0);
  shot.trail->back_ref = &shot.trail;
  unit.afterimage = afterimage_spawn(&unit, 4, 0, 0);
  unit.afterimage->back_ref = &unit.afterimage;
  Ghost* gh = ghost_spawn(&unit, 0);
  gh->back_ref = &gh;
  unit.ribbon = ribbon_trail_spawn(&unit, 4, 0, 0);  // an owner that forgot its trail: no back reference
  EXPECT_EQ(effect_tasks().size(), 4u);
  effect_tasks_destroy_all();
  EXPECT_EQ(shot.trail, nullptr);
  EXPECT_EQ(unit.afterimage, nullptr);
  EXPECT_EQ(gh, nullptr);
  EXPECT_TRUE(effect_tasks().empty());
  EXPECT_EQ(battle_globals().task_count, 0);
}

}  // namespace
}  // namespace kv::game::battle
