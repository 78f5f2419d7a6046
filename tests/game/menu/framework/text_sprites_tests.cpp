// Tests of text sprites: items and their rectangles, glyph placement checked texel by texel in video memory,
// control codes and inserted texts, numbers, console texts, and the quads linked for drawing.
#include "game/menu/framework/text_sprites.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_task.h"
#include "game/menu/framework/menu_vram.h"
#include "game/menu/framework/text_builder.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "tests/support/field/field_font_builder.h"
#include "tests/support/gpu_packets.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_builder.h"

namespace kv::game::menu {
namespace {

using Codes = std::vector<std::uint8_t>;

/// The bytes of a two-byte code of value v.
Codes Code2(std::uint32_t v) {
  // The low seven bits go first, with the top bit marking a two-byte code; the rest goes into the
  // second byte. 131 becomes 0x83, 0x01. Values up to 0x7FFF fit.
  return {static_cast<std::uint8_t>(0x80 | (v & 0x7F)), static_cast<std::uint8_t>(v >> 7)};
}

Codes Join(std::initializer_list<Codes> parts) {
  Codes out;
  for (const Codes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

/// A 4-bit image, one value per pixel.
struct Texels {
  // All texels start at 0, which stands for unpainted.
  Texels(int w, int h) : width(w), height(h), px(static_cast<std::size_t>(w * h), 0) {}
  int width;
  int height;
  std::vector<std::uint8_t> px;
  // Reads without a range check, so callers must stay inside the image; orr, in contrast, drops
  // pixels outside it.
  std::uint8_t at(int x, int y) const { return px[static_cast<std::size_t>(y * width + x)]; }
  // ORs the value in, as the renderer does where glyphs overlap. Dropping outside pixels lets a
  // glyph row hang over the right edge without running into the next line.
  void orr(int x, int y, int v) {
    if (x >= 0 && x < width && y >= 0 && y < height)
      px[static_cast<std::size_t>(y * width + x)] |= static_cast<std::uint8_t>(v);
  }
};

/// Slow reference: glyph g's set bits in colour at pixel x (rows of 16 pixels, or 32 for tall fonts).
void ReferenceGlyph(const test::MenuGlyphSet& font, int glyph, int x, int colour, Texels& image) {
  // The leftmost pixel is the highest bit of the row, bit 15 or bit 31, hence the shift by bits -
  // 1 - p below.
  const int bits = font.height >= 16 ? 32 : 16;
  for (int r = 0; r < font.height; ++r) {
    const std::uint32_t row = font.rows[static_cast<std::size_t>(glyph)][static_cast<std::size_t>(r)];
    for (int p = 0; p < bits; ++p) {
      if ((row >> (bits - 1 - p)) & 1u) image.orr(x + p, r, colour);
    }
  }
}

/// Glyphs one after another from pen x, each advancing by its width.
int ReferenceGlyphs(const test::MenuGlyphSet& font, const std::vector<int>& glyphs, int x, int colour, Texels& image) {
  // Nothing stops at the image's width here, so a test whose text runs past it must pass only the
  // glyphs that are really placed. The pen returned is the one after the last glyph.
  for (int g : glyphs) {
    ReferenceGlyph(font, g, x, colour, image);
    x += font.advances[static_cast<std::size_t>(g)];
  }
  return x;
}

/// The texels of a slot's rectangle (w words x h lines) read back from video memory.
Texels ReadSlot(int slot, int words, int h) {
  // A 16-bit word of video memory holds four 4-bit texels, hence words * 4.
  Texels t(words * 4, h);
  std::vector<std::uint16_t> buf(static_cast<std::size_t>(words * h));
  const psyq::GpuRect rect{vram_rect_x(slot), vram_rect_y(slot), static_cast<std::int16_t>(words),
                           static_cast<std::int16_t>(h)};
  // Reads what video memory holds now, so the upload queue must have been flushed before.
  psyq::download_vram_rect(&rect, buf.data());
  for (int y = 0; y < h; ++y) {
    // The leftmost texel of a word sits in its lowest four bits: x = 5 is in word 1, shifted down
    // by 4.
    for (int x = 0; x < words * 4; ++x)
      t.orr(x, y, (buf[static_cast<std::size_t>(y * words + x / 4)] >> (4 * (x % 4))) & 0xF);
  }
  return t;
}

// Prints at most five wrong texels, so that a shifted image does not flood the output. The width
// must match because at() does not check its range; heights are expected to be equal. The ASSERT
// leaves only this helper, not the test that called it.
void ExpectSameTexels(const Texels& got, const Texels& expected, const std::string& what) {
  ASSERT_EQ(got.width, expected.width) << what;
  int wrong = 0;
  for (int y = 0; y < got.height; ++y) {
    for (int x = 0; x < got.width; ++x) {
      if (got.at(x, y) != expected.at(x, y) && ++wrong <= 5) {
        ADD_FAILURE() << what << ": texel (" << x << ", " << y << ") is " << int(got.at(x, y)) << ", expected "
                      << int(expected.at(x, y));
      }
    }
  }
}

// Glyph numbers of the fixture font: digit d is glyph 20 + d, the minus sign glyph 30. List 1 maps character
// code n (1 to 5) to glyph n + 40.
constexpr int kDigitGlyph = 20;
constexpr int kMinusGlyph = 30;

// Gives each test freshly set up video memory, a patterned fixture font and a matching string
// table. Nearly all of this state is shared by the process, so it is reset on both sides of a
// test. The table bytes are kept in members so that they last for the whole test.
class TextSpritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    menu_context_reset();
    menu_vram_reset();
    // Sets up the free areas that items get their rectangles from; tests that want allocation to
    // fail call vram_reset afterwards.
    vram_init();
    text_sprites_state_reset();
    runtime::warn_once_reset();
    psyq::gpu_state_reset();
    psyq::frame_buffers_reset();
    font_ = test::MenuGlyphsFromFieldFont(test::PatternedFieldFont(200, 7));
    // Must come after font_ is filled, since the glyph table is built from it.
    BuildTables();
  }
  void TearDown() override {
    text_sprites_state_reset();
    menu_vram_reset();
    psyq::frame_buffers_reset();
    menu_context_reset();
  }

  // Builds both tables from font_ and list2_ and makes them the menu's tables. A test that changes
  // either member has to call this again, or the old bytes stay in use. A glyph code is the glyph
  // number plus 1, so digit 5 is stored as 26.
  void BuildTables() {
    glyphs_ = test::BuildMenuGlyphTable(font_);
    std::vector<Codes> digits;
    for (int d = 0; d < 10; ++d) digits.push_back({static_cast<std::uint8_t>(kDigitGlyph + d + 1)});
    // Two empty strings bring the minus sign to string 12 of list 0, right after the ten digits
    // and these two.
    digits.push_back({});
    digits.push_back({});
    digits.push_back({static_cast<std::uint8_t>(kMinusGlyph + 1)});
    // Character codes start at 1, so string 0 is left empty.
    std::vector<Codes> chars{{}};
    for (int n = 1; n <= 5; ++n) chars.push_back({static_cast<std::uint8_t>(n + 41)});
    strings_ = test::BuildMenuStringTable({digits, chars, list2_});
    set_menu_string_tables(glyphs_, strings_);
  }

  int Advance(int g) const { return font_.advances[static_cast<std::size_t>(g)]; }

  /// Renders the codes into a fresh item of `width` at pen x, finishes and flushes it; returns the item.
  int RenderItem(TextSprites& s, const Codes& codes, int width, int pen, int mode) {
    // The order matters: selecting an item puts the pen at 0 and the mode back to the default, so
    // both are set after it. finish_item queues the texels, and the flush then brings them to
    // video memory, where ReadSlot finds them.
    const int n = s.add_item(width, 0);
    s.select_item(n);
    s.set_mode(mode);
    s.set_pen_x(pen);
    s.render_text(s.item(n), codes);
    s.finish_item();
    vram_upload_flush();
    return n;
  }

  test::MenuGlyphSet font_;
  std::vector<Codes> list2_;
  std::vector<std::uint8_t> glyphs_;
  std::vector<std::uint8_t> strings_;
};

// ---- Items ----

TEST_F(TextSpritesTest, AddItemRoundsWidthsAndSplitsWideItems) {
  struct Case {
    int width;
    int rounded;
    int part1;
    int part2;
  };
  // Widths go up to the next multiple of four that is strictly larger, so 12 becomes 16 while 11
  // becomes 12. The first part holds at most 200 pixels: 250 is rounded to 252 and split into 200
  // and 52.
  const Case cases[] = {{10, 12, 12, 0},    {11, 12, 12, 0},    {12, 16, 16, 0},
                        {197, 200, 200, 0}, {200, 204, 200, 4}, {250, 252, 200, 52}};
  TextSprites s;
  s.next_x = 40;
  s.next_y = 20;
  s.y_step = 14;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const int n = s.add_item(c.width, 0);
    ASSERT_EQ(n, static_cast<int>(k));
    const TextSpriteItem* it = s.item(n);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->rounded_width, c.rounded) << c.width;
    EXPECT_EQ(it->part1_width, c.part1) << c.width;
    EXPECT_EQ(it->part2_width, c.part2) << c.width;
    EXPECT_EQ(it->height, 12);
    EXPECT_EQ(it->x1, 40);
    EXPECT_EQ(it->y, 20 + 14 * static_cast<int>(k));
    EXPECT_NE(it->slot1, 0);
    // Slot widths count 16-bit words of four texels, so a part of 200 pixels is 50 words wide.
    EXPECT_EQ(vram_slot(it->slot1)->w, c.part1 / 4);
    EXPECT_EQ(vram_slot(it->slot1)->h, 12);
    // The texture coordinates are those of the slot's top-left pixel in its page.
    EXPECT_EQ(it->u1, (vram_rect_x(it->slot1) % 64) * 4);
    EXPECT_EQ(it->v1, vram_rect_y(it->slot1) % 256);
    if (c.part2 == 0) {
      EXPECT_EQ(it->slot2, 0);
    } else {
      // The second part lies directly to the right of the first: 40 + 200 = 240.
      ASSERT_NE(it->slot2, 0);
      EXPECT_EQ(vram_slot(it->slot2)->w, c.part2 / 4);
      EXPECT_EQ(it->x2, 240);
    }
  }
  EXPECT_EQ(s.count, static_cast<int>(std::size(cases)));
}

