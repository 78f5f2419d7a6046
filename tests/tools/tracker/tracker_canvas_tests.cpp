// Tests of the tracker drawing kit: colours, path filter, boxes, dots, resampling, text and label boxes.
#include <gtest/gtest.h>

#include "game/ap/json.h"
#include "tests/tools/tracker/tracker_fixtures.h"
#include "tools/tracker/tracker_canvas.h"

namespace kv::tools {
namespace {

constexpr std::uint32_t kBack = 0xFF000000u;
constexpr std::uint32_t kInk = 0xFFFFFFFFu;

Background canvas(int w, int h, std::uint32_t c = kBack) {
  return {w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w * h), c)};
}
int count(const Background& b, std::uint32_t c) {
  return static_cast<int>(std::count(b.pixels.begin(), b.pixels.end(), c));
}
game::ap::Json json(const std::string& text) {
  game::ap::Json v;
  EXPECT_TRUE(game::ap::Json::parse(text, v, nullptr));
  return v;
}

TEST(TrackerCanvas, ParseColourReadsHashHexAndFallsBack) {
  const struct {
    const char* text;
    std::uint32_t want;
  } cases[] = {
      {"#ff8000", 0xFF0080FFu},
      {"ff8000", 7u},
      {"#ff800", 7u},
      {"#ff80000", 7u},
      {"#zzzzzz", 0xFF000000u},
      {"#1c1c22", 0xFF221C1Cu},
      {"#12zz56", 0xFF120000u},
      // Read as strtoul reads them: a leading blank is skipped, "0x" is a prefix, "-1" wraps to all ones.
      {"# 12345", 0xFF452301u},
      {"#0x1234", 0xFF341200u},
      {"#-00001", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_colour(c.text, 7u), c.want) << c.text;
}

TEST(TrackerCanvas, PathSelectedBySubstring) {
  TrackerRenderOptions options;
  EXPECT_TRUE(path_selected("maps/area_3.png", options));
  options.only = {"world"};
  EXPECT_TRUE(path_selected("maps/world_1.png", options));
  EXPECT_FALSE(path_selected("maps/area_3.png", options));
  options.only = {""};
  EXPECT_TRUE(path_selected("maps/area_3.png", options));
  options.only = {"World"};
  EXPECT_FALSE(path_selected("maps/world_1.png", options));
}

TEST(TrackerCanvas, RoundedBoxLimitsRadiusAndCutsCorners) {
  auto b = canvas(12, 6);
  draw_rounded_box(b, 1, 1, 10, 4, 100, kInk);  // radius 2
  EXPECT_EQ(PixelAt(b, 1, 1), kBack);           // corner pixel cut: (3)^2 + (3)^2 > 16
  EXPECT_EQ(PixelAt(b, 2, 1), kInk);            // (1)^2 + (3)^2 = 10 <= 16
  EXPECT_EQ(PixelAt(b, 5, 2), kInk);
  EXPECT_EQ(count(b, kInk), 40 - 4);
  auto empty = canvas(4, 4);
  draw_rounded_box(empty, 0, 0, 0, 4, 1, kInk);
  EXPECT_EQ(count(empty, kInk), 0);
  auto plain = canvas(4, 4);
  draw_rounded_box(plain, -1, -1, 3, 3, 0, kInk);  // clipped plain rectangle
  EXPECT_EQ(count(plain, kInk), 4);
}

TEST(TrackerCanvas, DotsSmallAndLarge) {
  auto small = canvas(9, 9);
  draw_dot(small, 4, 4, 5, 0xFF0000FFu, kInk);
  EXPECT_EQ(count(small, 0xFF0000FFu), 1);
  EXPECT_EQ(count(small, kInk), 12);
  auto large = canvas(20, 20);
  draw_dot(large, 10, 10, 12, 0xFF0000FFu, kInk);  // d = 6: fill within 4, ring to 6
  EXPECT_EQ(PixelAt(large, 14, 10), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(large, 16, 10), kInk);
  EXPECT_EQ(PixelAt(large, 17, 10), kBack);
  EXPECT_EQ(PixelAt(large, 15, 15), kBack);
  auto edge = canvas(4, 4);
  draw_dot(edge, 0, 0, 12, 0xFF0000FFu, kInk);  // clipped, no crash
  EXPECT_EQ(PixelAt(edge, 0, 0), 0xFF0000FFu);
}

TEST(TrackerCanvas, BlitResampledCopiesOrAverages) {
  const Background source{2, 1, {0xFF0000FFu, 0xFFFF0000u}};
  auto one = canvas(1, 1);
  blit_resampled(one, 0, 0, 1, 1, source);
  EXPECT_EQ(PixelAt(one, 0, 0), 0xFF800080u);
  auto wide = canvas(4, 2);
  blit_resampled(wide, 0, 0, 4, 2, Background{2, 1, {0x000000FFu, 0x00FF0000u}});
  EXPECT_EQ(PixelAt(wide, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(wide, 1, 1), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(wide, 2, 0), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(wide, 3, 1), 0xFFFF0000u);
  auto same = canvas(3, 3);
  blit_resampled(same, 1, 1, 2, 1, Background{2, 1, {0x12345678u, 0x00000001u}});
  EXPECT_EQ(PixelAt(same, 1, 1), 0x12345678u);  // straight copy keeps alpha
  EXPECT_EQ(PixelAt(same, 2, 1), 0x00000001u);
  // 3 x 3 blocks average down: a 6 x 3 source of two colours into 2 x 1.
  Background six{6, 3, std::vector<std::uint32_t>(18, 0xFF0000FFu)};
  for (int y = 0; y < 3; ++y) six.pixels[static_cast<std::size_t>(y * 6 + 5)] = 0xFF00FF00u;
  auto two = canvas(2, 1);
  blit_resampled(two, 0, 0, 2, 1, six);
  EXPECT_EQ(PixelAt(two, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(two, 1, 0), 0xFF0055AAu);  // red (2x255+1)/3 = 170, green 255/3 rounded = 85
}

TEST(TrackerCanvas, HugeShapesFromALayoutAreClippedToTheCanvas) {
  // Sizes near the layout limit of 2^24 would take hours if every pixel of the shape were visited.
  constexpr int kHuge = 1 << 24;
  auto b = canvas(4, 4);
  draw_dot(b, 2, 2, kHuge, 0xFF0000FFu, kInk);
  EXPECT_EQ(count(b, 0xFF0000FFu), 16);
  draw_rounded_box(b, -kHuge / 2, -kHuge / 2, kHuge, kHuge, 8, kInk);
  EXPECT_EQ(count(b, kInk), 16);
  blit_resampled(b, -kHuge / 2, 0, kHuge, kHuge, Background{1, 1, {0xFF00FF00u}});
  EXPECT_EQ(count(b, 0xFF00FF00u), 16);
}

TEST(TrackerCanvas, TextCutsToMaxWidth) {
  const struct {
    int max_width;
    int first_blank_x;  // every column from here on is empty
    bool dots;          // the last drawn characters are ".."
  } cases[] = {{100, 60, false}, {40, 36, true}, {15, 12, false}, {9, 0, false}};
  for (const auto& c : cases) {
    auto b = canvas(80, 14);
    draw_text(b, 0, 0, c.max_width, "Hello", kInk);
    int last = -1;
    for (int x = 0; x < 80; ++x) {
      for (int y = 0; y < 14; ++y) {
        if (PixelAt(b, x, y) == kInk) last = x;
      }
    }
    EXPECT_LT(last, c.first_blank_x) << c.max_width;
    if (c.first_blank_x > 0) {
      EXPECT_GE(last, c.first_blank_x - 12) << c.max_width;
    }
    if (c.dots) {
      // The '.' glyph: columns 1-2 rows 5-6; at scale 2 the second dot (character 2) covers x 26-29, y 10-13.
      EXPECT_EQ(PixelAt(b, 26, 10), kInk);
      EXPECT_EQ(PixelAt(b, 26, 0), kBack);
    }
  }
}

TEST(TrackerCanvas, TextGlyphPixelsAndUnknownBytes) {
  auto b = canvas(12, 14);
  draw_text(b, 0, 0, 12, "\xC3", kInk);
  // '?' column 0 is 0x02: only row 1 is set, a 2 x 2 square at (0, 2).
  EXPECT_EQ(PixelAt(b, 0, 2), kInk);
  EXPECT_EQ(PixelAt(b, 1, 3), kInk);
  EXPECT_EQ(PixelAt(b, 0, 0), kBack);
  auto s1 = canvas(6, 7);
  draw_text_scaled(s1, 0, 0, 6, "H", kInk, 1);
  EXPECT_EQ(count(s1, kInk), 7 + 7 + 3);  // 0x7F, 0x08 x 3, 0x7F
}

TEST(TrackerCanvas, LabelBoxOutlineFillAndText) {
  auto b = canvas(20, 12);
  draw_label_box(b, json("[0, 0, 20, 11]"), "A", 0xFF00FF00u, kInk, 0xFF0000FFu, 1);
  EXPECT_EQ(PixelAt(b, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(b, 19, 10), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(b, 1, 1), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(b, 0, 11), kBack);
  // Text at (2, (11 - 7) / 2 = 2): 'A' column 0 is 0x7E, so rows 1-6 of it: (2, 3) inked, (2, 2) not.
  EXPECT_EQ(PixelAt(b, 2, 3), kInk);
  EXPECT_EQ(PixelAt(b, 2, 2), 0xFF00FF00u);
  auto none = canvas(4, 4);
  draw_label_box(none, json("[0, 0, 4, 0]"), "A", kInk, kInk, std::nullopt, 1);
  EXPECT_EQ(count(none, kInk), 0);
  auto plain = canvas(4, 4);
  draw_label_box(plain, json("[1, 1, 2]"), "", kInk, kInk, std::nullopt, 1);  // missing h reads 0
  EXPECT_EQ(count(plain, kInk), 0);
}

TEST(TrackerCanvas, LabelBoxesAtTheEndsOfTheIntRange) {
  // Layout rectangles far off the canvas or larger than it: clamped to +-2^24 and clipped, so no sum overflows
  // and nothing wraps onto the canvas.
  constexpr std::uint32_t kOutline = 0xFF0000FFu;
  constexpr std::uint32_t kFill = 0xFF00FF00u;
  const struct {
    const char* rect;
    int scale;
    int outline;  // pixels of each colour expected on the 8 x 8 canvas
    int fill;
    int ink;
  } cases[] = {
      {"[2147483647, 0, 10, 10]", 1, 0, 0, 0},
      {"[0, 2147483647, 10, 10]", 1, 0, 0, 0},
      {"[2147483000, 2147483000, 2147483647, 2147483647]", 2, 0, 0, 0},
      {"[-2147483648, -2147483648, 2147483647, 2147483647]", 1, 0, 0, 0},  // ends exactly at 0 after clamping
      {"[-5, -5, 2147483647, 2147483647]", 1, 0, 64, 0},                   // text far below the canvas
      {"[-100, 0, 9223372036854775807, 8]", 1, 16, 48, 0},                 // text left of the canvas
      {"[0, 0, 8, 8]", 2147483647, 64, 0, 0},                              // scale 8: all outline
      {"[0, 0, 1000000000000000, 8]", 1, 19, 27, 18},  // "A" at (2, 0): 3 of its 18 pixels on the top outline
  };
  for (const auto& c : cases) {
    auto b = canvas(8, 8);
    draw_label_box(b, json(c.rect), "AB", kFill, kInk, kOutline, c.scale);
    EXPECT_EQ(count(b, kOutline), c.outline) << c.rect;
    EXPECT_EQ(count(b, kFill), c.fill) << c.rect;
    EXPECT_EQ(count(b, kInk), c.ink) << c.rect;
    EXPECT_EQ(count(b, kBack), 64 - c.outline - c.fill - c.ink) << c.rect;
  }
  // Text placed near the ends of the int range draws nothing and does not overflow.
  for (const int at : {2147483647, 2147483647 - 40, -2147483647 - 1}) {
    auto b = canvas(8, 8);
    draw_text_scaled(b, 0, at, 100, "HH", kInk, 8);
    draw_text_scaled(b, at, 0, 100, "HH", kInk, 8);
    EXPECT_EQ(count(b, kInk), 0) << at;
  }
}

}  // namespace
}  // namespace kv::tools
