// Tests of the name-entry screen's windows and text: the name-to-glyph conversion, the text renderer into the
// shared bitmap, the name box's and the keyboard's primitives and the background.
#include "game/menu/camp/name_entry_windows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "psyq/frame_buffers.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_harness.h"

namespace {

namespace menu = kv::game::menu;
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

std::uint32_t xy(int x, int y) {
  return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) | static_cast<std::uint16_t>(x);
}
std::uint32_t mode(int tpage) { return 0xE1000000u | 0x200u | static_cast<std::uint32_t>(tpage); }

// The packets of a window's table as this frame draws them (first drawn first).
std::vector<Words> packets(const menu::Window& window) {
  std::vector<Words> out;
  kv::psyq::FrameBuffers& fb = kv::psyq::frame_buffers();
  const auto& table = fb.ot_slots[static_cast<std::size_t>(window.draw_record->ot_slot)]
                          .tables[static_cast<std::size_t>(fb.current & 1)];
  for (const kv::psyq::GpuPacket* p = table.empty() ? nullptr : &table[0]; p != nullptr; p = p->next) {
    if (p->count == 0) continue;
    const std::uint32_t* w = kv::psyq::packet_words(p);
    out.emplace_back(w, w + p->count);
  }
  return out;
}

// A drawing-area packet as the GPU library makes it (top-left, bottom-right inclusive).
Words area(int x, int y, int w, int h) {
  return {0xE3000000u | (static_cast<std::uint32_t>(y) << 10) | static_cast<std::uint32_t>(x),
          0xE4000000u | (static_cast<std::uint32_t>(y + h - 1) << 10) | static_cast<std::uint32_t>(x + w - 1)};
}

// Font of the fixtures: glyph code 1 advance 6 (a 4-pixel bar on row 0), code 2 advance 8 (a 2-pixel bar on row
// 2); the byte table maps 'A' to code 1 and 'B' to code 2.
kv::test::NameEntryFontLayout fixture_font(int height = 12) {
  kv::test::NameEntryFontLayout font;
  font.height = height;
  font.advances = {6, 8};
  font.rows = {{0xF000}, {0, 0, 0xC000}};
  return font;
}

std::map<std::uint32_t, Bytes> fixture_disc(const std::vector<std::pair<int, std::string>>& labels = {}) {
  auto program = kv::test::MenuFileImage::Program(0x5000);
  std::vector<unsigned char> table(0x100, 0);
  table['A'] = 0;
  table['B'] = 1;
  kv::test::SetNameGlyphTable(program, table);
  kv::test::SetNameUnderlineColour(program, 3, 0x00123456u);
  (void)labels;
  return {{3022, program.entry()}};
}

// The unit-level buffers as the screen fills them.
void fill_text(const kv::test::NameEntryFontLayout& font, const std::vector<std::pair<int, std::string>>& labels) {
  menu::NameEntryText& t = menu::name_entry_text();
  t.font = kv::test::BuildNameEntryFont(font);
  t.labels = kv::test::BuildNameLabelList(labels);
  t.bitmap.assign(menu::kTextBitmapBytes, 0);
  t.pen_x = 0;
  t.band = 0;
}

class NameEntryWindows : public ::testing::Test {
 protected:
  NameEntryWindows() : h(options()) { kv::psyq::frame_flip(); }
  ~NameEntryWindows() override { menu::name_entry_text_reset(); }
  static kv::test::MenuHarnessOptions options() {
    kv::test::MenuHarnessOptions o;
    o.disc = fixture_disc();
    return o;
  }
  static std::uint8_t pixel(int x, int row) {
    const std::uint8_t b = menu::name_entry_text().bitmap[static_cast<std::size_t>(row * 128 + x / 2)];
    return (x & 1) != 0 ? b >> 4 : b & 15;
  }
  // One bitmap row as characters: '.' empty, else the colour index.
  static std::string row_text(int row, int from, int count) {
    std::string s;
    for (int x = from; x < from + count; ++x) s += pixel(x, row) == 0 ? '.' : static_cast<char>('0' + pixel(x, row));
    return s;
  }
  kv::test::MenuHarness h;
};

class TestWindow : public menu::Window {
 public:
  TestWindow() : Window(10, 20, 100, 40, 4096) {}
  void draw() override {}
};

// ---- Name to glyphs ----