// A full record answers -1 and leaves its count alone. The calls that add an item themselves, for
// a number or a text, pass the -1 on.
TEST_F(TextSpritesTest, FiftyFirstItemIsRefused) {
  vram_reset();  // no rectangles: items still count, and nothing else gets in the way
  test::LogCapture log;
  TextSprites s;
  for (int k = 0; k < kTextSpriteItems; ++k) ASSERT_EQ(s.add_item(8, 0), k);
  EXPECT_EQ(s.add_item(8, 0), -1);
  EXPECT_EQ(s.count, kTextSpriteItems);
  EXPECT_NE(log.text().find("more than 50 text items"), std::string::npos);
  // Every call takes the refused number as "no item".
  s.select_item(-1);
  s.render_string(1);
  s.finish_item();
  EXPECT_EQ(s.add_number(5, 2), -1);
  EXPECT_EQ(s.add_text_item(Codes{2, 3}), -1);
}

TEST_F(TextSpritesTest, FailedAllocationKeepsTheItemAndUploadsNothing) {
  // Takes away the areas that SetUp created, so each allocation fails. The item still exists with
  // slot 0, which means no rectangle, and finishing it must not queue an upload.
  vram_reset();
  test::LogCapture log;
  TextSprites s;
  const int n = RenderItem(s, Codes{2, 3}, 20, 0, 1);
  const TextSpriteItem* it = s.item(n);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->slot1, 0);
  EXPECT_EQ(it->u1, 0);
  EXPECT_EQ(it->v1, 0);
  EXPECT_EQ(it->clut, kTextClut);
  EXPECT_TRUE(vram_upload_entries().empty());
  EXPECT_NE(log.text().find("CVram::Valloc Error\n"), std::string::npos);
}

