// Tests of the battle camera: mode start and priority, the speed profile, every mode's set-up and per-frame
// movement over the fixture program image's tables, the follow and framing rules and the request API.
// Expected positions are worked out by hand from the rounded table values (sin 113 = 706, cos 113 = 4035,
// sin 147 = 916, cos 147 = 3992, sin 227 = 1398, cos 227 = 3850, sin 682 = 3545, cos 682 = 2052,
// sin 910 = 4034, cos 910 = 713); W is one world unit (4096).
#include "game/battle/scene/camera.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/stage.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/disc_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleProgramImage;
using Vec3 = Camera::Vec3;

constexpr std::int32_t W = 4096;

// Priority of each mode 0..17 in the fixture image.
constexpr std::array<std::uint8_t, 18> kPriorities = {0, 9, 3, 4, 2, 5, 6, 5, 9, 9, 7, 4, 7, 9, 2, 5, 9, 9};

Vec3 view_eye() {
  const auto& v = view_globals().eye;
  return {v.x, v.y, v.z};
}
Vec3 view_look() {
  const auto& v = view_globals().look_at;
  return {v.x, v.y, v.z};
}
void set_view_eye(const Vec3& p) { view_globals().eye = {p[0], p[1], p[2]}; }

void place(Unit& u, std::int32_t x, std::int32_t y, std::int32_t z) {
  u.x = x;
  u.y = y;
  u.z = z;
}

using kv::test::Warned;

// A stage from x -3000.0 to 3000.0 and z -1500.0 to 1500.0; party P0 (-1500.0, 0, 0), P1 (-1000.0, 0, 200.0);
// enemies E0 (1200.0, -20.0, 300.0), E1 (1800.0, -50.0, -300.0), slot 2 empty, E3 (2400.0, 0, 0); a new camera
// (eye (0, -1050.0, -4700.0), look-at (0, -1000.0, 0)).
class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    install(BattleProgramImage().math_tables().camera_priorities(kPriorities));
    stage_globals().area = {-3000 * W, -1500 * W, 3000 * W, 1500 * W};
    place(party_[0], -1500 * W, 0, 0);
    place(party_[1], -1000 * W, 0, 200 * W);
    place(enemies_[0], 1200 * W, -20 * W, 300 * W);
    place(enemies_[1], 1800 * W, -50 * W, -300 * W);
    place(enemies_[3], 2400 * W, 0, 0);
    g().party_units = {&party_[0], &party_[1], nullptr, nullptr};
    g().enemy_units = {&enemies_[0], &enemies_[1], nullptr, &enemies_[3], nullptr, nullptr, nullptr, nullptr};
    g().camera_owner = std::make_unique<Camera>();
    g().camera = static_cast<Camera*>(g().camera_owner.get());
  }
  void TearDown() override { reset(); }
  void reset() {
    runtime::warn_once_reset();
    battle_globals_clear();
    view_globals_reset();
    stage_globals_reset();
    kv::test::ClearBattleProgramImage();
  }
  /// Makes the image the battle program (archive file 2129) of the current disc.
  void install(const BattleProgramImage& image) { disc_ = kv::test::InstallBattleProgramImage(image); }
  static BattleGlobals& g() { return battle_globals(); }
  Camera& cam() { return *g().camera; }
  /// Runs the camera until its mode changes or the limit is reached; the number of updates run.
  int run_while_mode(int mode, int limit = 2000) {
    int n = 0;
    while (cam().mode == mode && n < limit) {
      cam().update();
      ++n;
    }
    return n;
  }

  std::unique_ptr<kv::test::BuiltDisc> disc_;
  std::array<PartyUnit, 2> party_;
  std::array<EnemyUnit, 4> enemies_;
};

TEST_F(CameraTest, ConstructionPlacesTheViewAndStartsWithoutAMode) {
  view_globals_reset();
  const Camera c;
  EXPECT_EQ(view_eye(), (Vec3{0, -1050 * W, -4700 * W}));
  EXPECT_EQ(view_look(), (Vec3{0, -1000 * W, 0}));
  EXPECT_EQ(view_globals().zoom, 4096);
  EXPECT_EQ(view_globals().look_at_mode, 1);
  EXPECT_EQ(c.mode, 0);
  EXPECT_EQ(c.zoom_target, 4096);
  EXPECT_EQ(c.zoom_rate, 0);
  EXPECT_EQ(c.focus, nullptr);
}

TEST_F(CameraTest, SetModeFollowsThePriorityTable) {
  struct Case {
    int running;  // started first (0: none)
    int wanted;
    bool started;
    int mode_after;
  };
  const Case cases[] = {
      {0, 0, false, 0},    // mode 0 never starts
      {0, 14, true, 14},   // nothing runs: any priority starts
      {5, 14, false, 5},   // 2 below 5: refused
      {5, 7, true, 7},     // equal priority replaces
      {14, 3, true, 3},    // 4 above 2
      {10, 12, true, 12},  // 7 = 7
      {12, 11, false, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.running << " -> " << c.wanted);
    cam().clear_mode();
    cam().priority = 0;
    if (c.running != 0) {
      ASSERT_TRUE(camera_set_mode(&cam(), c.running, &party_[0]));
    }
    EXPECT_EQ(camera_set_mode(&cam(), c.wanted, nullptr), c.started);
    EXPECT_EQ(cam().mode, c.mode_after);
    EXPECT_EQ(cam().priority, kPriorities[static_cast<std::size_t>(c.mode_after)]);
  }
  EXPECT_FALSE(camera_set_mode(nullptr, 3, nullptr));
}

TEST_F(CameraTest, StartingWithDataSetsTheFocusAndDropsTheFollowObject) {
  cam().follow = &enemies_[0];
  cam().follow_timer = 30;
  cam().mode_ticks = 99;
  ASSERT_TRUE(camera_set_mode(&cam(), 10, &party_[1]));
  EXPECT_EQ(cam().focus, &party_[1]);
  EXPECT_EQ(cam().follow, nullptr);
  EXPECT_EQ(cam().follow_timer, 0);
  EXPECT_EQ(cam().mode_ticks, 0);
  cam().follow = &enemies_[0];
  ASSERT_TRUE(camera_set_mode(&cam(), 12, nullptr));  // no data: focus and follow stay
  EXPECT_EQ(cam().focus, &party_[1]);
  EXPECT_EQ(cam().follow, &enemies_[0]);
}

