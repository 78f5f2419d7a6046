// Tests of the effect drawing and the scene renderer: each kind's primitives in its layer table (worked out by
// hand from the drawing rules through a plain view: identity matrices, the camera at the origin, the screen
// centre (160, 120) and projection distance 256, so a point at depth 256 lands at (160 + x, 120 + y)), the depth
// limits and the out-of-range entry, the renderer's frame (flip, step order, splice) and its installation, and a
// whole-program run whose map script spawns one effect of each kind.
#include "game/field/fx/scene_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/field/core/field_tasks.h"
#include "game/field/core/field_view.h"
#include "game/field/core/map_loading.h"
#include "game/field/fx/fx_draw.h"
#include "game/field/fx/fx_pool.h"
#include "game/field/world/actor_draw.h"
#include "game/field/world/actor_system.h"
#include "psyq/gte.h"
#include "psyq/gte_library.h"
#include "runtime/base/log.h"
#include "runtime/host/capture.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/log_checks.h"
#include "tests/game/field/map_units.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/fx_packet_check.h"
#include "tests/support/field/sprite_pack_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tracker_builder.h"
#include "tests/support/zlib_reference.h"

namespace kv::game::field {
namespace {

using kv::test::FxAdded;
using kv::test::FxPrimitive;
using kv::test::FxPrimitivesMatch;
using kv::test::ReadFxLayerTable;

constexpr int kLayerId = 3;
constexpr int kProjection = 256;
// The map header's projection distance (u16) that the ring frame reads.
constexpr std::size_t kHeaderProjection = 0x6A;
constexpr std::uint32_t kMode = kv::test::kFxModePacketWord;

/// A 1.12 point from whole units.
FxVec units_vec(std::int32_t x, std::int32_t y, std::int32_t z) { return {x * kUnit, y * kUnit, z * kUnit, 0}; }

/// The plain view: identity rotation and second matrix, the camera at the origin, unit scale and zoom; the GTE
/// with its defaults (depth scales 341 and 256), the screen centre and projection distance 256; a map header
/// whose projection distance is 256; the neutral tint.
void plain_view(kv::test::FieldHarness& h) {
  FieldView& view = field_view();
  view = FieldView{};
  psyq::GteMatrix identity{};
  identity.m = {{{kUnit, 0, 0}, {0, kUnit, 0}, {0, 0, kUnit}}};
  view.rotation = identity;
  view.second = identity;
  BgTint& tint = field_bg_tint();
  tint.r = tint.g = tint.b = kNeutralBgTint;
  psyq::gte_reset_defaults();
  psyq::gte_set_screen_offset(kCentreX, kCentreY);
  psyq::gte_set_projection(kProjection);
  std::vector<std::uint8_t> header(256, 0);
  header[kHeaderProjection] = kProjection & 0xFF;
  header[kHeaderProjection + 1] = kProjection >> 8;
  h.set_map_data(std::move(header));
}

/// A harness with a render context in a frame, an effect pool with one layer (id kLayerId) and the plain view.
class FxDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    h.run_frames(1);
    fx_free_layer_buffers();
    fx_pool_init();
    layer = fx_layer_for_id(kLayerId);
    ASSERT_NE(layer, nullptr);
    plain_view(h);
  }
  void TearDown() override { fx_free_layer_buffers(); }

  /// A record of `kind` on the layer at whole-unit position (x, y, z).
  EffectRecord record(std::uint16_t kind, std::int32_t x, std::int32_t y, std::int32_t z) const {
    EffectRecord r;
    r.kind = kind;
    r.layer = layer;
    r.pos = units_vec(x, y, z);
    return r;
  }
  std::vector<FxPrimitive> found() const { return ReadFxLayerTable(layer->current_table()); }

  kv::test::FieldHarness h;
  EffectLayer* layer = nullptr;
};

// ---- Lines ----