TEST_F(TextSpritesTest, RemovedItemsGiveTheirRectanglesBackAtTheNextDrawAll) {
  // A new record merges the free areas first; that layout is what the releases must restore.
  std::vector<std::tuple<int, int, int, int>> free_now, free_fresh;
  // Collects the entries that describe free areas, in table order, so the comparison below covers
  // their order as well as their sizes.
  auto free_rects = [](std::vector<std::tuple<int, int, int, int>>& out) {
    for (const VramSlot& v : vram_slots()) {
      if ((v.flags & kVramSlotInUse) && (v.flags & kVramSlotFree)) out.emplace_back(v.x, v.y, v.w, v.h);
    }
  };
  {
    TextSprites s;
    // Taken after the record is constructed, since its construction merges the free areas; a list
    // taken earlier could differ without any leak.
    free_rects(free_fresh);
    s.add_item(30, 0);
    s.add_item(230, 0);
    s.remove_item(0);
    EXPECT_EQ(s.item(0), nullptr);
    // Removing an item empties its number but does not lower the count, which is why the next item
    // gets number 2.
    EXPECT_EQ(s.count, 2);
    EXPECT_EQ(s.add_item(10, 0), 2);  // numbers are never reused
    s.remove_item(1);
    s.remove_item(2);
    // All three items are removed by now, so nothing is linked and an empty WidgetDraw will do.
    // The call is needed because it is what gives the rectangles back.
    s.draw_all(WidgetDraw{}, 0, 0, 0);
  }
  free_rects(free_now);
  EXPECT_EQ(free_now, free_fresh);
  EXPECT_EQ(free_fresh.size(), 3u);
}

// ---- Glyph placement ----

TEST_F(TextSpritesTest, GlyphsLandAtTheirTexelsForEveryPenPhaseAndMode) {
  struct Case {
    int pen;
    int mode;
    int colour;
  };
  // Pens on all four sub-word pixels; the colour index of mode m is 2m + 1, modes 0 and 7 paint nothing.
  const Case cases[] = {{0, 1, 3},  {1, 2, 5}, {2, 3, 7}, {3, 4, 9},  {5, 5, 11},
                        {6, 6, 13}, {4, 0, 0}, {4, 7, 0}, {9, 14, 13}};  // the mode is taken modulo 8
  const std::vector<int> glyphs = {1, 7, 12, 3, 40, 41};
  Codes codes;
  for (int g : glyphs) codes.push_back(static_cast<std::uint8_t>(g + 1));
  for (const Case& c : cases) {
    TextSprites s;
    const int n = RenderItem(s, codes, 90, c.pen, c.mode);
    const TextSpriteItem* it = s.item(n);
    Texels expected(it->rounded_width, 12);
    const int end = ReferenceGlyphs(font_, glyphs, c.pen, c.colour, expected);
    // The pen moves on in modes 0 and 7 too, although they paint nothing.
    EXPECT_EQ(s.pen_x(), end);
    ExpectSameTexels(ReadSlot(it->slot1, it->rounded_width / 4, 12), expected, "pen " + std::to_string(c.pen));
  }
}

// Colours are ORed into the row: where the glyph in colour 3 and the one in colour 5 share a
// pixel, it becomes 7. The second glyph starts at pen 2, inside the first.
TEST_F(TextSpritesTest, OverlappingGlyphsKeepPixelsAlreadySet) {
  TextSprites s;
  const int n = s.add_item(40, 0);
  s.select_item(n);
  s.set_mode(1);
  s.render_text(s.item(n), Codes{5});
  s.set_pen_x(2);
  s.set_mode(2);
  s.render_text(s.item(n), Codes{9});
  s.finish_item();
  vram_upload_flush();
  Texels expected(s.item(n)->rounded_width, 12);
  ReferenceGlyph(font_, 4, 0, 3, expected);
  ReferenceGlyph(font_, 8, 2, 5, expected);
  ExpectSameTexels(ReadSlot(s.item(n)->slot1, expected.width / 4, 12), expected, "overlap");
}

