// The world map's sky worked by hand: the three gradient bands from the top colour through the horizon colour to
// the fogged ground colour, stacked without gaps across the screen, and the textured horizon band's strips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/world_map/world_bg.h"
#include "game/field/world_map/world_render.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/world_builder.h"

namespace kv::game::field {
namespace {

constexpr std::size_t kSkyMapNumber = 26;  // leader record u16

std::uint32_t SkyRgb(int r, int g, int b) {
  return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16;
}
int SkyX(std::uint32_t xy) { return static_cast<std::int16_t>(xy & 0xFFFF); }
int SkyY(std::uint32_t xy) { return static_cast<std::int16_t>(xy >> 16); }

class SkyByHand : public ::testing::Test {
 protected:
  SkyByHand() {
    kv::test::FieldProgramImage image;
    image.defaults();
    disc_ = std::make_unique<kv::test::InstalledDisc>(kv::test::InstalledDiscEntries{{3100, image.entry()}});
    field_context().leader.set_u16(kSkyMapNumber, 1);
    bg_ = world_bg_create();
    world_map_state().curve_table = kv::test::BuildGlobeCurveTable();
    bg_->view_x = 6144;
    bg_->view_z = 6144;
  }
  ~SkyByHand() override { world_bg_destroy(); }

  /// Runs a frame, then draws the sky with the fixture's colours over it.
  void draw_sky() {
    h_.run_frames(1);
    WorldMapState& st = world_map_state();
    // Top red, horizon red, top green, horizon green, top blue, horizon blue.
    st.sky_colours = {10, 20, 30, 40, 50, 60};
    st.fog_colour = {64, 32, 200};
    st.tint = {128, 64, 128};
    st.roll = 0;
    field_render_context()->clear_ordering_tables();
    world_draw_sky(*bg_);
  }
  std::vector<std::vector<std::uint32_t>> slot(int n) {
    std::vector<std::vector<std::uint32_t>> out;
    for (const kv::test::LinkedPacket& p : h_.entry_packets(n)) out.emplace_back(p.words.begin(), p.words.end());
    return out;
  }

  kv::test::ActorHarness h_;
  std::unique_ptr<kv::test::InstalledDisc> disc_;
  WorldBg* bg_ = nullptr;
};

TEST_F(SkyByHand, ThreeBandsRunFromTheTopColourThroughTheHorizonToTheFoggedGround) {
  draw_sky();
  const auto bands = slot(kOtSlotWorldSky);
  ASSERT_EQ(bands.size(), 3u);
  // Top (10, 30, 50), horizon (20, 40, 60), ground tint x fog / 128 = (64, 16, 200).
  const std::uint32_t top = SkyRgb(10, 30, 50), horizon = SkyRgb(20, 40, 60), ground = SkyRgb(64, 16, 200);
  const std::vector<std::uint32_t>* band[3] = {nullptr, nullptr, nullptr};
  for (const auto& w : bands) {
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(w[0] >> 24, 0x39u);
    const std::uint32_t upper = w[0] & 0xFFFFFF, lower = w[4];
    if (upper == top && lower == top) band[0] = &w;
    if (upper == top && lower == horizon) band[1] = &w;
    if (upper == horizon && lower == ground) band[2] = &w;
  }
  ASSERT_TRUE(band[0] && band[1] && band[2]);
  for (const auto* b : band) {
    // Upper corners 0 and 1, lower corners 2 and 3; with no roll the band spans x -20 to 340.
    EXPECT_EQ((*b)[2], (*b)[0] & 0xFFFFFF);
    EXPECT_EQ((*b)[6], (*b)[4]);
    EXPECT_EQ(SkyX((*b)[1]), -20);
    EXPECT_EQ(SkyX((*b)[3]), 340);
    EXPECT_EQ(SkyX((*b)[5]), -20);
    EXPECT_EQ(SkyX((*b)[7]), 340);
    EXPECT_EQ(SkyY((*b)[1]), SkyY((*b)[3]));
    EXPECT_EQ(SkyY((*b)[5]), SkyY((*b)[7]));
  }
  // Band 0 is the 120 pixels above P0; band 1 runs from P0 to P1, band 2 from P1 on: no gaps.
  EXPECT_EQ(SkyY((*band[0])[5]) - SkyY((*band[0])[1]), 120);
  EXPECT_EQ(SkyY((*band[0])[5]), SkyY((*band[1])[1]));
  EXPECT_EQ(SkyY((*band[1])[5]), SkyY((*band[2])[1]));
  // The reference points climb the screen with their height: 2,000 up (P0) above 400 up (P1) above 200 down (P2).
  EXPECT_LT(SkyY((*band[1])[1]), SkyY((*band[1])[5]));
  EXPECT_LT(SkyY((*band[2])[1]), SkyY((*band[2])[5]));
}

TEST_F(SkyByHand, TheHorizonBandIsTexturedStripsAcrossTheScreenInTheTint) {
  draw_sky();
  const auto strips = slot(kOtSlotWorldHorizon);
  ASSERT_FALSE(strips.empty());
  int left = 10000, right = -10000;
  for (const auto& w : strips) {
    ASSERT_EQ(w.size(), 9u);
    EXPECT_EQ(w[0], 0x2E000000u | SkyRgb(128, 64, 128));
    EXPECT_EQ(w[2] >> 16, 0x7EC0u);        // palette word
    EXPECT_EQ((w[4] >> 16) & 0xFFFF, 63u);  // texture page word
    EXPECT_EQ((w[2] >> 8) & 0xFF, 0u);      // v from 0 at the top
    EXPECT_EQ((w[6] >> 8) & 0xFF, 64u);     // to 64 at the bottom
    EXPECT_LE(w[2] & 0xFF, w[4] & 0xFF);    // u runs right within a strip (wrapping between strips)
    left = std::min(left, SkyX(w[1]));
    right = std::max(right, SkyX(w[3]));
  }
  // 180 pixels on each side of x = 160.
  EXPECT_EQ(left, -20);
  EXPECT_EQ(right, 340);
}

}  // namespace
}  // namespace kv::game::field
