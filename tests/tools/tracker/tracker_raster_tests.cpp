// Tests of the tracker's triangle rasteriser: coverage and fill rule, clipping, texel depths and shading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tools/tracker/tracker_raster.h"

namespace kv::tools {
namespace {

constexpr int kSize = 8;
// 15-bit direct texture page at VRAM column 512 (page x index 8, depth 2).
constexpr std::uint16_t kDirectPage = 8 | (2 << 7);

struct Fixture {
  std::vector<std::uint16_t> vram = std::vector<std::uint16_t>(kVramWords, 0);
  std::vector<std::uint16_t> target = std::vector<std::uint16_t>(kSize * kSize, 0);
  void texel(int x, int y, std::uint16_t value) { vram[static_cast<std::size_t>(y) * kVramWidth + x] = value; }
  std::uint16_t at(int x, int y) const { return target[static_cast<std::size_t>(y * kSize + x)]; }
};

TerrainPrimitive triangle(float x0, float y0, float x1, float y1, float x2, float y2, std::uint8_t shade = 128) {
  TerrainPrimitive p;
  p.vertex_count = 3;
  p.x = {x0, x1, x2, 0};
  p.y = {y0, y1, y2, 0};
  p.tpage = kDirectPage;
  for (auto& c : p.colour) c = {shade, shade, shade};
  return p;
}

TEST(TrackerRaster, CoversInteriorAndSkipsDegenerate) {
  Fixture f;
  f.texel(512, 0, 0x7FFF);
  rasterize_triangle(f.target, kSize, kSize, f.vram, triangle(0, 0, 8, 0, 0, 8), 0, 1, 2);
  EXPECT_EQ(f.at(0, 0), 0x7FFF);
  EXPECT_EQ(f.at(3, 3), 0x7FFF);
  EXPECT_EQ(f.at(4, 3), 0x7FFF);  // centre (4.5, 3.5) lies on the hypotenuse: edges are inclusive
  EXPECT_EQ(f.at(4, 4), 0);
  Fixture line;
  line.texel(512, 0, 0x7FFF);
  rasterize_triangle(line.target, kSize, kSize, line.vram, triangle(0, 0, 4, 4, 8, 8), 0, 1, 2);
  EXPECT_EQ(std::count(line.target.begin(), line.target.end(), 0), kSize * kSize);
}

TEST(TrackerRaster, SharedEdgeDrawnByBothAndLaterWins) {
  Fixture f;
  f.texel(512, 0, 0x001F);
  f.texel(513, 0, 0x03E0);
  auto first = triangle(0, 0, 8, 0, 0, 8);
  auto second = triangle(8, 0, 8, 8, 0, 8);
  second.u = {1, 1, 1, 1};
  rasterize_triangle(f.target, kSize, kSize, f.vram, first, 0, 1, 2);
  EXPECT_EQ(f.at(4, 3), 0x001F);
  rasterize_triangle(f.target, kSize, kSize, f.vram, second, 0, 1, 2);
  EXPECT_EQ(f.at(4, 3), 0x03E0);  // on the shared edge: both drew it, the later one won
  EXPECT_EQ(f.at(3, 3), 0x001F);
  EXPECT_EQ(f.at(4, 4), 0x03E0);
  // Both windings draw.
  Fixture g;
  g.texel(512, 0, 0x7FFF);
  rasterize_triangle(g.target, kSize, kSize, g.vram, triangle(0, 0, 0, 8, 8, 0), 0, 1, 2);
  EXPECT_EQ(g.at(1, 1), 0x7FFF);
}

TEST(TrackerRaster, ClipsAtEveryEdge) {
  // Each triangle reaches far past one edge (or all of them); the pixels kept are exactly those whose centres
  // lie inside it.
  const struct {
    const char* name;
    TerrainPrimitive shape;
    bool (*inside)(int x, int y);
  } cases[] = {
      {"left", triangle(-1000, 2, 3, 2, 3, 6), [](int x, int y) { return x <= 2 && y >= 2 && y <= 5; }},
      {"right", triangle(5, 2, 1008, 2, 5, 6), [](int x, int y) { return x >= 5 && y >= 2 && y <= 5; }},
      {"top", triangle(2, -1000, 2, 3, 6, 3), [](int x, int y) { return x >= 2 && x <= 5 && y <= 2; }},
      {"bottom", triangle(2, 5, 6, 5, 2, 1008), [](int x, int y) { return x >= 2 && x <= 5 && y >= 5; }},
      {"all four", triangle(-20, -20, 40, -20, -20, 40), [](int, int) { return true; }},
      {"all four, far", triangle(-1e7f, -1e7f, 3e7f, -1e7f, -1e7f, 3e7f), [](int, int) { return true; }},
      {"wholly past the right", triangle(1e30f, 0, 2e30f, 5, 1e30f, 1e30f), [](int, int) { return false; }},
      // The area of this one overflows a float: the triangle is dropped whole rather than drawn from NaN weights.
      {"area overflows", triangle(1e30f, 0, -1e30f, 5, 0, 1e30f), [](int, int) { return false; }},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.texel(512, 0, 0x7FFF);
    rasterize_triangle(f.target, kSize, kSize, f.vram, c.shape, 0, 1, 2);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        EXPECT_EQ(f.at(x, y), c.inside(x, y) ? 0x7FFF : 0) << c.name << " at " << x << ", " << y;
      }
    }
  }
}