TEST_F(TextSpritesTest, TwoPartItemSplitsItsRowsBetweenBothRectangles) {
  TextSprites s;
  // Enough glyphs to cross the 200-pixel seam.
  std::vector<int> glyphs;
  for (int g = 50; g < 90; ++g) glyphs.push_back(g);
  Codes codes;
  for (int g : glyphs) codes.push_back(static_cast<std::uint8_t>(g + 1));
  const int n = RenderItem(s, codes, 260, 1, 1);
  const TextSpriteItem* it = s.item(n);
  ASSERT_NE(it->slot2, 0);
  // The glyph whose advance reaches the rounded width stops the rendering: the reference takes the ones before.
  std::vector<int> placed;
  // Follows the renderer's rule with a strict comparison: a glyph that brings the pen exactly to
  // the rounded width is left out as well. A width of 260 is rounded to 264.
  for (int pen = 1, k = 0;
       k < static_cast<int>(glyphs.size()) && pen + Advance(glyphs[static_cast<std::size_t>(k)]) < it->rounded_width;
       ++k) {
    pen += Advance(glyphs[static_cast<std::size_t>(k)]);
    placed.push_back(glyphs[static_cast<std::size_t>(k)]);
  }
  Texels expected(it->rounded_width, 12);
  const int end = ReferenceGlyphs(font_, placed, 1, 3, expected);
  // Makes sure glyphs really lie beyond the seam at 200; otherwise an empty second rectangle could
  // pass.
  ASSERT_GT(end, 220);
  const Texels a = ReadSlot(it->slot1, 50, 12);
  const Texels b = ReadSlot(it->slot2, it->part2_width / 4, 12);
  Texels got(it->rounded_width, 12);
  for (int y = 0; y < 12; ++y) {
    // Joins the two rectangles again: pixel 200 of the item is pixel 0 of the second part.
    for (int x = 0; x < got.width; ++x) got.orr(x, y, x < 200 ? a.at(x, y) : b.at(x - 200, y));
  }
  ExpectSameTexels(got, expected, "two parts");
}

TEST_F(TextSpritesTest, TallFontsUseThirtyTwoPixelRows) {
  test::MenuGlyphSet tall;
  tall.height = 16;
  for (int g = 0; g < 4; ++g) {
    // Advances of 18 to 21 are wider than a 16-pixel row, so a renderer that reads only half of
    // each row is caught.
    tall.advances.push_back(static_cast<std::uint8_t>(18 + g));
    std::vector<std::uint32_t> rows;
    for (int r = 0; r < 16; ++r)
      rows.push_back((0x80000001u >> (r % 5)) ^ (0x00F00F00u << g) ^ (0x12345u * static_cast<std::uint32_t>(r)));
    tall.rows.push_back(rows);
  }
  const std::vector<std::uint8_t> table = test::BuildMenuGlyphTable(tall);
  // Plain glyph codes need no string table, so an empty one is enough here.
  set_menu_string_tables(table, {});
  TextSprites s;
  EXPECT_EQ(s.glyph_height(), 16);
  const int n = RenderItem(s, Codes{1, 2, 3, 4}, 120, 3, 2);
  Texels expected(s.item(n)->rounded_width, 16);
  font_ = tall;
  ReferenceGlyphs(tall, {0, 1, 2, 3}, 3, 5, expected);
  ExpectSameTexels(ReadSlot(s.item(n)->slot1, expected.width / 4, 16), expected, "tall");
}

TEST_F(TextSpritesTest, RenderingStopsWhereTheRoundedWidthIsReached) {
  font_.advances[1] = 5;
  BuildTables();
  TextSprites s;
  const int n = s.add_item(10, 0);  // rounded 12
  s.select_item(n);
  // The result is the pen that reached the limit, 15, and the third glyph is not drawn. A text
  // that fits returns 0.
  EXPECT_EQ(s.render_text(s.item(n), Codes{2, 2, 2, 2}), 15);  // 5, 10, then 15 reaches 12
  s.finish_item();
  vram_upload_flush();
  Texels expected(12, 12);
  ReferenceGlyphs(font_, {1, 1}, 0, 3, expected);
  ExpectSameTexels(ReadSlot(s.item(n)->slot1, 3, 12), expected, "stop");
  // Without an item nothing stops: measuring gives the whole width.
  EXPECT_EQ(s.measure_text(Codes{2, 2, 2, 2}), 20);
  // Rendering into no item returns at once with 0, whereas measuring also works without an item
  // and has no limit.
  EXPECT_EQ(s.render_text(nullptr, Codes{2, 2}), 0);
}

// ---- Codes ----