TEST_F(CameraTest, UnknownModesAreReportedOnceAndMissingPrioritiesReadZero) {
  {
    const kv::test::LogCapture log;
    for (const int mode : {18, 18, 40}) {
      EXPECT_TRUE(camera_set_mode(&cam(), mode, nullptr));
      EXPECT_EQ(cam().mode, 0);
    }
    const std::string line = "battle: camera not ported yet: setup of mode 18";
    const std::size_t first = log.text().find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.text().find(line, first + 1), std::string::npos);
    EXPECT_NE(log.text().find("setup of mode 40"), std::string::npos);
  }
  EXPECT_TRUE(Warned("battle-camera-setup of mode 18"));
  EXPECT_EQ(camera_mode_priority(5), 5);
  // Far past the image's end, and with no table in the image, the priority is 0.
  EXPECT_EQ(camera_mode_priority(0x100000), 0);
  EXPECT_EQ(camera_mode_priority(-1), 0);
  install(BattleProgramImage().math_tables());
  EXPECT_EQ(camera_mode_priority(5), 0);
}

TEST_F(CameraTest, EaseStepProfiles) {
  struct Case {
    const char* what;
    std::int32_t speed, accel, budget, half, max_speed, min_speed;
    std::int16_t cruise;
    std::uint8_t brake_only;
    std::int32_t ticks;
    std::int32_t speed_after, budget_after;
    std::int16_t cruise_after;
    bool finished;
  };
  const Case cases[] = {
      {"accelerates before half", 128, 5, 48640, 24320, 65536, 128, -1, 0, 2, 138, 48384, -1, false},
      {"brakes after half", 200, 5, 24400, 24320, 65536, 128, -1, 0, 1, 195, 24200, -1, false},
      {"braking stops at the minimum", 130, 5, 1000, 24320, 65536, 128, -1, 0, 1, 128, 870, -1, false},
      {"reaching the maximum marks the cruise", 500, 20, 30000, 10000, 512, 0, -1, 0, 1, 512, 29500, 29500, false},
      {"cruise mark keeps the low 16 bits", 512, 20, 100000, 10000, 512, 0, -1, 0, 1, 512, 99488, -31584, false},
      {"an earlier cruise mark stays", 512, 20, 30000, 10000, 512, 0, 700, 0, 1, 512, 29488, 700, false},
      {"brake only just adds accel", 512, -3, 20480, 10240, 512, 192, -1, 1, 2, 506, 19456, -1, false},
      {"negative minimum never brakes", 100, 5, 600, 1000, 65536, -10, -1, 0, 1, 100, 500, -1, false},
      {"budget used up finishes", 256, 0, 256, 128, 65536, 256, -1, 0, 1, 256, 0, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Camera& k = cam();
    k.speed = c.speed;
    k.accel = c.accel;
    k.budget = c.budget;
    k.half_budget = c.half;
    k.max_speed = c.max_speed;
    k.min_speed = c.min_speed;
    k.cruise_mark = c.cruise;
    k.brake_only = c.brake_only;
    g().ticks = c.ticks;
    EXPECT_EQ(k.ease_step(0), c.finished);
    EXPECT_EQ(k.speed, c.speed_after);
    EXPECT_EQ(k.budget, c.budget_after);
    EXPECT_EQ(k.cruise_mark, c.cruise_after);
  }
}

TEST_F(CameraTest, FinishingTheProfileSetsOnlyTheFlaggedPoints) {
  cam().eye_target = {1, 2, 3};
  cam().look_target = {4, 5, 6};
  for (const int flags : {kEaseEye, kEaseLook}) {
    set_view_eye({0, 0, 0});
    view_globals().look_at = {0, 0, 0};
    cam().budget = 0;
    cam().speed = 1;
    EXPECT_TRUE(cam().ease_step(flags));
    EXPECT_EQ(view_eye(), flags == kEaseEye ? (Vec3{1, 2, 3}) : (Vec3{0, 0, 0}));
    EXPECT_EQ(view_look(), flags == kEaseLook ? (Vec3{4, 5, 6}) : (Vec3{0, 0, 0}));
  }
}

TEST_F(CameraTest, OpeningSetUpsPlaceTheViewAndTheTargets) {
  struct Case {
    int mode;
    Vec3 eye, look, eye_target, look_target;
    std::int32_t speed, budget;
  };
  // eye_target = P + 2048 (cos 227 cos a >> 12, -sin 227, cos 227 sin a >> 12); with a = -682: (1928, -1398, -3333)
  // x 2048; mode 1's look-at = eye + 2048 (cos 910, 0, sin 910).
  const Case cases[] = {
      {1,
       {2500 * W, -1000 * W, 0},
       {2500 * W + 2048 * 713, -1000 * W, 2048 * 4034},
       {1200 * W + 2048 * 1928, -20 * W - 2048 * 1398, 300 * W - 2048 * 3333},
       {1200 * W, -20 * W, 300 * W},
       128,
       48640},
      // Mode 16: the first enemy's y is taken as 0.
      {16,
       {-2500 * W, -800 * W, 0},
       {-2500 * W + 2048 * 713, -800 * W, 2048 * 4034},
       {1200 * W + 2048 * 1928, -2048 * 1398, 300 * W - 2048 * 3333},
       {1200 * W, 0, 300 * W},
       128,
       48640},
      // Mode 8: P = the average of E0, E1, E3 = (1800.0, -286720 / 3, 0); yaw 2048 gives (-3850, -1398, 0) x 2048.
      {8,
       {-2500 * W, -120 * W, -3048 * W},
       {-2500 * W, 0, -1048 * W},
       {1800 * W - 2048 * 3850, -95573 - 2048 * 1398, 0},
       {1800 * W, -95573, 0},
       128,
       48640},
      // Mode 9: P x = 6000.0 x 5 / 4 - 3000.0 + 500.0 = 5000.0; the look-at keeps its z.
      {9,
       {-2500 * W, -2000 * W, 0},
       {-3524 * W, -2200 * W, 0},
       {5000 * W + 2048 * 4035, -100 * W - 2048 * 706, 0},
       {5000 * W, -100 * W, 0},
       128,
       48640},
      {13,
       {-2500 * W, -2000 * W, 3000 * W},
       {-2500 * W, -1500 * W, 0},
       {1000 * W + 2048 * 4035, 100 * W - 2048 * 706, 400 * W},
       {1000 * W, 100 * W, 400 * W},
       128,
       48640},
      // Mode 17: 3072 (cos 227 cos 3072 >> 12, -sin 227, cos 227 sin 3072 >> 12) = 3072 (0, -1398, -3850).
      {17, {0, -3500 * W, 0}, {0, -3500 * W, 2048 * 4096}, {0, -3072 * 1398, -3072 * 3850}, {0, 0, 0}, 128, 153600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    cam().clear_mode();
    set_view_eye({0, -1050 * W, -4700 * W});
    view_globals().look_at = {0, -1000 * W, 0};
    view_globals().look_at_mode = 0;
    ASSERT_TRUE(camera_set_mode(&cam(), c.mode, nullptr));
    EXPECT_EQ(view_eye(), c.eye);
    EXPECT_EQ(view_look(), c.look);
    EXPECT_EQ(cam().eye_target, c.eye_target);
    EXPECT_EQ(cam().look_target, c.look_target);
    EXPECT_EQ(cam().speed, c.speed);
    EXPECT_EQ(cam().min_speed, c.speed);
    EXPECT_EQ(cam().accel, 5);
    EXPECT_EQ(cam().budget, c.budget);
    EXPECT_EQ(cam().half_budget, c.budget / 2);
    EXPECT_EQ(cam().cruise_mark, -1);
    EXPECT_EQ(view_globals().look_at_mode, 1);
  }
  // Steps: distances over 190 (opening) and 600 (mode 17, the slow profile).
  ASSERT_TRUE(camera_set_mode(&cam(), 1, nullptr));
  EXPECT_EQ(cam().eye_step, (Vec3{-7243, 6057, -29458}));
  EXPECT_EQ(cam().look_step, (Vec3{-35710, 21126, -37014}));
  cam().clear_mode();
  cam().step = 3;
  ASSERT_TRUE(camera_set_mode(&cam(), 17, nullptr));
  EXPECT_EQ(cam().step, 3);  // mode 17 leaves the step as it was
  EXPECT_EQ(cam().eye_step, (Vec3{0, 16735, -19712}));
  EXPECT_EQ(cam().look_step, (Vec3{0, 23893, -13981}));
}

TEST_F(CameraTest, OpeningStepsRunToTheEnd) {
  g().state = kStateSetup;
  party_[0].member_flags = 0x01;
  party_[0].state_timer = 50;
  ASSERT_TRUE(camera_set_mode(&cam(), 1, nullptr));
  // Step 0: 48,640 of budget at 128 + 5 per tick, braking from the half.
  while (cam().step == 0) cam().update();
  EXPECT_EQ(cam().step, 1);
  // Arrived at the first aim; now aimed at E1, the last of the unbroken run from slot 0 (E3 is after a gap).
  EXPECT_EQ(view_eye(), (Vec3{1200 * W + 2048 * 1928, -20 * W - 2048 * 1398, 300 * W - 2048 * 3333}));
  EXPECT_EQ(cam().eye_target, (Vec3{11321344, -3067904, -8054784}));
  EXPECT_EQ(cam().look_target, (Vec3{1800 * W, -50 * W, -300 * W}));
  EXPECT_EQ(cam().brake_only, 1);
  EXPECT_EQ(cam().speed, 512);
  EXPECT_EQ(cam().accel, -3);
  EXPECT_EQ(cam().budget, 20480);
  EXPECT_EQ(cam().max_speed, 512);
  EXPECT_EQ(cam().min_speed, 192);
  EXPECT_EQ(cam().eye_step, (Vec3{(11321344 - 8863744) / 80, (-3067904 + 2945024) / 80, (-8054784 + 5597184) / 80}));

  while (cam().step == 1) cam().update();
  EXPECT_EQ(cam().step, 2);
  EXPECT_EQ(cam().timer, 20);
  EXPECT_EQ(view_look(), (Vec3{1800 * W, -50 * W, -300 * W}));
  g().ticks = 4;
  for (int i = 0; i < 5; ++i) cam().update();
  EXPECT_EQ(cam().step, 3);
  EXPECT_EQ(cam().timer, 0);
  // Step 3 waits while the battle is still setting up.
  for (int i = 0; i < 3; ++i) cam().update();
  EXPECT_EQ(cam().step, 3);
  EXPECT_EQ(party_[0].member_flags, 0x01);

  g().state = kStateOpening;
  cam().update();
  EXPECT_EQ(cam().step, 4);
  EXPECT_EQ(party_[0].member_flags, 0x02);
  EXPECT_EQ(party_[0].state_timer, 0);
  // Party x range -1500.0..-1000.0 (below 1000.0: V = 2048), middle -1250.0.
  EXPECT_EQ(view_eye(), (Vec3{-1250 * W, -2048 * 1398, -2048 * 3850}));
  EXPECT_EQ(view_look(), (Vec3{-1250 * W, -90 * W, 0}));
  // All units: x -1500.0..2400.0 (middle 450.0), z -300.0..300.0; D = (3900 + 128) x 2048 / 1000 = 8249.
  EXPECT_EQ(cam().centre_x, 450 * W);
  EXPECT_EQ(cam().centre_z, -100 * W);
  EXPECT_EQ(cam().eye_target, (Vec3{450 * W, -8249 * 1398, -8249 * 3850 - 1000 * W}));
  EXPECT_EQ(cam().look_target, (Vec3{450 * W, -90 * W, -1000 * W}));
  EXPECT_EQ(cam().speed, 64);
  EXPECT_EQ(cam().budget, 8960);
  EXPECT_EQ(cam().eye_step, (Vec3{(450 * W + 1250 * W) / 35, (-8249 * 1398 + 2048 * 1398) / 35,
                                  (-8249 * 3850 - 1000 * W + 2048 * 3850) / 35}));
  g().ticks = 1;
  run_while_mode(1);
  EXPECT_EQ(cam().mode, 0);
  EXPECT_EQ(view_eye(), cam().eye_target);
  EXPECT_EQ(view_look(), cam().look_target);
}

TEST_F(CameraTest, OpeningWaitAndMessageFollowThePlacementMode) {
  struct Case {
    std::uint8_t placement;
    int step_after_1;
    std::int16_t timer;
    bool message;
  };
  const Case cases[] = {{0, 2, 20, false}, {1, 2, 20, true}, {2, 3, 0, true}, {3, 2, 20, true}};
  g().state = kStateFight;
  // Messages 9, 10 and 17 (placements 1, 2, 3) have a width, so each opens the message window.
  g().glyph_block = kv::test::BuildBattleFont({12, {5}, {}});
  g().message_block = kv::test::BuildBattleMessages({{9, {1}}, {10, {1}}, {17, {1}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.placement));
    runtime::warn_once_reset();
    g().placement_mode = c.placement;
    cam().clear_mode();
    ASSERT_TRUE(camera_set_mode(&cam(), 13, nullptr));
    cam().step = 1;
    cam().budget = 1;
    cam().speed = 256;
    cam().update();
    EXPECT_EQ(cam().step, c.step_after_1);
    EXPECT_EQ(cam().timer, c.timer);
    cam().step = 3;
    cam().timer = 1;
    const Vec3 eye_before = view_eye();
    cam().update();
    EXPECT_EQ(cam().step, 4);
    EXPECT_EQ(message_window() != nullptr, c.message);
    if (c.message) {
      EXPECT_EQ(message_window()->message, c.placement == 3 ? 17 : c.placement + 8);
    }
    destroy_message_window();
    // With a message the view stays where it was; otherwise it jumps in front of the party.
    EXPECT_EQ(view_eye() == eye_before, c.message);
  }
}

TEST_F(CameraTest, OrbitPointMovesOverItsTicksAndEnds) {
  // Point (1000.0, 0, 0), yaw = pitch = 512, distance 1000: 1000 (2896 x 2896 >> 12, -2896, 2047) = (2047000,
  // -2896000, 2047000).
  cam().orbit_point({1000 * W, 0, 0}, 512, 512, 1000, 10, 256, 0);
  EXPECT_EQ(cam().mode, 10);
  EXPECT_EQ(cam().eye_target, (Vec3{6143000, -2896000, 2047000}));
  EXPECT_EQ(cam().look_target, (Vec3{1000 * W, 0, 0}));
  EXPECT_EQ(cam().eye_step, (Vec3{614300, 140480, 2129820}));
  EXPECT_EQ(cam().look_step, (Vec3{409600, 409600, 0}));
  EXPECT_EQ(cam().budget, 2560);
  EXPECT_EQ(cam().half_budget, 1280);
  EXPECT_EQ(cam().brake_only, 0);
  cam().update();
  EXPECT_EQ(view_eye(), (Vec3{614300, -4160320, -17121380}));
  // The frame copies hold the view as it was before this frame's movement.
  EXPECT_EQ(view_globals().frame_eye.z, -4700 * W);
  EXPECT_EQ(run_while_mode(10), 9);
  EXPECT_EQ(view_eye(), (Vec3{6143000, -2896000, 2047000}));
  EXPECT_EQ(view_look(), (Vec3{1000 * W, 0, 0}));

  // A negative acceleration makes the profile brake only; a refused start still sets targets and profile.
  ASSERT_TRUE(camera_set_mode(&cam(), 1, nullptr));
  cam().orbit_point({0, 0, 0}, 0, 0, 100, 4, 300, -2);
  EXPECT_EQ(cam().mode, 1);
  EXPECT_EQ(cam().brake_only, 1);
  EXPECT_EQ(cam().speed, 300);
  EXPECT_EQ(cam().min_speed, 300);
  EXPECT_EQ(cam().eye_target, (Vec3{100 * 4096, 0, 0}));
}

TEST_F(CameraTest, OrbitWithZeroTicksMovesAtOnce) {
  ASSERT_TRUE(camera_set_mode(&cam(), 5, &party_[0]));
  cam().orbit_point({1000 * W, 0, 0}, 512, 512, 1000, 0, 256, 0);
  EXPECT_EQ(cam().mode, 0);
  EXPECT_EQ(view_eye(), (Vec3{6143000, -2896000, 2047000}));
  EXPECT_EQ(view_look(), (Vec3{1000 * W, 0, 0}));

  // Around an object: mode 12 starts and keeps looking at the object as it moves.
  cam().orbit_object(&enemies_[0], 1024, 0, 100, 0, 256, 0);
  EXPECT_EQ(cam().mode, 12);
  EXPECT_EQ(cam().focus, &enemies_[0]);
  EXPECT_EQ(view_eye(), (Vec3{1200 * W, -20 * W, 400 * W}));
  enemies_[0].x += 10 * W;
  cam().update();
  EXPECT_EQ(view_look(), (Vec3{1210 * W, -20 * W, 300 * W}));
  EXPECT_EQ(cam().mode, 12);
  // Again while it runs: mode 12 is kept, the view moves at once.
  cam().orbit_object(&enemies_[0], 1024, 0, 200, 0, 256, 0);
  EXPECT_EQ(cam().mode, 12);
  EXPECT_EQ(view_eye(), (Vec3{1210 * W, -20 * W, 500 * W}));
}

TEST_F(CameraTest, FollowModesAimFromTheirStartElevation) {
  struct Case {
    int mode;
    Vec3 offset;
    Vec3 eye_offset;  // 2048 (0, -sin e, -cos e) for the start elevation e
  };
  const Case cases[] = {
      {2, {}, {0, -2048 * 2348, -2048 * 3356}},             // 35 degrees: angle 398
      {5, {}, {0, -2048 * 916, -2048 * 3992}},              // 13 degrees: angle 147
      {7, {10 * W, 0, 0}, {0, -2048 * 916, -2048 * 3992}},  // the offset moves the focus point
      {15, {}, {0, -2048 * 2896, -2048 * 2896}},            // atan2(2048 sin 512, 2048 cos 512) = 45 degrees
  };
  g().controlled_slot = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    cam().clear_mode();
    ASSERT_TRUE(camera_set_mode(&cam(), c.mode, c.mode == 2 ? nullptr : &party_[0]));
    cam().offset = c.offset;
    cam().update();
    const Unit& f = c.mode == 2 ? party_[1] : party_[0];
    EXPECT_EQ(cam().eye_target,
              (Vec3{f.x + c.offset[0] + c.eye_offset[0], f.y + c.eye_offset[1], f.z + c.eye_offset[2]}));
  }
}

TEST_F(CameraTest, FollowFirstFrameEasesEyeAndLookAt) {
  // Look-at (0, -1000.0, 0) to P0 (-1500.0, 0, 0): d = 1801.0 (table root), 1801 / 50 = 36 steps; delta / (d >> 4)
  // = (-13, 8, 0), times 50 x 256.
  ASSERT_TRUE(camera_set_mode(&cam(), 5, &party_[0]));
  EXPECT_EQ(cam().look_target, (Vec3{-1500 * W, 0, 0}));
  EXPECT_EQ(cam().look_step, (Vec3{-166400, 102400, 0}));
  EXPECT_EQ(cam().budget, 9216);
  EXPECT_EQ(cam().half_budget, 4608);
  EXPECT_EQ(cam().speed, 256);
  cam().update();
  // Eye: 3146.0 from the target, beyond 128.0: a twentieth of the way. Look-at: recomputed over
  // 9216 / 384 = 24 steps.
  EXPECT_EQ(cam().eye_target, (Vec3{-1500 * W, -1875968, -8175616}));
  EXPECT_EQ(view_eye(), (Vec3{-307200, -4179559, -18697421}));
  EXPECT_EQ(view_look(), (Vec3{-256000, -3925334, 0}));
  EXPECT_EQ(cam().budget, 8960);
  EXPECT_EQ(cam().step, 0);
  EXPECT_EQ(cam().mode_ticks, 1);
}

TEST_F(CameraTest, FollowLookPlanTakesTheFirstDivisorGivingMoreThanElevenSteps) {
  struct Case {
    std::int32_t focus_y;  // focus straight below the look-at (0, -1000.0, 0)
    std::int32_t steps;
    std::int32_t step_y;
  };
  // d = 1000.0 - (focus height) by the table root: 300 -> 298.0 (c 25: 11 steps -> c 12: 24), 99.0 (c 12: 8).
  const Case cases[] = {
      {0, 999 / 50, 16 * 50 * 256},         // d 999.0: 19 steps at 50
      {-700 * W, 298 / 12, 16 * 12 * 256},  // 298 / 25 = 11 is not enough
      {-900 * W, 99 / 12, 16 * 12 * 256},   // even 12 gives 8: that plan is kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focus_y);
    cam().clear_mode();
    view_globals().look_at = {0, -1000 * W, 0};
    party_[0].y = c.focus_y;
    party_[0].x = 0;
    ASSERT_TRUE(camera_set_mode(&cam(), 7, &party_[0]));
    EXPECT_EQ(cam().budget, c.steps * 256);
    EXPECT_EQ(cam().half_budget, c.steps * 128);
    EXPECT_EQ(cam().look_step, (Vec3{0, c.step_y, 0}));
  }
  // Mode 2 plans over 50 units per tick whatever the distance, towards the controlled member, and drops the
  // follow object, its timer and the partner state.
  cam().clear_mode();
  view_globals().look_at = {0, -1000 * W, 0};
  party_[0].y = -900 * W;
  cam().follow = &enemies_[0];
  cam().follow_timer = 5;
  cam().partnered = 1;
  ASSERT_TRUE(camera_set_mode(&cam(), 2, nullptr));
  EXPECT_EQ(cam().look_target, (Vec3{0, -900 * W, 0}));
  EXPECT_EQ(cam().budget, 99 / 50 * 256);
  EXPECT_EQ(cam().look_step, (Vec3{0, 16 * 12800, 0}));
  EXPECT_EQ(cam().follow, nullptr);
  EXPECT_EQ(cam().follow_timer, 0);
  EXPECT_EQ(cam().partnered, 0);
}

TEST_F(CameraTest, EyeDistanceEasing) {
  struct Case {
    std::int32_t gap;   // the eye stands this far (+x) from its target
    std::int32_t left;  // how far it stands after one frame
  };
  const Case cases[] = {
      {1 * W, 0},                  // below 2.0: on the target
      {40 * W, 40 * W - 32768},    // (-163840 / 10240) x (163840 / 80): a fifth
      {100 * W, 100 * W - 40960},  // d 99.0: a tenth
      {150 * W, 150 * W - 30720},  // beyond 128.0: a twentieth
  };
  party_[0].x = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    cam().clear_mode();
    ASSERT_TRUE(camera_set_mode(&cam(), 5, &party_[0]));
    cam().step = 1;
    const Vec3 target = {0, -2048 * 916, -2048 * 3992};
    set_view_eye({target[0] + c.gap, target[1], target[2]});
    cam().update();
    EXPECT_EQ(view_eye(), (Vec3{target[0] + c.left, target[1], target[2]}));
    EXPECT_EQ(view_look(), (Vec3{0, 0, 0}));  // step 1: the look-at sits on its target
  }
}

