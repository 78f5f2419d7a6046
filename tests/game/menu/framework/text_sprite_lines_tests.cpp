// Menu text lines rendered into video memory and drawn as quads, each expected texel and vertex worked out by
// hand from a five-line fixture font: item sizes and their rectangles, glyph placement and colour modes, the
// control codes (buttons, font slots, names), numbers in their digit fields, the two-part upload, and the quads
// of the text, its shadow and its pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_task.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/text_sprites.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

using kv::test::DrawnQuad;
using kv::test::MenuHarness;

std::string dots(int n) { return std::string(static_cast<std::size_t>(n), '.'); }

// Glyph codes of the fixture font: code c is glyph c - 1.
constexpr std::uint8_t kA = 1;     // ".XX." / "X..X" / "XXXX" / "X..X" / "X..X", advance 4
constexpr std::uint8_t kI = 2;     // a full-height bar one pixel wide, advance 2
constexpr std::uint8_t kWide = 3;  // eight pixels on rows 0 and 4, advance 3
// Glyph 130 (a two-byte code: value 131): two pixels on rows 0 and 4, advance 2.
constexpr std::uint8_t kBar0 = 0x83, kBar1 = 0x01;

kv::test::MenuGlyphSet main_font() {
  kv::test::MenuGlyphSet f;
  f.height = 5;
  f.advances.assign(131, 1);
  f.rows.assign(131, std::vector<std::uint32_t>(5, 0));
  f.advances[0] = 4;
  f.rows[0] = {0x6000, 0x9000, 0xF000, 0x9000, 0x9000};
  f.advances[1] = 2;
  f.rows[1] = {0x8000, 0x8000, 0x8000, 0x8000, 0x8000};
  f.advances[2] = 3;
  f.rows[2] = {0xFF00, 0, 0, 0, 0xFF00};
  f.advances[130] = 2;
  f.rows[130] = {0xC000, 0, 0, 0, 0xC000};
  return f;
}

// A second font whose glyph 0 is a solid 4 x 5 block, to tell which font drew a code 1.
kv::test::MenuGlyphSet block_font() {
  kv::test::MenuGlyphSet f;
  f.height = 5;
  f.advances = {4, 2};
  f.rows = {{0xF000, 0xF000, 0xF000, 0xF000, 0xF000}};
  return f;
}

// The string lists: list 0 A and I; list 1 the character list (string n is the glyph code of character code n);
// list 2 the font slots' texts.
std::vector<std::vector<std::vector<std::uint8_t>>> main_lists() {
  return {{{kA}, {kI}},
          {{}, {kA}, {kI}},
          {{kA}, {kI}}};
}

// The field program with the menu font code table: 'A' is character code 1, 'I' code 2.
constexpr std::uint32_t kFieldFontCodes = 0x80071cd8;
std::vector<std::uint8_t> field_program() {
  const std::vector<std::uint8_t> codes = kv::test::BuildMenuFontCodeTable({{'A', ' '}, {'I', ' '}});
  return kv::test::MenuFileImage::LoadedProgram(0x43000).bytes_at(kFieldFontCodes, codes).entry();
}

class TextSpriteLines : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = std::make_unique<MenuHarness>(kv::test::MenuDiscOptions({{3100, field_program()}}));
    glyphs_ = kv::test::BuildMenuGlyphTable(main_font());
    blocks_ = kv::test::BuildMenuGlyphTable(block_font());
    strings_ = kv::test::BuildMenuStringTable(main_lists());
    set_menu_string_tables(glyphs_, strings_);
  }
  void TearDown() override { h_.reset(); }

  // Finishes the current item, flushes the upload queue and reads the item's texels back.
  static std::vector<std::string> finished_rows(TextSprites& s, int number) {
    s.finish_item();
    vram_upload_flush();
    return MenuHarness::text_item_rows(*s.item(number));
  }

  std::unique_ptr<MenuHarness> h_;
  std::vector<std::uint8_t> glyphs_;
  std::vector<std::uint8_t> blocks_;
  std::vector<std::uint8_t> strings_;
};