TEST_F(TextSpritesTest, ControlCodesMoveThePenAndAddButtonIcons) {
  TextSprites s;
  const int n = s.add_item(150, 0);
  s.select_item(n);
  // Control codes and glyph codes share one byte stream, so a wrong parameter length would turn
  // the bytes that follow into glyphs. The pen code sets the position outright, so the 16 pixels
  // of the icon no longer count after it.
  const Codes text = Join({{2},
                           Code2(kCodeButton),
                           {3},            // icon of button 2 at the pen, pen + 16
                           Code2(0x2400),  // not a known code: ignored
                           Code2(kCodeSetPen),
                           {0x85, 0x80},  // pen = (0 << 7) | 5
                           {4},
                           Code2(131)});  // a two-byte glyph code: glyph 130
  EXPECT_EQ(s.render_text(s.item(n), text), 0);
  const TextSpriteItem* it = s.item(n);
  ASSERT_EQ(it->graphics.size(), 1u);
  EXPECT_EQ(it->graphics[0].x, Advance(1));
  // The parameter counts from 1: byte 3 is button 2.
  EXPECT_EQ(it->graphics[0].button, 2);
  EXPECT_EQ(it->graphics[0].tpage, 0);
  EXPECT_EQ(s.pen_x(), 5 + Advance(3) + Advance(130));
  s.finish_item();
  vram_upload_flush();
  Texels expected(it->rounded_width, 12);
  // The icon leaves no texels in the item; it is kept in the graphics list and drawn as its own
  // quad.
  ReferenceGlyph(font_, 1, 0, 3, expected);
  ReferenceGlyphs(font_, {3, 130}, 5, 3, expected);
  ExpectSameTexels(ReadSlot(it->slot1, expected.width / 4, 12), expected, "codes");
  // 0x3000 carries seven bits in each parameter byte.
  EXPECT_EQ(s.measure_text(Join({Code2(kCodeSetPen), {0x81, 0x82}})), (2 << 7) | 1);
  // Measuring advances over icons too.
  EXPECT_EQ(s.measure_text(Join({Code2(kCodeButton), {1}})), 16);
  // A code cut by the text's end ends the text.
  EXPECT_EQ(s.measure_text(Codes{2, 0x8C}), Advance(1));
}

TEST_F(TextSpritesTest, FontSlotsTakeTheNextSlotAndMeasuringKeepsTheCounter) {
  list2_ = {{}, {12, 13}, {14}};
  BuildTables();
  // Slot 0 gets string 1, glyphs 11 and 12; slot 1 gets string 2, glyph 13.
  set_menu_font_slot(8 + 0, glyphs_, strings_, 2, 1);  // slot numbers are taken modulo 8
  set_menu_font_slot(1, glyphs_, strings_, 2, 2);
  TextSprites s;
  s.list = 1;
  const Codes text = Join({Code2(kCodeFontSlot), {2}, Code2(kCodeFontSlot)});
  // Measuring walks through slots 0 and 1 but puts the counter back. Without that, the rendering
  // below would take slots 2 and 3 and draw other texts than those measured.
  const int width = s.measure_text(text);
  EXPECT_EQ(width, Advance(11) + Advance(12) + Advance(1) + Advance(13));
  EXPECT_EQ(menu_font_slot_next(), 0);
  // The measured width is enough as it stands: rounding always makes an item wider than asked, so
  // the last glyph doesn't reach the limit.
  const int n = s.add_item(width, 0);
  s.select_item(n);
  s.render_text(s.item(n), text);
  EXPECT_EQ(menu_font_slot_next(), 2);
  EXPECT_EQ(s.list, 1);  // restored after each slot
  s.finish_item();
  vram_upload_flush();
  Texels expected(s.item(n)->rounded_width, 12);
  ReferenceGlyphs(font_, {11, 12, 1, 13}, 0, 3, expected);
  ExpectSameTexels(ReadSlot(s.item(n)->slot1, expected.width / 4, 12), expected, "slots");
}

TEST_F(TextSpritesTest, FontSlotNestingStopsAtTheDepthLimit) {
  // Every slot's text is a glyph followed by another slot code: without a limit this never ends.
  list2_ = {Join({{16}, Code2(kCodeFontSlot)})};
  BuildTables();
  // Each nested code takes the next slot, so all slots need the same text for the chain to
  // continue.
  for (int k = 0; k < kMenuFontSlots; ++k) set_menu_font_slot(k, glyphs_, strings_, 2, 0);
  test::LogCapture log;
  TextSprites s;
  // Each level adds one glyph 15 before it goes deeper, so the width counts the levels that were
  // entered.
  EXPECT_EQ(s.measure_text(Code2(kCodeFontSlot)), kMaxInsertDepth * Advance(15));
  EXPECT_NE(log.text().find("nest more than 4 deep"), std::string::npos);
  EXPECT_TRUE(runtime::warned_keys().contains("menu_text_depth"));
}

// The -1 defaults tell a hook that was never called from one called with 0.
struct HookCall {
  int index = -1;
  int parameter = -1;
  int zero = -1;
  TextSprites* sprites = nullptr;
};
HookCall g_hook_call;
// The hook returns a view of this text, so it must outlive the call. It is not reset between
// tests; each test that uses the hook fills it first.
std::vector<std::uint8_t> g_hook_text;

// A plain function with no state of its own, so it leaves its arguments in g_hook_call for the
// test to check.
std::span<const std::uint8_t> RecordingHook(int index, int parameter, int zero, TextSprites* sprites) {
  g_hook_call = {index, parameter, zero, sprites};
  return g_hook_text;
}

// A name is converted to character codes, looked up in list 1 and drawn with the menu's tables.
// The zero after 'B' ends the name although the span goes on, so two glyphs are measured.
TEST_F(TextSpritesTest, NameHookTextIsInsertedWithTheMenuTables) {
  // Without a code table every console character is code 1, which list 1 maps to glyph 41.
  g_hook_text = {'A', 'B', 0, 'C'};
  set_menu_name_hook(RecordingHook);
  TextSprites s;
  s.set_tables({}, {});  // the record's own tables differ from the menu's
  s.list = 2;
  EXPECT_EQ(s.measure_text(Join({Code2(kCodeName), {3}})), 2 * Advance(41));
  // The parameter byte counts from 1, the index from 0; the hook gets both.
  EXPECT_EQ(g_hook_call.index, 2);
  EXPECT_EQ(g_hook_call.parameter, 3);
  EXPECT_EQ(g_hook_call.zero, 0);
  EXPECT_EQ(g_hook_call.sprites, &s);
  // The list number and the record's own, empty tables are back once the name is done.
  EXPECT_EQ(s.list, 2);
  EXPECT_TRUE(s.string_table().empty());
  // No hook, or no menu string table: nothing is inserted.
  set_menu_name_hook(nullptr);
  EXPECT_EQ(s.measure_text(Join({Code2(kCodeName), {3}})), 0);
  set_menu_name_hook(RecordingHook);
  set_menu_string_tables(glyphs_, {});
  g_hook_call = {};
  EXPECT_EQ(s.measure_text(Join({Code2(kCodeName), {3}})), 0);
  // The untouched -1 shows that without a menu string table the hook is not even called.
  EXPECT_EQ(g_hook_call.parameter, -1);
}

