// Tests of the world-map camera: the eased camera move and its mode priorities, the block shift, the yaw step
// and the terrain-aware pitch of the follows, the view set-up, and the globe bend with its projection against a
// slow reference worked out from the formulas.
#include "game/field/world_map/world_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_view.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/fx_draw.h"
#include "game/field/world_map/world_bg.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "psyq/trig.h"
#include "tests/game/field/map_units.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/world_builder.h"

namespace kv::game::field {
namespace {

constexpr std::int32_t kBlock20 = 0x3000000;
// Camera-mode priorities of the fixture's world-map program image.
constexpr std::uint8_t kMovePriority = 5;
constexpr int kHighMode = 3;
constexpr std::uint8_t kHighPriority = 7;
constexpr int kLowMode = 2;
constexpr std::uint8_t kLowPriority = 1;

/// The field's program image with its math tables and the world-map program with the priority table.
kv::test::InstalledDiscEntries CameraDiscEntries(bool with_world_program = true) {
  kv::test::InstalledDiscEntries entries{{3100, kv::test::FieldProgramImage().math_tables().entry()}};
  if (with_world_program) {
    entries[3102] = kv::test::BuildWorldProgramImage(
        {{kCameraModeMove, kMovePriority}, {kHighMode, kHighPriority}, {kLowMode, kLowPriority}});
  }
  return entries;
}

void ResetWorld() {
  world_camera_reset_for_tests();
  world_map_state() = WorldMapState{};
  psyq::gte_reset_defaults();
}

class WorldCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disc_ = std::make_unique<kv::test::InstalledDisc>(CameraDiscEntries());
    ResetWorld();
    field_context().frames_this_tick = 1;
  }
  void TearDown() override {
    ResetWorld();
    disc_.reset();
  }

  kv::test::FieldHarness h_;
  std::unique_ptr<kv::test::InstalledDisc> disc_;
};

// ---- The camera move ----

TEST_F(WorldCameraTest, SetGoalWithoutFramesTakesTheGoalAtOnceAndLeavesTheCameraIdle) {
  struct Case {
    std::int32_t yaw, pitch, distance;
    std::array<std::int32_t, 3> eye;  // expected goal_eye
  };
  const std::array<std::int32_t, 4> focus{U(100), U(-20), U(300), 77};
  // cos 512 = sin 512 = round(4096 cos 45 degrees) = 2896.
  const std::vector<Case> cases{
      {0, 0, 2800, {U(100) + 2800 * 4096, U(-20), U(300)}},
      {1024, 0, 2800, {U(100), U(-20), U(300) + 2800 * 4096}},
      {2048, 0, 1000, {U(100) - 1000 * 4096, U(-20), U(300)}},
      {0, 1024, 2800, {U(100), U(-20) - 2800 * 4096, U(300)}},
      {512, 0, 2800, {U(100) + 2800 * 2896, U(-20), U(300) + 2800 * 2896}},
      // Pitch 512 and yaw 512: (2896 x 2896) >> 12 = 2047 across, 2896 up.
      {512, 512, 2800, {U(100) + 2800 * 2047, U(-20) - 2800 * 2896, U(300) + 2800 * 2047}},
  };
  WorldCamera* cam = world_camera_create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaw * 10000 + c.pitch);
    cam->mode = kCameraModeMove;
    world_map_state().view_dirty = 0;
    camera_set_goal(*cam, focus, c.yaw, c.pitch, kv::runtime::Whole{c.distance}, 0, kFollowMinSpeed, kFollowAccel);
    const WorldMapState& s = world_map_state();
    EXPECT_EQ(s.goal_eye, c.eye);
    EXPECT_EQ(s.goal_target, (std::array<std::int32_t, 3>{U(100), U(-20), U(300)}));
    EXPECT_EQ(cam->move_target, focus);
    EXPECT_EQ(cam->mode, 0);
    EXPECT_EQ(s.view_dirty, 1);
  }
}

TEST_F(WorldCameraTest, NewCameraStartsBehindAndAboveTheOrigin) {
  world_map_state().zoom = 1000;
  WorldCamera* cam = world_camera_create();
  ASSERT_EQ(cam, world_camera());
  const WorldMapState& s = world_map_state();
  EXPECT_EQ(s.goal_eye, (std::array<std::int32_t, 3>{0, U(-1050), U(-4700)}));
  EXPECT_EQ(s.goal_target, (std::array<std::int32_t, 3>{0, U(-1000), 0}));
  EXPECT_EQ(s.zoom, 4096);
  EXPECT_EQ(cam->zoom_goal, 4096);
  EXPECT_EQ(cam->left_at_max, -1);
  EXPECT_EQ(cam->mode, 0);
  world_camera_destroy();
  EXPECT_EQ(world_camera(), nullptr);
}

