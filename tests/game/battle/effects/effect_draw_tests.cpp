// Tests of the effect polygon drawers: the funnel band, the lit sphere and the exact packet words of the lens
// flare's disc and hexagon, read back from the scene ordering table (positions, colours, commands, mode packets,
// entries) with the scene counter, the bounded entries of large biases, and the stage flare shapes as read from
// the stage image. The flare's layout, gates and flash are in effect_flare_tests.cpp.
#include "game/battle/effects/effect_draw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/scene/model_render.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "psyq/gte.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/disc_builder.h"
#include "tests/support/gpu_packets.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleOtPacket;
using kv::test::BattleProgramImage;
using Words = std::vector<std::uint32_t>;

using kv::test::PackXy;

// The first GP0 word of a draw-mode packet for semi-transparency mode m with dithering.
std::uint32_t mode_word(int m) { return kv::test::BuildDrawMode(static_cast<std::uint16_t>(m << 5), true); }

class EffectDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_flare_shapes();
    scene_ = kv::test::MakeBattleScene(62000, kModelOtEntries);
    kv::test::SetGteView1000();
  }
  void TearDown() override { reset(); }
  void reset() {
    kv::test::ResetBattleScene();
    reset_flare_shapes();
  }
  // The band's transform: world y to screen x, world z to screen y, world x to depth, 1,000 units ahead; a
  // band with x 0 lies flat on the screen at SZ 1,000: AVSZ4 = 256 x 4,000 >> 12 = 250, depth 31.
  static void load_band_view() {
    psyq::GteState& gte = psyq::gte_state();
    gte.rotation = {};
    gte.rotation[0][1] = 4096;
    gte.rotation[1][2] = 4096;
    gte.rotation[2][0] = 4096;
    gte.translation = {0, 0, 1000};
  }
  // The flare's view: camera at the origin looking along +z (pitch 0, yaw 0), identity rotation, zoom 1.0,
  // colour scales 1.0.
  static void flare_view() {
    ViewGlobals& v = view_globals();
    for (int i = 0; i < 3; ++i) v.rolled_view_matrix.m[i][i] = 4096;
    v.zoom = 4096;
    v.colour_scale = {128, 128, 128};
  }
  // A case of a table starts on a fresh scene under the band's or the flare's view.
  void fresh_band_view() {
    reset();
    SetUp();
    load_band_view();
  }
  void fresh_flare_view() {
    reset();
    SetUp();
    flare_view();
  }
  // A flare of one element.
  static FlareShape one_element(std::int16_t offset, std::int16_t size, std::uint8_t scale, std::uint8_t type = 0) {
    FlareShape f;
    f.count = 1;
    f.offset[0] = offset;
    f.size[0] = size;
    f.scale[0] = scale;
    f.type[0] = type;
    return f;
  }
  std::vector<BattleOtPacket> entry(int e) const { return kv::test::ReadBattleOtEntry(*scene_.list, e); }
  std::vector<BattleOtPacket> all() const { return kv::test::ReadBattleOt(*scene_.list); }

  kv::test::BattleScene scene_;
};

// ---- Band ----

// One ring of four segments: edge 0 has radius sqrt(0) = 0, edge 1 radius sqrt(65,536) = 256; with R = 25 the
// rim lies 256 x 25 x 4096 >> 19 = 50 units out. Inner colours at full fade, the outer edge faded to 0.
EffectBandShape one_ring() {
  EffectBandShape s;
  s.profile = 65536;
  s.radius_scale = 25;
  s.count = 1;
  s.segments = 4;
  s.colour_a = 0x204080;
  s.colour_b = 0x204080;
  s.blend = 2;
  return s;
}