TEST(NameToGlyphs, ConvertsKanaMarksLettersAndOtherCharacters) {
  // D[c] = c % 100 for the 180 characters of the table; kana 166-221 only with the '@' half on.
  std::vector<std::uint8_t> d(180);
  for (std::size_t c = 0; c < d.size(); ++c) d[c] = static_cast<std::uint8_t>(c % 100);
  struct Case {
    Bytes text;
    Bytes glyphs;  // without the terminating 0
  };
  const std::vector<Case> cases = {
      {{'A'}, {66}},                 // code D[65] = 65: byte 66
      {{'a'}, {66}},                 // lower case: 97 - 31
      {{'a', 222}, {66}},            // the voicing mark after a letter is dropped
      {{'a', 223}, {96}},            // half mark, half off: code 97 - 2
      {{'@', 'a', 223}, {121}},      // half mark, half on: code 97 + 23
      {{'@', 170}, {127}},           // kana in the table: code D[170] + 56 = 126, one byte 127
      {{'@', 175}, {132, 1}},        // code 131: byte 132 and a second byte 1
      {{'@', 185, 222}, {209, 1}},   // voiced 182-196: two c + 24, one glyph for the pair
      {{'@', 203, 222}, {222, 1}},   // voiced 202-206: two c + 19
      {{'@', 170, 223}, {194, 1}},   // half-voiced kana: two c + 24
      {{'@', 170, 222}, {127}},      // voiced outside both ranges: code e
      {{'@', 200}, {57}},            // kana past the table: one 57
      {{'@', 200, 222}, {57}},       // ... voiced outside the ranges: code 56
      {{179, 222}, {180, 1}},        // half off: 179 voiced is two 180
      {{185, 222}, {184, 1}},        // half off: 182-196 two c - 1
      {{203, 222}, {197, 1}},        // half off: 202-206 two c - 6
      {{250}, {1}},                  // another character past the table: one 1
      {{'@', '@', 'A', '@'}, {66}},  // toggles write nothing
      {{'B', 0, 'A'}, {67}},         // 0 ends the text
  };
  for (const Case& c : cases) {
    Bytes expected = c.glyphs;
    expected.push_back(0);
    EXPECT_EQ(menu::name_to_glyphs(c.text, d), expected)
        << "text starting " << int(c.text[0]) << " size " << c.text.size();
  }
}

TEST(NameToGlyphs, SplitsGlyphTextIntoCodes) {
  EXPECT_EQ(menu::name_glyph_codes(Bytes{5, 0x81, 2, 7, 0}), (std::vector<int>{5, 0x101, 7}));
  // A lead byte without its second byte ends the codes.
  EXPECT_EQ(menu::name_glyph_codes(Bytes{5, 0x81, 0}), (std::vector<int>{5}));
  EXPECT_EQ(menu::name_glyph_codes(Bytes{5, 0x81}), (std::vector<int>{5}));
}

// ---- The text renderer ----

TEST_F(NameEntryWindows, RendersInkAndShadowAndAddsOneSpritePerRun) {
  fill_text(fixture_font(), {});
  TestWindow w;
  w.begin_frame();
  w.draw_text(4, 2, Bytes{1, 2, 0}, 7);
  // Glyph 1 at x 0: ink on row 0, its shadow one right on row 1; glyph 2 at x 6: ink on row 2, shadow row 3.
  EXPECT_EQ(row_text(0, 0, 16), "1111............");
  EXPECT_EQ(row_text(1, 0, 16), ".2222...........");
  EXPECT_EQ(row_text(2, 0, 16), "......11........");
  EXPECT_EQ(row_text(3, 0, 16), ".......22.......");
  // One part of 14 pixels: u 0, v 40, palette 7 of row 481, width 16, height 12, at window + (x + 8, y + 8).
  const std::vector<Words> drawn = packets(w);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0], (Words{0x65808080u, xy(10 + 4 + 8, 20 + 2 + 8), (0x7847u << 16) | (40u << 8) | 0u, xy(16, 12)}));
  EXPECT_EQ(menu::name_entry_text().pen_x, 15);

  // The next text starts at the even x 16 of the bitmap; its screen position is its own.
  w.draw_text(0, 0, Bytes{1, 0}, 0);
  EXPECT_EQ(row_text(0, 14, 6), "..1111");
  const std::vector<Words> again = packets(w);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0], (Words{0x65808080u, xy(18, 28), (0x7840u << 16) | (40u << 8) | 16u, xy(8, 12)}));
}