TEST_F(WorldCameraTest, MoveEasesTheGoalWithTheSpeedRamp) {
  // A move from goal x 0 to 2800 units away along x (yaw 0, pitch 0) over `frames` frames: the eye steps
  // 11,468,800 / frames each, the target steps back from 10 units to 0. Each update adds speed x step x F >> 8
  // and takes F x speed from the 256ths left; the speed rises by accel while more than half remains, then falls,
  // never below the minimum. Speeds worked out by hand from that rule.
  struct Case {
    const char* name;
    std::int32_t frames, min_speed, accel, ticks;
    std::vector<std::int32_t> speeds;  // speed used by each update until the move ends
  };
  const std::vector<Case> cases{
      {"follow move of 10 frames",
       10,
       128,
       5,
       1,
       {128, 133, 138, 143, 148, 153, 158, 163, 168, 163, 158, 153, 148, 143, 138, 133, 128, 128}},
      {"two frames a tick", 10, 128, 5, 2, {128, 138, 148, 158, 168, 158, 148, 138, 128}},
      {"negative acceleration only falls", 4, 128, -20, 1, {128, 128, 128, 128, 128, 128, 128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWorld();
    field_context().frames_this_tick = c.ticks;
    WorldCamera* cam = world_camera_create();
    WorldMapState& s = world_map_state();
    s.goal_eye = {0, 0, 0};
    s.goal_target = {U(10), 0, 0};
    camera_set_goal(*cam, {0, 0, 0, 0}, 0, 0, kv::runtime::Whole{2800}, c.frames, c.min_speed, c.accel);
    EXPECT_EQ(cam->mode, kCameraModeMove);
    EXPECT_EQ(cam->priority, kMovePriority);
    EXPECT_EQ(cam->remaining, c.frames * 256);
    EXPECT_EQ(cam->half, c.frames * 128);
    EXPECT_EQ(cam->falling, c.accel < 0 ? 1 : 0);
    const std::int32_t eye_step = 2800 * 4096 / c.frames;
    const std::int32_t target_step = -U(10) / c.frames;
    EXPECT_EQ(cam->eye_step, (std::array<std::int32_t, 3>{eye_step, 0, 0}));
    EXPECT_EQ(cam->target_step, (std::array<std::int32_t, 3>{target_step, 0, 0}));
    std::int32_t eye_x = 0;
    std::int32_t target_x = U(10);
    for (std::size_t i = 0; i < c.speeds.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(cam->mode, kCameraModeMove);
      EXPECT_EQ(cam->speed, c.speeds[i]);
      const std::array<std::int32_t, 3> before = s.goal_eye;
      cam->update();
      EXPECT_EQ(s.eye, before);  // the eye takes the goal of the frame before
      eye_x += (c.speeds[i] * eye_step * c.ticks) >> 8;
      target_x += (c.speeds[i] * target_step * c.ticks) >> 8;
      EXPECT_EQ(s.goal_eye[0], eye_x);
      EXPECT_EQ(s.goal_target[0], target_x);
      EXPECT_EQ(cam->elapsed, static_cast<std::int32_t>(i + 1) * c.ticks);
    }
    EXPECT_EQ(cam->mode, 0);
    // An idle camera only copies the goal.
    const std::array<std::int32_t, 3> rest = s.goal_eye;
    cam->update();
    EXPECT_EQ(s.goal_eye, rest);
    EXPECT_EQ(s.eye, rest);
  }
}

TEST_F(WorldCameraTest, SpeedHoldsAtTheTopAndRecordsWhereItGotThere) {
  // A move of 4 frames (1,024 256ths) at speed 0x8000 is over after one update: the speed falls back to its
  // minimum (nothing above half is left) and the move ends.
  WorldCamera* cam = world_camera_create();
  camera_set_goal(*cam, {0, 0, 0, 0}, 0, 0, kv::runtime::Whole{2800}, 4, 0x8000, 0x4000);
  cam->update();
  EXPECT_EQ(cam->speed, 0x8000);
  EXPECT_EQ(cam->left_at_max, -1);
  EXPECT_EQ(cam->mode, 0);  // 1,024 - 0x8000 < 1 ends the move
  camera_set_goal(*cam, {0, 0, 0, 0}, 0, 0, kv::runtime::Whole{2800}, 400, 0x8000, 0x4000);
  cam->update();  // 102,400 - 0x8000 = 69,632 left; 0xC000
  cam->update();  // 69,632 - 0xC000 = 20,480 left, above half (51,200 is not): falls to 0x8000
  EXPECT_EQ(cam->remaining, 20480);
  EXPECT_EQ(cam->speed, 0x8000);
  camera_set_goal(*cam, {0, 0, 0, 0}, 0, 0, kv::runtime::Whole{2800}, 2000, 0x8000, 0x8000);
  cam->update();  // 512,000 - 0x8000 = 479,232 left; 0x10000 reached
  EXPECT_EQ(cam->speed, 0x10000);
  // The record keeps 16 bits of the 479,232 left: 20,480, which half (256,000) is not below, so the speed holds.
  EXPECT_EQ(cam->left_at_max, 20480);
  cam->update();
  EXPECT_EQ(cam->speed, 0x10000);
  EXPECT_EQ(cam->remaining, 479232 - 0x10000);
}

TEST_F(WorldCameraTest, ZoomMovesTowardItsGoalAndStopsThere) {
  struct Case {
    std::int32_t zoom, goal, speed, ticks;
    std::vector<std::int32_t> zooms;
  };
  const std::vector<Case> cases{
      {3276, 4096, 300, 1, {3576, 3876, 4096, 4096}},
      {4096, 3276, 500, 1, {3596, 3276, 3276}},
      {3276, 4096, 300, 3, {4096}},
      {4096, 4096, 10, 1, {4096}},  // at the goal: taken as above it, stops at once
  };
  WorldCamera* cam = world_camera_create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom * 10 + c.ticks);
    field_context().frames_this_tick = c.ticks;
    world_map_state().zoom = c.zoom;
    cam->zoom_goal = c.goal;
    cam->zoom_speed = c.speed;
    for (std::int32_t z : c.zooms) {
      cam->update();
      EXPECT_EQ(world_map_state().zoom, z);
    }
    EXPECT_EQ(cam->zoom_speed, 0);
  }
}