TEST_F(EffectDrawTest, BandQuadsCornersColoursModeAndCounter) {
  load_band_view();
  draw_effect_band(one_ring());
  // Segment k: corners (inner, H_k), (inner, H_k-1), (outer, H_k), (outer, H_k-1); rim points at angle 0, 1024,
  // 2048, 3072 are (210, 120), (160, 170), (110, 120), (160, 70). Linked last is drawn first: the mode packet of
  // segment 4 leads the entry.
  const std::uint32_t c = 0x3A204080;
  const std::vector<Words> quads = {
      {c, PackXy(160, 120), 0x204080, PackXy(160, 120), 0, PackXy(160, 170), 0, PackXy(210, 120)},
      {c, PackXy(160, 120), 0x204080, PackXy(160, 120), 0, PackXy(110, 120), 0, PackXy(160, 170)},
      {c, PackXy(160, 120), 0x204080, PackXy(160, 120), 0, PackXy(160, 70), 0, PackXy(110, 120)},
      {c, PackXy(160, 120), 0x204080, PackXy(160, 120), 0, PackXy(210, 120), 0, PackXy(160, 70)},
  };
  const auto got = entry(1552 - 31);
  ASSERT_EQ(got.size(), 8u);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[static_cast<std::size_t>(2 * (3 - k))].words[0], mode_word(1));
    EXPECT_EQ(got[static_cast<std::size_t>(2 * (3 - k) + 1)].words, quads[static_cast<std::size_t>(k)]);
  }
  EXPECT_EQ(all().size(), 8u);
  EXPECT_EQ(scene_packet_bytes(), 4 * (36 + 12));
}

TEST_F(EffectDrawTest, BandEdgeColoursFollowPhaseFadeAndWave) {
  load_band_view();
  // Black to red 128. Two rings, fades 256, 128, 0 at edges 0, 1, 2.
  struct Case {
    const char* name;
    std::int32_t phase_start, phase_span, wave_amp, segments;
    int ring, segment;           // the quad looked at (segment 1-based)
    std::uint32_t inner, outer;  // colours of corners 0 and 2
  };
  const Case cases[] = {
      // Phase p = 1,024 + e x 2,048: edge 0 t 1,024 (red 32), edge 1 t 3,072 (red 96, faded to 48).
      {"phase ring 0", 1024, 1, 0, 1, 0, 1, 32, 48},
      // Edge 2: p = 5,120 has bit 0x1000, t = 8,191 - 5,120 = 3,071 (red 95), faded to 0.
      {"phase ring 1", 1024, 1, 0, 1, 1, 1, 48, 0},
      // Wave 2,048 x sin(1,024) >> 12 = 2,048 at H 1,024: edge 1 red 64 faded to 32; the inner edge of ring 0
      // takes no wave.
      {"wave ring 0", 0, 0, 2048, 4, 0, 1, 0, 32},
      {"wave ring 1", 0, 0, 2048, 4, 1, 1, 32, 0},
      // At H 3,072 the wave is -2,048: t = 8,191 - 6,144 = 2,047 (red 63, faded to 31).
      {"negative wave", 0, 0, 2048, 4, 1, 3, 31, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fresh_band_view();
    EffectBandShape s;
    s.profile = 65536;
    s.radius_scale = 25;
    s.count = 2;
    s.segments = k.segments;
    s.colour_a = 0;
    s.colour_b = 0x80;
    s.phase_start = k.phase_start;
    s.phase_span = k.phase_span;
    s.wave_freq = 1;
    s.wave_amp = k.wave_amp;
    draw_effect_band(s);
    const auto got = entry(1552 - 31);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(2 * k.segments));
    // Drawn order is the reverse of the linking order (ring by ring, segment by segment).
    const auto index = static_cast<std::size_t>(2 * k.segments - 1 - (k.ring * k.segments + k.segment - 1));
    EXPECT_EQ(got[index].words[0], 0x38000000u | k.inner);
    EXPECT_EQ(got[index].words[4], k.outer);
  }
}

TEST_F(EffectDrawTest, BandEntriesStayInsideTheTableForLargeBiases) {
  // 1,552 + 100 - 31 = 1,621 lies past the last entry 1,568: the quads go to the nearest end.
  load_band_view();
  EffectBandShape s = one_ring();
  s.blend = 0;
  s.depth_bias = 100;
  draw_effect_band(s);
  const auto got = all();
  ASSERT_EQ(got.size(), 4u);
  for (const auto& p : got) EXPECT_EQ(p.entry, kModelOtEntries - 1);
  // A bias that puts the depth at or past 1,536 - bias skips the quads.
  fresh_band_view();
  s.depth_bias = 1536 - 31;
  draw_effect_band(s);
  EXPECT_TRUE(all().empty());
}