TEST_F(CameraTest, SlabVolumesRaiseTheElevation) {
  struct Case {
    const char* what;
    StageVolume volume;
    Vec3 eye_offset;  // 2048 (0, -sin e, -cos e)
  };
  // Focus at the origin; a volume's middle z -100.0 lies 100 units in front.
  const Case cases[] = {
      {"a tall wall stops at 80 degrees",
       {-100 * W, -5000 * W, -150 * W, 100 * W, 0, -50 * W, kVolumeSlab},
       {0, -2048 * 4034, -2048 * 713}},
      {"a 300 unit wall is cleared at 77 degrees",
       {-100 * W, -300 * W, -150 * W, 100 * W, 0, -50 * W, kVolumeSlab},
       {0, -2048 * 3991, -2048 * 922}},
      {"solid volumes do not count",
       {-100 * W, -5000 * W, -150 * W, 100 * W, 0, -50 * W, kVolumeSolid},
       {0, -2048 * 916, -2048 * 3992}},
      {"a wall behind the focus does not count",
       {-100 * W, -5000 * W, 50 * W, 100 * W, 0, 150 * W, kVolumeSlab},
       {0, -2048 * 916, -2048 * 3992}},
      {"a wall beside the focus does not count",
       {10 * W, -5000 * W, -150 * W, 100 * W, 0, -50 * W, kVolumeSlab},
       {0, -2048 * 916, -2048 * 3992}},
  };
  place(party_[0], 0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stage_globals().volumes = {};
    stage_globals().volumes[5] = c.volume;
    cam().clear_mode();
    ASSERT_TRUE(camera_set_mode(&cam(), 5, &party_[0]));
    cam().update();
    EXPECT_EQ(cam().eye_target, c.eye_offset);
  }
}