TEST_F(WorldCameraTest, ModeRequestsFollowThePriorityTable) {
  EXPECT_EQ(camera_request_mode(kLowMode), 0);  // no camera
  WorldCamera* cam = world_camera_create();
  struct Case {
    const char* name;
    std::int16_t active_mode;
    std::uint8_t active_priority;
    int request;
    int taken;
  };
  const std::vector<Case> cases{
      {"mode 0 is never taken", 0, 0, 0, 0},
      {"an idle camera takes any mode", 0, 0, kLowMode, 1},
      {"a lower priority is refused", kHighMode, kHighPriority, kCameraModeMove, 0},
      {"a higher priority replaces", kLowMode, kLowPriority, kCameraModeMove, 1},
      {"an equal priority replaces", kCameraModeMove, kMovePriority, kCameraModeMove, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cam->mode = c.active_mode;
    cam->priority = c.active_priority;
    cam->elapsed = 9;
    EXPECT_EQ(camera_request_mode(c.request), c.taken);
    if (c.taken != 0) {
      EXPECT_EQ(cam->mode, c.request);
      EXPECT_EQ(cam->elapsed, 0);
    } else {
      EXPECT_EQ(cam->mode, c.active_mode);
      EXPECT_EQ(cam->elapsed, 9);
    }
  }
  // A move started under a mode of higher priority keeps that mode but still runs.
  cam->mode = kHighMode;
  cam->priority = kHighPriority;
  camera_set_goal(*cam, {0, 0, 0, 0}, 0, 0, kv::runtime::Whole{2800}, 10, 128, 5);
  EXPECT_EQ(cam->mode, kHighMode);
  EXPECT_EQ(cam->remaining, 2560);
}

TEST_F(WorldCameraTest, WithoutTheWorldProgramEveryPriorityIsZero) {
  disc_.reset();
  disc_ = std::make_unique<kv::test::InstalledDisc>(CameraDiscEntries(false));
  WorldCamera* cam = world_camera_create();
  EXPECT_EQ(camera_request_mode(kHighMode), 1);
  EXPECT_EQ(cam->priority, 0);
  EXPECT_EQ(camera_request_mode(kLowMode), 1);  // 0 is not below 0
  cam->priority = 4;
  EXPECT_EQ(camera_request_mode(kLowMode), 0);
}

TEST_F(WorldCameraTest, ShiftMovesEveryStoredXAndZButNoHeight) {
  WorldCamera* cam = world_camera_create();
  WorldMapState& s = world_map_state();
  s.eye = {1, 2, 3};
  s.target = {4, 5, 6};
  s.goal_eye = {7, 8, 9};
  s.goal_target = {10, 11, 12};
  cam->move_eye = {13, 14, 15};
  cam->move_target = {16, 17, 18, 19};
  cam->shift(-kBlock20, kBlock20);
  EXPECT_EQ(s.eye, (std::array<std::int32_t, 3>{1 - kBlock20, 2, 3 + kBlock20}));
  EXPECT_EQ(s.target, (std::array<std::int32_t, 3>{4 - kBlock20, 5, 6 + kBlock20}));
  EXPECT_EQ(s.goal_eye, (std::array<std::int32_t, 3>{7 - kBlock20, 8, 9 + kBlock20}));
  EXPECT_EQ(s.goal_target, (std::array<std::int32_t, 3>{10 - kBlock20, 11, 12 + kBlock20}));
  EXPECT_EQ(cam->move_eye, (std::array<std::int32_t, 3>{13 - kBlock20, 14, 15 + kBlock20}));
  EXPECT_EQ(cam->move_target, (std::array<std::int32_t, 4>{16 - kBlock20, 17, 18 + kBlock20, 19}));
}

// ---- The follows ----

TEST_F(WorldCameraTest, BlockShiftTakesTheShortWayRoundTheMap) {
  // With keep_yaw and a move of 4 frames the state's eye after the follow is the old goal eye, shifted.
  struct Case {
    const char* name;
    std::int32_t view_x, view_z;  // units (the old view point)
    int column, row;              // block of the new position
    std::int32_t dx, dz;          // expected shift in blocks
  };
  const std::vector<Case> cases{
      {"one column east", 3 * 0x3000 + 10, 2 * 0x3000, 4, 2, -1, 0},
      {"one column west", 4 * 0x3000 + 10, 2 * 0x3000, 3, 2, 1, 0},
      {"from column 8 to column 0", 8 * 0x3000 + 10, 2 * 0x3000, 0, 2, -1, 0},
      {"from column 0 to column 8", 10, 2 * 0x3000, 8, 2, 1, 0},
      {"from row 6 to row 0", 4 * 0x3000, 6 * 0x3000 + 10, 4, 0, 0, -1},
      {"from row 0 to row 6", 4 * 0x3000, 10, 4, 6, 0, 1},
      {"same block", 4 * 0x3000 + 10, 2 * 0x3000 + 10, 4, 2, 0, 0},
      {"no view yet", -1, 0, 4, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWorld();
    WorldBg bg;
    world_camera_create();
    WorldMapState& s = world_map_state();
    s.move_frames = 4;
    s.goal_eye = {U(500), U(-300), U(700)};
    bg.view_x = c.view_x;
    bg.view_z = c.view_z;
    const FxPoint position{c.column * kBlock20 + U(100), 0, c.row * kBlock20 + U(200)};
    bg.follow_leader(position, 0, 0, 1);
    EXPECT_EQ(s.eye, (std::array<std::int32_t, 3>{U(500) + c.dx * kBlock20, U(-300), U(700) + c.dz * kBlock20}));
    EXPECT_EQ(bg.focus, (std::array<std::int32_t, 3>{U(100), 0, U(200)}));
    EXPECT_EQ(bg.view_x, c.column * 0x3000 + 100);
    EXPECT_EQ(bg.view_z, c.row * 0x3000 + 200);
  }
}

TEST_F(WorldCameraTest, YawStepFollowsItsTable) {
  // The free follow's yaw step with the stored input S, speed U and damping D: the new speed, the stored input
  // afterwards (negated when U < 0) and the heading turned by the new speed. Limits on foot A 102,400, margin
  // C 1,536; riding A 81,920, C 896.
  struct Case {
    const char* name;
    bool riding;
    std::int32_t u, s, d;
    std::int32_t new_u, new_s;
  };
  const std::vector<Case> cases{
      {"at rest", false, 0, 0, 0, 0, 0},
      {"damped", false, 5000, 0, 2000, 3000, 0},
      {"damped to a stop", false, 1000, 0, 2000, 0, 0},
      {"capped without input", false, 200000, 0, 0, 102400, 0},
      {"from rest", false, 0, 500, 0, 500, 500},
      {"from rest the other way", false, 0, -500, 0, -500, -500},
      {"from rest capped", false, 0, 200000, 0, 102400, 200000},
      {"speeding up", false, 1000, 500, 0, 1500, 500},
      {"speeding up capped", false, 102000, 1000, 0, 102400, 1000},
      {"braking past the margin", false, 5000, -500, 0, 2964, -500},
      {"reversing inside the margin", false, 1000, -500, 0, -500, -500},
      {"negative damped", false, -5000, 0, 2000, -3000, 0},
      {"negative speeding up", false, -5000, -500, 0, -5500, 500},
      {"negative braking", false, -5000, 500, 0, -2964, -500},
      {"negative reversing", false, -1000, 500, 0, 500, -500},
      {"riding: margin 896", true, 5000, -500, 0, 3604, -500},
      {"riding: cap 81,920", true, 81000, 5000, 0, 81920, 5000},
  };
  world_camera_create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h_.flags().set_u8(1, c.riding ? 0x10 : 0);  // flag 12
    WorldBg bg;
    bg.heading = 1000 << 12;
    bg.yaw_speed = c.u;
    bg.yaw_input = c.s;
    bg.yaw_damp = c.d;
    bg.free_follow();
    EXPECT_EQ(bg.yaw_speed, c.new_u);
    EXPECT_EQ(bg.yaw_input, c.new_s);
    EXPECT_EQ(bg.heading, (1000 << 12) + c.new_u);
    EXPECT_EQ(world_map_state().pitch_angle, static_cast<std::uint32_t>(bg.pitch));
  }
}

TEST_F(WorldCameraTest, FreeFollowAimsTheCameraFromTheFocusAtOnce) {
  WorldCamera* cam = world_camera_create();
  WorldBg bg;
  bg.focus = {U(600), U(-40), U(900)};
  bg.heading = 1024 << 12;
  bg.pitch = 0;
  bg.free_follow();
  const WorldMapState& s = world_map_state();
  // Yaw 1024, pitch 0: the eye 2800 units along +z from the focus, the camera idle, the view updated.
  EXPECT_EQ(s.eye, (std::array<std::int32_t, 3>{U(600), U(-40), U(900 + 2800)}));
  EXPECT_EQ(s.target, bg.focus);
  EXPECT_EQ(cam->mode, 0);
  EXPECT_EQ(world_view_heading(), -1024);
  EXPECT_EQ(s.view_yaw, 2048);  // field_atan2 (0, -2800)
}

TEST_F(WorldCameraTest, FollowLeaderFeedsTheStepInputAndTheFrames) {
  // keep_yaw 0: input x F and (damping + 1,536) x F are stored and run through the yaw step; keep_yaw 1
  // turns the heading by input x F directly.
  field_context().frames_this_tick = 2;
  world_camera_create();
  WorldBg bg;
  bg.heading = 0;
  bg.follow_leader(fx_point(U(100), 0, U(100)), 300, 100, 0);
  EXPECT_EQ(bg.yaw_input, 600);
  EXPECT_EQ(bg.yaw_damp, 3272);
  EXPECT_EQ(bg.yaw_speed, 600);
  EXPECT_EQ(bg.heading, 600);
  bg.yaw_speed = 0;
  bg.follow_leader(fx_point(U(100), 0, U(100)), 300, 100, 1);
  EXPECT_EQ(bg.heading, 1200);
  EXPECT_EQ(bg.yaw_speed, 0);
}

/// Blocks 21-23, 30-32 and 39-41 of world map 1 (the 3 x 3 around block 31, column 4 and row 3) in the cache,
/// each flat with the coarse grid `coarse` everywhere.
void LoadBlocksAroundColumn4Row3(std::uint8_t coarse) {
  WorldMapState& s = world_map_state();
  s.block_buffer.assign(kWorldBlockSlots * kWorldBlockBytes, 0);
  const std::vector<std::uint8_t> block = kv::test::BuildFlatTerrainBlock(0, kv::test::kTerrainWalkable, coarse);
  int k = 0;
  for (int row = 2; row <= 4; ++row) {
    for (int column = 3; column <= 5; ++column, ++k) {
      s.loaded_blocks[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(4052 + row * 9 + column);
      std::copy_n(
          block.begin(), std::min(block.size(), kWorldBlockBytes),
          s.block_buffer.begin() + static_cast<std::ptrdiff_t>(k) * static_cast<std::ptrdiff_t>(kWorldBlockBytes));
    }
  }
}

TEST_F(WorldCameraTest, TerrainRaisesThePitchOverTheGroundBehind) {
  // Tilt 21 degrees: T = 21 x 4096 / 360 = 238, h = cos 238 x 2800 >> 12 = 3826 x 2800 >> 12 = 2615. On ground of
  // uniform coarse value v (height -10 v) with the target at y, the steepest sample is the nearest (r = h):
  // atan2 (y + 10 v, 261) with the field's arctangent table. Flat ground keeps T; a raised ground gives that
  // elevation + 34; a high ridge stops at 682.
  struct Case {
    const char* name;
    std::uint8_t coarse;
    std::int32_t target_y;  // units
    std::int32_t goal;      // 12-bit
  };
  const std::vector<Case> cases{
      {"flat ground keeps the tilt", 0, -50, 238},
      {"flat ground under a level target", 0, 0, 238},
      {"ground 200 up: atan2 (150, 261) = 340, + 34", 20, -50, 374},
      {"a ridge 1,000 up stops at 682", 100, 0, 682},
  };
  h_.globals().set_u8(fs::kWorldMap, 1);
  h_.leader().set_u16(leader::kCurrentMap, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWorld();
    LoadBlocksAroundColumn4Row3(c.coarse);
    world_camera_create();
    WorldMapState& s = world_map_state();
    const FxPoint position{4 * kBlock20 + U(6000), U(c.target_y), 3 * kBlock20 + U(6000)};
    s.target = {U(6000), U(c.target_y), U(6000)};
    s.eye = {U(6000), U(c.target_y - 1000), U(6000 - 2600)};
    WorldBg bg;
    bg.view_x = 4 * 0x3000 + 6000;
    bg.view_z = 3 * 0x3000 + 6000;
    ASSERT_EQ(bg.pitch, 238 << 12);
    bg.follow_leader(position, 0, 0, 0);
    if (c.goal == 238) {
      EXPECT_EQ(bg.pitch, 238 << 12);
      EXPECT_EQ(bg.pitch_step, 0);
    } else {
      EXPECT_EQ(bg.pitch_step, 2048);
      EXPECT_EQ(bg.pitch, (238 << 12) + 2048);
      bg.follow_leader(position, 0, 0, 0);
      EXPECT_EQ(bg.pitch_step, 4096);
      EXPECT_EQ(bg.pitch, (238 << 12) + 2048 + 4096);
      for (int i = 0; i < 100; ++i) bg.follow_leader(position, 0, 0, 0);
      EXPECT_EQ(bg.pitch, c.goal << 12);
      EXPECT_EQ(bg.pitch_step, 0);
    }
    EXPECT_EQ(s.pitch_angle, static_cast<std::uint32_t>(bg.pitch));
  }
}

TEST_F(WorldCameraTest, PitchStepGrowsToItsLimitAndLandsOnTheGoal) {
  // Ground 200 up under a target at -50: goal 374 << 12 = 1,531,904 from 974,848. The step grows by 2,048 a
  // frame to 0x8000 (call 16), and the 25th call takes the 16,384 left.
  h_.globals().set_u8(fs::kWorldMap, 1);
  h_.leader().set_u16(leader::kCurrentMap, 1);
  LoadBlocksAroundColumn4Row3(20);
  world_camera_create();
  const FxPoint position{4 * kBlock20 + U(6000), U(-50), 3 * kBlock20 + U(6000)};
  world_map_state().target = {U(6000), U(-50), U(6000)};
  world_map_state().eye = {U(6000), U(-1050), U(3400)};
  WorldBg bg;
  bg.view_x = 4 * 0x3000 + 6000;
  bg.view_z = 3 * 0x3000 + 6000;
  for (int call = 1; call <= 25; ++call) {
    SCOPED_TRACE(call);
    bg.follow_leader(position, 0, 0, 0);
    if (call == 16) {
      EXPECT_EQ(bg.pitch_step, 0x8000);
      EXPECT_EQ(bg.pitch, 1253376);
    }
    if (call == 24) {
      EXPECT_EQ(bg.pitch, 1531904 - 16384);
    }
  }
  EXPECT_EQ(bg.pitch_step, 16384);
  EXPECT_EQ(bg.pitch, 1531904);
}

// ---- The view ----

TEST_F(WorldCameraTest, ViewUpdateTurnsEyeAndTargetIntoAnglesAndMatrices) {
  // Expected angles from the field's arctangent and square-root tables as the fixture builds them
  // (atan entry r = round (atan (r / 1024) x 2048 / pi), sqrt entry d = round (sqrt d x 512)): the square root
  // of 1,000,000 reads 999.
  struct Case {
    std::array<std::int32_t, 3> d;  // target - eye, units
    std::int32_t heading, yaw, pitch;
  };
  const std::vector<Case> cases{
      {{0, 0, 1000}, 1024, 0, 0},
      {{1000, 0, 0}, 0, -1024, 0},
      {{-1000, 0, 0}, 2048, 1024, 0},
      {{0, 500, 1000}, 1024, 0, 302},
      {{2000, -700, -2000}, -512, -1536, -158},
      {{-1200, 300, 2500}, 1315, 291, 70},
  };
  WorldMapState& s = world_map_state();
  s.tint = {128, 64, 0};
  s.roll = 33;
  s.screen_dx = 4;
  s.screen_dy = -6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading * 10000 + c.pitch);
    s.eye = {U(300), U(-900), U(-400)};
    s.target = {U(300 + c.d[0]), U(-900 + c.d[1]), U(-400 + c.d[2])};
    EXPECT_EQ(world_view_heading(), c.heading);
    world_view_update();
    EXPECT_EQ(s.view_yaw, c.yaw);
    EXPECT_EQ(s.view_pitch, c.pitch);
    EXPECT_EQ(s.view_yaw_copy, c.yaw);
    EXPECT_EQ(s.view_pitch_copy, c.pitch);
    EXPECT_EQ(s.view_roll, 33);
    // Rx (pitch) Ry (yaw): row 0 is (cos yaw, 0, sin yaw).
    EXPECT_EQ(s.view_matrix.m[0][0], psyq::fixed_cos(c.yaw));
    EXPECT_EQ(s.view_matrix.m[0][1], 0);
    EXPECT_EQ(s.view_matrix.m[0][2], psyq::fixed_sin(c.yaw));
    EXPECT_EQ(s.view_matrix.m[1][2], (-(psyq::fixed_cos(c.yaw) * psyq::fixed_sin(c.pitch))) >> 12);
  }
  // Colour matrix: the tint x 32 down the first column; light matrix: 4096 at row 0 column 1.
  using M = std::array<std::array<std::int16_t, 3>, 3>;
  EXPECT_EQ(s.colour_matrix.m, (M{{{4096, 0, 0}, {2048, 0, 0}, {0, 0, 0}}}));
  EXPECT_EQ(s.light_matrix.m, (M{{{0, 4096, 0}, {0, 0, 0}, {0, 0, 0}}}));
  EXPECT_EQ(psyq::gte_state().screen_x, 164 << 16);
  EXPECT_EQ(psyq::gte_state().screen_y, 122 << 16);
}