TEST_F(EffectDrawTest, BandWithNothingToDrawOrNoRoomDrawsNothing) {
  struct Case {
    const char* name;
    std::int32_t count, segments, used;
  };
  const Case cases[] = {
      {"no rings", 0, 4, 0},
      {"negative rings", -3, 4, 0},
      {"no segments", 1, 0, 0},
      // 4 x 48 bytes do not fit under the 61,744-byte budget with 61,600 used.
      {"no room", 1, 4, 61600},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fresh_band_view();
    scene_packet_bytes() = k.used;
    EffectBandShape s = one_ring();
    s.count = k.count;
    s.segments = k.segments;
    draw_effect_band(s);
    EXPECT_TRUE(all().empty());
    EXPECT_EQ(scene_packet_bytes(), k.used);
  }
}

TEST_F(EffectDrawTest, BandThatEndsExactlyAtTheBudgetIsDrawn) {
  // One blended ring of four segments needs 4 x 48 = 192 bytes: with 61,552 used it ends at 61,744, the last
  // byte the budget allows, and is drawn; with one byte more used nothing is.
  load_band_view();
  scene_packet_bytes() = 61744 - 192;
  draw_effect_band(one_ring());
  EXPECT_EQ(all().size(), 8u);
  EXPECT_EQ(scene_packet_bytes(), 61744);
  fresh_band_view();
  scene_packet_bytes() = 61744 - 191;
  draw_effect_band(one_ring());
  EXPECT_TRUE(all().empty());
}

// ---- Sphere ----