TEST(TrackerRaster, QuadrilateralAsTwoTriangles) {
  Fixture f;
  f.texel(512, 0, 0x7FFF);
  TerrainPrimitive q = triangle(0, 0, 8, 0, 0, 8);
  q.vertex_count = 4;
  q.x[3] = 8;
  q.y[3] = 8;
  q.colour[3] = {128, 128, 128};
  rasterize_triangle(f.target, kSize, kSize, f.vram, q, 0, 1, 2);
  rasterize_triangle(f.target, kSize, kSize, f.vram, q, 1, 3, 2);
  EXPECT_EQ(std::count(f.target.begin(), f.target.end(), 0x7FFF), kSize * kSize);
}

TEST(TrackerRaster, TexelDepthsAndTransparency) {
  const struct {
    const char* name;
    std::uint16_t tpage;
    std::uint16_t page_word;  // at VRAM (512, 0)
    std::uint16_t table_entry;
    std::uint16_t want;
  } cases[] = {
      {"4-bit index 3", 8, 0x0003, 0x0421, 0x0421},
      {"4-bit entry 0 transparent", 8, 0x0003, 0x0000, 0x1234},
      {"8-bit index 3", 8 | (1 << 7), 0x0003, 0x0421, 0x0421},
      {"15-bit direct", kDirectPage, 0x7C00, 0x0000, 0x7C00},
      {"15-bit zero transparent", kDirectPage, 0x0000, 0x0000, 0x1234},
      {"black with bit 15 draws", kDirectPage, 0x8000, 0x0000, 0x8000},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::fill(f.target.begin(), f.target.end(), 0x1234);
    f.texel(512, 0, c.page_word);
    f.texel(16 * 2 + 3, 481, c.table_entry);  // table x 32, row 481
    auto p = triangle(0, 0, 8, 0, 0, 8);
    p.tpage = c.tpage;
    p.clut = static_cast<std::uint16_t>(2 | (481 << 6));
    rasterize_triangle(f.target, kSize, kSize, f.vram, p, 0, 1, 2);
    EXPECT_EQ(f.at(1, 1), c.want) << c.name;
  }
}

TEST(TrackerRaster, ShadingAndSemiTransparencyModes) {
  const struct {
    const char* name;
    std::uint16_t texel;
    std::uint8_t shade;
    bool semi;
    int mode;
    std::uint16_t under;
    std::uint16_t want;
  } cases[] = {
      {"neutral", 0x7FFF, 128, false, 0, 0, 0x7FFF},
      {"half", 0x7FFF, 64, false, 0, 0, 0x3DEF},
      {"bright caps at 31", 0x4210, 255, false, 0, 0, 0x7FFF},
      {"no bit 15: opaque even when semi", 0x0010, 128, true, 1, 0x0008, 0x0010},
      {"mode 0 average", 0x8010, 128, true, 0, 0x0008, 0x800C},
      {"mode 1 add", 0x8010, 128, true, 1, 0x0018, 0x801F},
      {"mode 1 black keeps target", 0x8000, 128, true, 1, 0x1234, 0x9234},
      {"mode 2 subtract floors at 0", 0x8010, 128, true, 2, 0x0008, 0x8000},
      {"mode 2 subtract", 0x8004, 128, true, 2, 0x000A, 0x8006},
      {"mode 3 add a quarter", 0x8010, 128, true, 3, 0x0008, 0x800C},
      {"mode 3 caps", 0x801F, 128, true, 3, 0x001E, 0x801F},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::fill(f.target.begin(), f.target.end(), c.under);
    f.texel(512, 0, c.texel);
    auto p = triangle(0, 0, 8, 0, 0, 8, c.shade);
    p.semi_transparent = c.semi;
    p.tpage = static_cast<std::uint16_t>(kDirectPage | (c.mode << 5));
    rasterize_triangle(f.target, kSize, kSize, f.vram, p, 0, 1, 2);
    EXPECT_EQ(f.at(1, 1), c.want) << c.name;
  }
}