TEST_F(TextSpritesTest, NameNestingStopsAtTheDepthLimit) {
  // Character code 1 maps to a glyph followed by another name code.
  font_.advances[5] = 6;
  glyphs_ = test::BuildMenuGlyphTable(font_);
  // Parameter 1 asks for the name "A", whose only character becomes glyph 5 and the same name code
  // again. Each level adds the advance of 6, so the width shows how many were entered.
  strings_ = test::BuildMenuStringTable({{}, {{}, Join({{6}, Code2(kCodeName), {1}})}});
  set_menu_string_tables(glyphs_, strings_);
  g_hook_text = {'A'};
  set_menu_name_hook(RecordingHook);
  test::LogCapture log;
  TextSprites s;
  EXPECT_EQ(s.measure_text(Join({Code2(kCodeName), {1}})), kMaxInsertDepth * 6);
  EXPECT_TRUE(runtime::warned_keys().contains("menu_text_depth"));
}

// ---- Numbers ----

TEST_F(TextSpritesTest, RenderDigitsRightAlignsInSixPixelsPerDigit) {
  struct Case {
    int value;
    int digits;
    std::vector<int> glyphs;
  };
  const Case cases[] = {{-5, 3, {kMinusGlyph, kDigitGlyph + 5}},
                        {407, 3, {kDigitGlyph + 4, kDigitGlyph + 0, kDigitGlyph + 7}},
                        {12345, 2, {kDigitGlyph + 4, kDigitGlyph + 5}},
                        {0, 1, {kDigitGlyph}}};
  for (const Case& c : cases) {
    TextSprites s;
    s.next_x = 10;
    const int n = s.add_number(c.value, c.digits);
    vram_upload_flush();
    const TextSpriteItem* it = s.item(n);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->width, 6 * c.digits);
    int total = 0;
    for (int g : c.glyphs) total += Advance(g);
    Texels expected(it->rounded_width, 12);
    // The pen starts at the field's width less the glyphs' advances, but not below 0 when they are
    // wider than the field.
    ReferenceGlyphs(font_, c.glyphs, std::max(0, 6 * c.digits - total), 3, expected);
    ExpectSameTexels(ReadSlot(it->slot1, expected.width / 4, 12), expected, "digits " + std::to_string(c.value));
  }
}

TEST_F(TextSpritesTest, RenderNumberTakesDigitStringsAndClampsOutsideTwoDigits) {
  struct Case {
    int value;
    std::vector<int> glyphs;
    bool reported;
  };
  // Values outside 0 to 99 are drawn as the nearest limit and reported: 150 as 99, -3 as 0.
  const Case cases[] = {{0, {kDigitGlyph}, false},
                        {40, {kDigitGlyph + 4, kDigitGlyph}, false},
                        {9, {kDigitGlyph + 9}, false},
                        {150, {kDigitGlyph + 9, kDigitGlyph + 9}, true},
                        {-3, {kDigitGlyph}, true}};
  for (const Case& c : cases) {
    // A key stays recorded once it is reported, so without this reset a case after a reported one
    // could not show its own result.
    runtime::warn_once_reset();
    TextSprites s;
    const int n = s.add_item(40, 0);
    s.select_item(n);
    s.set_pen_x(20);
    s.render_number(c.value);
    s.finish_item();
    vram_upload_flush();
    int total = 0;
    for (int g : c.glyphs) total += Advance(g);
    Texels expected(s.item(n)->rounded_width, 12);
    // The field is always two digits, 12 pixels, and ends at 20 + 12 = 32, even for a single
    // digit. Starting at pen 20 leaves room on the left should two digits be wider than the field.
    ReferenceGlyphs(font_, c.glyphs, 20 + 12 - total, 3, expected);
    ExpectSameTexels(ReadSlot(s.item(n)->slot1, expected.width / 4, 12), expected, "number " + std::to_string(c.value));
    EXPECT_EQ(runtime::warned_keys().contains("menu_text_number"), c.reported) << c.value;
  }
}

// ---- Strings and console texts ----

TEST_F(TextSpritesTest, StringsComeFromTheCurrentListOrListZero) {
  list2_ = {{3}, {4, 5}};
  BuildTables();
  TextSprites s;
  s.list = 2;
  EXPECT_EQ(std::vector<std::uint8_t>(s.string_at(1).begin(), s.string_at(1).end()), (Codes{4, 5}));
  // A string number or a list number past the end gives an empty text and not a neighbouring one.
  EXPECT_TRUE(s.string_at(7).empty());
  EXPECT_TRUE(menu_string(strings_, 9, 0).empty());
  const int n = s.add_string_item(1);
  EXPECT_EQ(s.item(n)->width, Advance(3) + Advance(4));
  const int m = s.add_item(30, 0);
  s.select_item(m);
  // List 2 is still the current one and has only strings 0 and 1; the digit's advance shows that
  // list 0 was used.
  s.render_string(3);  // list 0: digit 3
  EXPECT_EQ(s.pen_x(), Advance(kDigitGlyph + 3));
}