TEST_F(WorldCameraTest, ViewResetSetsTheStartValues) {
  h_.globals().set_u8(fs::kWorldMap, 1);
  field_map_data().value_6a = 512;
  WorldMapState& s = world_map_state();
  s.zoom = 4096;
  s.fog_colour = {48, 96, 96};
  s.eye = {1, 2, 3};
  s.target = {4, 5, 6};
  s.roll = 77;
  s.view_dirty = 1;
  field_bg_tint() = BgTint{10, 20, 30, false};
  world_view_reset();
  EXPECT_EQ(s.zoom, 3276);
  EXPECT_EQ(s.eye, (std::array<std::int32_t, 3>{}));
  EXPECT_EQ(s.target, (std::array<std::int32_t, 3>{}));
  EXPECT_EQ(s.roll, 0);
  EXPECT_EQ(s.view_dirty, 0);
  EXPECT_EQ(s.model_ambient, (std::array<std::uint8_t, 3>{30, 30, 30}));
  EXPECT_EQ(field_bg_tint().r, 128);
  EXPECT_EQ(field_bg_tint().g, 128);
  EXPECT_EQ(field_bg_tint().b, 128);
  const psyq::GteState& g = psyq::gte_state();
  EXPECT_EQ(g.proj_h, 512);  // the zoom before the reset: 4096 x 512 >> 12
  EXPECT_EQ(g.screen_x, 160 << 16);
  EXPECT_EQ(g.screen_y, 112 << 16);
  EXPECT_EQ(g.far_colour, (std::array<std::int32_t, 3>{48 << 4, 96 << 4, 96 << 4}));
  EXPECT_EQ(field_view().zoom, 3276);
  field_map_globals_reset();
}

