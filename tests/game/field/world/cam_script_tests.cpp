// Tests of the camera script (queued pans to background points, 3D points and actors, frame by frame, with
// their speed ramps and the limits of the background) and of the field view record and point projection.
#include "game/field/world/cam_script.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/field_view.h"
#include "game/field/core/map_loading.h"
#include "game/field/script/vm_services.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/bg_renderer.h"
#include "psyq/gte_library.h"
#include "tests/game/field/map_units.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/tracker_builder.h"

namespace kv::game::field {
namespace {

using kv::test::FieldHarness;

// Map header offsets the camera reads that the map builder has no setter for.
constexpr std::size_t kHeadOriginX = 40;
constexpr std::size_t kHeadOriginY = 44;
// Script globals: the camera actor's slot.
constexpr std::size_t kCameraActorSlot = 14;

// A background of w x h pixels whose left edge lies at map (x, y), with a 320 x 240 3D centre and projection
// distance 256.
std::vector<std::uint8_t> Background(std::uint16_t w, std::uint16_t h, std::int32_t x, std::int32_t y) {
  kv::test::BackgroundSpec recipe;
  recipe.width = w;
  recipe.height = h;
  kv::test::MapEntryBuilder map;
  map.background(recipe)
      .projection(256)
      .header_u32(kHeadOriginX, static_cast<std::uint32_t>(x))
      .header_u32(kHeadOriginY, static_cast<std::uint32_t>(y));
  return map.map_data_bytes();
}

// The view in the geometry coprocessor: no rotation, translated by t.
void LoadView(std::array<std::int32_t, 3> t = {}) {
  psyq::GteMatrix view;
  view.m = {{{kUnit, 0, 0}, {0, kUnit, 0}, {0, 0, kUnit}}};
  view.t = t;
  psyq::gte_set_rotation(view);
  psyq::gte_set_translation(view);
}

class CamScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cam_script_globals_reset();
    field_view_globals_reset();
    LoadView();
  }
  void TearDown() override {
    cam_script_globals_reset();
    bg_renderer_destroy();
  }

  // The map data, a fresh renderer (its scroll still at 0, 0) and a fresh camera script.
  CamScript& Map(std::vector<std::uint8_t> data) {
    h.set_map_data(std::move(data));
    bg_renderer_create();
    return *cam_script_create();
  }
  std::array<int, 2> Target() const { return {bg_renderer()->target_x, bg_renderer()->target_y}; }

  FieldHarness h;
};

// ---- Frame by frame ----

struct PanCase {
  const char* name;
  std::array<int, 7> push;  // "camscript_push_bg" arguments: x, y, length, speed, accel, min, max
  int frames_per_tick;
  std::vector<std::array<int, 3>> targets;  // frame, target x, target y
  int done_frame;
};

