// Tests of the title's text: conversion of console text to font codes, widths, the text table and text
// blocks, the glyph cache that Window::draw_text fills (pixels, sprites, line wraps, a full cache) and its
// upload into video memory.
#include "game/title/title_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "disc/release.h"
#include "game/title/window.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "tests/game/title/draw_list_packets.h"
#include "tests/game/title/title_test_support.h"

namespace kv::game::title {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

constexpr std::uint32_t kConversionTable = 0x8004EAFCu;
constexpr std::uint32_t kUnderlineColours = 0x8004D578u;
constexpr std::uint32_t kConversionLength = 0x80;  // the image ends 0x80 bytes into the conversion table

struct TestGlyph {
  int width = 0;
  std::vector<std::uint16_t> rows;  // bit 15 the leftmost pixel
};

/// A title font: glyph count, height, the width bytes, then `height` row masks per glyph at the next multiple
/// of 4.
Bytes BuildTitleFont(int height, const std::vector<TestGlyph>& glyphs) {
  Bytes out;
  const auto put32 = [&out](std::uint32_t v) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  };
  put32(static_cast<std::uint32_t>(glyphs.size()));
  put32(static_cast<std::uint32_t>(height));
  for (const TestGlyph& g : glyphs) out.push_back(static_cast<std::uint8_t>(g.width));
  while (out.size() % 4 != 0) out.push_back(0);
  for (const TestGlyph& g : glyphs) {
    for (int r = 0; r < height; ++r) {
      const std::uint16_t mask = static_cast<std::size_t>(r) < g.rows.size() ? g.rows[static_cast<std::size_t>(r)] : 0;
      out.push_back(static_cast<std::uint8_t>(mask & 0xFF));
      out.push_back(static_cast<std::uint8_t>(mask >> 8));
    }
  }
  return out;
}

/// A text table: one {id, offset} record per entry (ids as given, 0xFFFF ends unless `end` is false), then the
/// strings.
Bytes BuildTextTable(const std::vector<std::pair<std::uint16_t, Bytes>>& entries, bool end = true) {
  const std::size_t records = (entries.size() + (end ? 1 : 0)) * 4;
  Bytes out(records, 0);
  std::size_t at = 0;
  for (const auto& [id, text] : entries) {
    const std::size_t offset = out.size();
    out[at] = static_cast<std::uint8_t>(id);
    out[at + 1] = static_cast<std::uint8_t>(id >> 8);
    out[at + 2] = static_cast<std::uint8_t>(offset);
    out[at + 3] = static_cast<std::uint8_t>(offset >> 8);
    at += 4;
    out.insert(out.end(), text.begin(), text.end());
  }
  if (end) out[at] = out[at + 1] = 0xFF;
  return out;
}

// Glyphs of the test font (height 2): 1 a small pattern, 2 a single left pixel, 3 ten wide, 4 four wide.
const std::vector<TestGlyph> kGlyphs{{3, {0xA000, 0x4000}}, {3, {0x8000, 0}}, {10, {0xFFC0, 0}}, {4, {0x8000, 0}}};
constexpr int kFontHeight = 2;

/// A text sprite: screen position, cache column and row, text colour, width and the font height.
Words Sprite(int x, int y, int u, int v, int colour, int width) {
  return {0x65808080u, Xy(x, y),
          (0x7E40u + static_cast<std::uint32_t>(colour)) << 16 | static_cast<std::uint32_t>(v) << 8 |
              static_cast<std::uint32_t>(u),
          Xy(width, kFontHeight)};
}

class TitleTextTest : public TitleTest {
 protected:
  void SetUp() override {
    TitleTest::SetUp();
    psyq::frame_buffers_reset();
    psyq::gpu_state_reset();
    title_text_reset();
    title_text().font = BuildTitleFont(kFontHeight, kGlyphs);
    title_text().glyphs.assign(kGlyphCacheBytes, 0);
    window_ = std::make_unique<Window>(512);
    window_->set_rect(20, 30, 200, 100);
    psyq::frame_flip();
    draw_list_begin_frame(window_->list);
    title_text_begin_frame();
  }
  void TearDown() override {
    window_.reset();
    psyq::frame_buffers_reset();
    psyq::gpu_state_reset();
    title_text_reset();
    disc::release_reset();
    TitleTest::TearDown();
  }

