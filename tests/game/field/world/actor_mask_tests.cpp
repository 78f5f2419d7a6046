// Tests of the actor mask overdraw: the edge lines of mask polygons, the clip of a polygon to the sprite's
// rectangle, and the pieces an actor's sprite gets over mask polygons (their packets, and the pixels they draw).
#include "game/field/world/actor_mask.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "game/field/core/field_tasks.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/walk_regions.h"
#include "psyq/gpu.h"
#include "psyq/gpu_commands.h"
#include "psyq/gpu_library.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/walk_data_builder.h"

namespace kv::game::field {
namespace {

using kv::test::FieldHarness;
using kv::test::WalkDataBuilder;
using kv::test::ZoneShape;
using Corner = std::array<std::int16_t, 2>;

// Map header: the default colour r, g, b.
constexpr std::size_t kHeadDefaultColour = 108;
// A 3 x 3 zone grid at (0, 0): background points 0..127 lie in cell 4.
constexpr int kCell = 4;
constexpr int kMaskKind = 4;
constexpr int kGroupKind = 6;

struct MaskSpec {
  std::vector<Corner> corners;  // three or four, in order
  std::array<std::uint8_t, 3> group{};
  std::uint8_t group_match = 0;
  std::int16_t y_min = -32768;
  std::int16_t y_max = 32767;
  std::uint8_t enabled = 1;
};

// A mask polygon record (76 bytes): the zone shape head with its corners and box, the first corner repeated
// after the last, and the line A x + B y + C = 0 of each edge worked out from its two corners.
std::vector<std::uint8_t> MaskRecord(const MaskSpec& m) {
  ZoneShape s;
  if (m.corners.size() == 3) {
    s = ZoneShape::Triangle({m.corners[0], m.corners[1], m.corners[2]});
  } else {
    s = ZoneShape::Quad({m.corners[0], m.corners[1], m.corners[2], m.corners[3]});
  }
  s.byte1 = m.group[0];
  s.byte2 = m.group[1];
  s.byte3 = m.group[2];
  s.y_min = m.y_min;
  s.y_max = m.y_max;
  s.enabled = m.enabled;
  std::vector<std::uint8_t> r = kv::test::BuildZoneShape(s, mask_poly::kBytes);
  auto put16 = [&r](std::size_t at, std::int32_t v) {
    r[at] = static_cast<std::uint8_t>(v);
    r[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  const std::size_t n = m.corners.size();
  put16(mask_poly::kVertices + 4 * n, m.corners[0][0]);
  put16(mask_poly::kVertices + 4 * n + 2, m.corners[0][1]);
  for (std::size_t e = 0; e < n; ++e) {
    const Corner& a = m.corners[e];
    const Corner& b = m.corners[(e + 1) % n];
    const std::int32_t A = b[1] - a[1];
    const std::int32_t B = a[0] - b[0];
    const std::int32_t C = -(A * a[0] + B * a[1]);
    put16(mask_poly::kCoeffA + 2 * e, A);
    put16(mask_poly::kCoeffB + 2 * e, B);
    put16(mask_poly::kCoeffC + 4 * e, C);
    put16(mask_poly::kCoeffC + 4 * e + 2, C >> 16);
  }
  r[mask_poly::kGroupMatch] = m.group_match;
  return r;
}

// A mask-group region: a box holding the points that select the group.
std::vector<std::uint8_t> GroupRegion(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1,
                                      std::array<std::uint8_t, 3> group) {
  ZoneShape s = ZoneShape::Box(x0, y0, x1, y1);
  s.byte1 = group[0];
  s.byte2 = group[1];
  s.byte3 = group[2];
  return kv::test::BuildZoneShape(s, mask_poly::kBytes);
}

BlockView View(std::vector<std::uint8_t>& bytes) { return BlockView{std::span<std::uint8_t>(bytes)}; }

// The sprite of the tests: 32 x 32 pixels at screen (10, 20), a 15-bit texture at the scaled cache's page.
constexpr int kSpriteLeft = 10;
constexpr int kSpriteTop = 20;
constexpr int kSize = 32;
constexpr std::uint16_t kPage = 0x105;  // x 320, y 0, 15-bit
constexpr std::uint16_t kClut = 0x1234;

psyq::GpuPacketOf<9> MainQuad(std::array<std::uint8_t, 3> colour, std::array<std::uint8_t, 4> uv) {
  const auto [u0, v0, u1, v1] = uv;
  auto xy = [](int x, int y) { return static_cast<std::uint32_t>(x) | static_cast<std::uint32_t>(y) << 16; };
  auto tex = [](int u, int v) { return static_cast<std::uint32_t>(u) | static_cast<std::uint32_t>(v) << 8; };
  psyq::GpuPacketOf<9> q;
  q.head.count = 9;
  q.words = {colour[0] | static_cast<std::uint32_t>(colour[1]) << 8 | static_cast<std::uint32_t>(colour[2]) << 16 |
                 0x2C000000u,
             xy(kSpriteLeft, kSpriteTop),
             tex(u0, v0) | static_cast<std::uint32_t>(kClut) << 16,
             xy(kSpriteLeft + kSize, kSpriteTop),
             tex(u1, v0) | static_cast<std::uint32_t>(kPage) << 16,
             xy(kSpriteLeft, kSpriteTop + kSize),
             tex(u0, v1),
             xy(kSpriteLeft + kSize, kSpriteTop + kSize),
             tex(u1, v1)};
  return q;
}

class ActorMaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    walk_.grid(3, 3);
    field_render_context()->flip();
    actor_.layer = 5;
    actor_.quad_corners = {kSpriteLeft, kSpriteTop,         kSpriteLeft + kSize, kSpriteTop,
                           kSpriteLeft, kSpriteTop + kSize, kSpriteLeft + kSize, kSpriteTop + kSize};
  }

  // The map data with the walk data so far and the default colour.
  void Load(std::array<std::uint8_t, 3> default_colour = {0, 0, 0}) {
    kv::test::MapEntryBuilder map;
    map.header_u16(kHeadDefaultColour, static_cast<std::uint16_t>(default_colour[0] | default_colour[1] << 8));
    map.header_u16(kHeadDefaultColour + 2, default_colour[2]);
    h.set_map_data(walk_.map_data(map));
  }
  void Mask(const MaskSpec& m, int kind = kMaskKind, int cell = kCell) { walk_.record(cell, kind, MaskRecord(m)); }

  void Draw(int mirror = 0, int scaled = 1, std::array<std::uint8_t, 3> colour = {128, 128, 128},
            std::array<std::uint8_t, 4> uv = {0, 0, kSize, kSize}) {
    const psyq::GpuPacketOf<9> quad = MainQuad(colour, uv);
    actor_draw_masks(&actor_, kSize, kSize, quad, mirror, scaled);
  }
  const std::uint32_t* Words(int i) const { return psyq::packet_words(actor_.packets[static_cast<std::size_t>(i)]); }

  FieldHarness h;
  WalkDataBuilder walk_;
  Actor actor_;
};

// ---- Edge lines ----

TEST(MaskEdges, CrossingPointsComeFromTheEdgeLines) {
  // Edge 0: 60 x + 70 y = 4200 (A 60, B 70, C -4200); edge 1: x = 0 (A -60, B 0); edge 2: y = 0 (A 0, B -70).
  std::vector<std::uint8_t> rec = MaskRecord(MaskSpec{{{70, 0}, {0, 60}, {0, 0}}});
  const BlockView mask = View(rec);
  struct EdgeCase {
    int edge;
    bool along_y;  // mask_edge_x at y, else mask_edge_y at x
    std::int32_t at;
    std::int32_t want;
  };
  const EdgeCase cases[] = {
      {0, true, 20, 46}, {0, false, 10, 51}, {0, true, 61, -1},  // 2800 / 60, 3600 / 70, -70 / 60: toward zero
      {1, true, 33, 0},  {2, false, 7, 0},                       // -(0 + 0) / A
      {1, false, 5, -1}, {1, false, -5, 1},                      // B 0: -1 when A x + C <= 0 (here -60 x), else 1
      {2, true, 0, -1},  {2, true, -3, 1},                       // A 0: -1 when B y + C <= 0 (here -70 y)
      {3, true, 5, -1},                                          // the unused fourth edge reads zeros: 0 / 0
      {-1, true, 20, 0}, {4, true, 20, 0},                       // no such edge
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "edge " << c.edge << " at " << c.at);
    EXPECT_EQ(c.along_y ? mask_edge_x(mask, c.edge, c.at) : mask_edge_y(mask, c.edge, c.at), c.want);
  }
  EXPECT_EQ(mask_edge_x(BlockView{}, 0, 20), -1);  // an empty record reads zeros
}

// ---- Clipping ----

TEST(MaskClip, ClipsToTheBandThenTheColumn) {
  struct ClipCase {
    const char* name;
    std::vector<Corner> corners;
    std::vector<MaskPoint> want;
  };
  const std::vector<ClipCase> cases = {
      {"a polygon around the rectangle gives the rectangle",
       {{0, 0}, {100, 0}, {100, 100}, {0, 100}},
       {{42, 52}, {10, 52}, {10, 20}, {42, 20}}},
      {"a triangle across the corner", {{0, 0}, {60, 0}, {0, 60}}, {{40, 20}, {10, 50}, {10, 20}}},
      {"a polygon touching one corner leaves one point", {{34, 60}, {60, 34}, {60, 60}}, {{42, 52}}},
      {"a polygon beside the rectangle leaves nothing", {{50, 0}, {90, 0}, {90, 90}, {50, 90}}, {}},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> rec = MaskRecord(MaskSpec{c.corners});
    const MaskClip clip = mask_clip_polygon(View(rec), kSpriteLeft, kSpriteTop, kSize, kSize);
    ASSERT_EQ(clip.count, static_cast<int>(c.want.size()));
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(clip.points[i].x, c.want[i].x) << i;
      EXPECT_EQ(clip.points[i].y, c.want[i].y) << i;
    }
  }
}