TEST_F(NameEntryWindows, AGlyphAtAnOddPenIsShiftedAndKeepsItsNeighboursPixel) {
  fill_text(fixture_font(), {});
  TestWindow w;
  w.begin_frame();
  // Advance 7 puts the second glyph at the odd x 7: its pixels start there and the byte it shares with the
  // first glyph's last pixel keeps that pixel.
  menu::name_entry_text().font[8] = 7;
  w.draw_text(0, 0, Bytes{1, 1, 0}, 0);
  EXPECT_EQ(row_text(0, 0, 12), "1111...1111.");
  EXPECT_EQ(row_text(1, 0, 13), ".2222...2222.");
}

TEST_F(NameEntryWindows, ATextThatCrossesTheBitmapEdgeGoesOnInTheNextBand) {
  kv::test::NameEntryFontLayout font = fixture_font();
  font.advances[0] = 10;
  fill_text(font, {});
  TestWindow w;
  w.begin_frame();
  // 25 glyphs of 10: 24 fit before x 253 (the 25th would start at 240, and 240 + 16 > 253).
  Bytes text(25, 1);
  text.push_back(0);
  w.draw_text(0, 0, text, 0);
  const std::vector<Words> drawn = packets(w);
  ASSERT_EQ(drawn.size(), 2u);
  // Linked last, drawn first: the second part (band 12, u 0) right after the first on screen.
  EXPECT_EQ(drawn[0], (Words{0x65808080u, xy(18 + 240, 28), (0x7840u << 16) | (52u << 8), xy(12, 12)}));
  EXPECT_EQ(drawn[1], (Words{0x65808080u, xy(18, 28), (0x7840u << 16) | (40u << 8), xy(242, 12)}));
  EXPECT_EQ(row_text(12, 0, 6), "1111..");
  EXPECT_EQ(menu::name_entry_text().band, 12);
  EXPECT_EQ(menu::name_entry_text().pen_x, 11);
}

TEST_F(NameEntryWindows, AFullBitmapRendersNoMore) {
  kv::test::NameEntryFontLayout font = fixture_font(120);
  font.advances[0] = 240;
  fill_text(font, {});
  TestWindow w;
  w.begin_frame();
  // Band 0, then band 120, then 240 is past 215: the third glyph is not rendered and the pen goes to 1.
  w.draw_text(0, 0, Bytes{1, 1, 1, 0}, 0);
  EXPECT_EQ(packets(w).size(), 2u);
  EXPECT_EQ(menu::name_entry_text().pen_x, 1);
  // Texts after that draw nothing.
  w.draw_text(0, 0, Bytes{1, 0}, 0);
  EXPECT_EQ(packets(w).size(), 2u);
}

TEST_F(NameEntryWindows, GlyphCodesBeyondTheFontDrawNothing) {
  fill_text(fixture_font(), {});
  TestWindow w;
  w.begin_frame();
  // Code 5 (and the two-byte code 0x101) lie past the font's two glyphs: no pixels, no advance.
  w.draw_text(0, 0, Bytes{1, 5, 0x81, 2, 1, 0}, 0);
  EXPECT_EQ(row_text(0, 0, 16), "1111..1111......") << "the second glyph 1 stands at x 6, one advance on";
  EXPECT_EQ(row_text(1, 0, 16), ".2222..2222.....");
  // Only code 5 alone: nothing rendered, no sprite.
  fill_text(fixture_font(), {});
  w.begin_frame();
  w.draw_text(0, 0, Bytes{5, 0}, 0);
  EXPECT_EQ(packets(w).size(), 0u);
  for (int row = 0; row < 12; ++row) EXPECT_EQ(row_text(row, 0, 16), "................");
}

TEST_F(NameEntryWindows, AnUnderlinedTextDrawsAColouredAndAShadowLine) {
  fill_text(fixture_font(), {});
  TestWindow w;
  w.begin_frame();
  w.draw_text(2, 0, Bytes{1, 2, 0}, 0x8003);
  const std::vector<Words> drawn = packets(w);
  ASSERT_EQ(drawn.size(), 3u);
  // X = 10 + 2 + 8, Y = 20 + 0 + 20, width 6 + 8; palette 3's colour word from file 3022.
  EXPECT_EQ(drawn[1], (Words{0x40000000u, xy(21, 41), xy(35, 41)}));
  EXPECT_EQ(drawn[2], (Words{0x40123456u, xy(20, 40), xy(34, 40)}));
}

// ---- Windows ----