TEST_F(TextSpriteLines, ItemsRoundTheirWidthUpAndSplitPastTwoHundredPixels) {
  struct Case {
    int width, rounded, part1, part2;
  };
  const Case cases[] = {{10, 12, 12, 0}, {11, 12, 12, 0}, {12, 16, 16, 0}, {197, 200, 200, 0}, {200, 204, 200, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    vram_init();
    TextSprites s;
    const int n = s.add_item(c.width, 0);
    ASSERT_EQ(n, 0);
    const TextSpriteItem& item = *s.item(n);
    EXPECT_EQ(item.width, c.width);
    EXPECT_EQ(item.rounded_width, c.rounded);
    EXPECT_EQ(item.part1_width, c.part1);
    EXPECT_EQ(item.part2_width, c.part2);
    EXPECT_EQ(item.height, 5);
    // Part 1 (at most 50 words by 5 lines) lands in the lowest area, 448, 192.
    EXPECT_EQ(vram_rect_x(item.slot1), 448);
    EXPECT_EQ(vram_rect_y(item.slot1), 192);
    EXPECT_EQ(vram_slot(item.slot1)->w, c.part1 / 4);
    EXPECT_EQ(item.u1, 0);
    EXPECT_EQ(item.v1, 192);
    EXPECT_EQ(item.x1, 30);
    EXPECT_EQ(item.y, 100);
    if (c.part2 == 0) {
      EXPECT_EQ(item.slot2, 0);
    } else {
      // The one-word part 2 takes the 13 x 5 piece split off to the right of part 1: 50 words into page 7.
      EXPECT_EQ(vram_rect_x(item.slot2), 498);
      EXPECT_EQ(vram_slot(item.slot2)->w, 1);
      EXPECT_EQ(item.u2, 200);
      EXPECT_EQ(item.v2, 192);
      EXPECT_EQ(item.x2, 230);
    }
  }
}

TEST_F(TextSpriteLines, ItemsStepDownFromTheNextPositionAndKeepTheirNumbers) {
  TextSprites s;
  s.next_x = 40;
  s.next_y = 20;
  s.y_step = 14;
  EXPECT_EQ(s.add_item(8, 0), 0);
  EXPECT_EQ(s.add_item(8, kTextItemHidden), 1);
  EXPECT_EQ(s.add_item(8, 0), 2);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.item(0)->y, 20);
  EXPECT_EQ(s.item(1)->y, 34);
  EXPECT_EQ(s.item(2)->y, 48);
  EXPECT_EQ(s.item(2)->x1, 40);
  EXPECT_EQ(s.item(1)->flags, kTextItemHidden);

  s.remove_item(1);
  EXPECT_EQ(s.item(1), nullptr);
  EXPECT_EQ(s.count, 3);
  EXPECT_EQ(s.add_item(8, 0), 3) << "a removed number is not given out again";
}

TEST_F(TextSpriteLines, GlyphsArePlacedAtThePenInTheModesColour) {
  TextSprites s;
  const int n = s.add_item(20, 0);  // 24 pixels
  s.select_item(n);
  const std::uint8_t text[] = {kA, kI, kA, 0};
  EXPECT_EQ(s.render_text(s.item(n), text), 0);
  EXPECT_EQ(s.pen_x(), 10);
  s.set_mode(3);  // colour index 7
  const std::uint8_t bar[] = {kI, 0};
  EXPECT_EQ(s.render_text(s.item(n), bar), 0);
  // The second A starts two pixels into a word, so it spans two words of every row.
  const std::vector<std::string> rows = finished_rows(s, n);
  EXPECT_EQ(rows, (std::vector<std::string>{".33.3..33.7" + dots(13), "3..33.3..37" + dots(13),
                                            "33333.33337" + dots(13), "3..33.3..37" + dots(13),
                                            "3..33.3..37" + dots(13)}));

  // Modes 1 to 6 paint colour indices 3, 5, 7, 9, 11 and 13.
  const int m = s.add_item(12, 0);
  s.select_item(m);
  for (int mode = 1; mode <= 6; ++mode) {
    s.set_mode(mode);
    s.set_pen_x(2 * (mode - 1));
    s.render_text(s.item(m), bar);
  }
  EXPECT_EQ(finished_rows(s, m)[2], "3.5.7.9.b.d.....");

  // Selecting an item puts the pen at 0 and the mode back to the record's default.
  s.default_mode = 2;
  const int k = s.add_item(4, 0);
  s.select_item(k);
  s.render_text(s.item(k), bar);
  EXPECT_EQ(finished_rows(s, k)[0], "5.......");
}