TEST_F(CamScriptTest, BackgroundPansFrameByFrame) {
  // A 640 x 480 background at (0, 0): the first step starts at the screen centre (160, 112) and its goal is
  // kept within (160..480, 112..368). Length 60 at speed 256: delta (61440 / 60, 48128 / 60) = (1024, 802) in
  // 24.8 per frame.
  const std::vector<PanCase> cases = {
      {"constant speed, one frame a tick",
       {400, 300, 60, 256, 0, 0, 256},
       1,
       {{1, 164, 115}, {30, 280, 205}, {59, 396, 296}, {60, 400, 300}},
       60},
      {"two frames a tick go twice as far and take half the frames",
       {400, 300, 60, 256, 0, 0, 256},
       2,
       {{1, 168, 118}, {29, 392, 293}, {30, 400, 300}},
       30},
      {"length 0 jumps to the goal, raised into the background", {50, 20, 0, 256, 0, 0, 256}, 1, {{1, 160, 112}}, 1},
      {"a goal past the right and bottom edges is lowered", {900, 700, 0, 256, 0, 0, 256}, 1, {{1, 480, 368}}, 1},
  };
  for (const PanCase& c : cases) {
    SCOPED_TRACE(c.name);
    Map(Background(640, 480, 0, 0));
    field_context().frames_this_tick = c.frames_per_tick;
    const auto& p = c.push;
    camscript_push_bg(p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
    std::size_t next = 0;
    for (int frame = 1; frame <= c.done_frame; ++frame) {
      EXPECT_EQ(camscript_done(), 0) << "before frame " << frame;
      h.run_frames(1);
      if (next < c.targets.size() && c.targets[next][0] == frame) {
        EXPECT_EQ(Target(), (std::array<int, 2>{c.targets[next][1], c.targets[next][2]})) << "frame " << frame;
        ++next;
      }
    }
    EXPECT_EQ(next, c.targets.size());
    EXPECT_EQ(camscript_done(), 1);
    h.run_frames(1);  // an empty queue leaves the target where the step ended
    EXPECT_EQ(Target(), (std::array<int, 2>{c.targets.back()[1], c.targets.back()[2]}));
  }
}

struct RampCase {
  const char* name;
  std::array<int, 4> ramp;  // speed, accel, min, max
  int length;
  std::vector<std::array<int, 2>> speeds;  // frame, speed after it
  int done_frame;
};

TEST_F(CamScriptTest, SpeedRampsFrameByFrame) {
  const std::vector<RampCase> cases = {
      // remaining 25,600, half 12,800: +16 a frame until 512 at frame 28 (17,760 left, more than half), held
      // there until frame 38 leaves 12,640, then -16 a frame down to 64 (minimum 0: the start speed) at frame
      // 65; 4,800 left after frame 66 take 75 frames at 64.
      {"rise, hold at the maximum, fall to the start speed",
       {64, 16, 0, 512},
       100,
       {{1, 80}, {27, 496}, {28, 512}, {37, 512}, {38, 496}, {39, 480}, {65, 64}, {66, 64}, {140, 64}},
       141},
      // remaining 2,560 falls by 256, 224, ... 96, then 64 a frame: 1,440 left after frame 7, 23 more frames.
      {"a negative acceleration falls to the minimum and stays",
       {256, -32, 64, 512},
       10,
       {{1, 224}, {2, 192}, {5, 96}, {6, 64}, {7, 64}, {29, 64}},
       30},
  };
  for (const RampCase& c : cases) {
    SCOPED_TRACE(c.name);
    CamScript& script = Map(Background(640, 480, 0, 0));
    cam_script_push_bg(&script, 400, 300, c.length, c.ramp[0], c.ramp[1], c.ramp[2], c.ramp[3]);
    std::size_t next = 0;
    for (int frame = 1; frame <= c.done_frame; ++frame) {
      ASSERT_TRUE(script.busy()) << "before frame " << frame;
      h.run_frames(1);
      if (next < c.speeds.size() && c.speeds[next][0] == frame) {
        EXPECT_EQ(script.speed, c.speeds[next][1]) << "frame " << frame;
        ++next;
      }
    }
    EXPECT_EQ(next, c.speeds.size());
    EXPECT_FALSE(script.busy());
    EXPECT_EQ(Target(), (std::array<int, 2>{400, 300}));
  }
}

TEST_F(CamScriptTest, TheFirstFrameAtTheMaximumRecordsTheLengthLeft) {
  CamScript& script = Map(Background(640, 480, 0, 0));
  cam_script_push_bg(&script, 400, 300, 100, 64, 16, 0, 512);
  h.run_frames(27);
  EXPECT_EQ(script.left_at_max, -1);
  h.run_frames(1);
  EXPECT_EQ(script.left_at_max, 17760);
  EXPECT_EQ(script.half, 12800);
}

TEST_F(CamScriptTest, ANarrowBackgroundHoldsTheGoalAtItsRightLimit) {
  // 200 wide at x 100: the lower limit 260 lies above the upper limit 100 + 200 - 160 = 140, which wins.
  for (const int x : {0, 200, 500}) {
    SCOPED_TRACE(x);
    CamScript& script = Map(Background(200, 480, 100, 0));
    cam_script_push_bg(&script, x, 300, 0, 256, 0, 0, 256);
    h.run_frames(1);
    EXPECT_EQ(Target(), (std::array<int, 2>{140, 300}));
  }
}

TEST_F(CamScriptTest, AnEighthStepIsDroppedAndTheQueueEndsAfterTheSeventh) {
  CamScript& script = Map(Background(640, 480, 0, 0));
  for (int k = 0; k < kCamQueueSlots; ++k) camscript_push_bg(200 + 10 * k, 150, 0, 256, 0, 0, 256);
  EXPECT_EQ(h.service_count("camscript_push_bg"), kCamQueueSlots);
  EXPECT_EQ(script.write, kCamQueueSlots - 1);
  for (int frame = 1; frame <= kCamQueueSlots - 1; ++frame) {
    EXPECT_EQ(camscript_done(), 0) << "before frame " << frame;
    h.run_frames(1);
    EXPECT_EQ(Target()[0], 200 + 10 * (frame - 1)) << "frame " << frame;
  }
  EXPECT_EQ(camscript_done(), 1);
  h.run_frames(1);
  EXPECT_EQ(Target()[0], 260);
  // The ring goes on from where it stopped.
  EXPECT_TRUE(script.push_raw(CamStep{{300, 150, 0}, 0, 256, 0, 0, 256, kCamStepBackground}));
  h.run_frames(1);
  EXPECT_EQ(Target()[0], 300);
}

TEST_F(CamScriptTest, PointStepsAimAtTheProjectedPointSixteenPixelsHigher) {
  // Background at (-200, -100): limits x -40..280, y 12..268. Identity view, distance 256, centre (160, 120):
  // (10, 20, 100) gives x 160 + (2560 x 256 + 12800) / 25600 = 186 and y 120 + 51 - 16 = 155; x -10 gives
  // -642560 / 25600 = -25 (truncating) and 135; depth 0 aims at the centre, (160, 104).
  struct PointCase {
    std::array<int, 3> point;
    std::array<int, 2> target;
  };
  for (const PointCase& c : {PointCase{{10, 20, 100}, {186, 155}}, PointCase{{-10, 20, 100}, {135, 155}},
                             PointCase{{5, 20, 0}, {160, 104}}}) {
    SCOPED_TRACE(c.point[0] * 1000 + c.point[2]);
    Map(Background(640, 480, -200, -100));
    camscript_push_point(c.point[0], c.point[1], c.point[2], 0, 256, 0, 0, 256);
    h.run_frames(1);
    EXPECT_EQ(Target(), c.target);
    EXPECT_EQ(bg_renderer()->follow_height, c.point[1] * kUnit);
  }
}

TEST_F(CamScriptTest, ActorStepsAimAtTheActorsPosition) {
  ActorSystem* system = actor_system_create();
  ASSERT_NE(system, nullptr);
  Actor* actor = actor_spawn(system, 5, kNoSprite, WholePoint{10, 20, 100}, 0, 1, -1, -1, 0);
  ASSERT_NE(actor, nullptr);
  actor->position = {10 * kUnit, 20 * kUnit, 100 * kUnit, 0};
  CamScript& script = Map(Background(640, 480, -200, -100));
  camscript_push_actor(6, 0, 256, 0, 0, 256);  // an empty slot queues nothing
  EXPECT_FALSE(script.busy());
  camscript_push_actor(5, 0, 256, 0, 0, 256);
  ASSERT_TRUE(script.busy());
  EXPECT_EQ(script.steps[0].kind, kCamStepPoint);
  EXPECT_EQ(script.steps[0].goal, (std::array<std::int32_t, 3>{10 * kUnit, 20 * kUnit, 100 * kUnit}));
  script.update();  // alone: the actor system also moves the target while no actor is the camera actor
  EXPECT_EQ(Target(), (std::array<int, 2>{186, 155}));
  actor_system_destroy(system, 1);
}

TEST_F(CamScriptTest, AStartingStepFreesTheCameraFromItsActor) {
  Map(Background(640, 480, 0, 0));
  h.globals().set_u16(kCameraActorSlot, 3);
  camscript_push_bg(400, 300, 60, 256, 0, 0, 256);
  h.run_frames(1);
  EXPECT_EQ(h.globals().s16(kCameraActorSlot), -1);
  h.globals().set_u16(kCameraActorSlot, 3);
  h.run_frames(1);  // a running step leaves it alone
  EXPECT_EQ(h.globals().s16(kCameraActorSlot), 3);
}

TEST_F(CamScriptTest, NothingMovesWithoutTicksOrWithoutABackground) {
  h.set_map_data(Background(640, 480, 0, 0));
  CamScript& script = *cam_script_create();
  camscript_push_bg(400, 300, 0, 256, 0, 0, 256);
  h.run_frames(3);  // no renderer: the step waits
  EXPECT_EQ(script.read, 0);
  EXPECT_TRUE(script.busy());

  bg_renderer_create();
  field_context().frames_this_tick = 0;
  h.run_frames(2);
  EXPECT_EQ(script.read, 0);
  EXPECT_EQ(Target(), (std::array<int, 2>{0, 0}));

  field_context().frames_this_tick = 1;
  h.run_frames(1);
  EXPECT_FALSE(script.busy());
  EXPECT_EQ(Target(), (std::array<int, 2>{400, 300}));
}

TEST_F(CamScriptTest, AShortMapHeaderReadsAsZeros) {
  // 20 bytes: origin, size, centre and distance all read 0, so the limits are 160 / 112 below and -160 / -112
  // above, and the upper ones win; a point step's goal (0, -16) is limited the same way.
  CamScript& script = Map(std::vector<std::uint8_t>(20, 0));
  cam_script_push_bg(&script, 400, 300, 0, 256, 0, 0, 256);
  script.update();
  EXPECT_EQ(Target(), (std::array<int, 2>{0xFFFF - 159, 0xFFFF - 111}));
  cam_script_push_point(&script, whole_point(10, 20, 100), 0, 256, 0, 0, 256);
  script.update();
  EXPECT_EQ(Target(), (std::array<int, 2>{0xFFFF - 159, 0xFFFF - 111}));
  EXPECT_FALSE(script.busy());
}

TEST_F(CamScriptTest, LivesInTheSchedulerAtPriorityOneUntilDestroyed) {
  CamScript* first = cam_script_create();
  CamScript* second = cam_script_create();  // the first is unscheduled and deleted
  EXPECT_EQ(cam_script(), second);
  int slots = 0;
  for (int s = 0; s < field_task_count(); ++s) {
    if (field_task_at(s) == second) {
      ++slots;
      EXPECT_EQ(field_task_priority_at(s), kCamScriptPriority);
    }
    EXPECT_FALSE(first != second && field_task_at(s) == first);
  }
  EXPECT_EQ(slots, 1);

  cam_script_destroy(second, 0);  // taken out of the scheduler, kept
  EXPECT_EQ(cam_script(), second);
  for (int s = 0; s < field_task_count(); ++s) EXPECT_NE(field_task_at(s), second);
  second->push_raw(CamStep{});
  second->restart();  // back in the scheduler with an empty queue
  EXPECT_FALSE(second->busy());
  bool scheduled = false;
  for (int s = 0; s < field_task_count(); ++s) scheduled = scheduled || field_task_at(s) == second;
  EXPECT_TRUE(scheduled);

  cam_script_destroy(second, kCamScriptTeardown);
  EXPECT_EQ(cam_script(), nullptr);
  for (int s = 0; s < field_task_count(); ++s) EXPECT_NE(field_task_at(s), second);
  EXPECT_EQ(camscript_done(), 1);  // without a script: not wired, and done
}

TEST(CamScriptTeardown, TheFieldTeardownDeletesTheScript) {
  // A script left behind would take the next map's pushes with nobody running it, and "camscript_done" would
  // wait on it for ever.
  kv::test::FieldHarnessOptions options;
  options.subsystems = true;
  FieldHarness h(options);
  cam_script_create();
  camscript_push_bg(400, 300, 60, 256, 0, 0, 256);
  field_destroy_subsystems();
  EXPECT_EQ(cam_script(), nullptr);
  EXPECT_EQ(camscript_done(), 1);
  cam_script_globals_reset();
}

// ---- The field view ----

TEST(FieldView, ResetSetsTheViewForANewMapAndKeepsTheRest) {
  FieldHarness h;
  for (const bool world : {false, true}) {
    SCOPED_TRACE(world);
    FieldView& v = field_view();
    v.look_at = 1;
    v.camera = fx_point(1, 2, 3);
    v.target = {4, 5, 6};
    v.zoom = 7;
    v.distance = 8;
    v.ambient = {9, 9, 9};
    v.offset = {10, 11, 12};
    v.scale = {13, 14, 15};
    v.rotation_angles = {100, 200, 300};
    v.look_step = {1, 2, 3};
    v.light_flags = kFieldLight0 | kFieldLight2;
    v.rotation.t = {5, 6, 7};
    field_bg_tint().r = 1;
    h.globals().set_u8(fs::kWorldMap, world ? 1 : 0);
    field_view_reset();
    EXPECT_EQ(v.look_at, 0);
    EXPECT_EQ(v.camera, FxPoint{});
    EXPECT_EQ(v.target, (std::array<std::int32_t, 3>{}));
    EXPECT_EQ(v.zoom, world ? 3276 : 4096);
    EXPECT_EQ(v.distance, 0);
    EXPECT_EQ(v.ambient, (std::array<std::uint8_t, 3>{30, 30, 30}));
    EXPECT_EQ(v.offset, (std::array<std::int32_t, 3>{}));
    EXPECT_EQ(v.scale, (std::array<std::int32_t, 3>{4096, 4096, 4096}));
    EXPECT_EQ(v.rotation_angles, (std::array<std::int16_t, 3>{100, 200, 300}));
    EXPECT_EQ(v.look_step, (std::array<std::int16_t, 3>{1, 2, 3}));
    EXPECT_EQ(v.light_flags, kFieldLight0 | kFieldLight2);
    EXPECT_EQ(v.rotation.t, (std::array<std::int32_t, 3>{5, 6, 7}));
    EXPECT_EQ(field_bg_tint().r, 128);
    EXPECT_EQ(field_bg_tint().g, 128);
    EXPECT_EQ(field_bg_tint().b, 128);
  }
  field_view_globals_reset();
}

TEST(FieldView, ProjectsPointsByTheFieldRule) {
  FieldHarness h;
  // Identity rotation; distance 256, centre (160, 120). x = ((X >> 4) x 256 + (Z >> 5)) / (Z >> 4) + 160.
  struct ProjectCase {
    const char* name;
    std::array<std::int32_t, 3> point;
    std::array<std::int32_t, 3> translation;
    bool depth;
    std::int32_t x, y;
  };
  const ProjectCase cases[] = {
      {"on the axis", {0, 0, 100 * kUnit}, {}, true, 160, 120},
      {"right and down", {10 * kUnit, 20 * kUnit, 100 * kUnit}, {}, true, 186, 171},
      {"left truncates toward zero", {-10 * kUnit, 0, 100 * kUnit}, {}, true, 135, 120},
      {"behind the eye is projected by the same rule", {10 * kUnit, 0, -100 * kUnit}, {}, true, 135, 120},
      {"the translation is added first", {10 * kUnit, 0, 0}, {0, 0, 100 * kUnit}, true, 186, 120},
      {"no depth below 16", {10 * kUnit, 0, 15}, {}, false, 160, 120},
  };
  for (const ProjectCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoadView(c.translation);
    const FieldProjection p = field_project(FxPoint{c.point[0], c.point[1], c.point[2]}, 256, 160, 120);
    EXPECT_EQ(p.has_depth, c.depth);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

TEST(FieldView, TheMapHeaderGivesDistanceAndCentre) {
  FieldHarness h;
  LoadView();
  kv::test::BackgroundSpec recipe;
  recipe.width = 320;
  recipe.height = 240;
  recipe.reference_width = 400;
  recipe.reference_height = 200;
  kv::test::MapEntryBuilder map;
  map.background(recipe).projection(512);
  h.set_map_data(map.map_data_bytes());
  const FieldScreenParams screen = field_screen_params();
  EXPECT_EQ(screen.distance, 512);
  EXPECT_EQ(screen.width, 400);
  EXPECT_EQ(screen.height, 200);
  // (10, 0, 100): (2560 x 512 + 12800) / 25600 = 51, plus 200; y at the centre 100.
  const FieldProjection p = field_project(from_whole(WholePoint{10, 0, 100}));
  EXPECT_EQ(p.x, 251);
  EXPECT_EQ(p.y, 100);

  h.set_map_data({});  // no header: distance and centre 0
  const FieldProjection none = field_project(from_whole(WholePoint{10, 0, 100}));
  EXPECT_TRUE(none.has_depth);
  EXPECT_EQ(none.x, 0);
}


// ---- Speed ramps worked by hand ----

TEST_F(CamScriptTest, RampsRiseToHalfwayOrTheTopThenFallNeverBelowTheMinimum) {
  struct Case {
    const char* what;
    int speed, accel, min_speed, max_speed;
    std::vector<int> speeds;  // after each frame; the step (length 10: 2,560 to go, half 1,280) ends on the last
    int left_at_max;
  };
  const Case cases[] = {
      // +16 a frame while more than 1,280 remains: 2,496 ... 1,408 left after frame 9 (speed 208); frame 10
      // leaves 1,200 and turns the ramp down, to 64 (the start speed, as the minimum is 0); frame 20 ends it.
      {"up to halfway and down", 64, 16, 0, 512,
       {80, 96, 112, 128, 144, 160, 176, 192, 208, 192, 176, 160, 144, 128, 112, 96, 80, 64, 64, 64}, -1},
      // Frame 2 reaches the top with 2,060 left. It is not held there, as more than half was left: frame 3
      // would rise (capped at 400), frame 4 (1,260 left) falls, and the start speed 200 is the floor.
      {"to the top early", 200, 100, 0, 400, {300, 400, 400, 300, 200, 200, 200, 200, 200, 200}, 2060},
      // Falling: 200 - 30 a frame down to the minimum 50, which it keeps: 1,810 left after frame 6, so 37
      // more frames of 50 end it on frame 43.
      {"falling", 200, -30, 50, 512, {170, 140, 110, 80}, -1},
  };
  for (Case c : cases) {
    if (c.accel < 0) c.speeds.insert(c.speeds.end(), 39, 50);
    CamScript& s = Map(Background(640, 480, 0, 0));
    cam_script_push_bg(&s, 320, 240, 10, c.speed, c.accel, c.min_speed, c.max_speed);
    std::vector<int> speeds;
    for (int frame = 0; frame < 60 && s.busy(); ++frame) {
      s.update();
      speeds.push_back(s.speed);
    }
    EXPECT_EQ(speeds, c.speeds) << c.what;
    EXPECT_EQ(s.left_at_max, c.left_at_max) << c.what;
    EXPECT_EQ(Target(), (std::array<int, 2>{320, 240})) << c.what;
  }
}

}  // namespace
}  // namespace kv::game::field