TEST(MaskClip, PointsAreClampedIntoTheRectangle) {
  // Edge lines that do not run through the corners (damaged data) put crossing points outside the rectangle.
  std::vector<std::uint8_t> rec = MaskRecord(MaskSpec{{{0, 0}, {100, 0}, {100, 100}, {0, 100}}});
  rec[mask_poly::kCoeffC + 4] = 0x10;  // edge 1 (x = 100) becomes x = 100 - 16 / 100 x ... far off
  rec[mask_poly::kCoeffC + 5] = 0x27;
  const MaskClip clip = mask_clip_polygon(View(rec), kSpriteLeft, kSpriteTop, kSize, kSize);
  ASSERT_GT(clip.count, 2);
  for (int i = 0; i < clip.count; ++i) {
    EXPECT_GE(clip.points[static_cast<std::size_t>(i)].x, kSpriteLeft);
    EXPECT_LE(clip.points[static_cast<std::size_t>(i)].x, kSpriteLeft + kSize);
    EXPECT_GE(clip.points[static_cast<std::size_t>(i)].y, kSpriteTop);
    EXPECT_LE(clip.points[static_cast<std::size_t>(i)].y, kSpriteTop + kSize);
  }
}

// ---- Pieces ----

TEST_F(ActorMaskTest, AMaskAroundTheSpriteGivesOneQuadOverItsRectangle) {
  Mask({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {40, 0, 200}});
  Load({20, 10, 0});
  actor_.packet_count = 2;
  Draw();
  ASSERT_EQ(actor_.packet_count, 3);
  EXPECT_EQ(actor_.packet_layers[2], 6);
  EXPECT_EQ(actor_.packets[2]->count, 9u);
  const std::uint32_t* w = Words(2);
  // Colour 128 + (40, 0, 200) - (20, 10, 0), clamped: (148, 118, 255); command 0x2C.
  EXPECT_EQ(w[0], 0x2CFF7694u);
  // The clipped points BR, BL, TL, TR drawn in the GPU's order BR, BL, TR, TL; texels from the rectangle's
  // top-left, the CLUT with the first and the page with the second.
  const std::array<std::uint32_t, 8> want = {42u | 52u << 16, 32u | 32u << 8 | 0x1234u << 16,
                                             10u | 52u << 16, 0u | 32u << 8 | 0x105u << 16,
                                             42u | 20u << 16, 32u,
                                             10u | 20u << 16, 0u};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(w[1 + i], want[i]) << "word " << 1 + i;
}