TEST_F(WorldCameraTest, ObjectMatricesPlaceTheNearAndFarSpaces) {
  // View yaw 0 and pitch 200 (eye straight behind the target along z), roll 40; a block at (x, 0, z): the near
  // matrix is the identity turned by the yaw with the block offset from the eye, the far matrix pitches and
  // rolls with the eye height, and horizon_drop = ((cos (pitch_angle >> 12) - cos 238) x 2800) >> 12.
  field_map_data().value_6a = 512;
  WorldMapState& s = world_map_state();
  s.zoom = 3276;
  s.roll = 40;
  s.eye = {U(100), U(-1050), U(-2000)};
  s.view_yaw = 0;
  s.view_pitch = 200;
  angles_to_matrix_field(200, 0, 0, s.view_matrix);
  s.pitch_angle = 300u << 12;
  world_set_object_matrices(fx_point(U(-6144), 0, U(6144)), psyq::LongVector{4096, 4096, 4096});

  using M = std::array<std::array<std::int16_t, 3>, 3>;
  EXPECT_EQ(s.near_matrix.m, (M{{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}}));
  EXPECT_EQ(s.near_matrix.t, (std::array<std::int32_t, 3>{-6244, 0, 8144}));
  const std::int32_t cp = psyq::fixed_cos(200), sp = psyq::fixed_sin(200);
  const std::int32_t cr = psyq::fixed_cos(40);
  // Rx (200) Rz (40): the far matrix's middle column and its translation (0, 1050, 0) through it.
  EXPECT_EQ(s.far_matrix.m[0][0], cr);
  EXPECT_EQ(s.far_matrix.m[0][2], 0);
  EXPECT_EQ(s.far_matrix.m[1][2], -((4096 * sp) >> 12));
  EXPECT_EQ(s.far_matrix.m[2][2], (4096 * cp) >> 12);
  EXPECT_NEAR(s.far_matrix.t[1], (s.far_matrix.m[1][1] * 1050) >> 12, 1);
  EXPECT_NEAR(s.far_matrix.t[2], (s.far_matrix.m[2][1] * 1050) >> 12, 1);
  EXPECT_EQ(s.horizon_drop, ((psyq::fixed_cos(300) - psyq::fixed_cos(238)) * 2800) >> 12);
  // The object matrix is loaded: the view rotation with the block's offset from the eye turned by it.
  const psyq::GteState& g = psyq::gte_state();
  EXPECT_EQ(g.rotation, s.view_matrix.m);
  EXPECT_NEAR(g.translation[0], -6244, 1);
  EXPECT_NEAR(g.translation[1], (cp * 1050 - sp * 8144) >> 12, 1);
  EXPECT_NEAR(g.translation[2], (sp * 1050 + cp * 8144) >> 12, 1);
  EXPECT_EQ(g.proj_h, (3276 * 512) >> 12);
}