TEST_F(NameEntryWindows, NameBoxDrawsClipLabelNameMarksHighlightAndCursor) {
  fill_text(fixture_font(), {{100, "A"}});
  menu::NameEntryTables tables;
  const Bytes name = {'A', 'B', 0};
  menu::NameBox box(0, name, tables);
  box.begin_frame();
  box.draw();
  const int dy = kv::psyq::frame_display_y();
  // Cells at A = 0, 6, 14, then 10 each; the name and its label in the bitmap at 0 and 16.
  const std::vector<Words> expected = {
      {mode(5), 0xE2000000u},
      area(168, dy + 52, 152, 16),  // width 312 - x: the box reaches past x 328
      {0x65808080u, xy(160 + 64 + 8, 56), (0x7840u << 16) | (40u << 8) | 16u, xy(8, 12)},  // label at E = A[7]
      {0x65808080u, xy(168, 56), (0x7840u << 16) | (40u << 8), xy(16, 12)},                // the name
      {mode(5), 0xE2000000u},
      {0x65808080u, xy(160 + 14 + 40 + 8, 65), (0x7802u << 16) | (16u << 8) | 144u, xy(10, 3)},
      {0x65808080u, xy(160 + 14 + 30 + 8, 65), (0x7802u << 16) | (16u << 8) | 144u, xy(10, 3)},
      {0x65808080u, xy(160 + 14 + 20 + 8, 65), (0x7802u << 16) | (16u << 8) | 144u, xy(10, 3)},
      {0x65808080u, xy(160 + 14 + 10 + 8, 65), (0x7802u << 16) | (16u << 8) | 144u, xy(10, 3)},
      {0x65808080u, xy(160 + 14 + 0 + 8, 65), (0x7802u << 16) | (16u << 8) | 144u, xy(10, 3)},
      area(0, dy, 320, 240),
      {mode(37), 0xE2000000u},
      // pulse -255: corners t = -255, -127, 1, 129: (64 h >> 8, 144 h >> 8, 160 h >> 8).
      {0x3A000000u | 159u << 16 | 143u << 8 | 63u, xy(182, 56), 79u << 16 | 71u << 8 | 31u, xy(192, 56), 0u,
       xy(182, 68), 80u << 16 | 72u << 8 | 32u, xy(192, 68)},
      {0x65808080u, xy(160 + 19 - 4, 67), (0x7808u << 16) | (16u << 8) | 160u, xy(24, 13)},
  };
  EXPECT_EQ(packets(box), expected);
  EXPECT_EQ(box.pulse, -253);
}

TEST_F(NameEntryWindows, AFullNameBoxHasNoMarksHighlightOrCursor) {
  fill_text(fixture_font(), {});
  menu::NameEntryTables tables;
  const Bytes name = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 0};
  menu::NameBox box(1, name, tables);
  ASSERT_EQ(box.count, 7);
  box.begin_frame();
  box.draw();
  int sprites = 0;
  for (const Words& p : packets(box)) {
    EXPECT_NE(p[0] >> 24, 0x3Au) << "no highlight";
    if ((p[0] >> 24) != 0x65) continue;
    ++sprites;
    EXPECT_NE(p[2] >> 16, 0x7802u) << "no empty-cell mark";
    EXPECT_NE(p[2] >> 16, 0x7808u) << "no name cursor";
  }
  EXPECT_EQ(sprites, 1) << "only the name's text";
  EXPECT_EQ(box.pulse, -255);
}

TEST_F(NameEntryWindows, KeyboardCursorSlidesAQuarterOfTheWayEachFrame) {
  fill_text(fixture_font(), {});
  menu::NameEntryTables tables;
  menu::Keyboard keyboard(tables);
  // From the command row at column 2 (x 12 + 2 x 42) to character row 2, column 6 (x 12 + 114 + 8, y 28), slide 3.
  keyboard.target_row = 2;
  keyboard.target_column = 6;
  keyboard.slide = 3;
  const int from_x = 96, to_x = 134;
  const std::vector<std::pair<int, int>> positions = {
      {from_x + (to_x - from_x) * 1 / 4, 28 * 1 / 4},
      {from_x + (to_x - from_x) * 2 / 4, 28 * 2 / 4},
      {from_x + (to_x - from_x) * 3 / 4, 28 * 3 / 4},
      {to_x, 28},
  };
  for (const auto& [cx, cy] : positions) {
    keyboard.begin_frame();
    keyboard.draw();
    const std::vector<Words> drawn = packets(keyboard);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(),
              (Words{0x65808080u, xy(80 + cx - 8, 110 + cy + 14), (0x7807u << 16) | (16u << 8) | 128u, xy(16, 24)}));
  }
  EXPECT_EQ(keyboard.row, 2);
  EXPECT_EQ(keyboard.column, 6);
  EXPECT_EQ(keyboard.slide, 0);
}