TEST_F(ActorMaskTest, TextureCoordinatesFollowTheMirrorsAndTheScale) {
  Mask({{{0, 0}, {60, 0}, {0, 60}}});  // clipped to the triangle (40, 20), (10, 50), (10, 20)
  Load();
  struct UvCase {
    const char* name;
    int mirror;
    int scaled;
    std::array<std::uint8_t, 4> uv;            // u0, v0, u1, v1 of the main quad
    std::array<std::array<int, 2>, 3> texels;  // of the three points
  };
  const UvCase cases[] = {
      {"scaled", 0, 1, {0, 0, 32, 32}, {{{30, 0}, {0, 30}, {0, 0}}}},
      {"mirrored in x", kMaskMirrorX, 1, {0, 0, 32, 32}, {{{2, 0}, {32, 30}, {32, 0}}}},
      {"mirrored in y", kMaskMirrorY, 1, {4, 8, 36, 40}, {{{34, 40}, {4, 10}, {4, 40}}}},
      // Distances times 16 / 32 from (16, 8).
      {"unscaled", 0, 0, {16, 8, 32, 24}, {{{31, 8}, {16, 23}, {16, 8}}}},
  };
  for (const UvCase& c : cases) {
    SCOPED_TRACE(c.name);
    actor_.packet_count = 0;
    Draw(c.mirror, c.scaled, {128, 128, 128}, c.uv);
    ASSERT_EQ(actor_.packet_count, 1);
    const std::uint32_t* w = Words(0);
    EXPECT_EQ(actor_.packets[0]->count, 7u);
    EXPECT_EQ(w[0] >> 24, 0x24u);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(w[2 + 2 * k] & 0xFFFF, static_cast<std::uint32_t>(c.texels[k][0] | c.texels[k][1] << 8)) << k;
    }
  }
}

