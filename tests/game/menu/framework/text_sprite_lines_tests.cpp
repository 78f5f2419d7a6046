// Text sprites texel by texel, every expected row worked out by hand from a five-line fixture font: a glyph whose
// advance ends on the item's edge, a glyph bitmap wider than its row, an item selected anew, texts inserted from font slots and names in their own font with the
// record's font back after them, and a number right-aligned from a pen that is not 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/text_sprites.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

using kv::test::MenuHarness;

std::string dots(int n) { return std::string(static_cast<std::size_t>(n), '.'); }

// Glyph codes of the fixture font: code c is glyph c - 1.
constexpr std::uint8_t kA = 1;     // ".XX." / "X..X" / "XXXX" / "X..X" / "X..X", advance 4
constexpr std::uint8_t kI = 2;     // a full-height bar one pixel wide, advance 2
constexpr std::uint8_t kWide = 3;  // eight pixels on rows 0 and 4, advance 3

kv::test::MenuGlyphSet main_font() {
  kv::test::MenuGlyphSet f;
  f.height = 5;
  f.advances.assign(3, 1);
  f.rows.assign(3, std::vector<std::uint32_t>(5, 0));
  f.advances[0] = 4;
  f.rows[0] = {0x6000, 0x9000, 0xF000, 0x9000, 0x9000};
  f.advances[1] = 2;
  f.rows[1] = {0x8000, 0x8000, 0x8000, 0x8000, 0x8000};
  f.advances[2] = 3;
  f.rows[2] = {0xFF00, 0, 0, 0, 0xFF00};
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

TEST_F(TextSpriteLines, ABitmapWiderThanItsRowRunsIntoTheNextRowAndNeverPastTheBuffer) {
  TextSprites s;
  const int n = s.add_item(3, 0);  // 4 pixels: one word a row
  s.select_item(n);
  const std::uint8_t text[] = {kWide, 0};
  EXPECT_EQ(s.render_text(s.item(n), text), 0);
  // Pixels 4-7 of row 0 land at the start of row 1; those of the last row are dropped.
  EXPECT_EQ(finished_rows(s, n), (std::vector<std::string>{"3333", "3333", "....", "....", "3333"}));
}

TEST_F(TextSpriteLines, AGlyphWhoseAdvanceLandsOnTheItemsWidthIsNotDrawn) {
  TextSprites s;
  const int n = s.add_item(9, 0);  // 12 pixels: the third A's advance ends exactly there
  s.select_item(n);
  const std::uint8_t text[] = {kA, kA, kA, 0};
  EXPECT_EQ(s.render_text(s.item(n), text), 12);
  EXPECT_EQ(finished_rows(s, n), (std::vector<std::string>{".33..33.....", "3..33..3....", "33333333....",
                                                           "3..33..3....", "3..33..3...."}));
}

TEST_F(TextSpriteLines, SelectingAnItemClearsItAndStartsAtPenZeroInTheRecordsDefaultMode) {
  TextSprites s;
  s.default_mode = 2;  // colour index 5
  const int n = s.add_item(20, 0);
  s.select_item(n);
  const std::uint8_t a[] = {kA, 0};
  s.render_text(s.item(n), a);
  s.set_mode(4);
  s.set_pen_x(6);
  s.select_item(n);
  const std::uint8_t bar[] = {kI, 0};
  s.render_text(s.item(n), bar);
  EXPECT_EQ(finished_rows(s, n)[2], "5" + dots(23));
}

TEST_F(TextSpriteLines, InsertedTextsAreDrawnInTheirOwnFontAndTheRecordsFontComesBack) {
  // Font slot 0 holds the block in the block font, slot 1 an I; the A between them is the record's own.
  set_menu_font_slot(0, blocks_, strings_, 2, 0);
  set_menu_font_slot(1, glyphs_, strings_, 2, 1);
  set_menu_font_slot_next(0);
  TextSprites s;
  s.list = 1;
  const std::uint8_t slots[] = {0x89, 0x80, kA, 0x89, 0x80, 0};
  const int n = s.add_item(10, 0);
  s.select_item(n);
  EXPECT_EQ(s.render_text(s.item(n), slots), 0);
  EXPECT_EQ(s.list, 1);
  EXPECT_EQ(finished_rows(s, n), (std::vector<std::string>{"3333.33.3...", "33333..33...", "333333333...",
                                                           "33333..33...", "33333..33..."}));

  // A name ("IA", parameter 3 asks for index 2) is drawn with the menu's font, the A after it with the record's
  // own block font again.
  s.set_tables(blocks_, strings_);
  s.list = 2;
  set_menu_name_hook(record_name_hook);
  g_name_hook_args = {};
  const std::uint8_t name[] = {0x86, 0x80, 0x03, kA, 0};
  const int m = s.add_item(10, 0);
  s.select_item(m);
  EXPECT_EQ(s.render_text(s.item(m), name), 0);
  EXPECT_EQ(g_name_hook_args.index, 2);
  EXPECT_EQ(g_name_hook_args.parameter, 3);
  EXPECT_EQ(g_name_hook_args.sprites, &s);
  EXPECT_EQ(s.glyph_table().data(), blocks_.data());
  EXPECT_EQ(s.list, 2);
  EXPECT_EQ(finished_rows(s, m), (std::vector<std::string>{"3..33.3333..", "3.3..33333..", "3.33333333..",
                                                           "3.3..33333..", "3.3..33333.."}));
  // Without a hook the name is left out.
  set_menu_name_hook(nullptr);
  const int k = s.add_item(10, 0);
  s.select_item(k);
  s.render_text(s.item(k), name);
  EXPECT_EQ(finished_rows(s, k)[0], "3333........");
}

TEST_F(TextSpriteLines, DigitsEndAtTheRightOfTheirFieldCountedFromThePen) {
  const std::vector<std::uint8_t> glyphs = kv::test::BuildMenuGlyphTable(kv::test::DigitMenuFont());
  const std::vector<std::uint8_t> strings = kv::test::BuildMenuStringTable({kv::test::DigitMenuStrings()});
  TextSprites s;
  s.set_tables(glyphs, strings);
  const int n = s.add_item(24, 0);
  s.select_item(n);
  s.set_pen_x(6);
  s.render_digits(7, 3);  // a field of 18 pixels from pixel 6: the 7 fills its last 6
  s.finish_item();
  vram_upload_flush();
  EXPECT_EQ(MenuHarness::drawn_digits(*s.item(n), 0, 5), "   7 ");
}

}  // namespace
}  // namespace kv::game::menu