TEST_F(CameraTest, PartnerMovesTheLookAtToTheMiddle) {
  // E0 attacks P0 from 600.0 away: the look-at goes to the middle (-1200.0, 0, 0).
  enemies_[0].x = -900 * W;
  enemies_[0].target = &party_[0];
  enemies_[0].state = 9;
  ASSERT_TRUE(camera_set_mode(&cam(), 7, &party_[0]));
  cam().update();
  EXPECT_EQ(cam().partner, &enemies_[0]);
  EXPECT_EQ(cam().partnered, 1);
  EXPECT_EQ(cam().look_target, (Vec3{-1200 * W, 0, 0}));
  EXPECT_EQ(cam().step, 0);
  EXPECT_EQ(cam().max_speed, 65536);

  // A second attacker found later in the scan takes over.
  enemies_[3].x = -700 * W;
  enemies_[3].target = &party_[0];
  enemies_[3].state = 12;
  cam().update();
  EXPECT_EQ(cam().partner, &enemies_[3]);
  EXPECT_EQ(cam().look_target, (Vec3{-1100 * W, 0, 0}));

  // The attackers stop: the partnered state ends and the look-at heads back to the focus.
  enemies_[0].state = 0;
  enemies_[3].state = 0;
  cam().update();
  EXPECT_EQ(cam().partnered, 0);
  EXPECT_EQ(cam().partner, nullptr);
  EXPECT_EQ(cam().look_target, (Vec3{-1500 * W, 0, 0}));
}