TEST_F(NameEntryWindows, KeyboardBackgroundIsDrawnFirstWithSubtractiveShading) {
  fill_text(fixture_font(), {});
  menu::NameEntryTables tables;
  menu::Keyboard keyboard(tables);
  keyboard.begin_frame();
  keyboard.draw();
  const std::vector<Words> drawn = packets(keyboard);
  ASSERT_GE(drawn.size(), 6u);
  const std::uint32_t g = 0x808080u;
  const std::vector<Words> expected = {
      {mode(64), 0xE2000000u},
      {0x3A000000u | g, xy(88, 118), g, xy(296, 118), g, xy(88, 194), g, xy(296, 194)},
      {0x3A000000u, xy(80, 110), 0, xy(80, 210), g, xy(88, 118), g, xy(88, 194)},
      {0x3A000000u, xy(80, 110), 0, xy(312, 110), g, xy(88, 118), g, xy(296, 118)},
      {0x3A000000u, xy(312, 110), 0, xy(312, 210), g, xy(296, 118), g, xy(296, 194)},
      {0x3A000000u, xy(80, 210), 0, xy(312, 210), g, xy(88, 194), g, xy(296, 194)},
  };
  EXPECT_EQ(std::vector<Words>(drawn.begin(), drawn.begin() + 6), expected);
}

TEST_F(NameEntryWindows, BackgroundDrawsBackdropPortraitBarAndTitle) {
  menu::NameEntryTables tables;
  menu::BackgroundWindow background;
  background.begin_frame();
  menu::draw_name_background(background, 100, tables);
  const std::vector<Words> expected = {
      {mode(0), 0xE2000000u},
      {0x38606000u, xy(0, 0), 0x303000u, xy(320, 0), 0u, xy(0, 240), 0x303000u, xy(320, 240)},
      {mode(0x115), 0xE2000000u},
      {0x64808080u, xy(0, 0), 0u, xy(100, 240)},
      {mode(37), 0xE2000000u},
      {0x66707070u, xy(136, 28), (0x7806u << 16) | 128u, xy(128, 16)},
      {mode(5), 0xE2000000u},
      {0x64808080u, xy(8, 12), 0x7801u << 16, xy(128, 32)},
  };
  EXPECT_EQ(packets(background), expected);
  // Without a portrait width the portrait is not drawn.
  background.begin_frame();
  menu::draw_name_background(background, 0, tables);
  EXPECT_EQ(packets(background).size(), expected.size() - 1);
}

TEST_F(NameEntryWindows, TablesAreReadAndBoundedFromTheProgramFile) {
  auto program = kv::test::MenuFileImage::Program(0x5000);
  kv::test::SetNameKeyboardRows(program, 0, 3);
  kv::test::SetNameKeyboardRows(program, 1, 1000);  // cut to the keyboard's largest page
  const int columns[10] = {0, 1, 2, 3, 4, 9, -1, 2, 2, 2};
  kv::test::SetNameColumnTable(program, columns);
  kv::test::SetNameKeyTexts(program, 0, {"A", "B", "LONGKEYTEXT"});
  kv::test::MenuTestDisc disc({{3022, program.entry()}});
  const menu::NameEntryTables t = menu::load_name_entry_tables();
  EXPECT_EQ(t.rows[0], 3);
  EXPECT_EQ(t.rows[1], menu::kNameMaxRows);
  EXPECT_EQ(t.columns[5], 4) << "a command column past the row is bounded to its last key";
  EXPECT_EQ(t.columns[6], 0);
  EXPECT_EQ(menu::name_key_text(t, 0, 1, 2), (std::array<std::uint8_t, 6>{'L', 'O', 'N', 'G', 'K', 'E'}));
  EXPECT_EQ(menu::name_key_text(t, 0, 1, 1), (std::array<std::uint8_t, 6>{'B', 0, 0, 0, 0, 0}));
  EXPECT_EQ(menu::name_key_text(t, 0, 0, 1), (std::array<std::uint8_t, 6>{})) << "row 0 is the command row";
}

TEST_F(NameEntryWindows, LabelsWithOffsetsOutsideTheListNameNoText) {
  fill_text(fixture_font(), {{100, "AB"}, {121, "B"}});
  EXPECT_EQ(menu::name_label(121)[0], 'B');
  EXPECT_TRUE(menu::name_label(122).empty());
  // The record's offset pointed past the list's end.
  menu::NameEntryText& t = menu::name_entry_text();
  t.labels[2] = 0xFF;
  t.labels[3] = 0x7F;
  EXPECT_TRUE(menu::name_label(100).empty());
}

}  // namespace