  /// A title image with the conversion table's first 0x80 bytes and the underline colours.
  void use_text_image(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& map) {
    kv::test::ConsoleImageBuilder image = title_image(kConversionTable + kConversionLength);
    for (const auto& [c, code] : map) image.put_u8(kConversionTable + c, code);
    image.put_u32(kUnderlineColours + 8, 0x00112233u);
    use_title_image(image);
  }

  /// The cache byte holding pixels 2 column and 2 column + 1 of a row.
  static std::uint8_t cache(int row, int column) {
    return title_text().glyphs[static_cast<std::size_t>(row) * kGlyphCacheRowBytes + static_cast<std::size_t>(column)];
  }

  std::unique_ptr<Window> window_;
};

// ---- Conversion ----

TEST_F(TitleTextTest, EncodesConsoleTextToFontCodes) {
  use_text_image({{'A', 0x22}, {'0', 0xFF}});
  // The table holds bytes 0-0x7F; 0x80 and up take base 0 (one-byte code 1, 0x39 for mode kana).
  struct Case {
    std::string source;
    Bytes codes;
  };
  const std::vector<Case> cases{
      {"a", {0x42}},
      {"z", {0x5B}},
      {"a\xDE", {0x42}},  // the voiced mark after a letter is consumed
      {"a\xDF", {0x60}},  // the semi-voiced mark: c - 1 outside the mode
      {"A", {0x23}},      // table value + 1
      {"@@A", {0x23}},    // two toggles change nothing
      {"A@", {0x23}},
      {"@\xB6", {0x39}},            // mode kana: base 0x38 + 1
      {"@\xB6\xDE", {0xCE, 0x01}},  // voiced: c + 0x18
      {"@\xCA\xDE", {0xDD, 0x01}},  // voiced: c + 0x13
      {"@\xCA\xDF", {0xE2, 0x01}},  // semi-voiced: c + 0x18
      {"@\xB0\xDE", {0x39}},        // voiced outside both ranges: base + 1, mark consumed
      {"\xB6\xDE", {0xB5, 0x01}},   // outside the mode: c - 1
      {"\xB3\xDE", {0xB4, 0x01}},
      {"\xCA\xDE", {0xC4, 0x01}},  // c - 6
      {"\xCA\xDF", {0xC9, 0x01}},  // c - 1
      {"\x90", {0x01}},
      {"\xDE", {0x01}},     // a mark on its own is an ordinary byte
      {"0", {0x80, 0x02}},  // code 0x100 keeps its high bits in the second byte
      {"aA\xB6\xDE", {0x42, 0x23, 0xB5, 0x01}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Bytes out = encode_title_string(c.source);
    ASSERT_EQ(out.size(), 2 * c.source.size() + 2);
    Bytes expected = c.codes;
    expected.resize(out.size(), 0);
    EXPECT_EQ(out, expected);
  }
}

TEST_F(TitleTextTest, AccentedLettersUseTheLanguageOffset) {
  disc::set_current_release(disc::kReleaseFrance);
  EXPECT_EQ(encode_title_string("\x85"), (Bytes{0x05, 0, 0, 0}));  // accent offset 4 + base 0 + 1
  EXPECT_EQ(encode_title_string("\x85\xDE"), (Bytes{0x05, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encode_title_string("a"), (Bytes{0x42, 0, 0, 0}));
  disc::set_current_release(disc::kReleaseNorthAmerica);
  EXPECT_EQ(encode_title_string("\x85"), (Bytes{0x01, 0, 0, 0}));
}

TEST_F(TitleTextTest, EncodingIntoAShortBufferIsCut) {
  const Bytes source{'@', 0xB6, 0xDE, 'a', 0, 'b'};
  Bytes out(3, 0xEE);
  EXPECT_EQ(encode_title_text(source, out), 2u);  // the two-byte code fits; 'a' would leave no terminator
  EXPECT_EQ(out, (Bytes{0xCE, 0x01, 0x00}));
  Bytes none;
  EXPECT_EQ(encode_title_text(source, none), 0u);
  // The source ends at its zero byte.
  EXPECT_EQ(encode_title_string(std::span<const std::uint8_t>(source)), (Bytes{0xCE, 0x01, 0x42, 0, 0, 0, 0, 0, 0, 0}));
}

// ---- Widths, the text table and text blocks ----

TEST_F(TitleTextTest, WidthsAndOffsetsAddTheGlyphWidths) {
  const Bytes codes{1, 3, 4, 0x7F, 0xC8, 0x01, 0};  // 0x7F and 200 lie above the font's four glyphs
  EXPECT_EQ(title_text_width(codes), 17);
  std::array<std::int32_t, 8> offsets{};
  offsets.fill(-1);
  EXPECT_EQ(title_glyph_offsets(codes, offsets), 5);
  EXPECT_EQ(offsets, (std::array<std::int32_t, 8>{0, 3, 13, 17, 17, 17, -1, -1}));
  std::array<std::int32_t, 2> few{};
  EXPECT_EQ(title_glyph_offsets(codes, few), 5);
  EXPECT_EQ(few, (std::array<std::int32_t, 2>{0, 3}));
  EXPECT_EQ(title_text_width(Bytes{1, 0x81}), 3);  // a two-byte code cut by the end ends the string
  EXPECT_EQ(title_text_width(Bytes{}), 0);
  title_text().font = {4, 0, 0};  // too short for its header: every glyph is 0 wide
  EXPECT_EQ(title_text_width(codes), 0);
}

TEST_F(TitleTextTest, TextTableFindsTheFirstEntryBeforeTheEnd) {
  title_text().text_table = BuildTextTable({{7, {1, 0}}, {7, {2, 0}}, {0xFFFF, {}}, {9, {3, 0}}});
  const auto first = title_text_find(7);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)[0], 1);
  EXPECT_FALSE(title_text_find(9).has_value());  // after the end record
  EXPECT_FALSE(title_text_find(8).has_value());

  Bytes outside = BuildTextTable({{5, {1, 0}}});
  outside[2] = 0xF0;  // offset past the table
  title_text().text_table = outside;
  EXPECT_FALSE(title_text_find(5).has_value());

  title_text().text_table = BuildTextTable({{5, {4, 0}}}, false);  // no end record: the data's end ends it
  ASSERT_TRUE(title_text_find(5).has_value());
  EXPECT_FALSE(title_text_find(6).has_value());
}

TEST(TextBlock, StringsOfAList) {
  // Table of list offsets at 8; list 0 at 16, list 1 at 23. The bytes of list 0 stand where a third table
  // entry would be, giving an offset far outside the block.
  const Bytes block{8,   0,   0, 0,   0,    0,    0, 0,  // table offset, padding
                    8,   0,   0, 0,   15,   0,    0, 0,  // list offsets relative to the table
                    'A', 'B', 0, 'C', 0x81, 0x02, 0, 'D', 0x81, 0x82, 'E', 0};
  struct Case {
    int list;
    int n;
    Bytes expected;
  };
  const std::vector<Case> cases{
      {0, 0, {'A', 'B', 0}}, {0, 1, {'C', 0x81, 0x02, 0}},  // a two-byte code is copied whole
      {0, 2, {'D', 0}},                                     // counting zero bytes runs on into the next list
      {0, 3, {0}},                                          // starts at the end
      {0, 5, {0}},                                          // fewer strings than n
      {1, 0, {'D', 0}},                                     // a pair whose second byte has bit 7 ends the string
      {2, 0, {0}},                                          // list offset outside the block
      {100, 0, {0}},                                        // table entry outside the block
      {-1, 0, {0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_block_string(block, c.list, c.n), c.expected) << c.list << "," << c.n;
  }
  EXPECT_EQ(text_block_string(std::span(block).first(7), 0, 0), Bytes{0});
  const Bytes cut{4, 0, 0, 0, 4, 0, 0, 0, 'X', 0x81};
  EXPECT_EQ(text_block_string(cut, 0, 0), (Bytes{'X', 0}));
}

// ---- Drawing into the glyph cache ----

TEST_F(TitleTextTest, DrawTextRasterisesInkAndShadow) {
  const std::uint32_t end = window_->draw_text(5, 6, Bytes{1, 0}, 3);
  EXPECT_EQ(end, (6u << 16) | 9u);  // 3 wide plus a one-pixel gap
  EXPECT_EQ(Linked(window_->list), std::vector<Words>{Sprite(33, 44, 0, 0, 3, 4)});
  EXPECT_EQ(title_text().cursor_x, 4);
  EXPECT_EQ(title_text().cursor_row, 0);
  // Ink 1 where the mask has bits; shadow 2 one pixel right and one row down; 3 where they meet.
  EXPECT_EQ(cache(0, 0), 0x01);  // pixels 0, 1
  EXPECT_EQ(cache(0, 1), 0x01);  // pixels 2, 3
  EXPECT_EQ(cache(1, 0), 0x30);
  EXPECT_EQ(cache(1, 1), 0x20);
  EXPECT_EQ(cache(2, 0), 0x00);
  EXPECT_EQ(cache(2, 1), 0x02);
}

// A five-wide glyph at an odd column spans two nibble groups: the first group's rightmost shadow pixel is stored
// as a whole byte of the next row, and the second group's shadow is then ORed over it.
TEST_F(TitleTextTest, AGlyphOverTwoNibbleGroupsKeepsEveryShadowPixel) {
  // Glyph 1 three wide (rows 0xE000, 0x8000), glyph 2 five wide (0xF800, 0), height 2.
  title_text().font = BuildTitleFont(kFontHeight, {{3, {0xE000, 0x8000}}, {5, {0xF800, 0}}});
  // 3 + 5 pixels and the one-pixel gap: 9, the sprite 10 wide; (20 + 8 + 4) + 9 - 28 = 13.
  EXPECT_EQ(window_->draw_text(4, 6, Bytes{1, 2, 0}, 3), (6u << 16) | 13u);
  EXPECT_EQ(Linked(window_->list), std::vector<Words>{Sprite(32, 44, 0, 0, 3, 10)});
  EXPECT_EQ(title_text().cursor_x, 9);
  // Row 0: pixels 0-7 ink. Row 1: glyph 1's ink at pixel 0, the shadow of row 0 at pixels 1-8. Row 2: the
  // shadow of row 1's pixel 0.
  const std::vector<std::uint8_t> row0{cache(0, 0), cache(0, 1), cache(0, 2), cache(0, 3), cache(0, 4)};
  const std::vector<std::uint8_t> row1{cache(1, 0), cache(1, 1), cache(1, 2), cache(1, 3), cache(1, 4)};
  const std::vector<std::uint8_t> row2{cache(2, 0), cache(2, 1), cache(2, 2), cache(2, 3), cache(2, 4)};
  EXPECT_EQ(row0, (std::vector<std::uint8_t>{0x11, 0x11, 0x11, 0x11, 0x00}));
  EXPECT_EQ(row1, (std::vector<std::uint8_t>{0x21, 0x22, 0x22, 0x22, 0x02}));
  EXPECT_EQ(row2, (std::vector<std::uint8_t>{0x20, 0x00, 0x00, 0x00, 0x00}));

  // The same five-wide glyph at the even column 10 still takes two groups: ink at pixels 10-14, shadow at 11-15.
  window_->draw_text(0, 20, Bytes{2, 0}, 0);
  EXPECT_EQ((std::vector<std::uint8_t>{cache(0, 5), cache(0, 6), cache(0, 7)}),
            (std::vector<std::uint8_t>{0x11, 0x11, 0x01}));
  EXPECT_EQ((std::vector<std::uint8_t>{cache(1, 5), cache(1, 6), cache(1, 7)}),
            (std::vector<std::uint8_t>{0x20, 0x22, 0x22}));
}

TEST_F(TitleTextTest, GlyphsAtOddColumnsKeepTheirNeighbour) {
  window_->draw_text(0, 0, Bytes{2, 2, 0}, 0);  // the second glyph starts at column 3
  EXPECT_EQ(cache(0, 0), 0x01);
  EXPECT_EQ(cache(0, 1), 0x10);
  EXPECT_EQ(cache(1, 0), 0x20);
  EXPECT_EQ(cache(1, 1), 0x00);
  EXPECT_EQ(cache(1, 2), 0x02);
  EXPECT_EQ(title_text().cursor_x, 7);
}

TEST_F(TitleTextTest, ConsecutiveStringsStartAtTheNextEvenColumn) {
  EXPECT_EQ(window_->draw_text(0, 0, Bytes{4, 0}, 0), 5u);  // ends at column 5
  EXPECT_EQ(window_->draw_text(10, 20, Bytes{2, 0}, 1), (20u << 16) | 14u);
  EXPECT_EQ(Linked(window_->list), (std::vector<Words>{Sprite(38, 58, 6, 0, 1, 4), Sprite(28, 38, 0, 0, 0, 6)}));
  EXPECT_EQ(cache(0, 3), 0x01);  // the second string's pixel at column 6
  EXPECT_EQ(title_text().cursor_x, 10);
  // A string's first column is cleared on the 12 rows of its line, so stale pixels never show in its sprite.
  for (const int row : {0, 11, 12}) title_text().glyphs[static_cast<std::size_t>(row) * kGlyphCacheRowBytes + 5] = 0xFF;
  window_->draw_text(0, 0, Bytes{0}, 0);
  EXPECT_EQ(cache(0, 5), 0x00);
  EXPECT_EQ(cache(11, 5), 0x00);
  EXPECT_EQ(cache(12, 5), 0xFF);
}

TEST_F(TitleTextTest, AStringThatDoesNotFitContinuesOnTheNextLine) {
  title_text().cursor_x = 236;
  const std::uint32_t end = window_->draw_text(0, 0, Bytes{2, 2, 0}, 0);
  // Two sprites side by side on screen: columns 236-239 of line 0, then columns 0-3 of line 1 (row 2).
  EXPECT_EQ(Linked(window_->list), (std::vector<Words>{Sprite(31, 38, 0, 2, 0, 4), Sprite(28, 38, 236, 0, 0, 4)}));
  EXPECT_EQ(end, 7u);
  EXPECT_EQ(cache(0, 118), 0x01);
  EXPECT_EQ(cache(2, 0), 0x01);
  EXPECT_EQ(title_text().cursor_row, 2);
  EXPECT_EQ(title_text().cursor_x, 4);
}

TEST_F(TitleTextTest, EmptyStringAdvancesOnePixel) {
  EXPECT_EQ(window_->draw_text(3, 4, Bytes{0}, 0), (4u << 16) | 4u);
  EXPECT_EQ(window_->draw_text(3, 4, Bytes{}, 0), (4u << 16) | 4u);
  EXPECT_EQ(Linked(window_->list), (std::vector<Words>{Sprite(31, 42, 2, 0, 0, 2), Sprite(31, 42, 0, 0, 0, 2)}));
  EXPECT_EQ(title_text().cursor_x, 3);
}

TEST_F(TitleTextTest, CodesAboveTheGlyphCountDrawNothing) {
  const std::uint32_t plain = window_->draw_text(0, 0, Bytes{2, 2, 0}, 0);
  const Bytes cache_plain = title_text().glyphs;
  const std::vector<Words> packets_plain = Linked(window_->list);

  title_text().glyphs.assign(kGlyphCacheBytes, 0);
  psyq::frame_flip();
  psyq::frame_flip();
  draw_list_begin_frame(window_->list);
  title_text_begin_frame();
  const std::uint32_t with_unknown = window_->draw_text(0, 0, Bytes{5, 2, 0x7F, 0xC8, 0x01, 2, 0}, 0);
  EXPECT_EQ(with_unknown, plain);
  EXPECT_EQ(title_text().glyphs, cache_plain);
  EXPECT_EQ(Linked(window_->list), packets_plain);

  // Near the end of a line an unknown code does not move the string to the next line either.
  title_text_begin_frame();
  title_text().cursor_x = 238;
  EXPECT_EQ(window_->draw_text(0, 0, Bytes{0x7F, 0}, 0), 1u);
  EXPECT_EQ(title_text().cursor_row, 0);
  EXPECT_EQ(title_text().cursor_x, 239);
}

TEST_F(TitleTextTest, AFullCacheDropsTheRestOfTheFrame) {
  title_text().cursor_row = 254;
  title_text().cursor_x = 240;
  // The glyph does not fit on the last line and the next line would start past row 255: a last two-pixel
  // sprite and nothing more this frame.
  EXPECT_EQ(window_->draw_text(0, 0, Bytes{2, 0}, 0), 1u);
  EXPECT_EQ(Linked(window_->list), std::vector<Words>{Sprite(28, 38, 0, 0, 0, 2)});
  EXPECT_GT(title_text().cursor_row, 255);
  EXPECT_EQ(window_->draw_text(0, 0, Bytes{2, 0}, 0), 0u);
  EXPECT_EQ(Linked(window_->list).size(), 1u);
  // The next frame starts over.
  title_text_begin_frame();
  EXPECT_EQ(window_->draw_text(0, 0, Bytes{2, 0}, 0), 4u);
}

TEST_F(TitleTextTest, WideGlyphsAndShortFontsStayInTheCache) {
  // A glyph wider than 16 pixels keeps its left 16; a font whose masks are cut off draws blank rows.
  title_text().font = BuildTitleFont(
      12, {{40, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}}});
  title_text().cursor_x = 237;
  title_text().cursor_row = 240;
  window_->draw_text(0, 0, Bytes{1, 1, 1, 0}, 0);  // wraps to row 252: rows 256 and on lie outside the cache
  EXPECT_EQ(cache(252, 0), 0x11);
  EXPECT_EQ(cache(252, 7), 0x11);
  EXPECT_EQ(cache(252, 8), 0x00);   // pixels past the first 16 are not drawn
  EXPECT_EQ(cache(252, 20), 0x11);  // the next glyph 40 pixels on
  EXPECT_EQ(cache(253, 0), 0x31);   // ink and the shadow of the row above
  EXPECT_EQ(title_text().cursor_x, 121);
  Bytes cut = BuildTitleFont(12, {{8, {0xFFFF}}});
  cut.resize(12);  // the row masks are missing
  title_text().font = cut;
  title_text_begin_frame();
  title_text().glyphs.assign(kGlyphCacheBytes, 0);
  window_->draw_text(0, 0, Bytes{1, 0}, 0);
  EXPECT_EQ(title_text().glyphs, Bytes(kGlyphCacheBytes, 0));
  EXPECT_EQ(title_text().cursor_x, 9);
}

TEST_F(TitleTextTest, UnderlineAndMessages) {
  use_text_image({});
  window_->draw_text(5, 6, Bytes{1, 0}, kTextUnderline | 2);
  // Drawn in order: the text, the black shadow line, then the line in the colour word of colour 2.
  EXPECT_EQ(Linked(window_->list), (std::vector<Words>{Sprite(33, 44, 0, 0, 2, 4),
                                                       {0x40000000u, Xy(34, 57), Xy(37, 57)},
                                                       {0x40112233u, Xy(33, 56), Xy(36, 56)}}));

  title_text().text_table = BuildTextTable({{7, {3, 0}}, {7, {1, 0}}});
  title_text_begin_frame();
  psyq::frame_flip();
  psyq::frame_flip();
  draw_list_begin_frame(window_->list);
  EXPECT_EQ(window_->draw_message(5, 6, 7, 0), (6u << 16) | 16u);  // the first entry: glyph 3, 10 wide
  EXPECT_EQ(window_->draw_message(5, 6, 9, 0), (6u << 16) | 5u);   // missing: nothing drawn, position kept
  EXPECT_EQ(Linked(window_->list), std::vector<Words>{Sprite(33, 44, 0, 0, 0, 12)});
}

TEST_F(TitleTextTest, UploadCopiesTheRowsInUse) {
  window_->draw_text(0, 0, Bytes{1, 0}, 0);
  title_text().glyphs[12 * kGlyphCacheRowBytes] = 0x77;  // below the line + 12 rows: not copied
  const auto vram = [](int x, int y) { return psyq::gpu_state().vram[static_cast<std::size_t>(y) * 1024 + x]; };
  title_text_upload();
  EXPECT_EQ(vram(960, 256), 0x0101);  // pixels 0-3 of row 0: bytes 0 and 1
  EXPECT_EQ(vram(960, 257), 0x2030);
  EXPECT_EQ(vram(960, 258), 0x0200);
  EXPECT_EQ(vram(960, 268), 0);

  // With the cursor at the start nothing is copied.
  title_text_begin_frame();
  title_text().glyphs[0] = 0x55;
  title_text_upload();
  EXPECT_EQ(vram(960, 256), 0x0101);
  // A line further down copies up to its row + 12.
  title_text().cursor_row = 250;
  title_text().cursor_x = 2;
  title_text().glyphs[255 * kGlyphCacheRowBytes + 2] = 0x34;
  title_text_upload();
  EXPECT_EQ(vram(960, 256), 0x0155);
  EXPECT_EQ(vram(961, 511), 0x0034);
}

}  // namespace
}  // namespace kv::game::title