TEST_F(CameraTest, NoPartnerWithoutAFarAttackerInMode7) {
  struct Case {
    const char* what;
    int mode;
    std::int32_t x;
    std::uint8_t state;
    std::uint8_t flags;
  };
  const Case cases[] = {
      {"too near", 7, -1100 * W, 9, 0},  // 400.0 away
      {"too far", 7, -500 * W, 9, 0},    // 1000.0 away
      {"not attacking yet", 7, -900 * W, 8, 0},
      {"a spell cast runs", 7, -900 * W, 9, kFlagSpellCast},
      {"mode 5 has no partner", 5, -900 * W, 9, 0},
  };
  enemies_[0].target = &party_[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    enemies_[0].x = c.x;
    enemies_[0].state = c.state;
    g().flags = c.flags;
    cam().clear_mode();
    cam().partnered = 0;
    cam().partner = nullptr;
    ASSERT_TRUE(camera_set_mode(&cam(), c.mode, &party_[0]));
    cam().update();
    EXPECT_EQ(cam().partnered, 0);
    EXPECT_EQ(cam().look_target, (Vec3{-1500 * W, 0, 0}));
  }
}

TEST_F(CameraTest, FollowObjectIsKeptInViewAndDroppedByItsTimer) {
  place(party_[0], 0, 0, 0);
  place(enemies_[0], 0, 0, 500 * W);  // straight ahead: already in view
  ASSERT_TRUE(camera_set_mode(&cam(), 5, &party_[0]));
  cam().set_follow_data(&party_[0], &enemies_[0]);
  cam().update();
  EXPECT_EQ(cam().eye_target, (Vec3{0, -2048 * 916, -2048 * 3992}));
  EXPECT_EQ(cam().look_target, (Vec3{0, 0, 0}));

  // Far to the right: the yaw turns by -113 seven times (angle 383 against the window 1024 +- 162) until
  // the object is within the window (yaw -1815).
  place(enemies_[0], 3000 * W, 0, 0);
  cam().update();
  EXPECT_EQ(cam().eye_target, (Vec3{-7659520, -1875968, -2861056}));

  // The timer counts down by the ticks; at 0 the follow object is dropped and the eye goes back.
  cam().set_follow_timer(&party_[1], 3);  // not the follow object: ignored
  EXPECT_EQ(cam().follow_timer, 0);
  cam().set_follow_timer(&enemies_[0], 3);
  g().ticks = 2;
  cam().update();
  EXPECT_EQ(cam().follow, &enemies_[0]);
  EXPECT_EQ(cam().follow_timer, 1);
  cam().update();
  EXPECT_EQ(cam().follow, nullptr);
  cam().update();
  EXPECT_EQ(cam().eye_target, (Vec3{0, -2048 * 916, -2048 * 3992}));

  // Kind 1: look at the follow object itself; only the focus may be given a follow object.
  cam().set_follow_data_alt(&party_[1], &enemies_[1]);
  EXPECT_EQ(cam().follow, nullptr);
  cam().set_follow_data_alt(&party_[0], &enemies_[1]);
  cam().update();
  EXPECT_EQ(cam().follow_kind, 1);
  EXPECT_EQ(cam().look_target, (Vec3{1800 * W, -50 * W, -300 * W}));
  EXPECT_EQ(cam().eye_target, (Vec3{0, -2048 * 916, -2048 * 3992}));
}