TEST_F(TextSpritesTest, GlyphCodesNeverPassTheirBuffer) {
  // A damaged list 1 whose string for code 1 is seven bytes long: codes start at 0, 7, ..., 126, and the one
  // that starts at 126 is cut at the buffer's end.
  strings_ = test::BuildMenuStringTable({{}, {{}, Codes{2, 3, 4, 5, 6, 7, 8}}});
  std::array<std::uint8_t, kHookedTextBytes> out{};
  // Without this fill the array would already be zero, and the check of the closing zero would
  // prove nothing.
  out.fill(0xEE);
  const std::string text(60, 'x');
  // Eighteen characters give 18 * 7 = 126 bytes, and the nineteenth keeps only what fits before
  // the closing zero.
  EXPECT_EQ(menu_text_glyph_codes(strings_, text.c_str(), out), kHookedTextBytes - 1);
  EXPECT_EQ(out[kHookedTextBytes - 1], 0);
  EXPECT_EQ(out[126], 2);
  // Two-byte codes: the conversion's capacity of 64 gives at most 63 codes, 126 bytes.
  strings_ = test::BuildMenuStringTable({{}, {{}, Code2(131)}});
  EXPECT_EQ(menu_text_glyph_codes(strings_, std::string(100, 'x').c_str(), out), 126u);
  // Without a string table nothing is converted, yet the buffer still gets its closing zero.
  EXPECT_EQ(menu_text_glyph_codes({}, text.c_str(), out), 0u);
  EXPECT_EQ(out[0], 0);
}

// The record starts with tables that hold none of the needed glyphs, so the right width can only
// come from the menu's tables. With no font code table each character becomes code 1, which is
// glyph 41.
TEST_F(TextSpritesTest, HookedTextsUseTheMenuTablesAndRestoreTheirOwn) {
  TextSprites s;
  s.set_tables({}, test::BuildMenuStringTable({{}}));
  const MenuStringTable own = s.string_table();
  s.list = 3;
  EXPECT_EQ(s.measure_hooked_text("ab"), 2 * Advance(41));
  const int n = s.add_item(40, 0);
  s.select_item(n);
  s.set_pen_x(4);
  s.render_hooked_text("abc");
  EXPECT_EQ(s.pen_x(), 4 + 3 * Advance(41));
  EXPECT_EQ(s.list, 3);
  // Compares the addresses: the record must point at its own table again, not at one with equal
  // content.
  EXPECT_EQ(s.string_table().data(), own.data());
  s.finish_item();
  vram_upload_flush();
  Texels expected(s.item(n)->rounded_width, 12);
  ReferenceGlyphs(font_, {41, 41, 41}, 4, 3, expected);
  ExpectSameTexels(ReadSlot(s.item(n)->slot1, expected.width / 4, 12), expected, "hooked");
}

// ---- Drawing ----

class TextSpritesDraw : public TextSpritesTest {
 protected:
  void SetUp() override {
    // The base class has to run first: its reset of the graphics state must not come after the
    // pool and the table are claimed.
    TextSpritesTest::SetUp();
    draw_.pool = psyq::packet_pool_claim(8192);
    psyq::ot_slot_claim_into(draw_.ot_slot, kWidgetOtCells);
    draw_.ot = psyq::ot_clear(draw_.ot_slot);
  }

  /// The words of the packets of cell c, in drawing order.
  std::vector<std::vector<std::uint32_t>> Cell(int c) const {
    std::vector<std::vector<std::uint32_t>> out;
    // A cell's packets are chained up to the next cell's entry, which ends the walk. A newly
    // linked packet goes to the front of its cell, so quads come out in the reverse of the order
    // in which they were linked, and the last one is painted on top.
    for (const psyq::GpuPacket* p = draw_.ot[c].next; p != nullptr && p != &draw_.ot[c + 1]; p = p->next) {
      out.emplace_back(psyq::packet_words(p), psyq::packet_words(p) + p->count);
    }
    return out;
  }

  // Builds the expected words of one textured quad. The corners go top left, top right, bottom
  // left, bottom right, and grey 0x80 leaves the texture's brightness unchanged.
  static std::vector<std::uint32_t> Quad(bool semi, int x, int y, int w, int h, int u, int v, std::uint16_t clut,
                                         std::uint16_t tpage) {
    test::PolygonSpec q;
    q.textured = true;
    q.semi = semi;
    q.clut = clut;
    q.tpage = tpage;
    q.vertices = {{x, y, 0x80, 0x80, 0x80, static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(v)},
                  {x + w, y, 0x80, 0x80, 0x80, static_cast<std::uint8_t>(u + w), static_cast<std::uint8_t>(v)},
                  {x, y + h, 0x80, 0x80, 0x80, static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(v + h)},
                  {x + w, y + h, 0x80, 0x80, 0x80, static_cast<std::uint8_t>(u + w), static_cast<std::uint8_t>(v + h)}};
    return test::BuildPolygon(q);
  }

  WidgetDraw draw_;
};