TEST_F(ActorMaskTest, OnlyLitWorldActorsInTheHeightRangeGetPieces) {
  Mask({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {}, 0, 10, 20});
  Mask({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {}, 0, -32768, 32767, 0});  // disabled
  Load();
  struct FlagCase {
    const char* name;
    std::uint32_t flags;
    std::int32_t y;
    int pieces;
  };
  const FlagCase cases[] = {
      {"lit, in range", actor_flag::kLit, 15 * 4096, 1},
      {"range edges count", actor_flag::kLit, 20 * 4096, 1},
      {"above the range", actor_flag::kLit, 21 * 4096, 0},
      {"not lit", actor_flag::kDefaults & ~actor_flag::kLit, 15 * 4096, 0},
      {"screen space", actor_flag::kLit | actor_flag::kScreenSpace, 15 * 4096, 0},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    actor_.packet_count = 0;
    actor_.flags = c.flags;
    actor_.position[1] = c.y;
    Draw();
    EXPECT_EQ(actor_.packet_count, c.pieces);
  }
}

TEST_F(ActorMaskTest, BlendedActorsGetSemiTransparentPieces) {
  Mask({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}});
  Mask({{{0, 0}, {60, 0}, {0, 60}}});
  Load();
  actor_.blend = 2;
  Draw();
  ASSERT_EQ(actor_.packet_count, 2);
  EXPECT_EQ(Words(0)[0] >> 24, 0x2Eu);
  EXPECT_EQ(Words(1)[0] >> 24, 0x26u);
}

TEST_F(ActorMaskTest, PolygonsWithAGroupMatchNeedTheirGroupUnderTheSprite) {
  // The sprite's bottom centre is (26, 52); half its width beside it, (10, 52) and (42, 52). The group regions
  // reach from y 50 below the sprite's bottom.
  struct GroupCase {
    const char* name;
    std::array<std::int16_t, 4> region;  // box of the mask-group region; x0 > x1: none
    std::array<std::uint8_t, 3> region_group;
    int pieces;
  };
  const GroupCase cases[] = {
      {"the group under the bottom centre", {20, 50, 30, 70}, {5, 6, 7}, 1},
      {"another group", {20, 50, 30, 70}, {5, 6, 8}, 0},
      {"no group region", {1, 0, 0, 0}, {5, 6, 7}, 0},
      {"the group half a width right", {40, 50, 50, 70}, {5, 6, 7}, 1},
      {"the group half a width left", {4, 50, 12, 70}, {5, 6, 7}, 1},
      {"the group away from all three points", {60, 50, 70, 70}, {5, 6, 7}, 0},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    walk_ = WalkDataBuilder();
    walk_.grid(3, 3);
    if (c.region[0] <= c.region[2]) {
      walk_.record(kCell, kGroupKind, GroupRegion(c.region[0], c.region[1], c.region[2], c.region[3], c.region_group));
    }
    Mask({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {5, 6, 7}, 1});
    Load();
    actor_.packet_count = 0;
    Draw();
    EXPECT_EQ(actor_.packet_count, c.pieces);
  }
}