TEST_F(EffectDrawTest, RingsBandSelection) {
  // Identity transform 1,000 units ahead; radius 50, vertical radius 50.
  struct Case {
    const char* name;
    std::int32_t bands, half, blend;
    std::size_t quads;
    bool upper_only;
  };
  const Case cases[] = {
      {"one band whatever half", 1, 1, 0, 4, false},
      {"no bands", 0, 0, 0, 0, false},
      {"upper half of four", 4, 1, 0, 8, true},
      {"whole sphere of four", 4, 0, 0, 16, false},
      {"blended", 2, 0, 3, 8, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    reset();
    SetUp();
    psyq::GteState& gte = psyq::gte_state();
    for (int i = 0; i < 3; ++i) gte.rotation[i][i] = 4096;
    gte.translation = {0, 0, 1000};
    draw_effect_rings(k.bands, 4, 50, 0x808080, 256, k.half, k.blend, 4096);
    std::size_t quads = 0;
    for (const auto& p : all()) {
      const std::uint32_t command = p.words[0] >> 24;
      if (k.blend != 0 && p.words.size() == 2) {
        EXPECT_EQ(p.words[0], mode_word(k.blend - 1));
        continue;
      }
      ++quads;
      EXPECT_EQ(command, k.blend != 0 ? 0x3Au : 0x38u);
      // Depths near SZ 1,000 give entries 1,558 - OTZ / 8 around 1,527.
      EXPECT_GE(p.entry, 1520);
      EXPECT_LE(p.entry, 1534);
      if (k.upper_only) {
        for (int c = 0; c < 4; ++c) {
          EXPECT_LE(static_cast<std::int16_t>(p.words[static_cast<std::size_t>(2 * c + 1)] >> 16), 120);
        }
      }
    }
    EXPECT_EQ(quads, k.quads);
  }
}

// ---- Flare ----

using kv::test::kUnit;

// A light 2,024 units straight ahead, seen from the point 1,000 units ahead: D = (0, 0, -1,024 units), whose
// length the square-root table gives exactly (1,024), so B = 4,096.
const psyq::LongVector kLightAhead = {0, 0, 2024 * kUnit};

TEST_F(EffectDrawTest, FlareDiscAtTheViewCentre) {
  flare_view();
  // Element 0 at line position 4,096 (the point 1,000 ahead, screen centre), scale 16: R = 16, n = 16 / 4 + 8 =
  // 12 triangles from the centre in the full colour to the rim in a quarter of it.
  draw_flare(one_element(4096, 16, 16), kLightAhead, 1000, 0x408040, 0, 0, false);
  const auto got = entry(1551);
  ASSERT_EQ(got.size(), 13u);
  EXPECT_EQ(got[0].words[0], mode_word(1));
  const auto rim = [](int a) {
    const auto c = static_cast<std::int32_t>(BattleProgramImage::sine_value(1024 - a));
    const auto s = static_cast<std::int32_t>(BattleProgramImage::sine_value(a));
    return PackXy(160 + ((16 * c) >> 12), 120 + ((16 * s) >> 12));
  };
  // The first triangle (linked first, drawn last) spans angles 0 and 4,096 / 12 = 341.
  EXPECT_EQ(got[12].words, (Words{0x32408040, PackXy(160, 120), 0x102010, rim(0), 0x102010, rim(341)}));
  EXPECT_EQ(scene_packet_bytes(), 12 * 28 + 12);
}

TEST_F(EffectDrawTest, FlareHexagonCorners) {
  flare_view();
  // R = 40 at the light (screen (160, 120): the light is on the axis). Rim angles 1,024 + k x
  // 682: the first triangle from (160, 160) to angle 1,706.
  draw_flare(one_element(0, 4096, 40, 2), kLightAhead, 1000, 0x408040, 0, 0, false);
  const auto got = entry(1551);
  ASSERT_EQ(got.size(), 7u);
  const std::int32_t cos1706 = -static_cast<std::int32_t>(BattleProgramImage::sine_value(1706 - 1024));
  const std::int32_t sin1706 = static_cast<std::int32_t>(BattleProgramImage::sine_value(2048 - 1706));
  EXPECT_EQ(got[6].words, (Words{0x22408040, PackXy(160, 120), PackXy(160, 160),
                                 PackXy(160 + ((40 * cos1706) >> 12), 120 + ((40 * sin1706) >> 12))}));
  EXPECT_EQ(scene_packet_bytes(), 6 * 20 + 12);
}

TEST_F(EffectDrawTest, StageShapesAreReadFromTheStageImage) {
  battle_globals().kind9_image = kv::test::BuildStageFlareImage(
      {{4096, 100, 0, 0, 0}, {-2048, 300, 3, 40, 6}, {}, {}, {}, {}, {}, {}, {}, {}, {1, 2, 5, 7, 9}},
      {{512, -5, 1, 200, 3}, {}, {}, {7, 8, 2, 9, 10}});
  const FlareShape& glow = stage_glow_shape();
  EXPECT_EQ(glow.count, 11);
  EXPECT_EQ(glow.offset[1], -2048);
  EXPECT_EQ(glow.size[1], 300);
  EXPECT_EQ(glow.type[1], 3);
  EXPECT_EQ(glow.scale[1], 40);
  EXPECT_EQ(glow.width[1], 6);
  EXPECT_EQ(glow.offset[10], 1);
  EXPECT_EQ(glow.width[10], 9);
  const FlareShape& flare = stage_flare_shape();
  EXPECT_EQ(flare.count, 4);
  EXPECT_EQ(flare.size[0], -5);
  EXPECT_EQ(flare.scale[0], 200);
  EXPECT_EQ(flare.offset[3], 7);
  EXPECT_EQ(flare.width[3], 10);
  EXPECT_EQ(flare.offset[4], 0);  // past the four used
}

TEST_F(EffectDrawTest, StageShapesOfZerosDrawOnlyTheGlowDiscAndTheFlash) {
  // Without a kind-9 image no value can be read: every shape value is 0.
  flare_view();
  const FlareShape& glow = stage_glow_shape();
  EXPECT_EQ(glow.count, 11);
  EXPECT_EQ(glow.size[0], 0);
  EXPECT_EQ(glow.scale[3], 0);
  // The stage flare: no element is bright enough, only the flash (tile and mode packet).
  draw_stage_flare(kLightAhead, 1000, 0x408040, 32, 0);
  auto got = all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].words[0], 0x62306030u);
  // The stage glow sizes element 0 by c: size 7 x 32 (w = 224), radius 32 at the light, so 32 / 4 + 8 = 16
  // triangles in the full colour, their mode packet, then the flash.
  fresh_flare_view();
  battle_globals().kind9_image = kv::test::BuildStageFlareImage({}, {});
  draw_stage_glow(kLightAhead, 1000, 0x408040, 32, 0);
  got = all();
  ASSERT_EQ(got.size(), 2u + 1u + 16u);
  EXPECT_EQ(got[1].words[0], 0x62306030u);
  EXPECT_EQ(got[2].words[0], mode_word(1));
  EXPECT_EQ(got[3].words[0], 0x32408040u);
  EXPECT_EQ(got[3].words[1], PackXy(160, 120));
}

}  // namespace
}  // namespace kv::game::battle