TEST_F(CameraTest, KeepingTheFollowObjectInViewTurnsWidensAndLowers) {
  struct Case {
    const char* what;
    Vec3 follow_at;
    bool wall;  // a tall slab in front raises the start elevation to 80 degrees
    Vec3 eye_target;
  };
  const Case cases[] = {
      // Behind the eye (z below the eye target's): each of 12 turns of -113 also adds 128 to the distance
      // (yaw -2380, distance 3584, 13 degrees).
      {"behind the eye", {3000 * W, 0, -3000 * W}, false, {-12493824, -3282944, 6974464}},
      // To the left from 80 degrees: 8 turns of +113 (yaw -120), each dropping 4 degrees (to 48), distance 2048.
      {"left, from a raised elevation", {-3000 * W, 0, 0}, true, {5517312, -6232064, -1028096}},
  };
  place(party_[0], 0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stage_globals().volumes = {};
    if (c.wall) stage_globals().volumes[0] = {-100 * W, -5000 * W, -150 * W, 100 * W, 0, -50 * W, kVolumeSlab};
    place(enemies_[0], c.follow_at[0], c.follow_at[1], c.follow_at[2]);
    cam().clear_mode();
    ASSERT_TRUE(camera_set_mode(&cam(), 5, &party_[0]));
    cam().set_follow_data(&party_[0], &enemies_[0]);
    cam().update();
    EXPECT_EQ(cam().eye_target, c.eye_target);
  }
}