TEST_F(TextSpriteLines, TallFontsPlaceTheRightHalfOfEachRowSixteenPixelsOn) {
  kv::test::MenuGlyphSet tall;
  tall.height = 16;
  tall.advances = {32};
  tall.rows = {{}};
  for (int r = 0; r < 16; ++r) tall.rows[0].push_back(r % 2 == 0 ? 0x80000001u : 0x00018000u);
  const std::vector<std::uint8_t> table = kv::test::BuildMenuGlyphTable(tall);

  TextSprites s;
  s.set_tables(table, strings_);
  const int n = s.add_item(40, 0);  // 44 pixels, 11 words a row
  EXPECT_EQ(s.item(n)->height, 16);
  s.select_item(n);
  s.set_pen_x(4);
  const std::uint8_t text[] = {1, 0};
  s.render_text(s.item(n), text);
  const std::vector<std::string> rows = finished_rows(s, n);
  ASSERT_EQ(rows.size(), 16u);
  // Bit 31 is pixel 0 and bit 0 pixel 31; bits 16 and 15 are pixels 15 and 16, either side of the halves.
  EXPECT_EQ(rows[0], "....3" + dots(30) + "3" + dots(8));
  EXPECT_EQ(rows[1], dots(19) + "33" + dots(23));
  EXPECT_EQ(rows[14], rows[0]);
  EXPECT_EQ(rows[15], rows[1]);
}

TEST_F(TextSpriteLines, TextStopsAtTheFirstGlyphWhoseAdvanceReachesTheItemsWidth) {
  TextSprites s;
  const int n = s.add_item(9, 0);  // 12 pixels
  s.select_item(n);
  const std::uint8_t text[] = {kA, kA, kA, kA, 0};
  EXPECT_EQ(s.render_text(s.item(n), text), 12);
  EXPECT_EQ(finished_rows(s, n), (std::vector<std::string>{".33..33.....", "3..33..3....", "33333333....",
                                                           "3..33..3....", "3..33..3...."}));
  EXPECT_EQ(s.measure_text(text), 16) << "measuring has no item to stop at";
}

TEST_F(TextSpriteLines, ABitmapWiderThanItsRowRunsIntoTheNextRowAndNeverPastTheBuffer) {
  TextSprites s;
  const int n = s.add_item(3, 0);  // 4 pixels: one word a row
  s.select_item(n);
  const std::uint8_t text[] = {kWide, 0};
  EXPECT_EQ(s.render_text(s.item(n), text), 0);
  // Pixels 4-7 of row 0 land at the start of row 1; those of the last row are dropped.
  EXPECT_EQ(finished_rows(s, n), (std::vector<std::string>{"3333", "3333", "....", "....", "3333"}));
}

