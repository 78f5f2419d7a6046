// The world map's overview map worked by hand: the whole map's image, arrow and blinking place dots, and the
// close-up's markers turned with the heading, as packets in their ordering-table slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/world_map/world_bg.h"
#include "game/field/world_map/world_render.h"
#include "psyq/console_host.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"

namespace kv::game::field {
namespace {

constexpr std::size_t kOvmMapNumber = 26;                // leader record u16
constexpr std::uint32_t kOvmMarkersWorld1 = 0x8008F4ECu;  // {i32 x, i32 z} pairs, x = -1 ends
constexpr std::uint32_t kOvmImageBase = 0x8007E000u;

std::uint32_t OvmXy(int x, int y) {
  return (static_cast<std::uint32_t>(y) << 16) | (static_cast<std::uint32_t>(x) & 0xFFFF);
}

class OverviewByHand : public ::testing::Test {
 protected:
  OverviewByHand() {
    // The world-map program image with two places in world map 1's marker table.
    kv::test::ConsoleImageBuilder image(kOvmImageBase, kOvmMarkersWorld1 + 64 - kOvmImageBase);
    image.put_u32(kOvmMarkersWorld1, 10240).put_u32(kOvmMarkersWorld1 + 4, 20480);
    image.put_u32(kOvmMarkersWorld1 + 8, 53248).put_u32(kOvmMarkersWorld1 + 12, 38912);
    image.put_u32(kOvmMarkersWorld1 + 16, 0xFFFFFFFFu);
    disc_ = std::make_unique<kv::test::InstalledDisc>(kv::test::InstalledDiscEntries{{3102, image.entry(2)}});
    field_context().leader.set_u16(kOvmMapNumber, 1);
    bg_ = world_bg_create();
    bg_->view_x = 51200;  // 100 x 512, 50 x 1024
    bg_->view_z = 40960;  // 80 x 512, 40 x 1024
    // Enough vblanks that any blink phase can be set through the field's start stamp.
    for (int i = 0; i < 100; ++i) psyq::console_host().step_vblank();
  }
  ~OverviewByHand() override { world_bg_destroy(); }

  /// Sets the blink phase c = (vblank count - start stamp) mod 96.
  static void blink_phase(int c) {
    field_context().vblank_base = psyq::console_host().vblank_count() - static_cast<std::uint64_t>(c);
  }
  /// Points the view (eye to target) along a 12-bit heading: 0 looks toward +x, 1024 toward +z.
  void look_along(int heading) { view_heading_ = heading; }
  std::vector<std::vector<std::uint32_t>> draw(int mode) {
    h_.run_frames(1);
    // The overview turns with the view's heading, the direction from the camera's eye to its target.
    WorldMapState& st = world_map_state();
    st.target = {0, 0, 0};
    st.eye = {view_heading_ == 0 ? -409600 : 0, 0, view_heading_ == 0 ? 0 : -409600};
    bg_->draw_overview_map(mode);
    std::vector<std::vector<std::uint32_t>> out;
    for (const kv::test::LinkedPacket& p : h_.entry_packets(kOtSlotWorldOverview))
      out.emplace_back(p.words.begin(), p.words.end());
    return out;
  }

  kv::test::ActorHarness h_;
  std::unique_ptr<kv::test::InstalledDisc> disc_;
  WorldBg* bg_ = nullptr;
  int view_heading_ = 0;  // 0 or 1024
};

TEST_F(OverviewByHand, TheWholeMapShowsItsImageTheArrowAndOneDotPerPlace) {
  look_along(0);
  blink_phase(40);  // the middle third: dots at 2 x 128 - 1
  const auto p = draw(2);
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0][0], 0xE100025Eu);
  // The map image: 108 x 84 at (204, 132) from texture (4, 168), palette word 0x7E80.
  ASSERT_EQ(p[1].size(), 4u);
  EXPECT_EQ(p[1][0] >> 24, 0x67u);
  EXPECT_EQ(p[1][1], OvmXy(204, 132));
  EXPECT_EQ(p[1][2], 0x7E80u << 16 | 168u << 8 | 4u);
  EXPECT_EQ(p[1][3], OvmXy(108, 84));
  // The arrow around (51200 / 1024 + 204, 216 - 40960 / 1024) = (254, 176); its first point at angle 0.
  ASSERT_EQ(p[2].size(), 4u);
  EXPECT_EQ(p[2][0], 0x210000A0u);
  EXPECT_EQ(p[2][1], OvmXy(261, 176));
  for (int i = 1; i <= 3; ++i) {
    const int x = static_cast<std::int16_t>(p[2][static_cast<std::size_t>(i)] & 0xFFFF);
    const int y = static_cast<std::int16_t>(p[2][static_cast<std::size_t>(i)] >> 16);
    EXPECT_LE(std::abs(x - 254), 7) << i;
    EXPECT_LE(std::abs(y - 176), 7) << i;
  }
  // The other two points at 5745 and 2447 (cos -0.819, sin +-0.574 of radius 7, shifted down by 12 bits):
  // (-6, 4) and (-6, -5).
  EXPECT_EQ(p[2][2], OvmXy(248, 180));
  EXPECT_EQ(p[2][3], OvmXy(248, 171));
  // The places: (10240, 20480) at (10 + 203, 217 - 20) and (53248, 38912) at (52 + 203, 217 - 38), 2 x 2.
  const std::vector<std::uint32_t> dot1{0x60FFFFFFu, OvmXy(213, 197), OvmXy(2, 2)};
  const std::vector<std::uint32_t> dot2{0x60FFFFFFu, OvmXy(255, 179), OvmXy(2, 2)};
  EXPECT_EQ(p[3], dot1);
  EXPECT_EQ(p[4], dot2);