// A line runs from the record's position to position + offset, colours p1 then p2, at entry 2,080 - depth / 8,
// where depth is AVSZ3 of the mean of its ends' depths (scale 341: 3 x 256 gives 63, 3 x 384 gives 95). The
// pool's screen origin is taken off every point.
TEST_F(FxDraw, LineRunsFromThePositionByTheOffsetAtItsMeanDepth) {
  struct Case {
    const char* name;
    psyq::ShortVector offset;
    std::array<std::int16_t, 2> origin;
    std::array<int, 4> points;  // x0, y0, x1, y1
    int entry;
  };
  const Case cases[] = {
      {"both ends at depth 256", {30, 10, 0, 0}, {0, 0}, {170, 100, 200, 110}, 2080 - 63 / 8},
      {"screen origin taken off", {30, 10, 0, 0}, {16, 8}, {154, 92, 184, 102}, 2080 - 63 / 8},
      // The far end at depth 512 lands at (160 + 40 / 2, 120 - 10 / 2); the mean depth is 384.
      {"far end twice as deep", {30, 10, 256, 0}, {0, 0}, {170, 100, 180, 115}, 2080 - 95 / 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psyq::clear_ot(layer->current_table(), kFxLayerEntries);
    effect_pool().screen_origin_x = c.origin[0];
    effect_pool().screen_origin_y = c.origin[1];
    EffectRecord r = record(fx_kind::kSpark, 10, -20, 256);
    r.p1 = 0x0000FF;
    r.p2 = 0x00FF00;
    fx_draw_line(r, c.offset);
    std::vector<FxPrimitive> expected;
    FxAdded(expected, c.entry,
            kv::test::FxLineWords(0x0000FF, c.points[0], c.points[1], 0x00FF00, c.points[2], c.points[3]));
    EXPECT_TRUE(FxPrimitivesMatch(found(), expected));
  }
}

// With the depth scale 2,048, AVSZ3 of three depths z is 1.5 z: z = 10,922 gives depth 16,383, the last one
// drawn (entry 2,080 - 2,047 = 33); z = 10,923 gives 16,384 and nothing is drawn.
TEST_F(FxDraw, LineDepthLimitIs16383) {
  psyq::gte_state().z_scale3 = 2048;
  EffectRecord near = record(fx_kind::kBeam, 0, 0, 10922);
  near.p1 = 0x102030;
  near.p2 = 0x405060;
  fx_draw_line(near, {});
  std::vector<FxPrimitive> expected;
  FxAdded(expected, 33, kv::test::FxLineWords(0x102030, 160, 120, 0x405060, 160, 120));
  EXPECT_TRUE(FxPrimitivesMatch(found(), expected));

  psyq::clear_ot(layer->current_table(), kFxLayerEntries);
  EffectRecord far = record(fx_kind::kBeam, 0, 0, 10923);
  fx_draw_line(far, {});
  EXPECT_TRUE(found().empty());
}

// A script colour wider than 24 bits keeps only its colour bits: the command byte stays the line's.
TEST_F(FxDraw, ColourBitsAboveTheColourNeverChangeTheCommand) {
  EffectRecord r = record(fx_kind::kStreak, 0, 0, 256);
  r.p1 = static_cast<std::int32_t>(0xC0112233u);
  r.p2 = static_cast<std::int32_t>(0xFF445566u);
  fx_draw_line(r, {});
  std::vector<FxPrimitive> expected;
  FxAdded(expected, 2080 - 63 / 8, kv::test::FxLineWords(0x112233, 160, 120, 0x445566, 160, 120));
  EXPECT_TRUE(FxPrimitivesMatch(found(), expected));
}

// ---- Triangles ----

// The triangle's corners are projected together and it always goes to entry 2,080 with the mode packet; with the
// depth scale 4,096 AVSZ3 of three depths z is 3 z: 3 x 1,365 = 4,095 is drawn, 3 x 1,366 = 4,098 is not.
TEST_F(FxDraw, TriangleGoesToEntry2080UnlessDeeperThan4095) {
  EffectRecord r = record(fx_kind::kTriangle, -10, -10, 256);
  const std::array<psyq::ShortVector, 3> corners{psyq::ShortVector{0, 0, 0, 0}, psyq::ShortVector{20, 0, 0, 0},
                                                 psyq::ShortVector{0, 20, 0, 0}};
  fx_draw_triangle(r, corners, {0x0000FF, 0x00FF00, 0xFF0000});
  std::vector<FxPrimitive> expected;
  FxAdded(expected, 2080,
          kv::test::FxTriangleWords({0x0000FF, 0x00FF00, 0xFF0000}, {{{150, 110}, {170, 110}, {150, 130}}}));
  EXPECT_TRUE(FxPrimitivesMatch(found(), expected));

  psyq::gte_state().z_scale3 = 4096;
  for (const auto& [z, drawn] : {std::pair{1365, true}, std::pair{1366, false}}) {
    psyq::clear_ot(layer->current_table(), kFxLayerEntries);
    EffectRecord deep = record(fx_kind::kTriangle, 0, 0, z);
    fx_draw_triangle(deep, {}, {1, 2, 3});
    EXPECT_EQ(found().size(), drawn ? 2u : 0u) << "depth " << z;
  }
}

// ---- Rings ----

/// The screen point of a ring's local point at quarter turn q (0: +x, 1: +z, 2: -x, 3: -z) and radius r around a
/// centre at depth 256: the +x and -x points keep depth 256 and move the screen point by r (along x for a flat
/// ring, along y when the tilt of a quarter turn stands the ring up); the +z and -z points lie on the axis
/// through the centre and land on the screen centre.
std::array<int, 2> ring_point(int q, int r, bool standing) {
  const int along = q == 0 ? r : (q == 2 ? -r : 0);
  return standing ? std::array<int, 2>{kCentreX, kCentreY + along} : std::array<int, 2>{kCentreX + along, kCentreY};
}

/// The depth of the point at quarter turn q: 256 plus r at +z, minus r at -z.
int ring_depth(int q, int r) { return 256 + (q == 1 ? r : (q == 3 ? -r : 0)); }

// A ring of four segments around a centre at depth 256, radius 20 and width 10: quad i joins the inner and the
// outer points of quarter turns i - 1 and i, at entry 2,080 - AVSZ4 / 2 (AVSZ4 = sum of the four depths / 16:
// 1,074 / 16 = 67 for the quads through +z, 974 / 16 = 60 for those through -z). The inner colour leads; while
// life < 32 both colours are scaled by life x 4 / 256. A tilt of a quarter turn stands the ring up (the frame's
// x axis turns into the screen's y); 0 segments draw nothing.
TEST_F(FxDraw, RingQuadsFollowTheSegmentsAndTheirDepths) {
  struct Case {
    const char* name;
    std::int32_t segments;
    std::int32_t tilt;
    std::int32_t life;
    std::uint32_t inner;
    std::uint32_t outer;
  };
  const Case cases[] = {
      {"flat", 4, 0, 100, 0x0000FF, 0x00FF00},
      {"stood up by the tilt", 4, 1024, 100, 0x0000FF, 0x00FF00},
      // 255 x 64 / 256 = 63.75 -> 63.
      {"fading at life 16", 4, 0, 16, 0x00003F, 0x003F00},
      {"no segments", 0, 0, 100, 0, 0},
  };
  constexpr int kR = 20;
  constexpr int kOuter = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psyq::clear_ot(layer->current_table(), kFxLayerEntries);
    EffectRecord r = record(fx_kind::kRing, 0, 0, 256);
    r.p0 = c.segments;
    r.p1 = kOuter - kR;
    r.p3 = c.life;
    r.p4 = kR;
    r.w0 = 0x00FF00;
    r.w1 = 0x0000FF;
    r.w2 = c.tilt;
    const int projection_before = psyq::gte_get_projection();
    const int stack_before = psyq::gte_matrix_stack_depth();
    fx_draw_ring(r);
    EXPECT_EQ(psyq::gte_get_projection(), projection_before);
    EXPECT_EQ(psyq::gte_matrix_stack_depth(), stack_before);

    // Quads 1 and 2 (through +z) share entry 2,047 and quads 3 and 4 (through -z) entry 2,050; within an entry
    // the later quad is walked first.
    std::vector<FxPrimitive> expected;
    const bool standing = c.tilt != 0;
    for (const int i : {2, 1, 4, 3}) {
      if (c.segments == 0) break;
      const int q0 = i - 1;
      const int q1 = i % 4;
      const int sum = ring_depth(q0, kR) + ring_depth(q1, kR) + ring_depth(q0, kOuter) + ring_depth(q1, kOuter);
      FxAdded(expected, 2080 - sum / 16 / 2,
              kv::test::FxQuadWords(0x3A, {c.inner, c.inner, c.outer, c.outer},
                                    {ring_point(q0, kR, standing), ring_point(q1, kR, standing),
                                     ring_point(q0, kOuter, standing), ring_point(q1, kOuter, standing)}));
    }
    EXPECT_TRUE(FxPrimitivesMatch(found(), expected));
  }
}

// A quad is drawn only when one of its x lies in -40 to 379 (and one y in -60 to 239). A ring of radius 20 (width
// 0) centred at x = 239 reaches x = 160 + 219 = 379 with its -x point: the two quads through that point are
// drawn, the two others (x 381 and more) are not; centred at x = 240 none is.
TEST_F(FxDraw, RingQuadsOutsideTheScreenBoxAreLeftOut) {
  for (const auto& [x, quads] : {std::pair{239, 2u}, std::pair{240, 0u}}) {
    psyq::clear_ot(layer->current_table(), kFxLayerEntries);
    EffectRecord r = record(fx_kind::kRing, x, 0, 256);
    r.p0 = 4;
    r.p3 = 100;
    r.p4 = 20;
    fx_draw_ring(r);
    EXPECT_EQ(found().size(), 2 * quads) << "centre x " << x;
  }
}