TEST_F(ActorMaskTest, AGroupsOwnPolygonsComeBeforeTheMaskPolygons) {
  // The group's own polygon covers the sprite's upper part, away from its bottom edge.
  walk_.record(kCell, kGroupKind, GroupRegion(20, 50, 30, 70, {1, 1, 1}));
  Mask({{{0, 0}, {100, 0}, {100, 40}, {0, 40}}, {9, 9, 9}}, kGroupKind);
  Mask({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {3, 3, 3}});
  Load();
  Draw(0, 1, {100, 100, 100});
  ASSERT_EQ(actor_.packet_count, 2);
  EXPECT_EQ(Words(0)[0] & 0xFFFFFF, 0x6D6D6Du);  // 100 + 9
  EXPECT_EQ(Words(1)[0] & 0xFFFFFF, 0x676767u);  // 100 + 3

  // Without a group under the sprite the group's polygons are not used.
  walk_ = WalkDataBuilder();
  walk_.grid(3, 3);
  Mask({{{0, 0}, {100, 0}, {100, 40}, {0, 40}}, {9, 9, 9}}, kGroupKind);
  Mask({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}, {3, 3, 3}});
  Load();
  actor_.packet_count = 0;
  Draw(0, 1, {100, 100, 100});
  ASSERT_EQ(actor_.packet_count, 1);
  EXPECT_EQ(Words(0)[0] & 0xFFFFFF, 0x676767u);
}

TEST_F(ActorMaskTest, PolygonsOfEveryCellUnderTheCornersApplyOnce) {
  // The sprite moved to x 110..142 spans cells 4 (x < 128) and 5; one polygon in each, one elsewhere.
  actor_.quad_corners = {110, kSpriteTop, 142, kSpriteTop, 110, kSpriteTop + kSize, 142, kSpriteTop + kSize};
  Mask({{{0, 0}, {200, 0}, {200, 100}, {0, 100}}}, kMaskKind, 4);
  Mask({{{0, 0}, {200, 0}, {200, 100}, {0, 100}}}, kMaskKind, 5);
  Mask({{{0, 0}, {200, 0}, {200, 100}, {0, 100}}}, kMaskKind, 7);
  Load();
  Draw();
  EXPECT_EQ(actor_.packet_count, 2);
}

TEST_F(ActorMaskTest, PiecesStopAtTwentyTwoPackets) {
  for (int i = 0; i < 3; ++i) Mask({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}});
  Load();
  for (const auto& [before, after] : {std::array<int, 2>{0, 3}, {20, 22}, {21, 22}, {22, 22}, {24, 24}}) {
    SCOPED_TRACE(before);
    actor_.packet_count = before;
    Draw();
    EXPECT_EQ(actor_.packet_count, after);
  }
}

TEST_F(ActorMaskTest, AMaskListLongerThanTheWalkDataReadsOnlyWhatIsThere) {
  Mask({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}});
  // The count of cell 4's kind-4 list raised far past the block, at the offset the builder gave it.
  const std::vector<std::uint8_t> block = walk_.bytes();
  const std::size_t at = 4 + 96 * kCell + 32 + 4 * kMaskKind;
  const std::uint32_t offset =
      block[at] | block[at + 1] << 8 | block[at + 2] << 16 | static_cast<std::uint32_t>(block[at + 3]) << 24;
  walk_.damage_list(kCell, kMaskKind, 0xFFFF, offset);
  Load();
  Draw();
  EXPECT_EQ(actor_.packet_count, 1);
}

