// The battle camera's distance when the fighters stand close together: the pull-back of mode 3 keeps a least
// radius, and the all-unit framing of mode 14 keeps a least distance once it runs. Values worked out by hand
// from the framing rules with the rounded sine table (sin 227 = 1398, cos 227 = 3850).
#include "game/battle/scene/camera.h"

#include <gtest/gtest.h>

#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;
using FramingVec = Camera::Vec3;

constexpr std::int32_t kSin227 = 1398;
constexpr std::int32_t kCos227 = 3850;

// One member at x -200 and one enemy at x +200, both at z -60 (slot 0 places): an x range of 400 units, no z range.
class CameraCloseFraming : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.set_up_party_and_math();
    units_ = kv::test::MakeBattleUnits({kv::test::PartyRecordBuilder().id(1).hp(500, 500, 500)},
                                       {kv::test::PartyRecordBuilder().id(17).hp(300, 300, 300)});
    units_->member(0)->x = -200 * kUnit;
    units_->enemy(0)->x = 200 * kUnit;
    units_->member(0)->z = units_->enemy(0)->z = -60 * kUnit;
    camera_ = std::make_unique<Camera>();
    h_.g().camera = camera_.get();
    h_.g().controlled_slot = 0;
    h_.g().ticks = 1;
  }
  void TearDown() override { h_.g().camera = nullptr; }

  kv::test::BattleHarness h_;
  std::unique_ptr<kv::test::BattleUnits> units_;
  std::unique_ptr<Camera> camera_;
};

TEST_F(CameraCloseFraming, PullBackKeepsItsLeastRadius) {
  // Mode 3: R = min(400, 1280) = 400, raised to the least 666; D = 666 x 3 / 2 x 2048 / 1000 = 2045.
  // Around the controlled member M (-200, -60): eye (M x + D cos 227 cos -1024, -D sin 227, M z + D cos 227 sin -1024)
  // with cos -1024 = 0 and sin -1024 = -1; look (M x, 0, M z).
  const ViewGlobals& v = view_globals();
  const FramingVec eye{v.eye.x, v.eye.y, v.eye.z};
  const FramingVec look{v.look_at.x, v.look_at.y, v.look_at.z};
  ASSERT_TRUE(camera_set_mode(camera_.get(), 3, nullptr));
  const FramingVec eye_target{-200 * kUnit, -2045 * kSin227, -60 * kUnit - 2045 * kCos227};
  const FramingVec look_target{-200 * kUnit, 0, -60 * kUnit};
  EXPECT_EQ(camera_->eye_target, eye_target);
  EXPECT_EQ(camera_->look_target, look_target);
  // 60 steps from where the view stands.
  EXPECT_EQ(camera_->eye_step, (FramingVec{(eye_target[0] - eye[0]) / 60, (eye_target[1] - eye[1]) / 60,
                                           (eye_target[2] - eye[2]) / 60}));
  EXPECT_EQ(camera_->look_step, (FramingVec{(look_target[0] - look[0]) / 60, (look_target[1] - look[1]) / 60,
                                            (look_target[2] - look[2]) / 60}));
  EXPECT_EQ(camera_->speed, 64);
  EXPECT_EQ(camera_->accel, 10);
  EXPECT_EQ(camera_->budget, 15360);
  EXPECT_EQ(camera_->half_budget, 7680);
  EXPECT_EQ(camera_->min_speed, 64);
}

TEST_F(CameraCloseFraming, PullBackBetweenItsLimitsTakesTheRangeItself) {
  // The enemy at x 800: a range of 1000 units, between 666 and 1280: D = 1000 x 3 / 2 x 2048 / 1000 = 3072.
  units_->enemy(0)->x = 800 * kUnit;
  ASSERT_TRUE(camera_set_mode(camera_.get(), 3, nullptr));
  EXPECT_EQ(camera_->eye_target, (FramingVec{-200 * kUnit, -3072 * kSin227, -60 * kUnit - 3072 * kCos227}));
}

TEST_F(CameraCloseFraming, AllUnitFramingStartsAtTheRangeAndRunsAtItsLeastDistance) {
  // Mode 14 set-up: centre x 0, centre z -60 + 0 / 3 = -60; D = 400 x 2048 / 1000 = 819.
  ASSERT_TRUE(camera_set_mode(camera_.get(), 14, nullptr));
  EXPECT_EQ(camera_->centre_x, 0);
  EXPECT_EQ(camera_->centre_z, -60 * kUnit);
  EXPECT_EQ(camera_->eye_target, (FramingVec{0, -819 * kSin227, -60 * kUnit - 819 * kCos227}));
  EXPECT_EQ(camera_->look_target, (FramingVec{0, -40 * kUnit, -60 * kUnit}));
  EXPECT_EQ(camera_->budget, 5120);
  EXPECT_EQ(camera_->speed, 256);
  // Each frame: the larger range (400) is below 960, so D = 1024 x 2048 / 1000 = 2097.
  camera_->update();
  EXPECT_EQ(camera_->eye_target, (FramingVec{0, -2097 * kSin227, -60 * kUnit - 2097 * kCos227}));
  EXPECT_EQ(camera_->mode, 14);
}

}  // namespace
}  // namespace kv::game::battle