// The ring's frame projects with the view zoom times the map's projection distance (>> 12): the header's u16
// at 106, or on a world map (script-global byte 104 set) the map data's own value. The first quad walked (the
// one from +z to -x) has its -x points at 160 - 20 H / 256 (inner) and 160 - 30 H / 256 (outer); the projection
// distance the GTE held before is back afterwards.
TEST_F(FxDraw, RingFrameProjectsWithTheZoomTimesTheMapsDistance) {
  struct Case {
    const char* name;
    std::int32_t zoom;
    std::uint16_t header;
    bool world;
    std::uint16_t world_value;
    int inner_x, outer_x;
  };
  const Case cases[] = {
      {"zoom 1, header 256", 4096, 256, false, 0, 140, 130},
      {"zoom 2", 8192, 256, false, 0, 120, 100},
      {"header 128", 4096, 128, false, 0, 150, 145},
      {"world map value 512", 4096, 256, true, 512, 120, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psyq::clear_ot(layer->current_table(), kFxLayerEntries);
    field_view().zoom = c.zoom;
    std::vector<std::uint8_t> header(256, 0);
    header[kHeaderProjection] = static_cast<std::uint8_t>(c.header & 0xFF);
    header[kHeaderProjection + 1] = static_cast<std::uint8_t>(c.header >> 8);
    h.set_map_data(std::move(header));
    field_map_data().value_6a = c.world_value;
    field_context().field_state.set_u8(fs::kWorldMap, c.world ? 1 : 0);
    EffectRecord r = record(fx_kind::kRing, 0, 0, 256);
    r.p0 = 4;
    r.p1 = 10;
    r.p3 = 100;
    r.p4 = 20;
    fx_draw_ring(r);
    EXPECT_EQ(psyq::gte_get_projection(), kProjection);
    const std::vector<FxPrimitive> prims = found();
    ASSERT_EQ(prims.size(), 8u);
    const std::vector<std::uint32_t>& quad = prims[1].words;
    EXPECT_EQ(quad[3], kv::test::FxPoint(c.inner_x, kCentreY));
    EXPECT_EQ(quad[7], kv::test::FxPoint(c.outer_x, kCentreY));
  }
  field_context().field_state.set_u8(fs::kWorldMap, 0);
}

// ---- Orbs ----

// The orb draws the upper half of a sphere: bands 2 gives one band from latitude -1,024 (the pole, local y =
// radius) to 0 (the equator), one quad per segment. With every light off the lit colour is the back colour
// (tint 128 x ambient 30 >> 7 = 30) times the base colour: channel c x 16 x 480 >> 12 >> 4 (255 -> 29, 64 -> 7,
// 128 -> 15), with the command 0x3A in every colour word; the mode packet is 0xE1000220 (blend 2). The quads
// through +z sum their depths to 1,044 (AVSZ4 65, entry 2,048), those through -z to 1,004 (62, entry 2,049).
TEST_F(FxDraw, OrbDrawsTheUpperDomeInItsBackColour) {
  EffectRecord r = record(fx_kind::kOrb, 0, 0, 256);
  r.p0 = 2;
  r.p1 = 4;
  r.p3 = 64;  // brightness 256: the base colour as it is
  r.p4 = 20;
  r.w0 = 0x8040FF;
  fx_draw_orb(r);
  const std::uint32_t lit = 0x3A0F071D;
  const std::array<int, 2> pole{kCentreX, kCentreY + 20};
  std::vector<FxPrimitive> expected;
  for (const int i : {1, 0, 3, 2}) {
    const int q0 = i;
    const int q1 = (i + 1) % 4;
    const int sum = 2 * 256 + ring_depth(q0, 20) + ring_depth(q1, 20);
    FxAdded(expected, 2080 - sum / 16 / 2,
            kv::test::FxQuadWords(0x3A, {lit, lit, lit, lit},
                                  {pole, pole, ring_point(q0, 20, false), ring_point(q1, 20, false)}));
  }
  EXPECT_TRUE(FxPrimitivesMatch(found(), expected));
}

// Bands below 2 or no segments draw nothing; bands / 2 bands of segments quads are drawn otherwise.
TEST_F(FxDraw, OrbQuadCountsFollowBandsAndSegments) {
  struct Case {
    std::int32_t bands, segments;
    std::size_t quads;
  };
  for (const Case& c : {Case{1, 4, 0}, Case{2, 0, 0}, Case{3, 4, 4}, Case{4, 3, 6}}) {
    psyq::clear_ot(layer->current_table(), kFxLayerEntries);
    EffectRecord r = record(fx_kind::kOrb, 0, 0, 256);
    r.p0 = c.bands;
    r.p1 = c.segments;
    r.p3 = 64;
    r.p4 = 20;
    r.w0 = 0xFFFFFF;
    fx_draw_orb(r);
    EXPECT_EQ(found().size(), 2 * c.quads) << "bands " << c.bands << " segments " << c.segments;
  }
}

// ---- Bursts ----

/// The quarter-wave sine of the console tables: round(4,096 sin(a x 2 pi / 4,096)) (a slow reference).
int ref_table_sin(int a) {
  return static_cast<int>(std::lround(4096.0 * std::sin((a & 4095) * 2.0 * std::numbers::pi / 4096.0)));
}
int ref_table_cos(int a) { return ref_table_sin(a + 1024); }

/// The burst colour (168, 248, 0) at k / 256.
std::uint32_t burst_colour(int k) {
  return static_cast<std::uint32_t>(248 * k / 256) << 8 | static_cast<std::uint32_t>(168 * k / 256);
}

// Twelve spikes around the centre (160, 120) at depth 256 (AVSZ3 63, entry 2,084 - 7): spike k at angle m =
// spin + k x 4,096 / 12 has its points at lengths age, 6 age (at m - 113 and m + 113) and 8 age, each
// (length x cos) / divisor and (length x sin) / divisor from the centre; colours (256 - fade) / 4, / 2, / 4 and
// the whole of it.
TEST_F(FxDraw, BurstSpikesTurnWithTheSpinAndFade) {
  struct Case {
    const char* name;
    std::int32_t spin, age, fade, divisor;
  };
  const Case cases[] = {
      {"young", 0, 2, 0, 1024},
      {"turned and fading", 300, 5, 128, 2048},
      {"divisor 0 counts as 1", 0, 0, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psyq::clear_ot(layer->current_table(), kFxLayerEntries);
    EffectRecord r = record(fx_kind::kBurst, 0, 0, 256);
    r.p0 = c.spin;
    r.p1 = c.age;
    r.p2 = c.fade;
    r.p3 = c.divisor;
    fx_draw_burst(r);
    const int d = c.divisor == 0 ? 1 : c.divisor;
    const auto point = [&](int length, int m) {
      return std::array<int, 2>{kCentreX + length * ref_table_cos(m) / d, kCentreY + length * ref_table_sin(m) / d};
    };
    const int strength = 256 - c.fade;
    std::vector<FxPrimitive> expected;
    for (int k = 11; k >= 0; --k) {  // one entry: the last spike is walked first
      const int m = c.spin + k * 4096 / 12;
      FxAdded(expected, 2084 - 63 / 8,
              kv::test::FxQuadWords(
                  0x3A,
                  {burst_colour(strength / 4), burst_colour(strength / 2), burst_colour(strength / 4),
                   burst_colour(strength)},
                  {point(c.age, m), point(6 * c.age, m - 113), point(6 * c.age, m + 113), point(8 * c.age, m)}));
    }
    EXPECT_TRUE(FxPrimitivesMatch(found(), expected));
  }
}

// A burst so deep that 2,084 - depth / 8 falls below 0 (depth scale 4,096: 3 x 6,000 = 18,000) drops every spike
// and reports the range once.
TEST_F(FxDraw, BurstPastTheTableIsDroppedAndReportedOnce) {
  runtime::warn_once_reset();
  psyq::gte_state().z_scale3 = 4096;
  EffectRecord r = record(fx_kind::kBurst, 0, 0, 6000);
  r.p1 = 4;
  r.p3 = 1024;
  fx_draw_burst(r);
  EXPECT_TRUE(found().empty());
  EXPECT_TRUE(warned("fx:ot_range"));
}

// ---- Textured rings ----

// Two segments around a centre at depth 256, radius 20, width 10, height 8: the inner points lie at y 0, the
// outer ones at y 8 (a point at depth 256 lands 8 lower). The texture words come from sprite record w2 of the
// field overlay image (t2 with the palette 0x7F86 + p1, t3 with page 0x36, then t0 and t1); while life < 32 the
// colour is 0x808080 scaled by life x 4 / 256. A record past the image reads texture words 0.
TEST_F(FxDraw, TexturedRingTakesItsTextureWordsFromTheSpriteRecord) {
  kv::test::FieldOverlayImage overlay;
  overlay.effect_sprite(5, {0x1111, 0x2222, 0x3333, 0x4444});
  const kv::test::InstalledDisc disc(kv::test::InstalledDiscEntries{{3101, overlay.entry()}});
  struct Case {
    const char* name;
    std::int32_t sprite, life;
    std::uint32_t colour;
    std::array<std::uint16_t, 4> t;
  };
  const Case cases[] = {
      {"sprite 5", 5, 100, 0x808080, {0x1111, 0x2222, 0x3333, 0x4444}},
      {"fading at life 16", 5, 16, 0x202020, {0x1111, 0x2222, 0x3333, 0x4444}},
      {"sprite past the image", 100000, 100, 0x808080, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psyq::clear_ot(layer->current_table(), kFxLayerEntries);
    EffectRecord r = record(fx_kind::kRingTextured, 0, 0, 256);
    r.p0 = 2;
    r.p1 = 2;  // palette 0x7F88
    r.p3 = c.life;
    r.p4 = 20;
    r.w0 = 10;
    r.w1 = 8;
    r.w2 = c.sprite;
    fx_draw_ring_textured(r);
    // All eight points at depth 256: AVSZ4 64, entry 2,048; no mode packet. Quad 2 (from -x back to +x) is walked
    // first.
    std::vector<FxPrimitive> expected;
    FxAdded(expected, 2048,
            kv::test::FxTexturedQuadWords(c.colour, {{{140, 120}, {180, 120}, {130, 128}, {190, 128}}}, 0x7F88, 0x36,
                                          {c.t[2], c.t[3], c.t[0], c.t[1]}),
            std::nullopt);
    FxAdded(expected, 2048,
            kv::test::FxTexturedQuadWords(c.colour, {{{180, 120}, {140, 120}, {190, 128}, {130, 128}}}, 0x7F88, 0x36,
                                          {c.t[2], c.t[3], c.t[0], c.t[1]}),
            std::nullopt);
    EXPECT_TRUE(FxPrimitivesMatch(found(), expected));
  }
}

// The textured ring's depth limit is 4,083: with the depth scale 4,096 AVSZ4 is the sum of the four depths,
// 4 x 1,020 = 4,080 is drawn and 4 x 1,021 = 4,084 is not.
TEST_F(FxDraw, TexturedRingDepthLimitIs4083) {
  psyq::gte_state().z_scale4 = 4096;
  for (const auto& [z, quads] : {std::pair{1020, 2u}, std::pair{1021, 0u}}) {
    psyq::clear_ot(layer->current_table(), kFxLayerEntries);
    EffectRecord r = record(fx_kind::kRingTextured, 0, 0, z);
    r.p0 = 2;
    r.p3 = 100;
    fx_draw_ring_textured(r);
    EXPECT_EQ(found().size(), quads) << "depth " << z;
  }
}

// ---- Layer adds and colours ----

// An entry of 2,096 or more is dropped with one report; fx_layer_add_mode puts its mode word 0xE1000200 |
// (mode & 0x9FF) in front only for a mode of 0 or more.
TEST_F(FxDraw, LayerAddPlacesTheModePacketAndRefusesEntriesPastTheTable) {
  runtime::warn_once_reset();
  struct Case {
    const char* name;
    std::uint32_t entry;
    int mode;  // -2: fx_layer_add
    std::vector<FxPrimitive> expected;
  };
  const std::vector<std::uint32_t> words{0x02FFFFFF, 0x00100010};
  const Case cases[] = {
      {"last entry", 2095, -2, {{2095, {kMode, 0}}, {2095, words}}},
      {"entry 2,096", 2096, -2, {}},
      {"a negative entry", static_cast<std::uint32_t>(-5), -2, {}},
      {"no mode packet", 40, -1, {{40, words}}},
      {"additive", 40, 0x20, {{40, {0xE1000220, 0}}, {40, words}}},
      {"mode bits outside the mask", 40, 0xFFF, {{40, {0xE1000BFF, 0}}, {40, words}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psyq::clear_ot(layer->current_table(), kFxLayerEntries);
    auto* packet = reinterpret_cast<psyq::GpuPacketOf<2>*>(fx_alloc_packet(sizeof(psyq::GpuPacketOf<2>)));
    ASSERT_NE(packet, nullptr);
    packet->words = {words[0], words[1]};
    EffectRecord r = record(fx_kind::kBeam, 0, 0, 0);
    if (c.mode == -2) {
      fx_layer_add(r, c.entry, &packet->head, 2);
    } else {
      fx_layer_add_mode(r, c.entry, &packet->head, 2, c.mode);
    }
    EXPECT_TRUE(FxPrimitivesMatch(found(), c.expected));
  }
  EXPECT_TRUE(warned("fx:ot_range"));
}

// fx_scale_colour scales each channel by k / 256 and saturates at 255; fx_burst_colour is (168, 248, 0) at k.
TEST(FxColour, ScaleAndBurstColoursPerChannel) {
  struct Case {
    std::uint32_t colour;
    std::int32_t k;
    std::uint32_t scaled;
  };
  for (const Case& c :
       {Case{0x804020, 256, 0x804020}, Case{0x804020, 128, 0x402010}, Case{0xFF00FF, 64, 0x3F003F},
        Case{0x102030, 1024, 0x4080C0}, Case{0x808080, 2040, 0xFFFFFF}, Case{0xFFFFFF, 0, 0}, Case{0xFFFFFF, -64, 0}}) {
    EXPECT_EQ(fx_scale_colour(c.colour, c.k), c.scaled) << std::hex << c.colour << " k " << std::dec << c.k;
  }
  EXPECT_EQ(fx_burst_colour(256), 0x00F8A8u);
  EXPECT_EQ(fx_burst_colour(128), 0x007C54u);
  EXPECT_EQ(fx_burst_colour(64), 0x003E2Au);
}

// ---- Matrix helpers ----

// angles_to_matrix_field builds Rx Ry Rz; a quarter turn about each axis alone gives the plain rotations, and
// matrix_axis_angle about a unit axis agrees with them; matrix_rotation_y leaves m12 as it was.
TEST(FxColour, BackColourIsTheTintTimesTheViewsAmbientLimitedTo255) {
  const BgTint tint_before = field_bg_tint();
  const auto ambient_before = field_view().ambient;
  field_bg_tint().r = 200;
  field_bg_tint().g = 128;
  field_bg_tint().b = 64;
  field_view().ambient = {100, 255, 10};
  fx_set_back_colour();
  // (200 x 100) >> 7 = 156; (128 x 255) >> 7 = 255; (64 x 10) >> 7 = 5; the GTE holds them times 16.
  EXPECT_EQ(psyq::gte_state().back_colour, (std::array<std::int32_t, 3>{156 * 16, 255 * 16, 5 * 16}));
  field_bg_tint().g = 255;  // 255 x 255 >> 7 = 508: limited
  fx_set_back_colour();
  EXPECT_EQ(psyq::gte_state().back_colour[1], 255 * 16);
  field_bg_tint() = tint_before;
  field_view().ambient = ambient_before;
}

TEST(FxMatrix, RotationsOfAQuarterTurn) {
  using Rows = std::array<std::array<std::int16_t, 3>, 3>;
  struct Case {
    const char* name;
    std::array<std::int32_t, 3> angles;
    Rows m;
  };
  const Case cases[] = {
      {"none", {0, 0, 0}, {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}}},
      {"x", {1024, 0, 0}, {{{4096, 0, 0}, {0, 0, -4096}, {0, 4096, 0}}}},
      {"y", {0, 1024, 0}, {{{0, 0, 4096}, {0, 4096, 0}, {-4096, 0, 0}}}},
      {"z", {0, 0, 1024}, {{{0, -4096, 0}, {4096, 0, 0}, {0, 0, 4096}}}},
      {"half turn about z", {0, 0, 2048}, {{{-4096, 0, 0}, {0, -4096, 0}, {0, 0, 4096}}}},
  };
  for (const Case& c : cases) {
    psyq::GteMatrix m{};
    angles_to_matrix_field(c.angles[0], c.angles[1], c.angles[2], m);
    EXPECT_EQ(m.m, c.m) << c.name;
  }
  psyq::GteMatrix axis{};
  matrix_axis_angle({0, 4096, 0}, 1024, axis);
  EXPECT_EQ(axis.m, (Rows{{{0, 0, -4096}, {0, 4096, 0}, {4096, 0, 0}}}));
  matrix_axis_angle({0, 0, -4096}, 1024, axis);
  EXPECT_EQ(axis.m, (Rows{{{0, -4096, 0}, {4096, 0, 0}, {0, 0, 4096}}}));
  psyq::GteMatrix y{};
  y.m[1][2] = 77;
  matrix_rotation_y(1024, y);
  EXPECT_EQ(y.m, (Rows{{{0, 0, 4096}, {0, 4096, 77}, {-4096, 0, 0}}}));
}

// ---- The field view ----

// Look-at mode: a camera 2,000 units before the target along z looks along +z (yaw 0, pitch 0); the rotation is
// the half turn about z, and with distance 0 the look step is 0, so `second` is the rotation too. Angle mode with
// a target of (0, -1,024, 0) reads the angles (0, 1,024, 0).
TEST(FieldViewSetup, LookAtAndAngleModes) {
  kv::test::FieldHarness h;
  kv::test::FieldProgramImage program;
  program.math_tables();
  const kv::test::InstalledDisc disc(kv::test::InstalledDiscEntries{{3100, program.entry()}});
  FieldView& view = field_view();
  view.look_at = 1;
  view.camera = fx_point(0, 0, -2000 * kUnit);
  view.target = {0, 0, 0};
  field_view_setup();
  using Rows = std::array<std::array<std::int16_t, 3>, 3>;
  const Rows half_turn{{{-4096, 0, 0}, {0, -4096, 0}, {0, 0, 4096}}};
  EXPECT_EQ(view.rotation_angles, (std::array<std::int16_t, 3>{0, 0, 0}));
  EXPECT_EQ(view.rotation.m, half_turn);
  EXPECT_EQ(view.second.m, half_turn);
  EXPECT_EQ(view.look_step, (std::array<std::int16_t, 3>{0, 0, 0}));
  // One light straight down in the second set, coloured by the ambient colour x 32.
  view.ambient_colour = {1, 2, 3};
  field_view_reset_lights();
  EXPECT_EQ(view.down_matrix.m, (Rows{{{0, 4096, 0}, {0, 0, 0}, {0, 0, 0}}}));
  EXPECT_EQ(view.down_colour_matrix.m, (Rows{{{32, 0, 0}, {64, 0, 0}, {96, 0, 0}}}));

  // Angle mode: M = Ry(1,024), whose first column is (0, 0, -4,096): yaw = atan2(0, -4,096) = 2,048 and pitch
  // atan2(0, 4,096) = 0; the look step is (-target x c) >> 12 = 0 each.
  view.look_at = 0;
  view.target = {0, -1024, 0};
  field_view_update_matrix();
  EXPECT_EQ(view.rotation_angles, (std::array<std::int16_t, 3>{0, 2048, 0}));
  EXPECT_EQ(view.yaw_copy, 2048);
}

// ---- The renderer ----

// Installing a renderer schedules it once at priority 1 and makes fx_pool_count the actor layer hook; a second
// one replaces the first (deleted), and installing the current one again keeps it scheduled once.
TEST(SceneRendererInstall, ASecondRendererLeavesExactlyOneScheduled) {
  kv::test::FieldHarness h;
  const auto scheduled = [] {
    int n = 0;
    for (int i = 0; i < field_task_count(); ++i) n += dynamic_cast<SceneRenderer*>(field_task_at(i)) != nullptr ? 1 : 0;
    return n;
  };
  scene_renderer_install(new SceneRenderer());
  auto* second = new SceneRenderer();
  scene_renderer_install(second);
  EXPECT_EQ(scene_renderer(), second);
  EXPECT_EQ(scheduled(), 1);
  EXPECT_EQ(actor_layer_hook(), &fx_pool_count);
  scene_renderer_install(second);
  EXPECT_EQ(scheduled(), 1);
  for (int i = 0; i < field_task_count(); ++i) {
    if (field_task_at(i) == second) {
      EXPECT_EQ(field_task_priority_at(i), kSceneRendererPriority);
    }
  }
  scene_renderer_remove();
  EXPECT_EQ(scene_renderer(), nullptr);
  EXPECT_EQ(scheduled(), 0);
  scene_renderer_remove();  // nothing left: nothing happens
  EXPECT_EQ(scene_renderer(), nullptr);
}

class SceneRendererFrame : public FxDraw {};

// A frame flips each layer to its other table, clears it and its drawn byte, then steps every live record with a
// layer in index order (a ring, a free record, a beam, a record without a layer): the beam's line and the ring's
// quads land in the new table and the layer is drawn. With no record stepped the layer stays undrawn.
TEST_F(SceneRendererFrame, FlipsClearsAndStepsTheLiveRecords) {
  SceneRenderer renderer;
  EffectPool& pool = effect_pool();
  psyq::GpuPacket* first_table = layer->current_table();
  EffectRecord& ring = pool.records[0];
  ring = record(fx_kind::kRing, 0, 0, 256);
  ring.p0 = 4;
  ring.p3 = 100;
  ring.p4 = 20;
  EffectRecord& beam = pool.records[2];
  beam = record(fx_kind::kBeam, 0, 0, 256);
  beam.p0 = 10;
  beam.p3 = 0x0000FF;
  beam.p4 = 0x00FF00;
  beam.w0 = 10;
  EffectRecord& loose = pool.records[3];
  loose = record(fx_kind::kBeam, 0, 0, 256);
  loose.layer = nullptr;
  loose.p0 = 10;
  renderer.update();
  EXPECT_NE(layer->current_table(), first_table);
  EXPECT_EQ(layer->drawn, 1);
  const std::vector<FxPrimitive> prims = found();
  // Four ring quads and one line, each behind its mode packet.
  EXPECT_EQ(prims.size(), 10u) << kv::test::DescribeFxPrimitives(prims);
  EXPECT_EQ(ring.p4, 20);  // growth 0
  EXPECT_EQ(beam.p0, 9);
  EXPECT_EQ(loose.p0, 10);  // never stepped

  pool.records[0].kind = fx_kind::kFree;
  pool.records[2].kind = fx_kind::kFree;
  renderer.update();
  EXPECT_EQ(layer->current_table(), first_table);
  EXPECT_EQ(layer->drawn, 0);
  EXPECT_TRUE(found().empty());
}

// With the pool not set up a frame does nothing (no flip).
TEST_F(SceneRendererFrame, NothingHappensWithoutAPool) {
  SceneRenderer renderer;
  fx_free_layer_buffers();
  renderer.update();
  EXPECT_EQ(effect_pool().record_count, 0);
}

// fx_link_layers splices each drawn layer into main entry id + 17: the main entry runs into the layer's entry 0
// and the layer's entry 2,094 goes on to what the main entry linked to; an undrawn layer stays out. The main
// table's walk then draws a primitive of the layer (the layer's tables are packet memory), and
// fx_layer_current_ot finds the drawn layer by its 16-bit id only.
TEST_F(SceneRendererFrame, LinkSplicesTheDrawnLayersIntoTheMainTable) {
  runtime::warn_once_reset();
  EffectLayer* other = fx_layer_for_id(40);
  ASSERT_NE(other, nullptr);
  layer->drawn = 1;
  other->drawn = 0;
  FieldRenderContext* render = field_render_context();
  ASSERT_NE(render, nullptr);
  std::vector<psyq::GpuPacket>& main = render->current_buffer->ot_main;
  psyq::GpuPacket* before = main[kLayerId + 17].next;
  psyq::GpuPacket* other_before = main[40 + 17].next;
  fx_link_layers();
  EXPECT_EQ(main[kLayerId + 17].next, &layer->current_table()[0]);
  EXPECT_EQ(layer->current_table()[kFxLayerTailEntry].next, before);
  EXPECT_EQ(main[40 + 17].next, other_before);

  EXPECT_EQ(fx_layer_current_ot(kLayerId), layer->current_table());
  EXPECT_EQ(fx_layer_current_ot(kLayerId + 256), nullptr);  // 259 differs from 3 in 16 bits
  EXPECT_EQ(fx_layer_current_ot(40), nullptr);              // not drawn
  EXPECT_EQ(fx_layer_current_ot(7), nullptr);               // no such layer

  // A video-memory fill (red, 16 x 4 at (16, 8)) in the layer: the walk of the main table reaches it.
  auto* fill = reinterpret_cast<psyq::GpuPacketOf<3>*>(fx_alloc_packet(sizeof(psyq::GpuPacketOf<3>)));
  ASSERT_NE(fill, nullptr);
  fill->head.count = 3;
  fill->words = {0x020000FF, kv::test::FxPoint(16, 8), kv::test::FxPoint(16, 4)};
  fill->head.next = layer->current_table()[100].next;
  layer->current_table()[100].next = &fill->head;
  psyq::GpuState& gpu = psyq::gpu_state();
  psyq::gpu_draw_chain(gpu, main.data());
  EXPECT_EQ(gpu.vram[static_cast<std::size_t>(9 * 1024 + 17)] & 0x7FFF, 0x001F);
  EXPECT_TRUE(runtime::warned_keys().empty()) << *runtime::warned_keys().begin();
}

// ---- A field with the subsystems: the map script spawns one effect of each kind ----

// page FE operations 0x12 (burst) and 0x13 (textured ring); page FF 0x0B (beam), 0x4D (triangle), 0x78 (orb),
// 0x7B (streak), 0x7C (spark), 0x7D (ring).
// The script spawns one effect of each kind through the effect services in its first frame; the scene renderer
// (made with the subsystems, after the script VM in the frame) steps them at once: each layer table holds the
// primitives the drawing rules give, the streak and spark on layer 1, the others on layer 2.
TEST(SceneRendererScript, OneEffectOfEachKindDrawsItsPrimitives) {
  kv::test::FieldHarnessOptions options;
  options.subsystems = true;
  kv::test::FieldHarness h(options);
  ASSERT_NE(scene_renderer(), nullptr);
  kv::test::FieldProgramImage program;
  program.math_tables();
  kv::test::FieldOverlayImage overlay;
  overlay.effect_sprite(1, {0x0101, 0x0202, 0x0303, 0x0404});
  const kv::test::InstalledDisc disc(kv::test::InstalledDiscEntries{{3100, program.entry()}, {3101, overlay.entry()}});

  kv::test::ScriptBuilder s;
  // Beam from (10, -20, 256) to (40, -10, 256): colours 0x0000FF, 0x00FF00, life 10, no fade.
  page_op(s, kPageFf, 0x0B, {2, 10, -20, 256, 40, -10, 256, 0x0000FF, 0x00FF00, 10, 0});
  // Triangle with corners (-10, -10, 256), (10, -10, 256), (-10, 10, 256).
  page_op(s, kPageFf, 0x4D, {2, -10, -10, 256, 10, -10, 256, -10, 10, 256, 0x0000FF, 0x00FF00, 0xFF0000, 10, 0});
  // Ring at (0, 0, 256): 4 segments, width 10, growth 0, life 100, outer 0x00FF00, inner 0x0000FF, radius 20.
  page_op(s, kPageFf, 0x7D, {2, 0, 0, 256, 4, 10, 0, 100, 0x00FF00, 0x0000FF, 20, 0});
  // Burst at (0, 0, 256) over 48 frames (divisor 0x180000 / 48 = 32,768): in its first step age 0.
  page_op(s, kPageFe, 0x12, {2, 0, 0, 256, 48});
  // Streak on layer 1 from (0, 0, 256) towards (100, 0, 256), keeping its target: colours 0xFF0000, 0x00FF00,
  // length 20, speed 1, no acceleration.
  page_op(s, kPageFf, 0x7B, {1, 0, 0, 256, 100, 0, 256, 0xFF0000, 0x00FF00, 20, 1, 0, 1});
  // Spark on layer 1 at (0, 40, 256) moving (2, 0, 0) units a frame: colours 0x808080, 0x404040, length 10,
  // life 30 (its y of 40 lies below ground: it is freed after its first step).
  page_op(s, kPageFf, 0x7C, {1, 0, 40, 256, 2, 0, 0, 0x808080, 0x404040, 10, 30});
  // Orb at (0, 0, 256): 2 bands, 4 segments, growth 0, life 64, colour 0x8040FF, radius 20.
  page_op(s, kPageFf, 0x78, {2, 0, 0, 256, 2, 4, 0, 64, 0x8040FF, 20});
  // Textured ring at (0, 0, 256): 2 segments, width 10, height 8, growth 0, life 100, palette 2, sprite 1,
  // radius 20.
  page_op(s, kPageFe, 0x13, {2, 0, 0, 256, 2, 10, 8, 0, 100, 2, 1, 20});
  s.sleep(1000).ret();
  h.bind(s);
  plain_view(h);
  h.run_frames(1);
  EXPECT_EQ(h.not_wired(), 0u);

  EffectPool& pool = effect_pool();
  ASSERT_EQ(pool.record_count, 1024);
  EffectLayer* layer2 = fx_layer_for_id(2);
  EffectLayer* layer1 = fx_layer_for_id(1);
  ASSERT_NE(layer1, nullptr);
  ASSERT_NE(layer2, nullptr);

  // Layer 1: the streak's line from (0, 0, 256) along +x by its length 20 (the direction (4,096, 0, 0) x 20 >>
  // 12), colours 0xFF0000 then 0x00FF00; the spark's line from (0, 40, 256) along its velocity by 10, colours
  // 0x808080 then 0x404040. Both at entry 2,073; the spark (added later) is walked first.
  std::vector<FxPrimitive> one;
  FxAdded(one, 2073, kv::test::FxLineWords(0x808080, 160, 160, 0x404040, 170, 160));
  FxAdded(one, 2073, kv::test::FxLineWords(0xFF0000, 160, 120, 0x00FF00, 180, 120));
  EXPECT_TRUE(FxPrimitivesMatch(ReadFxLayerTable(layer1->current_table()), one));

  // Layer 2, entry by entry in walk order.
  std::vector<FxPrimitive> two;
  const std::uint32_t lit = 0x3A0F071D;
  const std::array<int, 2> pole{kCentreX, kCentreY + 20};
  // Ring (2,047 and 2,050), orb (2,048 and 2,049) and textured ring (2,048), in the order of the entries; within
  // an entry the later effect is walked first.
  const auto ring_quad = [&](int i) {
    const int q0 = i - 1;
    const int q1 = i % 4;
    return kv::test::FxQuadWords(
        0x3A, {0x0000FF, 0x0000FF, 0x00FF00, 0x00FF00},
        {ring_point(q0, 20, false), ring_point(q1, 20, false), ring_point(q0, 30, false), ring_point(q1, 30, false)});
  };
  const auto orb_quad = [&](int i) {
    return kv::test::FxQuadWords(0x3A, {lit, lit, lit, lit},
                                 {pole, pole, ring_point(i, 20, false), ring_point((i + 1) % 4, 20, false)});
  };
  FxAdded(two, 2047, ring_quad(2));
  FxAdded(two, 2047, ring_quad(1));
  FxAdded(two, 2048,
          kv::test::FxTexturedQuadWords(0x808080, {{{140, 120}, {180, 120}, {130, 128}, {190, 128}}}, 0x7F88, 0x36,
                                        {0x0303, 0x0404, 0x0101, 0x0202}),
          std::nullopt);
  FxAdded(two, 2048,
          kv::test::FxTexturedQuadWords(0x808080, {{{180, 120}, {140, 120}, {190, 128}, {130, 128}}}, 0x7F88, 0x36,
                                        {0x0303, 0x0404, 0x0101, 0x0202}),
          std::nullopt);
  FxAdded(two, 2048, orb_quad(1));
  FxAdded(two, 2048, orb_quad(0));
  FxAdded(two, 2049, orb_quad(3));
  FxAdded(two, 2049, orb_quad(2));
  FxAdded(two, 2050, ring_quad(4));
  FxAdded(two, 2050, ring_quad(3));
  // The beam at 2,073: from (10, -20) by (30, 10).
  FxAdded(two, 2073, kv::test::FxLineWords(0x0000FF, 170, 100, 0x00FF00, 200, 110));
  // The burst at 2,077: age 0, every point at the centre; colours at full strength.
  for (int k = 0; k < 12; ++k) {
    FxAdded(two, 2077,
            kv::test::FxQuadWords(0x3A, {0x003E2A, 0x007C54, 0x003E2A, 0x00F8A8},
                                  {{{160, 120}, {160, 120}, {160, 120}, {160, 120}}}));
  }
  // The triangle at 2,080.
  FxAdded(two, 2080, kv::test::FxTriangleWords({0x0000FF, 0x00FF00, 0xFF0000}, {{{150, 110}, {170, 110}, {150, 130}}}));
  EXPECT_TRUE(FxPrimitivesMatch(ReadFxLayerTable(layer2->current_table()), two));
}

// ---- korvane on a fixture map ----

constexpr int kRunMap = 5;
constexpr int kRunSprite = 5;
constexpr int kFadeIn = 1;  // from black
// Effects at z = -1,488 lie 512 units before the eye at z = -2,000: the projection distance 512 draws them at
// one pixel a unit, and the view's half turn about z puts world (x, y) at screen (160 - x, 120 - y).
constexpr int kFxZ = -1488;
constexpr int kCapture = 60;

/// The world point (whole units, at kFxZ) that the effects' view shows at screen (sx, sy).
std::array<std::int32_t, 3> fx_world(int sx, int sy) { return {kCentreX - sx, kCentreY - sy, kFxZ}; }

/// The 5-bit channels of a captured pixel (0xAABBGGRR, 8-bit channels widened from 5 bits).
std::array<int, 3> channels5(std::uint32_t pixel) {
  return {static_cast<int>(pixel & 0xFF) >> 3, static_cast<int>(pixel >> 8 & 0xFF) >> 3,
          static_cast<int>(pixel >> 16 & 0xFF) >> 3};
}

// korvane runs a map whose background is one blue colour (5-bit (0, 0, 20), ordering slot 0: main entry 17) and
// whose script, after the fade, spawns one effect of each kind at frame 40: a red triangle on layer 1 (main entry
// 18) and a green one on layer 2 (entry 19) overlapping it, the other kinds in the screen's corners, and an actor
// on layer 3 (entry 20) standing at the screen centre. The captured frame 60 shows the background, each triangle
// added onto it (semi-transparency: back plus front, saturating), the two added together where they overlap, and
// the actor's sprite over both: effects lie in front of the background and behind the actor as their layer ids
// order them. No packet walk leaves packet memory (the layers' tables are registered).
TEST(SceneRendererRun, CapturedFrameShowsTheEffectsBetweenBackgroundAndActor) {
  kv::test::TempDir dir;
  kv::test::FieldDiscOptions options;
  kv::test::FieldOverlayImage overlay;
  overlay.effect_sprite(0, {0x0000, 0x000F, 0x0F00, 0x0F0F});
  options.field_overlay = overlay.entry();

  kv::test::BackgroundSpec bg;
  bg.width = 320;
  bg.height = 240;
  bg.slots[4] = {1, 2};  // 15-bit, page 4 (x 768)
  bg.attributes.push_back({0, 0, 160, 120, 0, 0, 0, 100});
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{160, 0}, std::pair{0, 120}, std::pair{160, 120}}) {
    kv::test::BackgroundSprite piece;
    piece.x = static_cast<std::int16_t>(x);
    piece.y = static_cast<std::int16_t>(y);
    piece.attribute = 0;
    piece.slot = 4;   // the texture slot
    piece.layer = 0;  // the ordering slot
    bg.fixed.push_back(piece);
  }
  kv::test::TexturePage page;
  page.page = 4;
  page.size = 2;
  page.words.assign(256 * 256, kv::test::Colour15(0, 0, 20));
  page.slz_type = 0;

  kv::test::MapEntryBuilder map;
  map.background(bg).texture(page);
  kv::test::ActorViewSpec view;
  view.eye = {0, 0, -2000};
  view.target = {0, 0, 0};
  kv::test::ApplyActorView(map, view);
  map.header_u16(kDefaultColour, 0x8080).header_u16(kDefaultColour + 2, 0x80);

  kv::test::SpriteSetSpec set =
      kv::test::SimpleSpriteSet(kRunSprite, 0, 63, {static_cast<std::uint8_t>(kPlainPose)}, 16, 16);
  std::vector<std::uint16_t> colours(16, 0);
  colours[1] = kv::test::Colour15(10, 31, 0);
  set.graphics[0].colours = colours;
  set.graphics[0].cels[0] = kv::test::SolidCel(16, 16, 1);
  set.graphics[0].cels[0].anchor_x = 8;
  set.graphics[0].cels[0].anchor_y = 16;
  kv::test::SpritePackBuilder pack;
  pack.set(set);
  map.sprite_pack(pack.bytes());

  kv::test::ScriptBuilder s;
  s.ext(kFade, {kFadeIn, 10});
  // The actor on layer 3 at the origin (the screen centre), at its cel's own size, without a shadow.
  s.ext(kCreateActor, {0, kRunSprite, 0, 0, 0, 0, 3, 0, 0})
      .ext(kSetFlags, {0, 0, static_cast<int>(actor_flag::kAbsoluteSize & 0xFFFF),
                       static_cast<int>(actor_flag::kAbsoluteSize >> 16)})
      .ext(kSetPose, {0, kPlainPose})
      .sleep(40);
  const auto point = [](int sx, int sy) {
    const std::array<std::int32_t, 3> w = fx_world(sx, sy);
    return std::vector<std::int32_t>{w[0], w[1], w[2]};
  };
  const auto op = [&](std::uint8_t page_code, std::uint8_t number, int id,
                      std::vector<std::vector<std::int32_t>> points, std::vector<std::int32_t> values) {
    std::vector<std::int32_t> args{id};
    for (const auto& p : points) args.insert(args.end(), p.begin(), p.end());
    args.insert(args.end(), values.begin(), values.end());
    page_op(s, page_code, number, args);
  };
  // Triangle A (red, layer 1) over (60, 40), (260, 40), (60, 220); triangle B (green, layer 2) over (120, 80),
  // (300, 80), (300, 260). Both live long past the capture.
  op(kPageFf, 0x4D, 1, {point(60, 40), point(260, 40), point(60, 220)}, {0x0000FF, 0x0000FF, 0x0000FF, 1000, 0});
  op(kPageFf, 0x4D, 2, {point(120, 80), point(300, 80), point(300, 260)}, {0x00FF00, 0x00FF00, 0x00FF00, 1000, 0});
  // The other kinds, away from the points the test reads: a ring stood up by its tilt at (40, 200), an orb at
  // (280, 200), a burst at (40, 20), a beam from (20, 150) to (60, 150), a streak at (300, 150) that keeps still
  // (speed 0), a spark at (280, 220) and a textured ring at (160, 200).
  op(kPageFf, 0x7D, 1, {point(40, 200)}, {8, 5, 0, 1000, 0xFF00FF, 0xFFFF00, 15, 1024});
  op(kPageFf, 0x78, 2, {point(280, 200)}, {2, 6, 0, 60, 0xFFFFFF, 12});
  op(kPageFe, 0x12, 1, {point(40, 20)}, {48});
  op(kPageFf, 0x0B, 2, {point(20, 150), point(60, 150)}, {0xFFFFFF, 0xFFFFFF, 1000, 0});
  op(kPageFf, 0x7B, 1, {point(300, 150), point(320, 150)}, {0xFFFFFF, 0xFFFFFF, 10, 0, 0, 1});
  op(kPageFf, 0x7C, 2, {point(280, 220), {0, 0, 0}}, {0xFFFFFF, 0xFFFFFF, 5, 1000});
  op(kPageFe, 0x13, 1, {point(160, 200)}, {8, 5, 10, 0, 1000, 0, 0, 10});
  s.sleep(3000).ret();
  map.script(s);
  options.maps[kRunMap] = map.bytes();
  const auto cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;

  const std::filesystem::path captures = dir.path() / "captures";
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue,
                                            "--frames 80 --map " + std::to_string(kRunMap) + " --capture " +
                                                kv::test::ShellQuote(captures.string()) + " --capture-frames " +
                                                std::to_string(kCapture));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("draw_ot:"), std::string::npos) << r.output;
  std::ifstream in(captures / kv::runtime::capture_file_name(kCapture), std::ios::binary);
  ASSERT_TRUE(in) << r.output.substr(0, 4000);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::optional<kv::test::DecodedPng> screen = kv::test::decode_png(bytes);
  ASSERT_TRUE(screen.has_value());
  ASSERT_EQ(screen->width, 320u);

  // Expected 5-bit channels (r, g, b); shaded primitives and the sprite are dithered, which moves a channel by at
  // most one step (channels of 0 and 31 stay).
  struct Sample {
    const char* what;
    int x, y;
    std::array<int, 3> rgb;
  };
  const Sample samples[] = {
      {"background alone", 300, 20, {0, 0, 20}},
      {"triangle A over the background", 80, 50, {31, 0, 20}},
      {"triangle B over the background", 250, 100, {0, 31, 20}},
      {"both triangles over the background", 170, 100, {31, 31, 20}},
      {"the actor over both", 160, 112, {10, 31, 0}},
  };
  for (const Sample& p : samples) {
    const std::array<int, 3> got =
        channels5(screen->pixels[static_cast<std::size_t>(p.y) * screen->width + static_cast<std::size_t>(p.x)]);
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_NEAR(got[c], p.rgb[c], 1) << p.what << " at " << p.x << "," << p.y << " channel " << c;
    }
  }
}

}  // namespace
}  // namespace kv::game::field