TEST_F(TextSpriteLines, TwoByteCodesButtonsAndUnknownControlCodes) {
  TextSprites s;
  const int n = s.add_item(30, 0);  // 32 pixels
  s.select_item(n);
  // A; control 0x2000 (ignored); glyph 130; button icon 2 (parameter 3); I.
  const std::uint8_t text[] = {kA, 0x80, 0x40, kBar0, kBar1, 0x8C, 0x80, 0x03, kI, 0};
  EXPECT_EQ(s.measure_text(text), 24);
  EXPECT_EQ(s.render_text(s.item(n), text), 0);
  EXPECT_EQ(s.pen_x(), 24);
  ASSERT_EQ(s.item(n)->graphics.size(), 1u);
  const TextSpriteGraphic& icon = s.item(n)->graphics[0];
  EXPECT_EQ(icon.x, 6);
  EXPECT_EQ(icon.button, 2);
  EXPECT_EQ(icon.tpage, 0);
  EXPECT_EQ(icon.clut, 0);
  EXPECT_EQ(icon.w, 0);
  const std::string after = "3" + dots(9);
  EXPECT_EQ(finished_rows(s, n), (std::vector<std::string>{".33.33" + dots(16) + after, "3..3" + dots(18) + after,
                                                           "3333" + dots(18) + after, "3..3" + dots(18) + after,
                                                           "3..333" + dots(16) + after}));

  // A button advances the pen when only measuring, too.
  const std::uint8_t button[] = {0x8C, 0x80, 0x01, 0};
  EXPECT_EQ(s.measure_text(button), 16);

  // The pen code takes four bytes: its parameter bytes (here pen 1) are not drawn as an A.
  const int p = s.add_item(60, 0);
  s.select_item(p);
  const std::uint8_t pen[] = {0x80, 0x60, kA, 0x80, kI, 0};
  s.render_text(s.item(p), pen);
  EXPECT_EQ(finished_rows(s, p)[2], ".3" + dots(62));
}

TEST_F(TextSpriteLines, FontSlotsAreTakenInTurnAndMeasuringLeavesTheTurnAlone) {
  set_menu_font_slot(0, blocks_, strings_, 2, 0);   // the block
  set_menu_font_slot(1, glyphs_, strings_, 2, 1);   // I
  set_menu_font_slot_next(0);
  TextSprites s;
  s.list = 1;
  const std::uint8_t text[] = {0x89, 0x80, kA, 0x89, 0x80, 0};
  EXPECT_EQ(s.measure_text(text), 10);
  EXPECT_EQ(menu_font_slot_next(), 0);

  const int n = s.add_item(10, 0);
  s.select_item(n);
  EXPECT_EQ(s.render_text(s.item(n), text), 0);
  EXPECT_EQ(menu_font_slot_next(), 2);
  EXPECT_EQ(s.list, 1);
  // The A between the slots is drawn with the record's own font again.
  EXPECT_EQ(finished_rows(s, n), (std::vector<std::string>{"3333.33.3...", "33333..33...", "333333333...",
                                                           "33333..33...", "33333..33..."}));

  // The turn counts modulo 8: turn 9 is slot 1.
  set_menu_font_slot_next(9);
  const int k = s.add_item(4, 0);
  s.select_item(k);
  const std::uint8_t one[] = {0x89, 0x80, 0};
  s.render_text(s.item(k), one);
  EXPECT_EQ(finished_rows(s, k)[0], "3.......");
  EXPECT_EQ(menu_font_slot_next(), 10);
}

struct NameHookArgs {
  int index = -1, parameter = -1, zero = -1;
  TextSprites* sprites = nullptr;
};
NameHookArgs g_name_hook_args;

std::span<const std::uint8_t> record_name_hook(int index, int parameter, int zero, TextSprites* sprites) {
  g_name_hook_args = {index, parameter, zero, sprites};
  static const std::uint8_t kName[] = {'I', 'A', 0};
  return kName;
}

