// Tests of a damage number's flight frame by frame: its rise under gravity, the bounce when it comes back down
// exactly onto its start height, and the last opaque frame before the fade.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/hud/popups.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_scene.h"

namespace kv::game::battle {
namespace {

class PopupFlightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene_ = test::MakeBattleScene(256 * 1024, 2048);
    test::SetStraightView();
    popups_reset();
    battle_globals().state = kStateFight;
    battle_globals().ticks = 1;
  }
  void TearDown() override { popups_reset(); }

  // The packets of the popup's last update: its draw-mode packet is linked last, so it comes first in draw
  // order, followed by the glyphs of that update.
  std::vector<test::BattleOtPacket> last_update_packets(int glyphs) const {
    auto all = test::ReadBattleOt(*scene_.list);
    if (all.size() > static_cast<std::size_t>(glyphs + 1)) all.resize(static_cast<std::size_t>(glyphs + 1));
    return all;
  }

  test::BattleScene scene_;
};

TEST_F(PopupFlightTest, LandingExactlyOnItsStartHeightBouncesAtHalfSpeed) {
  // 1000 units in front of the camera (depth >> 5 = 31, far enough to draw and move).
  show_popup_at({0, 0, 1000 << 12}, 42, 0x800, 0);
  DamagePopup* p = damage_popup_at(0);
  ASSERT_EQ(p->active, 1);
  EXPECT_EQ(p->rise, -0x9000);
  EXPECT_EQ(p->ground, 0);

  // After k frames of one tick y = -36864 k + 4096 k (k - 1) / 2, back to 0 at k = 19: the bounce. The speed
  // entering frame 19 is -36864 + 18 x 4096 = 36864, 40960 after that frame's gravity; halved and reversed: -20480.
  for (int k = 1; k <= 18; ++k) {
    p->update();
    ASSERT_EQ(p->position[1], -36864 * k + 2048 * k * (k - 1)) << "frame " << k;
  }
  p->update();
  EXPECT_EQ(p->position[1], 0);
  EXPECT_EQ(p->rise, -20480);
  EXPECT_EQ(p->position[0], 19 * 0x800);
  EXPECT_EQ(p->frames, 19);
}

TEST_F(PopupFlightTest, OpaqueUpToFrame15AndHalfGreyAtFrame16) {
  show_popup_at({0, 0, 1000 << 12}, 7, 0, 0);
  DamagePopup* p = damage_popup_at(0);
  while (p->frames < 15) p->update();
  p->update();  // drawn with frames 15
  auto packets = last_update_packets(1);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].words[0] >> 24, 0x65u);
  p->update();  // drawn with frames 16: (32 - 16) x 8 = 128
  packets = last_update_packets(1);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].words[0], 0x66808080u);
}

}  // namespace
}  // namespace kv::game::battle