  // Looking toward +z (heading 1024) the arrow points up: angles 3072, 4721 and 1423 give (0, -7), (4, 5) and
  // (-5, 5); from (102300, 102300) its centre is (102300 / 1024 + 204, 216 - 102300 / 1024) = (303, 117).
  look_along(1024);
  bg_->view_x = 102300;
  bg_->view_z = 102300;
  const auto up = draw(2);
  ASSERT_EQ(up.size(), 5u);
  EXPECT_EQ(up[2][1], OvmXy(303, 110));
  EXPECT_EQ(up[2][2], OvmXy(307, 122));
  EXPECT_EQ(up[2][3], OvmXy(298, 122));
  look_along(0);
  bg_->view_x = 51200;
  bg_->view_z = 40960;

  // The vehicle available (flag 11) and not ridden (flag 12): its parked place (leader record 620, 624 on world
  // map 1), (20480, 30720), gets a dot at (223, 187) before the places'.
  field_context().leader.set_s32(620, 20480);
  field_context().leader.set_s32(624, 30720);
  auto flags = field_context().flag_bits;
  flags.set_u8(1, flags.u8(1) | 0x08);
  auto with_vehicle = draw(2);
  ASSERT_EQ(with_vehicle.size(), 6u);
  EXPECT_EQ(with_vehicle[3][1], OvmXy(223, 187));
  EXPECT_EQ(with_vehicle[4], dot1);
  // Riding it: no dot.
  flags.set_u8(1, flags.u8(1) | 0x10);
  EXPECT_EQ(draw(2).size(), 5u);
  flags.set_u8(1, flags.u8(1) & ~0x18);
}

TEST_F(OverviewByHand, TheDotsBlinkWithANinetySixVblankPeriod) {
  struct Case {
    int c;
    std::uint32_t grey;  // (2 g - 1) & 0xFF
  };
  // g = 4 c (at least 1) in the first third, 128 in the second, 4 (96 - c) in the last.
  const Case cases[] = {{0, 1}, {10, 79}, {31, 247}, {32, 255}, {63, 255}, {64, 255}, {70, 207}, {95, 7}};
  for (const Case& k : cases) {
    blink_phase(k.c);
    const auto p = draw(2);
    ASSERT_EQ(p.size(), 5u) << k.c;
    EXPECT_EQ(p[3][0], 0x60000000u | k.grey * 0x010101u) << "phase " << k.c;
  }
  // One period later the same.
  blink_phase(96 + 10);
  EXPECT_EQ(draw(2)[3][0], 0x60000000u | 79u * 0x010101u);
}

TEST_F(OverviewByHand, TheCloseUpTurnsItsMarkersWithTheHeading) {
  // Looking toward +z (heading 1024): the turn 1024 - H is 0, so the map stands upright with what lies ahead
  // at the top, and a place stands at (p + 258, q + 174) with p = x / 512 - view_x / 512 - 2 and
  // q = view_z / 512 - z / 512 + 2. No actor in the leader's slot: no arrow.
  look_along(1024);
  blink_phase(40);
  const auto p = draw(1);
  // Draw area, nine tiles, the draw mode, two markers, the parked vehicle's marker (flag 12 clear), full area.
  ASSERT_EQ(p.size(), 15u);
  EXPECT_EQ(p[0][0] >> 24, 0xE3u);
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(p[static_cast<std::size_t>(i)][0] >> 24, 0x2Fu) << i;
  EXPECT_EQ(p[10][0], 0xE1000236u);
  // (10240, 20480): p = 20 - 100 - 2 = -82, q = 80 - 40 + 2 = 42: (176, 216).
  // (53248, 38912): p = 104 - 100 - 2 = 2, q = 80 - 76 + 2 = 6: (260, 180). Grey g = 128.
  const std::vector<std::uint32_t> m1{0x66808080u, OvmXy(176, 216), 0x7FC9u << 16 | 18u << 8 | 170u, OvmXy(4, 4)};
  const std::vector<std::uint32_t> m2{0x66808080u, OvmXy(260, 180), 0x7FC9u << 16 | 18u << 8 | 170u, OvmXy(4, 4)};
  EXPECT_EQ(p[11], m1);
  EXPECT_EQ(p[12], m2);
  EXPECT_EQ(p[13][2] >> 16, 0x7FCCu);
  EXPECT_EQ(p[14][0] >> 24, 0xE3u);

  // Looking toward +x (heading 0): the turn is 1024 (c = 0, s = 4096): (q + 258, -p + 174), so east (ahead) is
  // up and south is to the right. The near place (p 2, q 6) stands at (264, 172).
  look_along(0);
  const auto turned = draw(1);
  ASSERT_EQ(turned.size(), 15u);
  EXPECT_EQ(turned[12][1], OvmXy(264, 172));

  // The window clips at (204, 132) of the buffer being drawn: 224 lines lower in the second one. Two frames in a
  // row draw into both.
  for (int frame = 0; frame < 2; ++frame) {
    const auto w = draw(1);
    ASSERT_FALSE(w.empty());
    const FieldRenderContext& render = *field_render_context();
    const std::uint32_t top = render.current_buffer == &render.render_buffers[1] ? 224 : 0;
    EXPECT_EQ(w[0][0], 0xE3000000u | (132 + top) << 10 | 204u) << frame;
  }
}

}  // namespace
}  // namespace kv::game::field