TEST_F(TextSpriteLines, NamesAndConsoleTextsAreDrawnWithTheMenusTables) {
  TextSprites s;
  s.set_tables(blocks_, strings_);  // the record's own font draws code 1 as a block
  s.list = 2;
  set_menu_name_hook(record_name_hook);
  g_name_hook_args = {};
  const std::uint8_t text[] = {0x86, 0x80, 0x03, kA, 0};
  const int n = s.add_item(10, 0);
  s.select_item(n);
  EXPECT_EQ(s.render_text(s.item(n), text), 0);
  EXPECT_EQ(g_name_hook_args.index, 2);
  EXPECT_EQ(g_name_hook_args.parameter, 3);
  EXPECT_EQ(g_name_hook_args.zero, 0);
  EXPECT_EQ(g_name_hook_args.sprites, &s);
  EXPECT_EQ(s.glyph_table().data(), blocks_.data());
  EXPECT_EQ(s.list, 2);
  // "IA" in the menu's font, then the record's block.
  EXPECT_EQ(finished_rows(s, n), (std::vector<std::string>{"3..33.3333..", "3.3..33333..", "3.33333333..",
                                                           "3.3..33333..", "3.3..33333.."}));

  // Without a hook the name is left out.
  set_menu_name_hook(nullptr);
  const int m = s.add_item(10, 0);
  s.select_item(m);
  s.render_text(s.item(m), text);
  EXPECT_EQ(finished_rows(s, m)[0], "3333........");

  // A console text converts through the font code table and the character list.
  const int k = s.add_item(10, 0);
  s.select_item(k);
  s.set_pen_x(1);
  EXPECT_EQ(s.measure_hooked_text("AI"), 6);
  EXPECT_EQ(s.pen_x(), 1);
  s.render_hooked_text("AI");
  EXPECT_EQ(s.glyph_table().data(), blocks_.data());
  EXPECT_EQ(s.list, 2);
  EXPECT_EQ(finished_rows(s, k), (std::vector<std::string>{"..33.3......", ".3..33......", ".33333......",
                                                           ".3..33......", ".3..33......"}));
}