TEST_F(CameraTest, FramingSetUpsByHand) {
  // Mode 14: x -1500.0..2400.0 (middle 450.0), z -300.0..300.0 (centre -100.0); D = 3900 x 2048 / 1000 = 7987.
  ASSERT_TRUE(camera_set_mode(&cam(), 14, nullptr));
  EXPECT_EQ(cam().centre_x, 450 * W);
  EXPECT_EQ(cam().centre_z, -100 * W);
  EXPECT_EQ(cam().eye_target, (Vec3{450 * W, -7987 * 1398, -100 * W - 7987 * 3850}));
  EXPECT_EQ(cam().look_target, (Vec3{450 * W, -40 * W, -100 * W}));
  EXPECT_EQ(cam().look_step, (Vec3{450 * W / 20, (-40 * W + 1000 * W) / 20, -100 * W / 20}));
  EXPECT_EQ(cam().budget, 5120);
  // Per frame the distance grows to (3900 + 64) x 2048 / 1000 = 8118.
  cam().update();
  EXPECT_EQ(cam().eye_target, (Vec3{450 * W, -8118 * 1398, -100 * W - 8118 * 3850}));

  // Mode 3 around the controlled member P0: R = min(3900, 1280) = 1280, D = 1280 x 3 / 2 x 2048 / 1000 = 3932.
  cam().clear_mode();
  set_view_eye({0, 0, 0});
  view_globals().look_at = {0, 0, 0};
  ASSERT_TRUE(camera_set_mode(&cam(), 3, nullptr));
  EXPECT_EQ(cam().eye_target, (Vec3{-1500 * W, -3932 * 1398, -3932 * 3850}));
  EXPECT_EQ(cam().look_target, (Vec3{-1500 * W, 0, 0}));
  EXPECT_EQ(cam().eye_step, (Vec3{-1500 * W / 60, -3932 * 1398 / 60, -3932 * 3850 / 60}));
  EXPECT_EQ(cam().budget, 15360);
  EXPECT_EQ(run_while_mode(3) > 0, true);
  EXPECT_EQ(view_eye(), (Vec3{-1500 * W, -3932 * 1398, -3932 * 3850}));
}

TEST_F(CameraTest, FrameUnitsFramesOneSide) {
  struct Case {
    const char* what;
    bool enemies;
    Unit* removed;
    std::int32_t centre_x;
    std::int32_t m;
  };
  // z over all units: -300.0..300.0, so centre_z -100.0 and the z term 600 + 128 = 728.
  const Case cases[] = {
      {"party: m = 728 x 2048 / 1000 = 1490, at least 2048", false, nullptr, -1250 * W, 2048},
      {"party without P1", false, &party_[1], -1500 * W, 2048},
      {"enemies: m = 1200 x 2048 / 1000 = 2457", true, nullptr, 1800 * W, 2457},
      {"enemies without E3", true, &enemies_[3], 1500 * W, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (Unit* u : g().party_units)
      if (u != nullptr) u->removed = 0;
    for (Unit* u : g().enemy_units)
      if (u != nullptr) u->removed = 0;
    if (c.removed != nullptr) c.removed->removed = 1;
    set_view_eye({0, 0, 0});
    view_globals().look_at = {0, 0, 0};
    cam().frame_units(40, c.enemies);
    EXPECT_EQ(cam().mode, 11);
    EXPECT_EQ(cam().step, 0);
    EXPECT_EQ(cam().centre_x, c.centre_x);
    EXPECT_EQ(cam().centre_z, -100 * W);
    const Vec3 eye = {c.centre_x, -c.m * 1398, -c.m * 3850 - 1000 * W};
    EXPECT_EQ(cam().eye_target, eye);
    EXPECT_EQ(cam().look_target, (Vec3{c.centre_x, -90 * W, -1000 * W}));
    EXPECT_EQ(cam().budget, 40 * 256);
    EXPECT_EQ(cam().eye_step, (Vec3{eye[0] / 40, eye[1] / 40, eye[2] / 40}));
  }
  // 0 ticks: steps over 1, and the profile is used up at the first frame.
  set_view_eye({0, 0, 0});
  cam().frame_units(0, false);
  EXPECT_EQ(cam().eye_step, (Vec3{-1250 * W, -2048 * 1398, -2048 * 3850 - 1000 * W}));
  cam().update();
  EXPECT_EQ(cam().mode, 0);
  EXPECT_EQ(view_eye(), cam().eye_target);
}

TEST_F(CameraTest, ModeSixSwingsPastTheFocusByARandomDraw) {
  // Focus E0 moved to x 2800.0: eye target E0 + 1600 (0, -sin 113, -cos 113); the eye starts 512.0 to one side
  // (inside the stage's x range) and the target swings 2048.0 to the other.
  enemies_[0].x = 2800 * W;
  const std::int32_t ty = -20 * W - 1600 * 706;
  const std::int32_t tz = 300 * W - 1600 * 4035;
  bool seen_high = false, seen_low = false;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    runtime::rng_seed(seed);
    std::uint32_t words[56];
    std::int32_t index = 0;
    runtime::rng_save(words, index);
    const bool high = (runtime::rng_next() & 0x7FFFu) > 0x4000u;
    runtime::rng_restore(words, index);
    (high ? seen_high : seen_low) = true;
    cam().clear_mode();
    ASSERT_TRUE(camera_set_mode(&cam(), 6, &enemies_[0]));
    const Vec3 eye = {high ? 3000 * W : 2288 * W, ty, tz + 256 * W};
    EXPECT_EQ(view_eye(), eye);
    EXPECT_EQ(cam().eye_target, (Vec3{high ? 752 * W : 4848 * W, ty - 1024 * W, tz}));
    EXPECT_EQ(view_look(), (Vec3{2800 * W, -20 * W, 300 * W}));
    EXPECT_EQ(cam().look_target, (Vec3{2800 * W, -20 * W, 300 * W}));
    EXPECT_EQ(cam().speed, 64);
    EXPECT_EQ(cam().min_speed, 64);
    EXPECT_EQ(cam().accel, 10);  // the slow profile, but with its own acceleration
    EXPECT_EQ(cam().budget, 153600);
    EXPECT_EQ(cam().eye_step[0], ((high ? 752 * W : 4848 * W) - eye[0]) / 600);
    EXPECT_EQ(cam().look_step, (Vec3{}));
  }
  EXPECT_TRUE(seen_high && seen_low);
}

TEST_F(CameraTest, ModeFourStaysOffWhileTheOnlyEnemyGroupIsOnScreen) {
  g().enemies_present = 1;
  enemies_[1].screen_x = 100;
  enemies_[1].screen_y = 100;
  EXPECT_TRUE(camera_set_mode(&cam(), 4, nullptr));
  EXPECT_EQ(cam().mode, 0);
  // Off screen (or more than one group present): as mode 14.
  enemies_[1].screen_y = 300;
  EXPECT_TRUE(camera_set_mode(&cam(), 4, nullptr));
  EXPECT_EQ(cam().mode, 4);
  EXPECT_EQ(cam().eye_target, (Vec3{450 * W, -7987 * 1398, -100 * W - 7987 * 3850}));
}

