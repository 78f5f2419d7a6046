// The item viewer's spin: a new model turns about y, then about x, then about z, then swings between the
// speeds; each angle grows by its speed / 8, rounded toward zero.
#include <gtest/gtest.h>

#include <memory>

#include "game/menu/camp/item_viewer.h"
#include "game/menu/framework/menu_task.h"

namespace {

namespace menu = kv::game::menu;

// A viewer on an owner widget made outside any running menu (no window list takes the owner).
class ItemSpinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = std::make_unique<menu::Widget>();
    viewer_ = new menu::ItemViewer(owner_.get());
  }
  // The owner's child list owns the viewer and deletes it with the owner.
  void TearDown() override { owner_.reset(); }
  // Spins until `step` steps have been taken since the viewer was made.
  void SpinTo(int step) {
    for (; taken_ < step; ++taken_) viewer_->spin();
  }
  struct Spin {
    int phase, sx, sy, sz, ax, ay, az;
  };
  Spin now() const {
    return {viewer_->spin_phase, viewer_->speed_x, viewer_->speed_y, viewer_->speed_z,
            static_cast<std::uint16_t>(viewer_->angles.x), static_cast<std::uint16_t>(viewer_->angles.y),
            static_cast<std::uint16_t>(viewer_->angles.z)};
  }

  std::unique_ptr<menu::Widget> owner_;
  menu::ItemViewer* viewer_ = nullptr;
  int taken_ = 0;
};

TEST_F(ItemSpinTest, SpeedsRiseAxisByAxisAndThenSwingWhileTheAnglesTakeAnEighth) {
  struct Point {
    int step;
    Spin want;
  };
  // Step 1 only leaves phase 0. Phase 1 raises sy by 1 a step: after step 65 sy is 64 and y has turned by
  // the sum of k / 8 for k = 1..64 = 8 x (0 + 1 + ... + 7) + 8 = 232; step 66 passes 64 (sy 65, y 240).
  // Phase 2 raises sx to 64 (step 130, x 232); phase 3 raises sz to 128 (step 258; x and y keep turning by 8).
  // Phase 4 raises sy and lowers sx and sz until sy passes 256 (step 450): sx went 63 to -128, so x turned by
  // 224 - 976 = -752 (rounding toward zero) to 504. Phase 5 swings back until sy drops below 128 (step 580).
  const Point points[] = {
      {1, {1, 0, 0, 0, 0, 0, 0}},
      {65, {1, 0, 64, 0, 0, 232, 0}},
      {66, {2, 0, 65, 0, 0, 240, 0}},
      {130, {3, 64, 65, 0, 232, 752, 0}},
      {258, {4, 64, 65, 128, 1256, 1776, 976}},
      {450, {5, -128, 257, -64, 504, 5568, 1704}},
      {580, {4, 2, 127, 66, 65080, 8623, 1728}},
  };
  for (const Point& p : points) {
    SpinTo(p.step);
    const Spin s = now();
    EXPECT_EQ(s.phase, p.want.phase) << "step " << p.step;
    EXPECT_EQ(s.sx, p.want.sx) << "step " << p.step;
    EXPECT_EQ(s.sy, p.want.sy) << "step " << p.step;
    EXPECT_EQ(s.sz, p.want.sz) << "step " << p.step;
    EXPECT_EQ(s.ax, p.want.ax) << "step " << p.step;
    EXPECT_EQ(s.ay, p.want.ay) << "step " << p.step;
    EXPECT_EQ(s.az, p.want.az) << "step " << p.step;
  }
}

}  // namespace