TEST_F(TextSpriteLines, NumbersEndAtTheRightOfTheirDigitFields) {
  // The digit font (digit d lights row d of column 0, advance 6) with a minus sign: glyph 30, three pixels on
  // row 11, advance 4.
  kv::test::MenuGlyphSet font = kv::test::DigitMenuFont();
  font.advances[30] = 4;
  font.rows[30][11] = 0xE000;
  const std::vector<std::uint8_t> glyphs = kv::test::BuildMenuGlyphTable(font);
  std::vector<std::vector<std::uint8_t>> list0 = kv::test::DigitMenuStrings();
  list0.push_back({});
  list0.push_back({});
  list0.push_back({31});
  const auto digit = [](int d) { return static_cast<std::uint8_t>(kv::test::kDigitFontGlyph + d + 1); };
  const std::vector<std::uint8_t> strings =
      kv::test::BuildMenuStringTable({list0, {{digit(1)}, {digit(2), digit(3)}}});

  struct Case {
    const char* what;
    int width;
    int pen;
    std::function<void(TextSprites&)> render;
    std::string digits;  // drawn_digits over the item's 6-pixel fields from column 0
    int minus_at;        // the first column of the minus sign, -1 for none
  };
  const Case cases[] = {
      {"-5 in 3", 18, 0, [](TextSprites& s) { s.render_digits(-5, 3); }, "  5", 8},
      {"42 in 3", 18, 0, [](TextSprites& s) { s.render_digits(42, 3); }, " 42", -1},
      {"1234 in 2", 12, 0, [](TextSprites& s) { s.render_digits(1234, 2); }, "34", -1},
      {"7 in 3 from 6", 24, 6, [](TextSprites& s) { s.render_digits(7, 3); }, "   7 ", -1},
      {"number 0", 12, 0, [](TextSprites& s) { s.render_number(0); }, " 0", -1},
      {"number 40", 12, 0, [](TextSprites& s) { s.render_number(40); }, "40", -1},
      {"number 7", 12, 0, [](TextSprites& s) { s.render_number(7); }, " 7", -1},
      {"string 3 of list 0", 12, 0, [](TextSprites& s) { s.render_string(3); }, "3 ", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextSprites s;
    s.set_tables(glyphs, strings);
    s.list = 1;  // render_string still reads list 0
    const int n = s.add_item(c.width, 0);
    s.select_item(n);
    s.set_pen_x(c.pen);
    c.render(s);
    s.finish_item();
    vram_upload_flush();
    const TextSpriteItem& item = *s.item(n);
    EXPECT_EQ(MenuHarness::drawn_digits(item, 0, static_cast<int>(c.digits.size())), c.digits);
    const std::string row11 = MenuHarness::text_item_rows(item)[11];
    EXPECT_EQ(row11, c.minus_at < 0 ? dots(item.rounded_width)
                                    : dots(c.minus_at) + "333" + dots(item.rounded_width - c.minus_at - 3));
  }

  // Whole items: a number in a field of 6 pixels a digit, a string of the current list, a text.
  TextSprites s;
  s.set_tables(glyphs, strings);
  s.list = 1;
  const int number = s.add_number(-42, 3);
  const int string = s.add_string_item(1);
  const std::uint8_t text[] = {digit(5), digit(6), 0};
  const int plain = s.add_text_item(text);
  vram_upload_flush();
  EXPECT_EQ(s.item(number)->width, 18);
  EXPECT_EQ(MenuHarness::drawn_digits(*s.item(number), 0, 3), " 42");
  EXPECT_EQ(MenuHarness::text_item_rows(*s.item(number))[11], "..333" + dots(15));
  EXPECT_EQ(s.item(string)->width, 12);
  EXPECT_EQ(MenuHarness::drawn_digits(*s.item(string), 0, 2), "23");
  EXPECT_EQ(s.item(plain)->width, 12);
  EXPECT_EQ(MenuHarness::drawn_digits(*s.item(plain), 0, 2), "56");
  EXPECT_EQ(s.item(plain)->clut, kTextClut);
}

TEST_F(TextSpriteLines, ATwoPartItemUploadsEachRowAcrossBothRectangles) {
  TextSprites s;
  const int n = s.add_item(200, 0);  // 204 pixels: 200 and 4
  s.select_item(n);
  s.set_pen_x(198);
  const std::uint8_t text[] = {kA, 0};
  s.render_text(s.item(n), text);
  const std::vector<std::string> rows = finished_rows(s, n);
  EXPECT_TRUE(s.pixels().empty()) << "the pixel buffer goes with the upload";
  EXPECT_EQ(rows, (std::vector<std::string>{dots(199) + "33" + dots(3), dots(198) + "3..3" + dots(2),
                                            dots(198) + "3333" + dots(2), dots(198) + "3..3" + dots(2),
                                            dots(198) + "3..3" + dots(2)}));
  const TextSpriteItem& item = *s.item(n);
  EXPECT_EQ(item.clut, kTextClut);
  EXPECT_EQ(item.tpage1, 0x07);
  EXPECT_EQ(item.tpage2, 0x07);

  // Drawn: each part and its shadow; the shadows go in after the text, so they are drawn first.
  WidgetDraw& draw = h_->cleared_draw();
  s.draw_item(n, draw, 2, 0, 0);
  std::vector<DrawnQuad> quads;
  for (const kv::test::DrawnPacket& p : h_->drawn_packets()) quads.push_back(kv::test::ReadDrawnQuad(p));
  ASSERT_EQ(quads.size(), 4u);
  using V = DrawnQuad::Vertex;
  EXPECT_EQ(quads[0].clut, kShadowClut);
  EXPECT_EQ(quads[0].v[0], (V{231, 101, 200, 192}));
  EXPECT_EQ(quads[0].v[3], (V{235, 106, 204, 197}));
  EXPECT_EQ(quads[1].clut, kShadowClut);
  EXPECT_EQ(quads[1].v[0], (V{31, 101, 0, 192}));
  EXPECT_EQ(quads[2].clut, kTextClut);
  EXPECT_EQ(quads[2].v[0], (V{230, 100, 200, 192}));
  EXPECT_EQ(quads[2].v[3], (V{234, 105, 204, 197}));
  EXPECT_EQ(quads[3].clut, kTextClut);
  EXPECT_EQ(quads[3].v[0], (V{30, 100, 0, 192}));
  EXPECT_EQ(quads[3].v[3], (V{230, 105, 200, 197}));
}

TEST_F(TextSpriteLines, AnItemDrawsItsPicturesUnderItsShadowUnderItsText) {
  TextSprites s;
  const int n = s.add_item(10, 0);  // 12 pixels at 448, 192: u 0, v 192
  s.select_item(n);
  s.finish_item();
  TextSpriteItem& item = *s.item(n);
  item.graphics.push_back({5, 0, 0x1234, 0x5678, 8, 16, 10, 12});  // a picture
  item.graphics.push_back({20, 2, 0, 0, 0, 0, 0, 0});              // pad button 2
  h_->session().button_glyphs[2] = 5;                              // shown with icon 5

  WidgetDraw& draw = h_->cleared_draw();
  s.draw_item(n, draw, 2, 3, 4);
  std::vector<DrawnQuad> quads;
  for (const kv::test::DrawnPacket& p : h_->drawn_packets()) quads.push_back(kv::test::ReadDrawnQuad(p));
  ASSERT_EQ(quads.size(), 4u);
  using V = DrawnQuad::Vertex;
  struct Expected {
    std::uint16_t clut, tpage;
    std::array<V, 4> v;
  };
  const Expected expected[] = {
      {kButtonIconClut, kButtonIconTpage, {V{53, 104, 80, 0}, V{69, 104, 96, 0}, V{53, 120, 80, 16}, V{69, 120, 96, 16}}},
      {0x5678, 0x1234, {V{38, 104, 8, 16}, V{48, 104, 18, 16}, V{38, 116, 8, 28}, V{48, 116, 18, 28}}},
      {kShadowClut, 0x07, {V{34, 105, 0, 192}, V{46, 105, 12, 192}, V{34, 110, 0, 197}, V{46, 110, 12, 197}}},
      {kTextClut, 0x07, {V{33, 104, 0, 192}, V{45, 104, 12, 192}, V{33, 109, 0, 197}, V{45, 109, 12, 197}}},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(quads[i].colour, kTexturedQuadDefault);
    EXPECT_EQ(quads[i].clut, expected[i].clut);
    EXPECT_EQ(quads[i].tpage, expected[i].tpage);
    EXPECT_EQ(quads[i].v, expected[i].v);
  }

  // With the owner's colour word every quad takes it.
  const std::uint32_t colour = 0x00405060;
  s.colour = &colour;
  s.draw_item(n, h_->cleared_draw(), 2, 3, 4);
  for (const kv::test::DrawnPacket& p : h_->drawn_packets()) EXPECT_EQ(p.words[0], 0x2C405060u);
}

TEST_F(TextSpriteLines, DrawAllSkipsHiddenAndRemovedItemsThenGivesBackReleasedRectangles) {
  TextSprites s;
  for (int flags : {0, static_cast<int>(kTextItemHidden), 0}) {
    const int n = s.add_item(10, flags);  // 3 x 5 words each: at 448, 451 and 454 on line 192
    s.select_item(n);
    s.finish_item();
  }
  const int third = s.item(2)->slot1;
  ASSERT_EQ(vram_rect_x(third), 454);
  s.remove_item(2);
  EXPECT_EQ(s.count, 3);
  EXPECT_FALSE(vram_slot(third)->flags & kVramSlotFree) << "taken until the next release pass";

  s.draw_all(h_->cleared_draw(), 2, 0, 0);
  const std::vector<kv::test::DrawnPacket> drawn = h_->drawn_packets();
  ASSERT_EQ(drawn.size(), 2u) << "item 0 and its shadow only";
  EXPECT_EQ(kv::test::ReadDrawnQuad(drawn[1]).v[0].x, 30);
  // The released 3 x 5 rectangle merged with the free 54 x 5 on its right.
  EXPECT_TRUE(vram_slot(third)->flags & kVramSlotFree);
  EXPECT_EQ(vram_slot(third)->w, 57);

  // A hidden item is still drawn on its own; an empty number draws nothing.
  s.draw_item(1, h_->cleared_draw(), 2, 0, 0);
  EXPECT_EQ(h_->drawn_packets().size(), 2u);
  s.draw_item(2, h_->cleared_draw(), 2, 0, 0);
  EXPECT_TRUE(h_->drawn_packets().empty());
}

}  // namespace
}  // namespace kv::game::menu
