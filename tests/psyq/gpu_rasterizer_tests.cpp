// Tests of the software rasteriser: command words in, exact video-memory pixels out, for every primitive kind,
// and a per-pixel reference model of the triangle rules checked against the fast scan.
#include "psyq/gpu_rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "psyq/gpu_commands.h"
#include "tests/support/gpu_packets.h"

namespace kv::psyq {
namespace {

using kv::test::BuildDrawMode;
using kv::test::BuildLine;
using kv::test::BuildPolygon;
using kv::test::BuildRect;
using kv::test::GpuVertex;
using kv::test::LineSpec;
using kv::test::PolygonSpec;
using kv::test::RectSpec;
using kv::test::Rgb15;

using kv::test::RunGp0;
using kv::test::VramPixel;

// Runs body with the SSE2 routines and, where the processor has AVX2, again with the AVX2 ones: each must draw
// what the reference draws. Failures name the routines in use.
template <typename Body>
void for_each_routine_set(Body body) {
  for (const bool avx2 : {false, true}) {
    if (avx2 && !gpu_avx2_spans_available()) continue;
    SCOPED_TRACE(avx2 ? "AVX2 routines" : "SSE2 routines");
    gpu_set_avx2_spans(avx2);
    body();
    gpu_set_avx2_spans(true);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Video memory of random pixels and a draw area from (x1, y1) to (x2, y2): the start of the random comparisons.
void fill_random(GpuState& gpu, std::mt19937& rng, int x1, int y1, int x2, int y2) {
  for (std::uint16_t& p : gpu.vram) p = static_cast<std::uint16_t>(rng());
  gpu.clip_x1 = x1;
  gpu.clip_y1 = y1;
  gpu.clip_x2 = x2;
  gpu.clip_y2 = y2;
}

std::vector<std::pair<int, int>> drawn_pixels(const GpuState& gpu) {
  std::vector<std::pair<int, int>> out;
  for (std::size_t i = 0; i < gpu.vram.size(); ++i) {
    if (gpu.vram[i] != 0) out.emplace_back(static_cast<int>(i % 1024), static_cast<int>(i / 1024));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Pixels of a small picture given as text rows ('#' drawn).
std::vector<std::pair<int, int>> picture(const std::vector<std::string>& rows) {
  std::vector<std::pair<int, int>> out;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      if (rows[y][x] == '#') out.emplace_back(static_cast<int>(x), static_cast<int>(y));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

PolygonSpec flat_triangle(std::vector<GpuVertex> v, std::uint8_t r = 255) {
  PolygonSpec p;
  p.vertices = std::move(v);
  p.vertices[0].r = r;
  p.vertices[0].g = r;
  p.vertices[0].b = r;
  return p;
}

// ---- Coverage and the fill rule ----

TEST(GpuRasterizer, TrianglesCoverTheirTopLeftPixels) {
  struct Case {
    const char* name;
    std::vector<GpuVertex> vertices;
    std::vector<std::string> want;
  };
  const std::vector<std::string> corner = {"####", "###", "##", "#"};
  const Case cases[] = {
      {"clockwise", {{0, 0}, {4, 0}, {0, 4}}, corner},
      {"anticlockwise", {{0, 0}, {0, 4}, {4, 0}}, corner},
      {"other half", {{4, 0}, {4, 4}, {0, 4}}, {"", "...#", "..##", ".###"}},
      {"thin", {{0, 0}, {5, 0}, {0, 1}}, {"#####"}},
      {"sliver below a down edge", {{0, 0}, {5, 1}, {0, 1}}, {}},
      {"tall", {{1, 0}, {2, 4}, {0, 4}}, {"", ".#", ".#", ".#"}},
  };
  for (const Case& c : cases) {
    GpuState gpu;
    RunGp0(gpu, BuildPolygon(flat_triangle(c.vertices)));
    EXPECT_EQ(drawn_pixels(gpu), picture(c.want)) << c.name;
  }
}

// In additive blending a pixel drawn twice shows 2; shared edges must show 1 everywhere.
TEST(GpuRasterizer, SharedEdgesAreDrawnOnce) {
  auto additive = [](GpuState& gpu) { RunGp0(gpu, {BuildDrawMode(1 << 5)}); };
  auto one_red = [](std::vector<GpuVertex> v) {
    PolygonSpec p = flat_triangle(std::move(v), 0);
    p.vertices[0].r = 8;
    p.semi = true;
    return BuildPolygon(p);
  };
  GpuState square;
  additive(square);
  RunGp0(square, one_red({{0, 0}, {4, 0}, {0, 4}}));
  RunGp0(square, one_red({{4, 0}, {4, 4}, {0, 4}}));
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(VramPixel(square, x, y), (x < 4 && y < 4) ? 1 : 0) << x << "," << y;
  }

  // An octagon as a fan from its centre and as a fan from a corner: the same pixels, each once.
  const GpuVertex ring[8] = {{50, 40}, {57, 43}, {60, 50}, {57, 57}, {50, 60}, {43, 57}, {40, 50}, {43, 43}};
  GpuState centre_fan;
  GpuState corner_fan;
  additive(centre_fan);
  additive(corner_fan);
  for (int i = 0; i < 8; ++i) RunGp0(centre_fan, one_red({{50, 50}, ring[i], ring[(i + 1) % 8]}));
  for (int i = 1; i < 7; ++i) RunGp0(corner_fan, one_red({ring[0], ring[i], ring[i + 1]}));
  EXPECT_EQ(centre_fan.vram, corner_fan.vram);
  std::size_t drawn = 0;
  for (std::uint16_t p : centre_fan.vram) {
    ASSERT_LE(p, 1);
    drawn += p;
  }
  // Its area is 280 (shoelace); the fan must not leave holes.
  EXPECT_GT(drawn, 250u);

  // A quad's two triangles meet on its diagonal.
  GpuState quad;
  additive(quad);
  PolygonSpec q;
  q.semi = true;
  q.vertices = {{10, 10}, {20, 10}, {10, 17}, {20, 17}};
  q.vertices[0].r = 8;
  q.vertices[0].g = q.vertices[0].b = 0;
  RunGp0(quad, BuildPolygon(q));
  for (int y = 8; y < 19; ++y) {
    for (int x = 8; x < 22; ++x) {
      EXPECT_EQ(VramPixel(quad, x, y), (x >= 10 && x < 20 && y >= 10 && y < 17) ? 1 : 0) << x << "," << y;
    }
  }
}

TEST(GpuRasterizer, OversizedAndDegeneratePolygonsDrawNothing) {
  const std::vector<std::vector<std::uint32_t>> nothing = {
      BuildPolygon(flat_triangle({{0, 0}, {0, 5}, {1023, 0}})),    // 1,023 wide: drawn (checked below)
      BuildPolygon(flat_triangle({{-512, 0}, {512, 0}, {0, 5}})),  // 1,024 wide
      BuildPolygon(flat_triangle({{0, 0}, {0, 512}, {5, 0}})),     // 512 tall
      BuildPolygon(flat_triangle({{0, 0}, {5, 5}, {10, 10}})),     // a line
      BuildPolygon(flat_triangle({{3, 3}, {3, 3}, {9, 1}})),       // two vertices the same
  };
  GpuState wide;
  RunGp0(wide, nothing[0]);
  EXPECT_FALSE(drawn_pixels(wide).empty());
  for (std::size_t i = 1; i < nothing.size(); ++i) {
    GpuState gpu;
    RunGp0(gpu, nothing[i]);
    EXPECT_TRUE(drawn_pixels(gpu).empty()) << i;
  }
  // A quad with two vertices 512 rows apart draws neither of its triangles.
  PolygonSpec q;
  q.vertices = {{0, 0}, {10, 0}, {0, 100}, {10, 512}};
  q.vertices[0].r = 255;
  GpuState gpu;
  RunGp0(gpu, BuildPolygon(q));
  EXPECT_TRUE(drawn_pixels(gpu).empty());
}

TEST(GpuRasterizer, TrianglesAreClippedToTheDrawAreaAndMovedByTheOffset) {
  GpuState gpu;
  RunGp0(gpu, kv::test::BuildDrawArea(2, 1, 3, 2));
  RunGp0(gpu, {kv::test::BuildDrawOffset(-1, 0)});
  RunGp0(gpu, BuildPolygon(flat_triangle({{0, 0}, {9, 0}, {0, 9}})));
  // The triangle (-1, 0), (8, 0), (-1, 9) inside columns 2-3 and rows 1-2.
  EXPECT_EQ(drawn_pixels(gpu), picture({"", "..##", "..##"}));
}

// ---- Colour interpolation and dither ----

TEST(GpuRasterizer, GouraudColourIsInterpolatedFromTheLeftVertex) {
  GpuState gpu;
  PolygonSpec p;
  p.gouraud = true;
  p.vertices = {{0, 0}, {8, 0}, {0, 8}};
  for (auto& v : p.vertices) v.r = v.g = v.b = 0;
  p.vertices[1].r = 255;
  RunGp0(gpu, BuildPolygon(p));
  // Red 8.24 values at row 0: 0x00800000 + x * 0x1FE00000, so 0, 32, 64, 96, 128, 159, 191, 223.
  const int want8[8] = {0, 32, 64, 96, 128, 159, 191, 223};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(VramPixel(gpu, x, 0), want8[x] >> 3) << x;
  EXPECT_EQ(VramPixel(gpu, 8, 0), 0);
}

TEST(GpuRasterizer, DitherAppliesToTheRightPrimitives) {
  // Every primitive below has channel value 102 at pixel (2, 1), whose dither entry is +3: 13 when dithered,
  // 12 when not. Raw texels are written as they are (16).
  const std::uint16_t kPage15 = 0x010A;  // 15-bit texels at column 640
  auto tri = [&](bool gouraud, bool textured, bool raw) {
    PolygonSpec p;
    p.gouraud = gouraud;
    p.textured = textured;
    p.raw = raw;
    p.tpage = kPage15;
    p.vertices = {{0, 0}, {8, 0}, {0, 8}};
    p.vertices[1].u = 8;
    p.vertices[2].v = 8;
    for (auto& v : p.vertices) v.r = v.g = v.b = 102;
    return BuildPolygon(p);
  };
  auto line = [](bool gouraud) {
    LineSpec l;
    l.gouraud = gouraud;
    l.vertices = {{0, 1}, {5, 1}};
    for (auto& v : l.vertices) v.r = v.g = v.b = 102;
    return BuildLine(l);
  };
  auto rect = [](bool textured) {
    RectSpec r;
    r.w = r.h = 8;
    r.r = r.g = r.b = 102;
    r.textured = textured;
    return BuildRect(r);
  };
  struct Case {
    const char* name;
    std::vector<std::uint32_t> words;
    int want_default;
    int want_reference;
  };
  const Case cases[] = {
      {"gouraud", tri(true, false, false), 13, 13},
      {"gouraud textured", tri(true, true, false), 13, 13},
      {"flat textured", tri(false, true, false), 13, 12},
      {"flat", tri(false, false, false), 12, 12},
      {"raw textured", tri(false, true, true), 16, 16},
      {"raw gouraud textured", tri(true, true, true), 16, 16},
      {"flat line", line(false), 13, 12},
      {"gouraud line", line(true), 13, 12},
      {"rectangle", rect(false), 12, 12},
      {"textured rectangle", rect(true), 12, 12},
  };
  for (const Case& c : cases) {
    for (int mode = 0; mode < 4; ++mode) {
      GpuState gpu;
      const bool reference = mode == 1;
      if (reference) {
        gpu.dither_flat_textured = 0;
        gpu.dither_lines = 0;
        gpu.blend_before_dither = 1;
        gpu.blend_unclamped_texels = 1;
        gpu.expand_by_shift = 1;
      }
      if (mode == 3) gpu.dither_allowed = 0;
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) VramPixel(gpu, 640 + x, y) = Rgb15(16, 16, 16);
      }
      RunGp0(gpu, {BuildDrawMode(kPage15, /*dither=*/mode != 2)});
      RunGp0(gpu, c.words);
      int want = reference ? c.want_reference : c.want_default;
      if (mode >= 2 && want == 13) want = 12;  // dither off in the command, or not allowed at all
      EXPECT_EQ(VramPixel(gpu, 2, 1), Rgb15(want, want, want)) << c.name << " mode " << mode;
    }
  }
}

TEST(GpuRasterizer, DitherLowersAndRaisesAcrossTheMatrix) {
  // A flat-coloured Gouraud quad of value 103 dithered: 103 + entry, then >> 3 (12 or 13).
  GpuState gpu;
  RunGp0(gpu, {BuildDrawMode(0, true)});
  PolygonSpec p;
  p.gouraud = true;
  p.vertices = {{0, 0}, {4, 0}, {0, 4}, {4, 4}};
  for (auto& v : p.vertices) v.r = v.g = v.b = 103;
  RunGp0(gpu, BuildPolygon(p));
  const int entries[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int c = entries[y][x] > 0 ? 13 : 12;
      EXPECT_EQ(VramPixel(gpu, x, y), Rgb15(c, c, c)) << x << "," << y;
    }
  }
  // Near the ends of the range the dither clamps at 0 and 31.
  GpuState dark;
  RunGp0(dark, {BuildDrawMode(0, true)});
  for (auto& v : p.vertices) v.r = v.g = v.b = 1;
  p.vertices[0].r = p.vertices[1].r = p.vertices[2].r = p.vertices[3].r = 255;
  RunGp0(dark, BuildPolygon(p));
  EXPECT_EQ(VramPixel(dark, 0, 0), Rgb15(31, 0, 0));  // (255 - 4) >> 3 = 31, (1 - 4) >> 3 clamps to 0
  EXPECT_EQ(VramPixel(dark, 0, 3), Rgb15(31, 0, 0));  // (255 + 3) >> 3 = 32 clamps to 31
}

// ---- Textures ----

class GpuTextures : public ::testing::Test {
 protected:
  // 4-bit and 8-bit texels at (640, 0), a 15-bit row at (640, 256), tables at rows 480-482.
  void SetUp() override {
    VramPixel(gpu, 640, 0) = 0x3210;  // 4-bit: u 0-3 are indices 0, 1, 2, 3; 8-bit: u 0, 1 are 0x10, 0x32
    VramPixel(gpu, 641, 0) = 0x0004;  // 4-bit: u 4 is index 4
    VramPixel(gpu, 0, 480) = 0;
    VramPixel(gpu, 1, 480) = Rgb15(31, 0, 0);
    VramPixel(gpu, 2, 480) = Rgb15(0, 31, 0);
    VramPixel(gpu, 3, 480) = Rgb15(0, 0, 31, true);
    VramPixel(gpu, 4, 480) = 0x8000;
    VramPixel(gpu, 16 + 0x10, 481) = Rgb15(1, 2, 3);
    VramPixel(gpu, 16 + 0x32, 481) = Rgb15(4, 5, 6);
    VramPixel(gpu, 704, 0) = 0x0014;  // 8-bit index 20 for a table at column 1,008
    VramPixel(gpu, 4, 482) = Rgb15(9, 9, 9);
    for (int u = 0; u < 256; ++u) VramPixel(gpu, (640 + u) & 1023, 256) = static_cast<std::uint16_t>(u + 1);
    for (int x = 0; x < 32; ++x) VramPixel(gpu, x, 20) = 0x1111;  // the drawing row's background
  }

  std::vector<std::uint16_t> sprite_row(std::uint16_t tpage, std::uint16_t clut, int u0, int w, bool raw = true,
                                        int v0 = 0) {
    RunGp0(gpu, {BuildDrawMode(tpage)});
    RectSpec r;
    r.x = 0;
    r.y = 20;
    r.w = w;
    r.h = 1;
    r.textured = true;
    r.raw = raw;
    r.u = static_cast<std::uint8_t>(u0);
    r.v = static_cast<std::uint8_t>(v0);
    r.clut = clut;
    RunGp0(gpu, BuildRect(r));
    std::vector<std::uint16_t> out;
    for (int x = 0; x < w; ++x) out.push_back(VramPixel(gpu, x, 20));
    return out;
  }

  GpuState gpu;
};

TEST_F(GpuTextures, FourEightAndFifteenBitTexelsThroughTheirTables) {
  const std::uint16_t clut4 = static_cast<std::uint16_t>(480 << 6);
  const std::uint16_t clut8 = static_cast<std::uint16_t>(1 | 481 << 6);
  EXPECT_EQ(sprite_row(0x000A, clut4, 0, 5),
            (std::vector<std::uint16_t>{0x1111, Rgb15(31, 0, 0), Rgb15(0, 31, 0), Rgb15(0, 0, 31, true), 0x8000}));
  EXPECT_EQ(sprite_row(0x008A, clut8, 0, 2), (std::vector<std::uint16_t>{Rgb15(1, 2, 3), Rgb15(4, 5, 6)}));
  // 15-bit texels on the lower page row (page y bit); 0 would be transparent.
  EXPECT_EQ(sprite_row(0x011A, 0, 3, 3), (std::vector<std::uint16_t>{4, 5, 6}));
  // An 8-bit table at column 1,008 reads index 20 from column 4 of the same row.
  EXPECT_EQ(sprite_row(0x008B, static_cast<std::uint16_t>(63 | 482 << 6), 0, 1),
            (std::vector<std::uint16_t>{Rgb15(9, 9, 9)}));
}

TEST_F(GpuTextures, TexturedTriangleTakesItsTableAndPageAndKeepsThePage) {
  PolygonSpec p;
  p.textured = true;
  p.raw = true;
  p.clut = static_cast<std::uint16_t>(480 << 6);
  p.tpage = 0x002A;  // 4-bit, page column 640, blend mode 1
  p.vertices = {{0, 20}, {4, 20}, {0, 24}};
  p.vertices[1].u = 4;
  RunGp0(gpu, BuildPolygon(p));
  EXPECT_EQ(VramPixel(gpu, 0, 20), 0x1111);
  EXPECT_EQ(VramPixel(gpu, 1, 20), Rgb15(31, 0, 0));
  EXPECT_EQ(VramPixel(gpu, 2, 20), Rgb15(0, 31, 0));
  EXPECT_EQ(VramPixel(gpu, 3, 20), Rgb15(0, 0, 31, true));
  EXPECT_EQ(VramPixel(gpu, 2, 21), Rgb15(0, 31, 0));
  EXPECT_EQ(gpu.draw_mode, 0x002A);
}

TEST_F(GpuTextures, TextureWindowReplacesMaskedBits) {
  struct Case {
    int mask;
    int offset;
    int u0;
    int want_u[4];
  };
  const Case cases[] = {
      {1, 1, 0, {8, 9, 10, 11}},   {1, 1, 8, {8, 9, 10, 11}},           {2, 1, 16, {0, 1, 2, 3}},
      {3, 2, 0, {16, 17, 18, 19}}, {31, 31, 255, {255, 248, 249, 250}}, {0, 31, 30, {30, 31, 32, 33}},
  };
  for (const Case& c : cases) {
    RunGp0(gpu, {kv::test::BuildTextureWindow(c.mask, 0, c.offset, 0)});
    const std::vector<std::uint16_t> row = sprite_row(0x011A, 0, c.u0, 4);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(row[j], c.want_u[j] + 1) << c.mask << "/" << c.offset << " " << j;
  }
  // The window works on v the same way: rows 8-15 of the page are read for v 0-7.
  RunGp0(gpu, {kv::test::BuildTextureWindow(0, 1, 0, 1)});
  for (int u = 0; u < 4; ++u) VramPixel(gpu, 640 + u, 256 + 9) = 0x4444;
  EXPECT_EQ(sprite_row(0x011A, 0, 0, 1, true, 1), (std::vector<std::uint16_t>{0x4444}));
}

TEST_F(GpuTextures, ModulationScalesByColourOver128) {
  struct Case {
    std::uint16_t texel;
    int colour;
    std::uint16_t want;
  };
  const Case cases[] = {
      {0x001F, 128, 0x001F},
      {0x001F, 255, 0x001F},
      {Rgb15(20, 10, 5), 255, Rgb15(31, 19, 9)},
      {Rgb15(20, 10, 5), 64, Rgb15(10, 5, 2)},
      {Rgb15(20, 10, 5, true), 128, Rgb15(20, 10, 5, true)},
      {0x8000, 200, 0x8000},
      {0x0000, 128, 0x1111},
  };
  for (const Case& c : cases) {
    VramPixel(gpu, 640, 256) = c.texel;
    RunGp0(gpu, {BuildDrawMode(0x011A)});
    RectSpec r;
    r.y = 20;
    r.textured = true;
    r.r = r.g = r.b = static_cast<std::uint8_t>(c.colour);
    VramPixel(gpu, 0, 20) = 0x1111;
    RunGp0(gpu, BuildRect(r));
    EXPECT_EQ(VramPixel(gpu, 0, 20), c.want) << std::hex << c.texel << " x " << std::dec << c.colour;
  }
}

TEST_F(GpuTextures, SpritesMirrorTheirTextureWhenFlipped) {
  RunGp0(gpu, {BuildDrawMode(0x011A, false, true, false)});
  RectSpec r;
  r.y = 20;
  r.w = r.h = 16;
  r.textured = true;
  r.raw = true;
  r.u = 100;
  RunGp0(gpu, BuildRect(r));
  for (int j = 0; j < 16; ++j) EXPECT_EQ(VramPixel(gpu, j, 20), 100 - j + 1) << j;
  // Flipped in y the rows are read upward: v 10 down to 3 on the lower page.
  for (int v = 0; v < 16; ++v) VramPixel(gpu, 640, 256 + v) = static_cast<std::uint16_t>(0x100 + v);
  RunGp0(gpu, {BuildDrawMode(0x011A, false, false, true)});
  RectSpec s;
  s.x = 40;
  s.y = 40;
  s.w = s.h = 8;
  s.textured = true;
  s.raw = true;
  s.v = 10;
  RunGp0(gpu, BuildRect(s));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(VramPixel(gpu, 40, 40 + i), 0x100 + 10 - i) << i;
}

// ---- Blending and the mask bit ----

TEST(GpuRasterizer, FourBlendModes) {
  const std::uint16_t dst = Rgb15(20, 10, 31);
  struct Case {
    int mode;
    std::uint16_t want;
  };
  const Case cases[] = {{0, Rgb15(15, 20, 17)}, {1, Rgb15(30, 31, 31)}, {2, Rgb15(10, 0, 27)}, {3, Rgb15(22, 17, 31)}};
  for (const Case& c : cases) {
    // Untextured: the mode comes from the draw mode; the new colour (80, 248, 32) is (10, 31, 4).
    GpuState gpu;
    VramPixel(gpu, 0, 0) = dst;
    RunGp0(gpu, {BuildDrawMode(static_cast<std::uint16_t>(c.mode << 5))});
    RectSpec r;
    r.semi = true;
    r.r = 80;
    r.g = 248;
    r.b = 32;
    RunGp0(gpu, BuildRect(r));
    EXPECT_EQ(VramPixel(gpu, 0, 0), c.want) << "untextured mode " << c.mode;

    // Textured: only texels with bit 15 blend, and they keep it.
    GpuState tex;
    VramPixel(tex, 0, 0) = dst;
    VramPixel(tex, 1, 0) = dst;
    VramPixel(tex, 640, 0) = Rgb15(10, 31, 4, true);
    VramPixel(tex, 641, 0) = Rgb15(10, 31, 4);
    PolygonSpec p;
    p.textured = true;
    p.raw = true;
    p.semi = true;
    p.tpage = static_cast<std::uint16_t>(0x010A | c.mode << 5);
    p.vertices = {{0, 0}, {2, 0}, {0, 1}, {2, 1}};
    p.vertices[1].u = 2;
    p.vertices[3].u = 2;
    RunGp0(tex, BuildPolygon(p));
    EXPECT_EQ(VramPixel(tex, 0, 0), c.want | 0x8000) << "textured mode " << c.mode;
    EXPECT_EQ(VramPixel(tex, 1, 0), Rgb15(10, 31, 4)) << "opaque texel, mode " << c.mode;
  }
}

TEST(GpuRasterizer, ReferenceRenderingBlendsAtEightBitsAndUnclamped) {
  // Untextured dithered semi-transparent pixel (2, 1), entry +3, colour 85 over red 20 in mode 3:
  // default (88 >> 3 = 11) >> 2 + 20 = 22; reference ((85 >> 2) + 160 + 3) >> 3 = 23.
  for (int reference = 0; reference < 2; ++reference) {
    GpuState gpu;
    gpu.blend_before_dither = static_cast<std::uint8_t>(reference);
    VramPixel(gpu, 2, 1) = Rgb15(20, 0, 0);
    RunGp0(gpu, {BuildDrawMode(3 << 5, true)});
    PolygonSpec p;
    p.gouraud = true;
    p.semi = true;
    p.vertices = {{0, 0}, {8, 0}, {0, 8}};
    for (auto& v : p.vertices) {
      v.r = 85;
      v.g = v.b = 0;
    }
    RunGp0(gpu, BuildPolygon(p));
    EXPECT_EQ(VramPixel(gpu, 2, 1) & 31, reference ? 23 : 22);
  }
  // Modulated semi texel (31, 0, 0) with colour 255 over (20, 10, 5): its unclamped red is 494 >> 3 = 61.
  struct Case {
    int mode;
    std::uint16_t want_default;
    std::uint16_t want_reference;
  };
  const Case cases[] = {{0, Rgb15(25, 5, 2, true), Rgb15(31, 5, 2, true)},
                        {3, Rgb15(27, 10, 5, true), Rgb15(31, 10, 5, true)},
                        {2, Rgb15(0, 10, 5, true), Rgb15(0, 10, 5, true)}};
  for (const Case& c : cases) {
    for (int reference = 0; reference < 2; ++reference) {
      GpuState gpu;
      gpu.blend_unclamped_texels = static_cast<std::uint8_t>(reference);
      VramPixel(gpu, 0, 0) = Rgb15(20, 10, 5);
      VramPixel(gpu, 640, 0) = Rgb15(31, 0, 0, true);
      RunGp0(gpu, {BuildDrawMode(static_cast<std::uint16_t>(0x010A | c.mode << 5))});
      RectSpec r;
      r.textured = true;
      r.semi = true;
      r.r = r.g = r.b = 255;
      RunGp0(gpu, BuildRect(r));
      EXPECT_EQ(VramPixel(gpu, 0, 0), reference ? c.want_reference : c.want_default) << c.mode << " " << reference;
    }
  }
}

TEST(GpuRasterizer, MaskBitsProtectAndMarkPixels) {
  const std::vector<std::vector<std::uint32_t>> prims = {
      BuildPolygon(flat_triangle({{0, 0}, {8, 0}, {0, 8}})),
      BuildLine(LineSpec{{{0, 1}, {6, 1}}, false, false, false}),
      BuildRect(RectSpec{0, 0, 8, 8, 255, 255, 255}),
  };
  for (std::size_t i = 0; i < prims.size(); ++i) {
    std::vector<std::uint32_t> words = prims[i];
    if (i == 1) words[0] |= 0xFFFFFF;
    GpuState gpu;
    VramPixel(gpu, 2, 1) = 0x8001;
    VramPixel(gpu, 3, 1) = 0x0001;
    RunGp0(gpu, {kv::test::BuildMaskBits(false, true)});
    RunGp0(gpu, words);
    EXPECT_EQ(VramPixel(gpu, 2, 1), 0x8001) << i;
    EXPECT_EQ(VramPixel(gpu, 3, 1), 0x7FFF) << i;

    GpuState marked;
    RunGp0(marked, {kv::test::BuildMaskBits(true, false)});
    RunGp0(marked, words);
    EXPECT_EQ(VramPixel(marked, 2, 1), 0xFFFF) << i;
  }
}

// ---- Lines ----

TEST(GpuRasterizer, LinesStepFromTheirLeftEnd) {
  struct Case {
    GpuVertex p;
    GpuVertex q;
    std::vector<std::pair<int, int>> want;
  };
  const Case cases[] = {
      {{0, 0}, {3, 1}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {{3, 1}, {0, 0}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {{0, 0}, {0, 3}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
      {{0, 3}, {0, 0}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
      {{4, 4}, {4, 4}, {{4, 4}}},
      {{5, 5}, {1, 3}, {{1, 3}, {2, 4}, {3, 4}, {4, 5}, {5, 5}}},
      {{0, 4}, {4, 0}, {{0, 4}, {1, 3}, {2, 2}, {3, 1}, {4, 0}}},
      {{0, 0}, {1024, 0}, {}},
      {{0, 0}, {0, 512}, {}},
  };
  for (const Case& c : cases) {
    GpuState gpu;
    LineSpec l;
    l.vertices = {c.p, c.q};
    l.vertices[0].r = l.vertices[0].g = l.vertices[0].b = 255;
    RunGp0(gpu, BuildLine(l));
    std::vector<std::pair<int, int>> want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(drawn_pixels(gpu), want) << c.p.x << "," << c.p.y << " - " << c.q.x << "," << c.q.y;
  }
}

TEST(GpuRasterizer, GouraudLinesInterpolateAndBadPolylinesDrawNothing) {
  GpuState gpu;
  LineSpec l;
  l.gouraud = true;
  l.vertices = {{0, 0}, {4, 0}};
  l.vertices[0].r = 0;
  l.vertices[1].r = 255;
  for (auto& v : l.vertices) v.g = v.b = 0;
  RunGp0(gpu, BuildLine(l));
  // (2048 + k * 261120) >> 12 = 0, 64, 128, 191, 255.
  const int want[5] = {0, 8, 16, 23, 31};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(VramPixel(gpu, k, 0), want[k]) << k;

  GpuState none;
  RunGp0(none, {0x48FFFFFF, kv::test::Gp0Position(5, 5), 0x55555555});  // one vertex
  RunGp0(none, {0x50FFFFFF, kv::test::Gp0Position(5, 5), 0x00FFFFFF});  // colour without its position
  EXPECT_TRUE(drawn_pixels(none).empty());

  // A Gouraud polyline: three vertices, two segments, the terminator where a colour word would be.
  GpuState poly;
  RunGp0(poly, {0x58FFFFFF, kv::test::Gp0Position(0, 0), 0x00FFFFFF, kv::test::Gp0Position(2, 0), 0x00FFFFFF,
                kv::test::Gp0Position(2, 2), 0x55555555, 0xE6000001});
  EXPECT_EQ(drawn_pixels(poly), picture({"###", "..#", "..#"}));
  EXPECT_EQ(poly.mask_set, 1);
}

// ---- Rectangles ----

TEST(GpuRasterizer, RectangleSizesClipAndOffset) {
  struct Case {
    RectSpec fixture;
    std::size_t pixels;
  };
  RectSpec one;
  RectSpec eight;
  eight.w = eight.h = 8;
  RectSpec sixteen;
  sixteen.w = sixteen.h = 16;
  RectSpec free_size;
  free_size.w = 3;
  free_size.h = 2;
  RectSpec by_word = eight;
  by_word.size_word = true;
  RectSpec no_width = free_size;
  no_width.w = 0;
  RectSpec no_height = free_size;
  no_height.h = 0;
  RectSpec clipped;
  clipped.x = -4;
  clipped.y = -4;
  clipped.w = 10;
  clipped.h = 6;
  const Case cases[] = {{one, 1},      {eight, 64},   {sixteen, 256}, {free_size, 6},
                        {by_word, 64}, {no_width, 0}, {no_height, 0}, {clipped, 12}};
  for (const Case& c : cases) {
    GpuState gpu;
    RectSpec s = c.fixture;
    s.r = 255;
    s.g = 128;
    s.b = 8;
    RunGp0(gpu, BuildRect(s));
    const auto drawn = drawn_pixels(gpu);
    EXPECT_EQ(drawn.size(), c.pixels) << c.fixture.w << "x" << c.fixture.h;
    for (const auto& [x, y] : drawn) EXPECT_EQ(VramPixel(gpu, x, y), Rgb15(31, 16, 1));
  }
  GpuState gpu;
  RunGp0(gpu, kv::test::BuildDrawArea(10, 10, 12, 11));
  RunGp0(gpu, {kv::test::BuildDrawOffset(8, 9)});
  RectSpec s;
  s.w = s.h = 8;
  s.r = 255;
  RunGp0(gpu, BuildRect(s));
  EXPECT_EQ(drawn_pixels(gpu),
            (std::vector<std::pair<int, int>>{{10, 10}, {10, 11}, {11, 10}, {11, 11}, {12, 10}, {12, 11}}));
}

// ---- The fast scan against a per-pixel model of the triangle rules ----

// The triangle as the rules read, pixel by pixel over the bounding box, shading through gpu_shade_pixel.
void ReferenceTriangle(GpuState& gpu, RasterVertex v0, RasterVertex v1, RasterVertex v2, const PrimFlags& f) {
  const std::int64_t xs[3] = {v0.x, v1.x, v2.x};
  const std::int64_t ys[3] = {v0.y, v1.y, v2.y};
  const std::int64_t min_x = *std::min_element(xs, xs + 3), max_x = *std::max_element(xs, xs + 3);
  const std::int64_t min_y = *std::min_element(ys, ys + 3), max_y = *std::max_element(ys, ys + 3);
  if (max_x - min_x > 1023 || max_y - min_y > 511) return;
  const std::int64_t c = std::int64_t{v1.x - v0.x} * (v2.y - v0.y) - std::int64_t{v2.x - v0.x} * (v1.y - v0.y);
  if (c == 0) return;
  const RasterVertex ref = v0.x < v1.x ? (v2.x < v0.x ? v2 : v0) : (v1.x < v2.x ? v1 : v2);
  struct Grad {
    std::uint32_t dx = 0, dy = 0, s = 0;
  };
  auto grad = [&](int a0, int a1, int a2, int ar) {
    const std::int64_t nx = std::int64_t{a1 - a0} * (v2.y - v0.y) - std::int64_t{a2 - a0} * (v1.y - v0.y);
    const std::int64_t ny = std::int64_t{v1.x - v0.x} * (a2 - a0) - std::int64_t{v2.x - v0.x} * (a1 - a0);
    Grad g;
    g.dx = static_cast<std::uint32_t>(static_cast<std::int32_t>(nx * 4096 / c)) * 4096u;
    g.dy = static_cast<std::uint32_t>(static_cast<std::int32_t>(ny * 4096 / c)) * 4096u;
    g.s = static_cast<std::uint32_t>(ar) * 0x1000000u + 0x800000u - g.dx * static_cast<std::uint32_t>(ref.x) -
          g.dy * static_cast<std::uint32_t>(ref.y);
    return g;
  };
  const Grad gr = grad(v0.r, v1.r, v2.r, ref.r), gg = grad(v0.g, v1.g, v2.g, ref.g), gb = grad(v0.b, v1.b, v2.b, ref.b),
             gu = grad(v0.u, v1.u, v2.u, ref.u), gv = grad(v0.v, v1.v, v2.v, ref.v);
  const int flat_r = v0.r, flat_g = v0.g, flat_b = v0.b;
  if ((std::int64_t{v2.y - v0.y} * (v1.x - v0.x)) < (std::int64_t{v2.x - v0.x} * (v1.y - v0.y))) std::swap(v1, v2);
  const RasterVertex* pts[3] = {&v0, &v1, &v2};
  const bool dither =
      gpu.dither_allowed && gpu.dither_on && (f.gouraud || (f.textured && gpu.dither_flat_textured && !f.raw));
  auto value = [](const Grad& g, std::int64_t x, std::int64_t y) {
    return static_cast<int>((g.s + g.dx * static_cast<std::uint32_t>(x) + g.dy * static_cast<std::uint32_t>(y)) >> 24);
  };
  for (std::int64_t y = std::max<std::int64_t>(min_y, gpu.clip_y1); y <= std::min<std::int64_t>(max_y, gpu.clip_y2);
       ++y) {
    for (std::int64_t x = std::max<std::int64_t>(min_x, gpu.clip_x1); x <= std::min<std::int64_t>(max_x, gpu.clip_x2);
         ++x) {
      bool inside = true;
      for (int e = 0; e < 3; ++e) {
        const RasterVertex& p = *pts[e];
        const RasterVertex& q = *pts[(e + 1) % 3];
        const std::int64_t ev = std::int64_t{p.y - q.y} * x + std::int64_t{q.x - p.x} * y +
                                (std::int64_t{p.x} * q.y - std::int64_t{q.x} * p.y);
        const bool inclusive = p.y == q.y ? p.x < q.x : q.y < p.y;
        if (ev < 0 || (ev == 0 && !inclusive)) inside = false;
      }
      if (!inside) continue;
      const int r = f.gouraud ? value(gr, x, y) : flat_r;
      const int g = f.gouraud ? value(gg, x, y) : flat_g;
      const int b = f.gouraud ? value(gb, x, y) : flat_b;
      const int u = f.textured ? value(gu, x, y) : 0;
      const int v = f.textured ? value(gv, x, y) : 0;
      gpu_shade_pixel(gpu, static_cast<int>(x), static_cast<int>(y), r, g, b, u, v, f, dither);
    }
  }
}

TEST(GpuRasterizer, FastScanMatchesThePerPixelRules) {
  for_each_routine_set([] {
    std::mt19937 rng(20261214);
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    GpuState fast;
    fill_random(fast, rng, 8, 4, 180, 150);
    GpuState slow = fast;
    for (int round = 0; round < 600; ++round) {
      PrimFlags f;
      f.textured = below(2);
      f.raw = f.textured ? below(2) : 0;
      f.semi = below(2);
      f.gouraud = below(2);
      f.clut = static_cast<std::uint16_t>(below(64) | (400 + below(100)) << 6);
      f.tpage = static_cast<std::uint16_t>(below(0x200));
      const std::uint8_t dither_on = below(4) != 0 ? 1 : 0;
      const auto draw_mode = static_cast<std::uint16_t>(below(0x200));
      const std::uint8_t mask_check = below(5) == 0 ? 1 : 0;
      const std::uint8_t mask_set = below(5) == 0 ? 1 : 0;
      for (GpuState* g : {&fast, &slow}) {
        g->dither_on = dither_on;
        g->draw_mode = draw_mode;
        g->mask_check = mask_check;
        g->mask_set = mask_set;
      }
      fast.tw_mask_x = slow.tw_mask_x = static_cast<std::uint8_t>(below(3) == 0 ? below(32) : 0);
      fast.tw_offset_x = slow.tw_offset_x = static_cast<std::uint8_t>(below(32));
      fast.blend_before_dither = slow.blend_before_dither = below(2);
      fast.blend_unclamped_texels = slow.blend_unclamped_texels = below(2);
      // Mostly small triangles, some large, some reaching past the draw area.
      const int size = below(4) == 0 ? 200 : 24;
      const int bx = below(170) - 10;
      const int by = below(140) - 10;
      RasterVertex v[3];
      for (auto& vx : v) {
        vx.x = bx + below(size);
        vx.y = by + below(size);
        vx.r = below(256);
        vx.g = below(256);
        vx.b = below(256);
        vx.u = below(256);
        vx.v = below(256);
      }
      RasterVertex a0 = v[0], a1 = v[1], a2 = v[2];
      gpu_draw_triangle(fast, a0, a1, a2, f);
      ReferenceTriangle(slow, v[0], v[1], v[2], f);
      ASSERT_EQ(fast.vram, slow.vram) << "round " << round;
    }
  });
}

// Spans are drawn several pixels at a time; the last row of video memory ends where video memory does.
TEST(GpuRasterizer, FastScanMatchesThePerPixelRulesAtTheEndOfVideoMemory) {
  for_each_routine_set([] {
    std::mt19937 rng(511);
    GpuState fast;
    for (std::uint16_t& p : fast.vram) p = static_cast<std::uint16_t>(rng() | 0x0421);
    fast.dither_on = 1;
    GpuState slow = fast;
    const std::vector<std::uint16_t> before = fast.vram;
    struct Case {
      std::uint8_t gouraud, mask_check;
      std::uint16_t tpage;
    };
    const Case cases[] = {{1, 0, 0x000}, {0, 0, 0x080}, {1, 1, 0x100}, {0, 1, 0x000}};
    for (const Case& c : cases) {
      // Shifted a pixel at a time, so that row 511 starts at every column modulo eight.
      for (int shift = 0; shift < 8; ++shift) {
        for (GpuState* g : {&fast, &slow}) g->mask_check = c.mask_check;
        PrimFlags f;
        f.textured = 1;
        f.gouraud = c.gouraud;
        f.tpage = c.tpage;
        f.clut = static_cast<std::uint16_t>(3 | 300 << 6);
        // Row 511 is covered up to its last pixel.
        RasterVertex v[3];
        const int xs[3] = {1010 + shift, 995 + shift, 1040};
        const int ys[3] = {500, 516, 516};
        for (int k = 0; k < 3; ++k) {
          v[k].x = xs[k];
          v[k].y = ys[k];
          v[k].r = 60 + 50 * k;
          v[k].g = 200 - 40 * k;
          v[k].b = 128;
          v[k].u = 10 * k;
          v[k].v = 7 * k;
        }
        RasterVertex a0 = v[0], a1 = v[1], a2 = v[2];
        gpu_draw_triangle(fast, a0, a1, a2, f);
        ReferenceTriangle(slow, v[0], v[1], v[2], f);
        ASSERT_EQ(fast.vram, slow.vram) << "tpage " << c.tpage << " shift " << shift;
      }
    }
    EXPECT_NE(fast.vram.back(), before.back()) << "the last pixel is drawn";
  });
}

// ---- Primitives that read what they draw ----

// The console draws pixel by pixel, so a sprite reading its own row one texel to the left copies its first
// texel along the row, while one reading a texel to the right shifts the row cleanly.
TEST(GpuRasterizer, SpriteReadingItsOwnRowSeesEachPixelAsDrawn) {
  struct Case {
    int u;
    int first_source;  // the column whose old value pixel x = 10 + k shows
    int source_step;   // per pixel k
  };
  const Case cases[] = {{9, 9, 0}, {11, 11, 1}};
  for (const Case& c : cases) {
    GpuState gpu;
    for (int x = 0; x < 64; ++x) VramPixel(gpu, x, 20) = static_cast<std::uint16_t>(0x100 + x);
    RunGp0(gpu, {BuildDrawMode(0x0100)});  // 15-bit page at (0, 0)
    RectSpec r;
    r.x = 10;
    r.y = 20;
    r.w = 24;
    r.textured = true;
    r.raw = true;
    r.u = static_cast<std::uint8_t>(c.u);
    r.v = 20;
    RunGp0(gpu, BuildRect(r));
    std::vector<int> drawn;
    std::vector<int> want;
    for (int k = 0; k <= 24; ++k) {
      drawn.push_back(VramPixel(gpu, 10 + k, 20) - 0x100);
      want.push_back(k < 24 ? c.first_source + k * c.source_step : 34);  // the pixel after the sprite stays
    }
    EXPECT_EQ(drawn, want) << "u " << c.u;
  }
}

// A sprite pixel by pixel, left to right and row by row, shading through gpu_shade_pixel.
void ReferenceRect(GpuState& gpu, const RasterRect& rect) {
  const int x0 = rect.at.x;
  const int y0 = rect.at.y;
  const int xa = std::max(x0, gpu.clip_x1), xb = std::min(x0 + rect.width - 1, gpu.clip_x2);
  const int ya = std::max(y0, gpu.clip_y1), yb = std::min(y0 + rect.height - 1, gpu.clip_y2);
  for (int y = ya; y <= yb; ++y) {
    for (int x = xa; x <= xb; ++x) {
      const int u = gpu.flip_x ? rect.at.u - (x - x0) : rect.at.u + (x - x0);
      const int v = gpu.flip_y ? rect.at.v - (y - y0) : rect.at.v + (y - y0);
      gpu_shade_pixel(gpu, x, y, rect.at.r, rect.at.g, rect.at.b, u & 0xFF, v & 0xFF, rect.flags, false);
    }
  }
}

// Opaque textured spans are drawn eight pixels at a time where no texel or colour-table entry a primitive reads
// can lie among the pixels it draws, and pixel by pixel where one can; both must match the per-pixel model.
TEST(GpuRasterizer, FastScanMatchesThePerPixelRulesWhenPrimitivesReadWhatTheyDraw) {
  for_each_routine_set([] {
    auto vertex = [](int x, int y, int u, int v, int shade = 128) {
      RasterVertex p;
      p.x = x;
      p.y = y;
      p.r = p.g = p.b = shade;
      p.u = u;
      p.v = v;
      return p;
    };
    auto flags = [](std::uint16_t tpage, std::uint16_t clut, bool raw, bool gouraud) {
      PrimFlags f;
      f.textured = 1;
      f.tpage = tpage;
      f.clut = clut;
      f.raw = raw ? 1 : 0;
      f.gouraud = gouraud ? 1 : 0;
      return f;
    };
    auto semi = [](PrimFlags f) {
      f.semi = 1;
      return f;
    };
    auto clut_at = [](int column, int row) { return static_cast<std::uint16_t>(column / 16 | row << 6); };
    struct Case {
      const char* name;
      bool sprite;  // v[0] is the sprite's corner, width w and height h; else v is a triangle
      RasterVertex v[3];
      int w, h;
      PrimFlags flags;
      int window_mask_x;  // texture window mask on x (offset 0)
      bool per_pixel;     // must be drawn pixel by pixel
    };
    const RasterVertex none{};
    const Case cases[] = {
        {"15-bit sprite reading its own rows one texel to the left",
         true,
         {vertex(10, 20, 9, 20), none, none},
         40,
         4,
         flags(0x0100, 0, true, false),
         0,
         true},
        {"modulated 15-bit sprite reading its own rows one texel to the left",
         true,
         {vertex(10, 20, 9, 20, 100), none, none},
         40,
         4,
         flags(0x0100, 0, false, false),
         0,
         true},
        {"semi-transparent 15-bit sprite reading its own rows one texel to the left",
         true,
         {vertex(10, 20, 9, 20), none, none},
         40,
         4,
         semi(flags(0x0120, 0, true, false)),
         0,
         true},
        {"semi-transparent 4-bit triangle whose colour table lies in the rows it draws",
         false,
         {vertex(8, 20, 0, 0, 90), vertex(120, 24, 200, 10, 160), vertex(20, 60, 30, 120, 200)},
         0,
         0,
         semi(flags(0x004A, clut_at(32, 40), false, true)),
         0,
         true},
        {"4-bit triangle whose colour table lies in the rows it draws",
         false,
         {vertex(8, 20, 0, 0, 90), vertex(120, 24, 200, 10, 160), vertex(20, 60, 30, 120, 200)},
         0,
         0,
         flags(0x000A, clut_at(32, 40), false, true),
         0,
         true},
        {"8-bit triangle whose colour table lies in the rows it draws",
         false,
         {vertex(4, 26, 3, 0, 70), vertex(150, 30, 149, 20, 150), vertex(10, 44, 9, 90, 230)},
         0,
         0,
         flags(0x008A, clut_at(0, 30), false, true),
         0,
         true},
        {"8-bit triangle whose colour table wraps past the last column onto the rows it draws",
         false,
         {vertex(0, 26, 15, 0, 70), vertex(150, 30, 165, 20, 150), vertex(10, 44, 25, 90, 230)},
         0,
         0,
         flags(0x008A, clut_at(1008, 30), false, true),
         0,
         true},
        {"8-bit triangle reading the row it draws one column to the left",
         false,
         {vertex(1, 10, 0, 10), vertex(121, 10, 240, 10), vertex(1, 40, 0, 40)},
         0,
         0,
         flags(0x0080, clut_at(0, 400), true, false),
         0,
         true},
        {"15-bit sprite on the rows just above its page",
         true,
         {vertex(10, 250, 9, 0), none, none},
         40,
         6,
         flags(0x0110, 0, true, false),
         0,
         false},
        {"4-bit triangle just right of its page, its colour table just below it",
         false,
         {vertex(128, 20, 0, 0, 90), vertex(240, 24, 200, 10, 160), vertex(140, 60, 30, 120, 200)},
         0,
         0,
         flags(0x0001, clut_at(128, 61), false, true),
         0,
         false},
        {"15-bit sprite whose texture window keeps it left of what it draws",
         true,
         {vertex(8, 20, 9, 20), none, none},
         40,
         4,
         flags(0x0100, 0, true, false),
         0x1F,  // u keeps its low three bits: columns 0-7
         false},
    };
    for (const Case& c : cases) {
      std::mt19937 rng(0x5E1F);
      GpuState fast;
      for (std::uint16_t& p : fast.vram) p = static_cast<std::uint16_t>(rng());
      // The 8-bit page at column 640 holds index u at u, so that the triangles above read entry x - 1 on the
      // colour table's row: the one drawn just before.
      for (int y = 0; y < 256; ++y) {
        for (int k = 0; k < 128; ++k)
          VramPixel(fast, 640 + k, y) = static_cast<std::uint16_t>((2 * k + 1) << 8 | 2 * k);
      }
      fast.tw_mask_x = static_cast<std::uint8_t>(c.window_mask_x);
      fast.dither_on = 1;
      GpuState slow = fast;
      const std::uint64_t per_pixel_before = gpu_self_sampling_draws();
      if (c.sprite) {
        RasterRect rect;
        rect.at = c.v[0];
        rect.width = c.w;
        rect.height = c.h;
        rect.flags = c.flags;
        gpu_draw_rect(fast, rect);
        ReferenceRect(slow, rect);
      } else {
        RasterVertex a0 = c.v[0], a1 = c.v[1], a2 = c.v[2];
        gpu_draw_triangle(fast, a0, a1, a2, c.flags);
        ReferenceTriangle(slow, c.v[0], c.v[1], c.v[2], c.flags);
      }
      EXPECT_EQ(gpu_self_sampling_draws() - per_pixel_before, c.per_pixel ? 1u : 0u) << c.name;
      EXPECT_TRUE(fast.vram == slow.vram) << c.name;
    }
  });
}

// ---- Eight pixels at a time against pixel by pixel ----

// Textured triangles and sprites of every kind (depth, texture window, raw, semi-transparent in all four modes,
// Gouraud, dither, mask check and set, unclamped blending, flipped sprites), drawn with eight-pixel spans and
// with the plain loop, give the same video memory. Spans of every length from 1 to 40 and every start column
// modulo eight occur, some on the last row of video memory.
TEST(GpuRasterizer, EightPixelSpansMatchThePlainLoopOnRandomPrimitives) {
  for_each_routine_set([] {
    std::mt19937 rng(0x53334221);
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    GpuState wide;
    for (std::uint16_t& p : wide.vram) p = static_cast<std::uint16_t>(rng());
    wide.clip_x1 = 0;
    wide.clip_y1 = 0;
    wide.clip_x2 = 1023;
    wide.clip_y2 = 511;
    GpuState plain = wide;
    for (int round = 0; round < 3000; ++round) {
      PrimFlags f;
      f.textured = 1;
      f.raw = below(3) == 0 ? 1 : 0;
      f.semi = below(2);
      f.gouraud = below(2);
      // Pages and colour tables mostly on the right half, primitives on the left, so that few read what they
      // draw (those are drawn pixel by pixel, see above).
      f.clut = static_cast<std::uint16_t>((32 + below(32)) | below(512) << 6);
      f.tpage = static_cast<std::uint16_t>((8 + below(8)) | below(2) << 4 | below(4) << 5 | below(3) << 7);
      const std::uint8_t dither_on = below(2);
      const std::uint8_t mask_check = below(4) == 0 ? 1 : 0;
      const std::uint8_t mask_set = below(4) == 0 ? 1 : 0;
      const std::uint8_t window = below(4) == 0 ? 1 : 0;
      const auto mask_x = static_cast<std::uint8_t>(window ? below(32) : 0);
      const auto mask_y = static_cast<std::uint8_t>(window ? below(32) : 0);
      const auto offset_x = static_cast<std::uint8_t>(below(32));
      const auto offset_y = static_cast<std::uint8_t>(below(32));
      const std::uint8_t unclamped = below(2);
      const std::uint8_t flip_x = below(2);
      const std::uint8_t flip_y = below(2);
      for (GpuState* g : {&wide, &plain}) {
        g->dither_on = dither_on;
        g->mask_check = mask_check;
        g->mask_set = mask_set;
        g->tw_mask_x = mask_x;
        g->tw_mask_y = mask_y;
        g->tw_offset_x = offset_x;
        g->tw_offset_y = offset_y;
        g->blend_unclamped_texels = unclamped;
        g->flip_x = flip_x;
        g->flip_y = flip_y;
      }
      // One in eight reaches the last row of video memory.
      const int bx = below(460);
      const int by = below(8) == 0 ? 511 - below(30) : below(470);
      RasterVertex v[3];
      for (auto& p : v) {
        p.x = bx + below(41);
        p.y = by + below(41);
        p.r = below(256);
        p.g = below(256);
        p.b = below(256);
        p.u = below(256);
        p.v = below(256);
      }
      const bool sprite = below(3) == 0;
      RasterRect rect;
      rect.at = v[0];
      rect.width = 1 + below(40);
      rect.height = 1 + below(12);
      rect.flags = f;
      rect.flags.gouraud = 0;
      for (GpuState* g : {&wide, &plain}) {
        gpu_set_plain_spans(g == &plain);
        if (sprite) {
          gpu_draw_rect(*g, rect);
        } else {
          RasterVertex a0 = v[0], a1 = v[1], a2 = v[2];
          gpu_draw_triangle(*g, a0, a1, a2, f);
        }
      }
      gpu_set_plain_spans(false);
      if (wide.vram == plain.vram) continue;
      const auto diff = std::mismatch(wide.vram.begin(), wide.vram.end(), plain.vram.begin());
      FAIL() << "round " << round << (sprite ? " sprite" : " triangle") << ", first at pixel "
             << (diff.first - wide.vram.begin()) << ": " << *diff.first << " vs " << *diff.second << ", tpage "
             << f.tpage << " raw " << int{f.raw} << " semi " << int{f.semi} << " window " << int{window}
             << " unclamped " << int{unclamped} << " mask check " << int{mask_check};
    }
  });
}

// A quad's halves share their context and routine; each is drawn as the per-pixel rules draw triangles 0-1-2
// and 2-1-3, and each half checks on its own whether it reads what it draws.
TEST(GpuRasterizer, QuadsMatchThePerPixelRulesOfTheirTwoHalves) {
  for_each_routine_set([] {
    std::mt19937 rng(20261215);
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    GpuState fast;
    fill_random(fast, rng, 4, 2, 200, 160);
    GpuState slow = fast;
    GpuState halves = fast;
    for (int round = 0; round < 300; ++round) {
      RasterPolygon quad;
      quad.vertices = 4;
      PrimFlags& f = quad.flags;
      f.textured = below(4) != 0 ? 1 : 0;
      f.raw = f.textured ? below(3) == 0 : 0;
      f.semi = below(3) == 0 ? 1 : 0;
      f.gouraud = below(2);
      // Now and then the texture page or the colour table lies among the pixels drawn.
      const bool near = below(4) == 0;
      f.clut = static_cast<std::uint16_t>(below(near ? 8 : 64) | (near ? below(160) : 300 + below(100)) << 6);
      f.tpage = static_cast<std::uint16_t>(near ? below(0x200) & ~0x1F : below(0x200));
      const std::uint8_t dither_on = below(4) != 0 ? 1 : 0;
      const std::uint8_t mask_check = below(5) == 0 ? 1 : 0;
      for (GpuState* g : {&fast, &slow, &halves}) {
        g->dither_on = dither_on;
        g->mask_check = mask_check;
      }
      // Mostly the small quads of models, some large, some folded or reaching past the draw area.
      const int size = below(6) == 0 ? 60 : 14;
      const int bx = below(190) - 8;
      const int by = below(150) - 8;
      for (RasterVertex& v : quad.v) {
        v.x = bx + below(size);
        v.y = by + below(size);
        v.r = below(256);
        v.g = below(256);
        v.b = below(256);
        v.u = below(256);
        v.v = below(256);
      }
      if (below(2) == 0) {
        // An upright rectangle as the field's quads are: corners 0-1 on top, 2-3 below.
        const int w = 1 + below(size), h = 1 + below(size);
        quad.v[1].x = quad.v[0].x + w;
        quad.v[1].y = quad.v[0].y;
        quad.v[2].x = quad.v[0].x;
        quad.v[2].y = quad.v[0].y + h;
        quad.v[3].x = quad.v[0].x + w;
        quad.v[3].y = quad.v[0].y + h;
      }
      const std::uint64_t self_sampling = gpu_self_sampling_draws();
      gpu_draw_polygon(fast, quad);
      const std::uint64_t halves_checked = gpu_self_sampling_draws() - self_sampling;
      for (GpuState* g : {&slow, &halves}) {
        if (g == &halves) gpu_set_plain_spans(true);
        RasterVertex a0 = quad.v[0], a1 = quad.v[1], a2 = quad.v[2];
        RasterVertex b0 = quad.v[2], b1 = quad.v[1], b2 = quad.v[3];
        if (g == &slow) {
          ReferenceTriangle(*g, a0, a1, a2, f);
          ReferenceTriangle(*g, b0, b1, b2, f);
        } else {
          const std::uint64_t before = gpu_self_sampling_draws();
          gpu_draw_triangle(*g, a0, a1, a2, f);
          gpu_draw_triangle(*g, b0, b1, b2, f);
          EXPECT_EQ(gpu_self_sampling_draws() - before, halves_checked) << "round " << round;
        }
        gpu_set_plain_spans(false);
      }
      ASSERT_EQ(fast.vram, slow.vram) << "round " << round;
      ASSERT_EQ(halves.vram, slow.vram) << "round " << round;
    }
  });
}

// Upright textured quads go through one pass of their own; a seeded corpus of upright and nearly upright quads
// of every kind must come out as the two triangles draw them (with eight-pixel spans and pixel by pixel) and
// as the per-pixel rules draw triangles 0-1-2 and 2-1-3, with the same self-sampling count.
TEST(GpuRasterizer, UprightQuadsMatchTheirTwoTrianglesAndThePerPixelRules) {
  for_each_routine_set([] {
    std::mt19937 rng(20261216);
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    GpuState whole;
    for (std::uint16_t& p : whole.vram) p = static_cast<std::uint16_t>(rng());
    GpuState halves = whole;
    GpuState plain = whole;
    GpuState model = whole;
    const std::uint64_t whole_before = gpu_whole_quads_drawn();
    constexpr int kRounds = 3000;
    for (int round = 0; round < kRounds; ++round) {
      RasterPolygon quad;
      quad.vertices = 4;
      PrimFlags& f = quad.flags;
      f.textured = 1;
      f.raw = below(4) == 0 ? 1 : 0;
      f.semi = below(3) == 0 ? 1 : 0;
      f.gouraud = below(3) != 0 ? 1 : 0;
      // Every depth (3 reads as 15-bit), blend mode and page; now and then the page or the colour table lies
      // among the pixels drawn, or the quad sits on the last rows and columns of video memory.
      const bool near = below(8) == 0;
      const bool at_end = below(8) == 0;
      f.tpage = static_cast<std::uint16_t>(below(0x200));
      f.clut = static_cast<std::uint16_t>(below(64) | (near ? below(200) : 300 + below(212)) << 6);
      const bool window = below(6) == 0;
      const int clip = below(4);
      whole.dither_on = below(4) != 0 ? 1 : 0;
      whole.mask_check = below(5) == 0 ? 1 : 0;
      whole.mask_set = below(5) == 0 ? 1 : 0;
      whole.blend_unclamped_texels = below(6) == 0 ? 1 : 0;
      whole.tw_mask_x = window ? static_cast<std::uint8_t>(below(32)) : 0;
      whole.tw_mask_y = window ? static_cast<std::uint8_t>(below(32)) : 0;
      whole.tw_offset_x = static_cast<std::uint8_t>(below(32));
      whole.tw_offset_y = static_cast<std::uint8_t>(below(32));
      // The whole of video memory, or a draw area that cuts the quads.
      whole.clip_x1 = clip == 0 ? 0 : 3 + below(40);
      whole.clip_y1 = clip == 0 ? 0 : 2 + below(30);
      whole.clip_x2 = clip == 0 ? 1023 : 1023 - below(40);
      whole.clip_y2 = clip == 0 ? 511 : 511 - below(30);
      for (GpuState* g : {&halves, &plain, &model}) {
        g->dither_on = whole.dither_on;
        g->mask_check = whole.mask_check;
        g->mask_set = whole.mask_set;
        g->blend_unclamped_texels = whole.blend_unclamped_texels;
        g->tw_mask_x = whole.tw_mask_x;
        g->tw_mask_y = whole.tw_mask_y;
        g->tw_offset_x = whole.tw_offset_x;
        g->tw_offset_y = whole.tw_offset_y;
        g->clip_x1 = whole.clip_x1;
        g->clip_y1 = whole.clip_y1;
        g->clip_x2 = whole.clip_x2;
        g->clip_y2 = whole.clip_y2;
      }
      // Mostly the small quads of models, some large; a texture drawn one texel a pixel or stretched.
      const int size = below(6) == 0 ? 90 : 13;
      const int w = 1 + below(size);
      const int h = 1 + below(size);
      const int x0 = at_end ? 1024 - below(2 * w + 2) : below(near ? 200 : 900) - 20;
      const int y0 = at_end ? 512 - below(2 * h + 2) : below(near ? 200 : 470) - 20;
      const int u0 = below(256);
      const int v0 = below(256);
      const int tu = below(3) == 0 ? below(256) - 128 : w;
      const int tv = below(3) == 0 ? below(256) - 128 : h;
      const int xs[4] = {x0, x0 + w, x0, x0 + w};
      const int ys[4] = {y0, y0, y0 + h, y0 + h};
      const int us[4] = {u0, u0 + tu, u0, u0 + tu};
      const int vs[4] = {v0, v0, v0 + tv, v0 + tv};
      for (int k = 0; k < 4; ++k) {
        RasterVertex& v = quad.v[k];
        v.x = xs[k];
        v.y = ys[k];
        v.u = us[k] & 255;
        v.v = vs[k] & 255;
        v.r = below(256);
        v.g = below(256);
        v.b = below(256);
      }
      if (f.gouraud == 0 && below(4) != 0) {
        // A flat quad's corners carry one colour (each half takes its first corner's).
        for (RasterVertex& v : quad.v) {
          v.r = quad.v[0].r;
          v.g = quad.v[0].g;
          v.b = quad.v[0].b;
        }
      }
      switch (below(8)) {
        case 0:  // a corner moved by one: no longer upright
          (below(2) == 0 ? quad.v[below(4)].x : quad.v[below(4)].y) += below(2) == 0 ? 1 : -1;
          break;
        case 1:  // a texture coordinate moved by one: the texture no longer upright
          (below(2) == 0 ? quad.v[below(4)].u : quad.v[below(4)].v) ^= 1;
          break;
        case 2:  // mirrored left to right or top to bottom
          if (below(2) == 0) {
            std::swap(quad.v[0], quad.v[1]);
            std::swap(quad.v[2], quad.v[3]);
          } else {
            std::swap(quad.v[0], quad.v[2]);
            std::swap(quad.v[1], quad.v[3]);
          }
          break;
        default:
          break;
      }
      const std::uint64_t sampling_before = gpu_self_sampling_draws();
      gpu_draw_polygon(whole, quad);
      const std::uint64_t whole_sampling = gpu_self_sampling_draws() - sampling_before;
      gpu_set_whole_quads(false);
      gpu_draw_polygon(halves, quad);
      const std::uint64_t halves_sampling = gpu_self_sampling_draws() - sampling_before - whole_sampling;
      gpu_set_whole_quads(true);
      gpu_set_plain_spans(true);
      gpu_draw_polygon(plain, quad);
      gpu_set_plain_spans(false);
      ReferenceTriangle(model, quad.v[0], quad.v[1], quad.v[2], f);
      ReferenceTriangle(model, quad.v[2], quad.v[1], quad.v[3], f);
      ASSERT_EQ(whole_sampling, halves_sampling) << "round " << round;
      ASSERT_EQ(halves.vram, model.vram) << "round " << round;
      ASSERT_EQ(plain.vram, model.vram) << "round " << round;
      ASSERT_EQ(whole.vram, model.vram) << "round " << round << " size " << w << "x" << h << " at " << x0 << "," << y0
                                        << " tpage " << f.tpage << " raw " << int{f.raw} << " semi " << int{f.semi}
                                        << " gouraud " << int{f.gouraud};
    }
#if defined(__SSE2__)
    // A good part of the corpus took the one-pass path (where spans can go eight pixels at a time); the rest
    // are the quads it must leave to the triangles.
    EXPECT_GT(gpu_whole_quads_drawn() - whole_before, std::uint64_t{kRounds / 4});
#endif
  });
}

// The one-pass quad divides its corners' colour and texture differences by its width and height through a table
// of reciprocals: quads of every width from 1 to 1,023 and every height from 1 to 511, with random corners, come
// out as the per-pixel rules draw their two triangles.
TEST(GpuRasterizer, UprightQuadsOfEveryWidthAndHeightMatchThePerPixelRules) {
  for_each_routine_set([] {
    std::mt19937 rng(20261218);
    auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    GpuState whole;
    for (std::uint16_t& p : whole.vram) p = static_cast<std::uint16_t>(rng());
    whole.dither_on = 1;
    GpuState model = whole;
    const std::uint64_t whole_before = gpu_whole_quads_drawn();
    // v the same along the quad's top and bottom (random on each for a quad of one row; one value for taller
    // ones, whose v step could not keep both halves' v starts equal and leave them to the triangles).
    auto draw = [&](int x0, int y0, int w, int h) {
      RasterPolygon quad;
      quad.vertices = 4;
      quad.flags.textured = 1;
      quad.flags.gouraud = 1;
      quad.flags.tpage = 8 | 1 << 4;    // 4-bit page at column 512, rows 256-511
      quad.flags.clut = 63 | 400 << 6;  // at column 1008 of row 400
      const int xs[4] = {x0, x0 + w, x0, x0 + w};
      const int ys[4] = {y0, y0, y0 + h, y0 + h};
      const int u0 = below(256), u1 = below(256), v0 = below(256), v1 = h == 1 ? below(256) : v0;
      for (int k = 0; k < 4; ++k) {
        RasterVertex& v = quad.v[k];
        v.x = xs[k];
        v.y = ys[k];
        v.r = below(256);
        v.g = below(256);
        v.b = below(256);
        v.u = (k & 1) != 0 ? u1 : u0;
        v.v = k < 2 ? v0 : v1;
      }
      gpu_draw_polygon(whole, quad);
      ReferenceTriangle(model, quad.v[0], quad.v[1], quad.v[2], quad.flags);
      ReferenceTriangle(model, quad.v[2], quad.v[1], quad.v[3], quad.flags);
    };
    // Widths on rows 0-255 (left of nothing they read), heights on columns 100-101 (left of the page).
    for (int w = 1; w < 1024; ++w) {
      draw(0, w % 255, w, 1);
      ASSERT_EQ(whole.vram, model.vram) << "width " << w;
    }
    for (int h = 1; h < 512; ++h) {
      draw(100, 0, 1 + h % 2, h);
      ASSERT_EQ(whole.vram, model.vram) << "height " << h;
    }
#if defined(__SSE2__)
    // Every one took the one-pass path.
    EXPECT_EQ(gpu_whole_quads_drawn() - whole_before, std::uint64_t{1023 + 511});
#endif
  });
}

// Texels read a row of four or five words at a time where u steps one texel a pixel: a 4-bit texture in the
// last page column and an 8-bit one in the last 128 columns, on the last row of video memory, must be read to
// their end and no further (the sanitizer build sees an overrun), for every first u near 255, as sprites and as
// upright quads, the same as pixel by pixel.
TEST(GpuRasterizer, TexelRowsReadUpToTheEndOfVideoMemory) {
  for_each_routine_set([] {
    std::mt19937 rng(20261217);
    GpuState fast;
    for (std::uint16_t& p : fast.vram) p = static_cast<std::uint16_t>(rng());
    GpuState plain = fast;
    // A 4-bit page at column 960 and an 8-bit page at column 896, rows 256-511; colour tables inside a row, and
    // on the last row at columns 752 and 768 (an 8-bit table there ends one entry short of the row's end, and at
    // the row's end).
    for (const int tpage : {15 | 1 << 4, 14 | 1 << 4 | 1 << 7})
      for (const int clut : {5 | 300 << 6, 47 | 511 << 6, 48 | 511 << 6}) {
        PrimFlags f;
        f.textured = 1;
        f.raw = 1;
        f.tpage = static_cast<std::uint16_t>(tpage);
        f.clut = static_cast<std::uint16_t>(clut);
        for (int u0 = 232; u0 < 256; ++u0) {
          for (int w = 1; w <= 16; ++w) {
            RasterRect rect;
            rect.at.x = 8 + w;
            rect.at.y = 20 + u0 - 232;
            rect.at.u = u0;
            rect.at.v = 255;
            rect.width = w;
            rect.height = 1;
            rect.flags = f;
            RasterPolygon quad;
            quad.vertices = 4;
            quad.flags = f;
            quad.flags.raw = static_cast<std::uint8_t>(w & 1);
            const int xs[4] = {40, 40 + w, 40, 40 + w};
            const int ys[4] = {rect.at.y, rect.at.y, rect.at.y + 1, rect.at.y + 1};
            for (int k = 0; k < 4; ++k) {
              quad.v[k].x = xs[k];
              quad.v[k].y = ys[k];
              quad.v[k].u = (k & 1) != 0 ? (u0 + w) & 255 : u0;
              quad.v[k].v = 255;
              quad.v[k].r = quad.v[k].g = quad.v[k].b = 128;
            }
            for (GpuState* g : {&fast, &plain}) {
              gpu_set_plain_spans(g == &plain);
              gpu_draw_rect(*g, rect);
              gpu_draw_polygon(*g, quad);
              gpu_set_plain_spans(false);
            }
            ASSERT_EQ(fast.vram, plain.vram) << "tpage " << tpage << " clut " << clut << " u " << u0 << " width " << w;
          }
        }
      }
  });
}

}  // namespace
}  // namespace kv::psyq