TEST_F(ActorMaskTest, AFullPrimitiveAreaSkipsThePieces) {
  Mask({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}});
  Load();
  FieldRenderContext* render = field_render_context();
  while (render->alloc(4096) != nullptr) {
  }
  while (render->alloc(8) != nullptr) {
  }
  Draw();
  EXPECT_EQ(actor_.packet_count, 0);
}

// ---- Pixels ----

// Draws packets into a cleared video memory that holds the sprite's texture, and returns the 64 x 64 pixels
// from (0, 0).
std::vector<std::uint16_t> Render(const std::vector<const psyq::GpuPacket*>& packets) {
  psyq::GpuState& gpu = psyq::gpu_state();
  psyq::gpu_init(gpu);
  // Every texel differs and none is transparent, a column and a row past the cel included.
  constexpr int kTexture = 2 * kSize;
  std::vector<std::uint16_t> texture(static_cast<std::size_t>(kTexture * kTexture));
  for (std::size_t i = 0; i < texture.size(); ++i) texture[i] = static_cast<std::uint16_t>(0x8000 | i);
  psyq::gpu_upload_rect(gpu, psyq::VramRect{320, 0, kTexture, kTexture}, texture.data());
  for (const psyq::GpuPacket* p : packets) psyq::gpu_run_packets(gpu, psyq::packet_words(p), p->count);
  std::vector<std::uint16_t> out(64 * 64);
  psyq::gpu_download_rect(gpu, psyq::VramRect{0, 0, 64, 64}, out.data());
  return out;
}

TEST_F(ActorMaskTest, PiecesOfAMaskAroundTheSpriteDrawTheSpritesOwnPixels) {
  Mask({{{0, 0}, {100, 0}, {100, 100}, {0, 100}}});
  Load();
  for (const int mirror : {0, kMaskMirrorX | kMaskMirrorY}) {
    SCOPED_TRACE(mirror);
    // The main quad as the sprite draw mirrors it: texture coordinates swapped.
    const std::array<std::uint8_t, 4> uv =
        mirror == 0 ? std::array<std::uint8_t, 4>{0, 0, kSize, kSize} : std::array<std::uint8_t, 4>{kSize, kSize, 0, 0};
    psyq::GpuPacketOf<9> quad = MainQuad({128, 128, 128}, uv);
    const std::vector<std::uint16_t> sprite = Render({&quad.head});
    actor_.packet_count = 0;
    // The pieces get the rectangle's unmirrored coordinates and map them from the mirrored edges themselves.
    Draw(mirror, 1, {128, 128, 128}, {0, 0, kSize, kSize});
    ASSERT_EQ(actor_.packet_count, 1);
    const std::vector<std::uint16_t> pieces = Render({actor_.packets[0]});
    int drawn = 0;
    for (std::size_t i = 0; i < sprite.size(); ++i) drawn += sprite[i] != 0 ? 1 : 0;
    EXPECT_EQ(drawn, kSize * kSize);
    EXPECT_EQ(pieces, sprite);
  }
}

TEST_F(ActorMaskTest, PiecesOfAPartialMaskDrawOnlyInsideIt) {
  Mask({{{0, 0}, {60, 0}, {0, 60}}});  // x + y < 60 over the sprite at (10..42, 20..52)
  Load();
  psyq::GpuPacketOf<9> quad = MainQuad({128, 128, 128}, {0, 0, kSize, kSize});
  const std::vector<std::uint16_t> sprite = Render({&quad.head});
  Draw();
  ASSERT_EQ(actor_.packet_count, 1);
  const std::vector<std::uint16_t> pieces = Render({actor_.packets[0]});
  int inside = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const std::uint16_t p = pieces[static_cast<std::size_t>(y * 64 + x)];
      if (p == 0) continue;
      ++inside;
      EXPECT_LE(x + y, 60) << x << "," << y;
      EXPECT_EQ(p, sprite[static_cast<std::size_t>(y * 64 + x)]) << x << "," << y;
    }
  }
  // The triangle (40, 20), (10, 50), (10, 20): about half of 30 x 30.
  EXPECT_GT(inside, 400);
  EXPECT_LT(inside, 500);
  EXPECT_NE(pieces[static_cast<std::size_t>(22 * 64 + 12)], 0);
}

}  // namespace
}  // namespace kv::game::field