TEST_F(WorldCameraTest, RotatedMatricesTurnAndTiltTheModel) {
  // A level view (identity) so the loaded rotation is A x Ry (yaw): with yaw 1024 and no tilt Ry alone; a tilt
  // of 1024 by angles.z turns about the axis (cos 1024, 0, -sin 1024) = (0, 0, -4096); angles.x turns about
  // (-sin, 0, -cos) = (-4096, 0, 0). Scale 2048 halves the first column.
  field_map_data().value_6a = 512;
  WorldMapState& s = world_map_state();
  s.zoom = 4096;
  s.view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  s.eye = {0, 0, 0};
  using M = std::array<std::array<std::int16_t, 3>, 3>;
  struct Case {
    const char* name;
    std::array<std::int32_t, 3> angles;
    M rotation;
  };
  const std::vector<Case> cases{
      {"yaw only", {0, 1024, 0}, M{{{0, 0, 4096}, {0, 4096, 0}, {-2048, 0, 0}}}},
      {"tilt about the yaw's cross axis", {0, 1024, 1024}, M{{{0, -4096, 0}, {0, 0, 4096}, {-2048, 0, 0}}}},
      {"tilt about the yaw's own axis", {1024, 1024, 0}, M{{{0, 0, 4096}, {2048, 0, 0}, {0, 4096, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_set_rotated_matrices(fx_point(U(10), U(-20), U(30)), c.angles, psyq::LongVector{2048, 4096, 4096});
    const psyq::GteState& g = psyq::gte_state();
    EXPECT_EQ(g.rotation, c.rotation);
    EXPECT_EQ(g.translation, (std::array<std::int32_t, 3>{10, -20, 30}));
    EXPECT_EQ(g.proj_h, 512);
  }
}

// ---- The globe bend ----

/// The globe table entry for distance d from the fixture's formula: k = floor (d / 4) (ceil (-d / 4) for
/// d < 0), limited to the table's last entry, s = round (4096 sin (4k / 16384)) negated for d < 0 and
/// c = round (4096 cos (4k / 16384)).
CurveEntry RefCurve(std::int64_t entries, std::int64_t d) {
  if (entries == 0) return {0, 4096};
  std::int64_t k = d >= 0 ? d / 4 : (-d + 3) / 4;
  k = std::min(k, entries - 1);
  const double a = 4.0 * static_cast<double>(k) / 16384.0;
  const auto s = static_cast<std::int32_t>(std::lround(4096.0 * std::sin(a)));
  const auto c = static_cast<std::int32_t>(std::lround(4096.0 * std::cos(a)));
  return {d < 0 ? -s : s, c};
}

TEST_F(WorldCameraTest, CurveEntriesFollowTheDistance) {
  const std::vector<std::uint8_t> table = kv::test::BuildGlobeCurveTable(1024);
  for (std::int32_t d : {0, 3, 4, 7, 1000, 4095, 4096, 100000, -1, -4, -5, -1000, -100000, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(d);
    const CurveEntry e = world_curve_entry(table, d);
    const CurveEntry r = RefCurve(1024, d);
    EXPECT_EQ(e.s, r.s);
    EXPECT_EQ(e.c, r.c);
  }
  // d = -1 reads the entry of distance 4 (the ceiling), not the centre.
  EXPECT_EQ(world_curve_entry(table, -1).s, -RefCurve(1024, 4).s);
  EXPECT_NE(world_curve_entry(table, -1).s, 0);
  // A table shorter than 2,052 bytes means no curvature; one of 2,052 bytes holds a single entry.
  const std::vector<std::uint8_t> short_table(2051, 0xFF);
  EXPECT_EQ(world_curve_entry(short_table, 500).s, 0);
  EXPECT_EQ(world_curve_entry(short_table, 500).c, 4096);
  const std::vector<std::uint8_t> one = kv::test::BuildGlobeCurveTable(1);
  EXPECT_EQ(world_curve_entry(one, 9999).c, 4096);
  // A trailing partial entry is never read.
  std::vector<std::uint8_t> ragged = kv::test::BuildGlobeCurveTable(10);
  ragged.push_back(0xEE);
  ragged.push_back(0xEE);
  EXPECT_EQ(world_curve_entry(ragged, 9999).s, RefCurve(10, 9999).s);
}

/// The bend of a point by the steps of the formula: the near transform t + floor (R p / 4096) saturated to
/// 16 bits, the curve entries of x and z - (drop + 1200), then (0x4000 - y) times (s_x, -(c_x c_z) >> 12, s_z)
/// shifted down 12 (rounding down), moved back by (0, 0x4000, drop + 1200).
std::array<std::int32_t, 3> RefBend(const psyq::GteMatrix& near, const psyq::ShortVector& p, std::int32_t drop,
                                    std::int64_t entries) {
  const std::array<std::int64_t, 3> v{p.x, p.y, p.z};
  std::array<std::int32_t, 3> n{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::int64_t sum = 0;
    for (std::size_t j = 0; j < 3; ++j) sum += near.m[i][j] * v[j];
    const std::int64_t value = near.t[i] + (sum >> 12);
    n[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -32768, 32767));
  }
  const CurveEntry cx = RefCurve(entries, n[0]);
  const CurveEntry cz = RefCurve(entries, n[2] - (drop + 1200));
  const std::int64_t radius = 0x4000 - n[1];
  return {static_cast<std::int32_t>((radius * cx.s) >> 12),
          static_cast<std::int32_t>((radius * ((-std::int64_t{cx.c} * cz.c) >> 12)) >> 12) + 0x4000,
          static_cast<std::int32_t>((radius * cz.s) >> 12) + drop + 1200};
}

/// A near matrix turned by yaw 300 about the vertical with a block offset, and a far matrix pitched by 180 with
/// the eye 1,050 up.
void SetBendMatrices() {
  WorldMapState& s = world_map_state();
  s.near_matrix = psyq::GteMatrix{};
  angles_to_matrix_field(0, 300, 0, s.near_matrix);
  s.near_matrix.t = {-120, 35, 2400};
  s.far_matrix = psyq::GteMatrix{};
  angles_to_matrix_field(180, 0, 0, s.far_matrix);
  s.far_matrix.t = {0, 1040, 190};
}

const std::vector<psyq::ShortVector> kBendPoints{
    {0, 0, 0, 0},          {-6144, -200, -6144, 0}, {6143, 0, 6143, 0},    {1000, -500, 3000, 0},
    {-3000, 100, 6000, 0}, {200, -2500, 150, 0},    {6000, -30, -6000, 0}, {-6144, 0, 6143, 0},
};

TEST_F(WorldCameraTest, BendPutsTheGroundOnTheGlobe) {
  SetBendMatrices();
  psyq::gte_set_projection(419);
  psyq::gte_set_depth_cue_range(kWorldDepthCueNear, kWorldDepthCueFar, 419);
  WorldMapState& s = world_map_state();
  struct Case {
    const char* name;
    int entries;  // 0: a table too short to use
    std::int32_t drop;
  };
  for (const Case& c : {Case{"globe table", 4096, 0}, Case{"globe table, horizon dropped", 4096, 140},
                        Case{"four-entry table", 4, 140}, Case{"no table", 0, -60}}) {
    SCOPED_TRACE(c.name);
    s.curve_table = c.entries > 0 ? kv::test::BuildGlobeCurveTable(c.entries) : std::vector<std::uint8_t>{};
    s.horizon_drop = c.drop;
    for (const psyq::ShortVector& p : kBendPoints) {
      SCOPED_TRACE(p.x * 100000 + p.z);
      std::int32_t cue = -1;
      const std::array<std::int32_t, 3> bent = world_bend_point(p, &cue);
      EXPECT_EQ(bent, RefBend(s.near_matrix, p, c.drop, c.entries));
      // The depth cue is the near transform's, as the library's point projection gives it.
      psyq::gte_set_rotation(s.near_matrix);
      psyq::gte_set_translation(s.near_matrix);
      std::int32_t sxy = 0, near_cue = 0, flag = 0;
      psyq::gte_project_point(p, sxy, near_cue, flag);
      EXPECT_EQ(cue, near_cue);
      if (c.entries == 0) {
        // Without curvature every point lands on the centre line at the globe's centre depth.
        EXPECT_EQ(bent[0], 0);
        EXPECT_EQ(bent[2], c.drop + 1200);
      }
    }
  }
}

TEST_F(WorldCameraTest, ProjectionOfBentPointsMatchesThePerspectiveOfTheReference) {
  // The far transform of the reference bend, then screen = offset + x H / z (the coprocessor's division may
  // round one pixel away from the exact quotient) and the depth z.
  SetBendMatrices();
  WorldMapState& s = world_map_state();
  s.curve_table = kv::test::BuildGlobeCurveTable(4096);
  s.horizon_drop = 25;
  psyq::gte_set_screen_offset(160, 128);
  psyq::gte_set_projection(419);
  std::vector<std::uint32_t> screens(kBendPoints.size());
  std::vector<std::uint32_t> flags(kBendPoints.size());
  world_project_points(kBendPoints, screens, flags);
  int compared = 0;
  int behind = 0;
  for (std::size_t i = 0; i < kBendPoints.size(); ++i) {
    const psyq::ShortVector& p = kBendPoints[i];
    SCOPED_TRACE(i);
    const std::array<std::int32_t, 3> bent = RefBend(s.near_matrix, p, 25, 4096);
    std::array<std::int64_t, 3> f{};
    for (std::size_t r = 0; r < 3; ++r) {
      std::int64_t sum = 0;
      for (std::size_t j = 0; j < 3; ++j) sum += std::int64_t{s.far_matrix.m[r][j]} * bent[j];
      f[r] = s.far_matrix.t[r] + (sum >> 12);
    }
    std::int32_t depth = -1;
    const std::uint32_t screen = world_project_point(p, &depth);
    EXPECT_EQ(screen, screens[i]);
    const auto sx = static_cast<std::int16_t>(screen & 0xFFFF);
    const auto sy = static_cast<std::int16_t>(screen >> 16);
    if (f[2] > 419 / 2) {
      EXPECT_EQ(depth, f[2]);
      const double ex = static_cast<double>(f[0]) * 419.0 / static_cast<double>(f[2]);
      const double ey = static_cast<double>(f[1]) * 419.0 / static_cast<double>(f[2]);
      // Beyond +-1,023 the coprocessor saturates the screen point.
      if (std::abs(ex) < 1000 && std::abs(ey) < 1000) {
        EXPECT_NEAR(sx, 160.0 + ex, 1.0);
        EXPECT_NEAR(sy, 128.0 + ey, 1.0);
        ++compared;
      }
      EXPECT_EQ(flags[i] & psyq::kGteFlagDivide, 0u);
    } else {
      ++behind;
      EXPECT_NE(flags[i] & psyq::kGteFlagDivide, 0u);
    }
  }
  // The fixture's points include ones in view and ones behind the eye.
  EXPECT_GE(compared, 3);
  EXPECT_GE(behind, 1);
}

TEST_F(WorldCameraTest, BendToBlockLandsWhereTheBentPointWould) {
  // A real view: eye 2,800 behind and above a target at tilt pitch, the view block's matrices. The block point
  // of world_bend_to_block is x = ((X c + Z' s) >> 12) + eye.x, z = ((Z' c - X s) >> 12) + eye.z with
  // c, s = cos, sin (1024 - heading); projected plainly with the object matrix it lands within a pixel or two of
  // the bent projection.
  field_map_data().value_6a = 512;
  WorldMapState& s = world_map_state();
  s.curve_table = kv::test::BuildGlobeCurveTable(4096);
  s.zoom = 3276;
  s.tilt_degrees = 21;
  s.pitch_angle = 238u << 12;
  s.target = {U(5000), U(-40), U(7000)};
  s.eye = {U(5000 - 1900), U(-1040), U(7000 - 2000)};
  world_view_update();
  const std::int32_t heading = world_view_heading();
  const std::int32_t c = psyq::fixed_cos(1024 - heading);
  const std::int32_t sn = psyq::fixed_sin(1024 - heading);
  int compared = 0;
  // Points of the view block ahead of the eye (around the target) and some beside or behind it.
  std::vector<psyq::ShortVector> points = kBendPoints;
  for (const psyq::ShortVector& p : std::vector<psyq::ShortVector>{{5000, 0, 7000, 0},
                                                                   {6000, -100, 6500, 0},
                                                                   {4500, 0, 8000, 0},
                                                                   {7000, -300, 9000, 0},
                                                                   {3500, 0, 6000, 0},
                                                                   {9000, 50, 12000, 0}}) {
    points.push_back(p);
  }
  for (const psyq::ShortVector& p : points) {
    SCOPED_TRACE(p.x * 100000 + p.z);
    world_set_object_matrices(FxPoint{}, psyq::LongVector{4096, 4096, 4096});
    const std::array<std::int32_t, 3> bent = RefBend(s.near_matrix, p, s.horizon_drop, 4096);
    const std::array<std::int32_t, 3> block = world_bend_to_block(p);
    EXPECT_EQ(block[0], ((bent[0] * c + bent[2] * sn) >> 12) + 5000 - 1900);
    EXPECT_EQ(block[1], bent[1]);
    EXPECT_EQ(block[2], ((bent[2] * c - bent[0] * sn) >> 12) + 7000 - 2000);

    std::int32_t depth = 0;
    const std::uint32_t bent_screen = world_project_point(p, &depth);
    if (depth < 600) continue;  // behind or too near to compare
    world_set_object_matrices(FxPoint{}, psyq::LongVector{4096, 4096, 4096});
    std::int32_t plain = 0, cue = 0, flag = 0;
    psyq::gte_project_point(psyq::ShortVector{static_cast<std::int16_t>(block[0]), static_cast<std::int16_t>(block[1]),
                                              static_cast<std::int16_t>(block[2]), 0},
                            plain, cue, flag);
    EXPECT_NEAR(static_cast<std::int16_t>(plain & 0xFFFF), static_cast<std::int16_t>(bent_screen & 0xFFFF), 2);
    EXPECT_NEAR(static_cast<std::int16_t>(static_cast<std::uint32_t>(plain) >> 16),
                static_cast<std::int16_t>(bent_screen >> 16), 2);
    ++compared;
  }
  EXPECT_GE(compared, 3);
}

}  // namespace
}  // namespace kv::game::field

// ---- The shoulder buttons (with a leader actor) ----

namespace kv::game::field {
namespace {

TEST(WorldCameraButtons, ShoulderButtonsTurnOnlyWithALeaderActor) {
  // Held l1 adds F x 8,192 to the input (4,096 riding), r1 takes it away, both together do nothing; the free
  // follow and a follow without a leader actor ignore them.
  kv::test::ActorHarness h;
  kv::test::InstalledDisc disc(CameraDiscEntries());
  ResetWorld();
  field_context().frames_this_tick = 1;
  const int leader_slot = field_context().leader.u8(leader::kSlot);
  struct Case {
    const char* name;
    std::uint16_t held;
    bool riding;
    bool with_actor;
    std::int32_t turn;
  };
  const std::vector<Case> cases{
      {"l1", 0x0004, false, true, 8192},
      {"r1", 0x0008, false, true, -8192},
      {"both", 0x000C, false, true, 0},
      {"l1 riding", 0x0004, true, true, 4096},
      {"no leader actor", 0x0004, false, false, 0},
  };
  world_camera_create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.with_actor && actor_by_slot(leader_slot) == nullptr) {
      ASSERT_NE(h.spawn(leader_slot, 0, {0, 0, 0}), nullptr);
    }
    if (!c.with_actor) actor_delete(&h.system(), leader_slot);
    h.field().flags().set_u8(1, c.riding ? 0x10 : 0);
    field_context().pad_held[0] = c.held;
    WorldBg bg;
    bg.heading = 0;
    bg.follow_leader(fx_point(U(100), 0, U(100)), 0, 0, 0);
    EXPECT_EQ(bg.yaw_speed, c.turn);
    EXPECT_EQ(bg.heading, c.turn);
    WorldBg free;
    free.free_follow();
    EXPECT_EQ(free.yaw_speed, 0);
  }
  field_context().pad_held[0] = 0;
  ResetWorld();
}


// ---- The globe bend, worked by hand ----

/// A curvature table whose entry k holds s = 7k and c = 4096 - 3k, `entries` entries after the 2,048 leading
/// bytes.
std::vector<std::uint8_t> BendWorkedCurveTable(int entries) {
  std::vector<std::uint8_t> table(kCurveTableCentre + 4 * static_cast<std::size_t>(entries), 0xEE);
  for (int k = 0; k < entries; ++k) {
    const std::size_t at = kCurveTableCentre + 4 * static_cast<std::size_t>(k);
    const auto s = static_cast<std::uint16_t>(7 * k);
    const auto c = static_cast<std::uint16_t>(4096 - 3 * k);
    table[at] = static_cast<std::uint8_t>(s);
    table[at + 1] = static_cast<std::uint8_t>(s >> 8);
    table[at + 2] = static_cast<std::uint8_t>(c);
    table[at + 3] = static_cast<std::uint8_t>(c >> 8);
  }
  return table;
}

TEST_F(WorldCameraTest, GlobeBendRoundsTheDropOfTheArcDownward) {
  // The near space is the object space itself (identity rotation, no translation), so the bend sees the point
  // as given. The interpolation gives (X, Y, Z) = ((0x4000 - y) * IR) >> 12 with IR = (sx, -(cx * cz) >> 12,
  // sz); the negated product is shifted, so its fraction rounds toward minus infinity.
  psyq::GteMatrix identity{};
  identity.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  struct Case {
    const char* what;
    bool with_table;
    std::int32_t horizon_drop;
    psyq::ShortVector p;
    std::array<std::int32_t, 3> bent;
  };
  const Case cases[] = {
      // x 40: entry 10 (s 70, c 4066); z' = 1700 - 1300 = 400: entry 100 (s 700, c 3796).
      // cx * cz = 15,434,536 = 3768.197 x 4096: IR2 = -3769. IR0 16384:
      // X = 16384 * 70 >> 12 = 280, Y = 16384 * -3769 >> 12 = -15076, Z = 16384 * 700 >> 12 = 2800.
      {"ahead, on the ground", true, 100, {40, 0, 1700, 0}, {280, -15076 + 16384, 2800 + 100 + 1200}},
      // x -41: entry 11 (s -77, c 4063); z' = 1602 - 1200 = 402: entry 100 (s 700, c 3796).
      // cx * cz = 15,423,148 = 3765.417 x 4096: IR2 = -3766. IR0 = 16384 - 1024 = 15360:
      // X = 15360 * -77 >> 12 = floor(-288.75) = -289, Y = 15360 * -3766 >> 12 = floor(-14122.5) = -14123,
      // Z = 15360 * 700 >> 12 = 2625.
      {"left, below the ground", true, 0, {-41, 1024, 1602, 0}, {-289, -14123 + 16384, 2625 + 1200}},
      // z' = 1191 - 1200 = -9: entry 3 (s -21, c 4087); x 0: entry 0 (s 0, c 4096): IR2 = -4087 exactly.
      // Y = 16384 * -4087 >> 12 = -16348, Z = 16384 * -21 >> 12 = -84.
      {"just before the globe's centre line", true, 0, {0, 0, 1191, 0}, {0, -16348 + 16384, -84 + 1200}},
      // No table: s 0 and c 4096 everywhere, so X = 0, Y + 0x4000 = y and Z = 0.
      {"without curvature", false, 250, {900, -300, 5000, 0}, {0, -300, 250 + 1200}},
  };
  for (const Case& c : cases) {
    WorldMapState& st = world_map_state();
    st.curve_table = c.with_table ? BendWorkedCurveTable(600) : std::vector<std::uint8_t>{};
    st.horizon_drop = c.horizon_drop;
    st.near_matrix = identity;
    psyq::gte_set_rotation(identity);
    psyq::gte_set_translation(identity);
    EXPECT_EQ(world_bend_point(c.p), c.bent) << c.what;
  }
}

}  // namespace
}  // namespace kv::game::field