TEST_F(CameraTest, RequestModeSwitchesFocusOnlyForFollowModes) {
  Camera& c = cam();
  EXPECT_FALSE(c.request_mode(0, &party_[0]));
  EXPECT_TRUE(c.request_mode(5, &party_[0]));
  EXPECT_EQ(c.focus, &party_[0]);
  EXPECT_TRUE(c.request_mode(5, &party_[1]));  // another unit: the focus switches
  EXPECT_EQ(c.focus, &party_[1]);
  EXPECT_FALSE(c.request_mode(5, &party_[1]));  // the same unit: nothing
  EXPECT_TRUE(c.request_mode(7, &party_[0]));
  EXPECT_TRUE(c.request_mode(7, &enemies_[0]));
  EXPECT_EQ(c.focus, &enemies_[0]);
  c.clear_mode();
  ASSERT_TRUE(c.request_mode(14, nullptr));
  EXPECT_FALSE(c.request_mode(14, &party_[0]));  // mode 14 never switches
  EXPECT_EQ(c.focus, &enemies_[0]);
}

TEST_F(CameraTest, EndModeStartsTheNextMode) {
  Camera& c = cam();
  ASSERT_TRUE(camera_set_mode(&c, 5, &party_[0]));
  c.offset = {1, 2, 3};
  c.end_mode(5, 1, &party_[1]);  // not its focus
  EXPECT_EQ(c.mode, 5);
  c.end_mode(7, 1, &party_[0]);  // not the running mode
  EXPECT_EQ(c.mode, 5);
  c.end_mode(5, 1, &party_[0]);
  EXPECT_EQ(c.mode, 3);
  EXPECT_EQ(c.offset, (Vec3{}));
  c.end_mode(3, 2, nullptr);
  EXPECT_EQ(c.mode, 11);
  c.end_mode(11, 0, nullptr);
  EXPECT_EQ(c.mode, 0);
}

TEST_F(CameraTest, SetFocusPointReplansOnlyInModeSeven) {
  Camera& c = cam();
  ASSERT_TRUE(camera_set_mode(&c, 5, &party_[0]));
  c.set_focus_point({0, -100 * W, 0});
  EXPECT_EQ(c.offset, (Vec3{}));
  ASSERT_TRUE(camera_set_mode(&c, 7, &party_[0]));
  c.step = 1;
  c.set_focus_point({0, -100 * W, 0});
  EXPECT_EQ(c.offset, (Vec3{0, -100 * W, 0}));
  EXPECT_EQ(c.look_target, (Vec3{-1500 * W, -100 * W, 0}));
  EXPECT_EQ(c.step, 0);
}

TEST_F(CameraTest, PendingRequestAndCancel) {
  BattleGlobals& b = g();
  camera_request(5, &party_[0], 7);
  EXPECT_EQ(b.camera_request_mode, 5);
  EXPECT_EQ(b.camera_request_value, 7);
  camera_request(3, nullptr, 1);  // pending, and the camera does not run mode 3: ignored
  EXPECT_EQ(b.camera_request_mode, 5);
  ASSERT_TRUE(camera_set_mode(&cam(), 3, nullptr));
  camera_request(3, nullptr, 1);  // the camera runs mode 3: stored
  EXPECT_EQ(b.camera_request_mode, 3);
  EXPECT_EQ(b.camera_request_value, 1);

  // Cancel: mode 5 ends only for the request's own unit.
  cam().clear_mode();
  ASSERT_TRUE(camera_set_mode(&cam(), 5, &party_[1]));
  b.camera_request_mode = 5;
  b.camera_request_data = &party_[0];
  camera_cancel_request();
  EXPECT_EQ(cam().mode, 5);
  EXPECT_EQ(b.camera_request_mode, 0);
  b.camera_request_mode = 5;
  b.camera_request_data = &party_[1];
  cam().offset = {1, 1, 1};
  camera_cancel_request();
  EXPECT_EQ(cam().mode, 0);
  EXPECT_EQ(cam().offset, (Vec3{}));
  // Once the fight is over nothing changes.
  ASSERT_TRUE(camera_set_mode(&cam(), 3, nullptr));
  b.camera_request_mode = 3;
  b.state = kStateOver;
  camera_cancel_request();
  EXPECT_EQ(cam().mode, 3);
  EXPECT_EQ(b.camera_request_mode, 3);
  // Without a camera a request is stored only when none is pending.
  b.camera = nullptr;
  camera_request(4, nullptr, 0);
  EXPECT_EQ(b.camera_request_mode, 3);
  b.camera_request_mode = 0;
  camera_request(4, nullptr, 0);
  EXPECT_EQ(b.camera_request_mode, 4);
}

TEST_F(CameraTest, ZoomMovesTowardsItsTarget) {
  struct Case {
    std::int32_t from, target, rate, ticks;
    std::int32_t after_one, rate_after_one;
  };
  const Case cases[] = {
      {4096, 5000, 300, 2, 4696, 300},  // 600 of 904
      {4696, 5000, 300, 2, 5000, 0},    // passes: on the target
      {4096, 3000, 100, 3, 3796, 100},  // downwards
      {3100, 3000, 100, 1, 3000, 0},    // reaches it exactly
      {4096, 4096, 50, 1, 4096, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    view_globals().zoom = c.from;
    g().ticks = c.ticks;
    cam().set_zoom(c.target, c.rate);
    cam().update();
    EXPECT_EQ(view_globals().zoom, c.after_one);
    EXPECT_EQ(cam().zoom_rate, c.rate_after_one);
  }
}

TEST_F(CameraTest, PausedOrFrozenCameraOnlyCopiesTheViewAndZooms) {
  for (const std::uint8_t flag : {kFlagPaused, kFlagFrozen}) {
    SCOPED_TRACE(static_cast<int>(flag));
    cam().clear_mode();
    cam().orbit_point({0, 0, 0}, 0, 0, 100, 10, 256, 0);
    view_globals().frame_eye = {};
    g().flags = flag;
    cam().set_zoom(5000, 100);
    const Vec3 eye = view_eye();
    cam().update();
    EXPECT_EQ(view_eye(), eye);
    EXPECT_EQ(view_globals().frame_eye.z, eye[2]);
    EXPECT_EQ(view_globals().zoom, 4196 + (flag == kFlagFrozen ? 100 : 0));
    EXPECT_EQ(cam().mode_ticks, 0);
    EXPECT_EQ(cam().budget, 2560);
  }
}

}  // namespace
}  // namespace kv::game::battle