TEST_F(TextSpritesDraw, ItemsLinkTextOverShadowOverGraphics) {
  MenuSession session;
  // Button 2, asked for by the parameter 3 below, shows icon 5, so its texture column starts at 16
  // * 5 = 80.
  session.button_glyphs[2] = 5;
  menu_context().session = &session;
  TextSprites s;
  s.next_x = 30;
  s.next_y = 50;
  const int n = s.add_item(230, 0);  // two parts
  s.select_item(n);
  s.render_text(s.item(n), Join({{2}, Code2(kCodeButton), {3}}));
  TextSpriteGraphic picture;
  picture.x = 7;
  picture.tpage = 0x1D;
  picture.clut = 0x7B00;
  picture.u = 16;
  picture.v = 32;
  picture.w = 12;
  picture.h = 10;
  s.item(n)->graphics.push_back(picture);
  s.finish_item();
  const TextSpriteItem& it = *s.item(n);
  EXPECT_EQ(it.tpage1, vram_tpage4(vram_rect_x(it.slot1), vram_rect_y(it.slot1)));
  // Links into cell 3 with an offset of (2, 1): the text lands at (32, 51), its shadow one pixel
  // further right and down at (33, 52), and the second part 200 pixels to the right at 232. The
  // picture, added after the icon, is drawn before it.
  s.draw_item(n, draw_, 3, 2, 1);
  const int icon_x = 32 + Advance(1);
  const std::vector<std::vector<std::uint32_t>> expected = {
      Quad(false, 32 + 7, 51, 12, 10, 16, 32, 0x7B00, 0x1D),
      Quad(false, icon_x, 51, 16, 16, 16 * 5, 0, kButtonIconClut, kButtonIconTpage),
      Quad(false, 233, 52, 32, 12, it.u2, it.v2, kShadowClut, it.tpage2),
      Quad(false, 33, 52, 200, 12, it.u1, it.v1, kShadowClut, it.tpage1),
      Quad(false, 232, 51, 32, 12, it.u2, it.v2, kTextClut, it.tpage2),
      Quad(false, 32, 51, 200, 12, it.u1, it.v1, kTextClut, it.tpage1),
  };
  EXPECT_EQ(Cell(3), expected);
  EXPECT_TRUE(Cell(2).empty());
  // The session is a local of this test, so the context must let go of it before it is destroyed.
  menu_context().session = nullptr;
}

// draw_all leaves out hidden items while draw_item draws them when asked by number; removed and
// out-of-range numbers link nothing either way.
TEST_F(TextSpritesDraw, DrawAllSkipsHiddenAndRemovedItemsAndUsesTheOwnersColour) {
  const std::uint32_t colour = 0x01404040;
  TextSprites s;
  s.colour = &colour;
  const int shown = s.add_item(10, 0);
  const int hidden = s.add_item(10, kTextItemHidden);
  const int removed = s.add_item(10, 0);
  s.remove_item(removed);
  for (int k : {shown, hidden}) {
    s.select_item(k);
    s.finish_item();
  }
  s.draw_all(draw_, 0, 0, 0);
  const auto cell = Cell(0);
  ASSERT_EQ(cell.size(), 2u);          // the shown item's text and shadow
  // Index 1 is the text, painted over its shadow at index 0. 0x01404040 ORed with the command 0x2C
  // in the top byte gives 0x2D404040.
  EXPECT_EQ(cell[1][0], 0x2D404040u);  // the owner's word with the textured-quad command ORed in
  // A vertex word holds y in the upper half and x in the lower; a record with no position set
  // starts at (30, 100).
  EXPECT_EQ(cell[1][1], (100u << 16) | 30u);
  // draw_item draws a hidden item; an empty number draws nothing.
  s.draw_item(hidden, draw_, 1, 0, 0);
  s.draw_item(removed, draw_, 1, 0, 0);
  s.draw_item(kTextSpriteItems, draw_, 1, 0, 0);
  EXPECT_EQ(Cell(1).size(), 2u);
}

TEST_F(TextSpritesDraw, IconsWithoutASessionShowIconZeroAndAFullPoolStopsTheGraphics) {
  TextSprites s;
  const int n = s.add_item(100, 0);
  s.select_item(n);
  s.render_text(s.item(n), Join({Code2(kCodeButton), {3}, Code2(kCodeButton), {200}}));
  s.finish_item();
  s.draw_item(n, draw_, 4, 0, 0);
  const auto cell = Cell(4);
  ASSERT_EQ(cell.size(), 4u);
  // The second icon comes first in the cell, 16 pixels to the right of the first. Its parameter of
  // 200 lies far outside the usual buttons and shows icon 0 as well.
  EXPECT_EQ(cell[0], Quad(false, 46, 100, 16, 16, 0, 0, kButtonIconClut, kButtonIconTpage));
  EXPECT_EQ(cell[1], Quad(false, 30, 100, 16, 16, 0, 0, kButtonIconClut, kButtonIconTpage));

  // A pool with room for three quads: text, shadow and the first icon; the second icon is skipped.
  psyq::packet_pool_release(draw_.pool);
  // Three quads of 56 bytes need 168 bytes, so 84 are asked for. Text and shadow are linked before
  // the icons, so a pool that runs out costs icons first.
  draw_.pool = psyq::packet_pool_claim(3 * 56 / 2);  // the pool holds twice the bytes asked for
  // The cell still links packets of the pool released above, so the table must be cleared before
  // it is used again.
  draw_.ot = psyq::ot_clear(draw_.ot_slot);
  s.draw_item(n, draw_, 4, 0, 0);
  EXPECT_EQ(Cell(4).size(), 3u);
}

}  // namespace
}  // namespace kv::game::menu
