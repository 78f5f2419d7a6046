// The light curtain of world map 2 worked by hand: its strength by the distance to the nearest circle, and the
// red of its 10 x 10 quads, brightest in the middle columns and fading in over the three lowest rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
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

constexpr std::size_t kBarMapNumber = 26;  // leader record u16
using BarrierQuadReds = std::array<int, 4>;  // the four corners' red, sorted

class BarrierByHand : public ::testing::Test {
 protected:
  BarrierByHand() {
    kv::test::FieldProgramImage image;
    image.defaults();
    disc_ = std::make_unique<kv::test::InstalledDisc>(kv::test::InstalledDiscEntries{{3100, image.entry()}});
    field_context().leader.set_u16(kBarMapNumber, 2);
    bg_ = world_bg_create();
    world_map_state().curve_table = kv::test::BuildGlobeCurveTable();
  }
  ~BarrierByHand() override { world_bg_destroy(); }

  /// Draws the curtain seen from (x, z) and returns the red corners of its quads (sorted per quad) and the
  /// number of additive draw-mode packets.
  std::map<BarrierQuadReds, int> draw_from(std::int32_t x, std::int32_t z, int& modes) {
    bg_->view_x = x;
    bg_->view_z = z;
    h_.run_frames(1);
    world_map_state().tint = {128, 128, 128};
    field_render_context()->clear_ordering_tables();
    world_draw_barrier(*bg_);
    std::map<BarrierQuadReds, int> quads;
    modes = 0;
    for (const kv::test::LinkedPacket& p : h_.linked_packets()) {
      if (p.words.size() == 2 && p.words[0] == 0xE1000220u) ++modes;
      if (p.words.size() != 8 || (p.words[0] >> 24) != 0x3A) continue;
      BarrierQuadReds reds{};
      for (std::size_t c = 0; c < 4; ++c) {
        const std::uint32_t colour = p.words[2 * c] & 0xFFFFFF;
        EXPECT_EQ(colour >> 8, 0u) << "red light only";
        reds[c] = static_cast<int>(colour & 0xFF);
      }
      std::sort(reds.begin(), reds.end());
      ++quads[reds];
    }
    return quads;
  }

  kv::test::ActorHarness h_;
  std::unique_ptr<kv::test::InstalledDisc> disc_;
  WorldBg* bg_ = nullptr;
};

/// The quads of one curtain of strength `intensity`: edge values 0, I, 2I, 3I, 4I, 4I, 3I, 2I, I, 0 (and 0 right
/// of the last column) divided by 5; rows 0-2 ramp from 0 to a third, a third to two thirds, two thirds to all.
std::map<BarrierQuadReds, int> BarrierExpectedQuads(int intensity) {
  const int steps[11] = {0, 1, 2, 3, 4, 4, 3, 2, 1, 0, 0};
  std::map<BarrierQuadReds, int> out;
  for (int k = 0; k < 10; ++k) {
    const int a = steps[k] * intensity / 5, b = steps[k + 1] * intensity / 5;
    for (int row = 0; row < 10; ++row) {
      const int f0 = row < 3 ? row : 3, f1 = row < 3 ? row + 1 : 3;  // thirds
      BarrierQuadReds reds{a * f0 / 3, b * f0 / 3, a * f1 / 3, b * f1 / 3};
      std::sort(reds.begin(), reds.end());
      ++out[reds];
    }
  }
  return out;
}

TEST_F(BarrierByHand, CloseToTheCircleTheCurtainShinesAtFullStrength) {
  // From (90000, 40000) the first circle (centre (67000, 40000), radius 24000) is 1,000 units away: I = 255.
  // The second (centre (77859, 54453), radius 8000) has its nearest point (83003, 48325) more than its radius
  // away in z, so only the first is drawn. 255 x k / 5 = 51 k: every third is whole.
  int modes = 0;
  const auto quads = draw_from(90000, 40000, modes);
  EXPECT_EQ(quads, BarrierExpectedQuads(255));
  EXPECT_EQ(modes, 100) << "each quad after its additive draw mode";
}

TEST_F(BarrierByHand, FartherAwayTheCurtainDimsAndPastItsReachItGoes) {
  // 9,000 units from the circle (view x 100000): I = (12288 - 9000) / 24 = 137.
  int modes = 0;
  EXPECT_EQ(draw_from(100000, 40000, modes), BarrierExpectedQuads(137));
  // 12,788 away: past the reach of 12,288, nothing.
  EXPECT_TRUE(draw_from(103788, 40000, modes).empty());
  EXPECT_EQ(modes, 0);
}

}  // namespace
}  // namespace kv::game::field