TEST(TrackerRaster, InterpolatesTextureCoordinatesTowardZero) {
  Fixture f;
  for (int u = 0; u < 8; ++u) f.texel(512 + u, 0, static_cast<std::uint16_t>(u + 1));
  auto p = triangle(0, 0, 8, 0, 0, 8);
  p.u = {0, 8, 0, 0};
  rasterize_triangle(f.target, kSize, kSize, f.vram, p, 0, 1, 2);
  // At pixel centre x = 2.5, U = 2.5 -> 2.
  EXPECT_EQ(f.at(2, 0), 3);
  EXPECT_EQ(f.at(0, 0), 1);
}

// A seeded corpus of triangles of every kind (texel depths, modes, semi-transparency, windings, sizes from
// sub-pixel to far past the target, fractional and huge coordinates, coordinates outside 0-255) over noisy
// video memory and a noisy target of odd widths: the four-pixel form, into 16-bit and 32-bit pixels, leaves
// every pixel as the plain per-pixel form does.
TEST(TrackerRaster, FourPixelFormMatchesPlainFormOnRandomCorpus) {
  std::mt19937 rng(0x7452A5);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto below = [&](std::uint32_t n) { return static_cast<int>(rng() % n); };
  std::vector<std::uint16_t> vram(kVramWords);
  for (auto& w : vram) w = (rng() % 8 == 0) ? 0 : static_cast<std::uint16_t>(rng());
  int drawn = 0;
  for (int round = 0; round < 3000; ++round) {
    // Widths 1-40 cover every count of pixels past the last group of four.
    const int width = 1 + below(40);
    const int height = 1 + below(40);
    TerrainPrimitive p;
    p.vertex_count = 3 + below(2);
    const int reach = below(4);
    const float span = reach == 0 ? 3.0f : reach == 1 ? 48.0f : reach == 2 ? 400.0f : 3e6f;
    for (int k = 0; k < 4; ++k) {
      p.x[k] = uniform(-span / 2, span);
      p.y[k] = uniform(-span / 2, span);
      if (below(6) == 0) p.x[k] = std::round(p.x[k]) + (below(2) == 0 ? 0.5f : 0.0f);  // on pixel centres
      const bool wild = below(10) == 0;
      p.u[k] = wild ? static_cast<std::int32_t>(rng()) : below(256);
      p.v[k] = wild ? -below(100000) : below(256);
      for (auto& c : p.colour[k]) c = static_cast<std::uint8_t>(rng());
    }
    p.tpage = static_cast<std::uint16_t>(rng() & 0x1FF);
    p.clut = static_cast<std::uint16_t>(rng());
    p.semi_transparent = below(2) == 0;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<std::uint16_t> plain(n);
    for (auto& w : plain) w = static_cast<std::uint16_t>(rng());
    std::vector<std::uint16_t> wide = plain;
    std::vector<std::uint32_t> wide32(plain.begin(), plain.end());
    const int corners[2][3] = {{0, 1, 2}, {1, 3, 2}};
    for (const auto& c : corners) {
      rasterize_triangle_plain(plain, width, height, vram, p, c[0], c[1], c[2]);
      rasterize_triangle(wide, width, height, vram, p, c[0], c[1], c[2]);
      rasterize_triangle(wide32, width, height, vram, p, c[0], c[1], c[2]);
    }
    ASSERT_EQ(wide, plain) << "round " << round;
    ASSERT_EQ(wide32, std::vector<std::uint32_t>(plain.begin(), plain.end())) << "round " << round;
    drawn += wide != std::vector<std::uint16_t>(wide.size(), 0) ? 1 : 0;
  }
  EXPECT_GT(drawn, 1000);  // the corpus draws, not only misses
}

// The plain form on the hand-made cases: what the other tests show of the four-pixel form holds for it too.
TEST(TrackerRaster, PlainFormCoversAndClips) {
  Fixture f;
  f.texel(512, 0, 0x7FFF);
  rasterize_triangle_plain(f.target, kSize, kSize, f.vram, triangle(0, 0, 8, 0, 0, 8), 0, 1, 2);
  EXPECT_EQ(f.at(4, 3), 0x7FFF);  // on the hypotenuse: inclusive
  EXPECT_EQ(f.at(4, 4), 0);
  Fixture g;
  g.texel(512, 0, 0x7FFF);
  rasterize_triangle_plain(g.target, kSize, kSize, g.vram, triangle(-1e7f, -1e7f, 3e7f, -1e7f, -1e7f, 3e7f), 0, 1, 2);
  EXPECT_EQ(std::count(g.target.begin(), g.target.end(), 0x7FFF), kSize * kSize);
}

}  // namespace
}  // namespace kv::tools
