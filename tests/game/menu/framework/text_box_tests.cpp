// Tests of the text boxes: placing, the open and close animation, what a frame draws (frame, glyph font, HP and
// value entries, gauges), the list layout limits, the message box's layout and clearing.
#include "game/menu/framework/text_box.h"

#include <gtest/gtest.h>

#include <vector>

#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_task.h"
#include "game/menu/framework/text_sprites.h"
#include "game/menu/framework/window_list.h"
#include "psyq/frame_buffers.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"

namespace kv::game::menu {
namespace {

using test::DrawnPacket;

// The packets of the last frame whose command byte is `command` and whose colour table (word 2's top half) is
// `clut`.
std::vector<DrawnPacket> sprites_with_clut(const test::MenuHarness& h, std::uint16_t clut) {
  std::vector<DrawnPacket> out;
  for (const DrawnPacket& p : h.drawn_packets(0x64)) {
    if (p.words.size() == 4 && (p.words[2] >> 16) == clut) out.push_back(p);
  }
  return out;
}

TEST(TextBox, PlacingSetsTheLayoutAndCentres) {
  struct Case {
    const char* name;
    void (*place)(TextBox& box, const TextBox& other);
    int x, y, w, h;
  };
  const Case cases[] = {
      {"place", [](TextBox& b, const TextBox&) { b.place(10, 20, 100, 50, 0); }, 10, 20, 100, 50},
      {"centre, even", [](TextBox& b, const TextBox&) { b.centre(100, 50, 1); }, 106, 75, 100, 50},
      {"centre, odd halves round toward zero", [](TextBox& b, const TextBox&) { b.centre(101, 51, 1); }, 106, 75, 101,
       51},
      {"centre below", [](TextBox& b, const TextBox& o) { b.centre_below(60, 30, o, 0); }, 126, 40 + 70, 60, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextBox other;  // outside a menu: no owner
    other.place(0, 40, 80, 70, 0);
    TextBox box;
    box.frame_palette = 1;
    c.place(box, other);
    EXPECT_EQ(box.layout_rect,
              (std::array<std::int16_t, 4>{static_cast<std::int16_t>(c.x), static_cast<std::int16_t>(c.y),
                                           static_cast<std::int16_t>(c.w), static_cast<std::int16_t>(c.h)}));
    EXPECT_EQ(box.x, c.x);
    EXPECT_EQ(box.y, c.y);
    EXPECT_EQ(box.visible, 1);
    EXPECT_EQ(box.anim_count, 4);
    EXPECT_NE(box.box_flags & kBoxPlaced, 0);
    EXPECT_EQ(box.frame_palette, 0x7910);
    EXPECT_EQ(box.glyph_palette, 0x7851);
  }
}

TEST(TextBox, AnUnplacedBoxDrawsNothing) {
  test::MenuHarness h;
  new Widget();
  auto* box = new TextBox();
  box->add_text("AB");
  h.run_frames(2);
  EXPECT_TRUE(h.drawn_packets(0x2C).empty()) << "no frame";
  EXPECT_TRUE(h.drawn_packets(0x38).empty()) << "no background";
  EXPECT_TRUE(h.drawn_packets(0x64).empty()) << "no text";
}

TEST(TextBox, OpensAndClosesOverFourFrames) {
  test::MenuHarness h;
  new Widget();
  auto* box = new TextBox();
  box->place(40, 40, 100, 60, 1);
  // Opening: (60 - 12) x (4 - n) / 4 + 12 with n the frames left, then the full height.
  for (const int shown : {12, 24, 36, 48, 60, 60}) {
    h.run_frames(1);
    EXPECT_EQ(box->shown_rect[3], shown);
  }
  box->request_close();
  for (const int shown : {60, 48, 36, 24}) {
    h.run_frames(1);
    EXPECT_EQ(box->box_flags & kBoxHidden, shown == 24 ? kBoxHidden : 0);
    EXPECT_EQ(box->shown_rect[3], shown);
  }
  EXPECT_NE(box->box_flags & kBoxHidden, 0);

  auto* still = new TextBox();
  still->place(40, 40, 100, 60, 0);
  still->request_close();
  EXPECT_NE(still->box_flags & kBoxHidden, 0) << "a box without animation hides at once";
}

TEST(TextBox, DrawsItsFrameAndHalvedBackground) {
  test::MenuHarness h;
  new Widget();
  auto* box = new TextBox();
  const BoxColours colours = {0x204060, 0x406080, 0x6080a0, 0x80a0c0};
  box->set_colours(&colours);
  box->place(40, 50, 100, 60, 0);
  h.run_frames(1);
  const auto quads = h.drawn_packets(0x2C);
  ASSERT_EQ(quads.size(), 8u);
  // Drawn in the order added within the frame cell: the first corner is the top left at (40, 50).
  std::vector<std::uint32_t> top_left;
  for (const auto& q : quads) {
    if (q.words[1] == ((50u << 16) | 40u)) top_left = q.words;
  }
  ASSERT_EQ(top_left.size(), 9u);
  EXPECT_EQ(top_left[2], (0x7910u << 16) | (32u << 8) | 192u);
  EXPECT_EQ(top_left[4] >> 16, kWindowArtPage);
  EXPECT_EQ(top_left[7], (58u << 16) | 48u);
  const auto backgrounds = h.drawn_packets(0x38);
  ASSERT_EQ(backgrounds.size(), 1u);
  const auto& w = backgrounds[0].words;
  EXPECT_EQ(w[0] & 0xFFFFFFu, 0x102030u);
  EXPECT_EQ(w[1], (53u << 16) | 43u);
  EXPECT_EQ(w[2], 0x203040u);
  EXPECT_EQ(w[6], 0x405060u);
  EXPECT_EQ(w[7], ((50u + 57u) << 16) | (40u + 97u));
}

TEST(TextBox, TheGlyphFontPicksItsCells) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> text;
    int x, y, u, v;
  };
  const Case cases[] = {
      {"a capital letter", {'A'}, 0, 0, 8, 208},
      {"a digit", {'0'}, 0, 0, 128, 200},
      {"a code below 32 stays in the first row", {31}, 0, 0, 248, 200},
      {"the second glyph advances 8", {'A', 'B'}, 8, 0, 16, 208},
      {"a code from 160", {160}, 0, 0, 232, 208},
      {"above 165 in the normal half", {170}, 0, 0, 56, 216},
      {"above 165 in the alternate half", {'@', 170}, 0, 0, 248, 224},
      {"above 221 in the normal half too", {230}, 0, 0, 216, 240},
      {"a mark over the previous glyph", {'A', 222}, 1, -7, 152, 240},
      {"a new line", {'A', 10, 'B'}, 0, 12, 16, 208},
      {"line height 20", {11, 20, 'A', 10, 'B'}, 0, 20, 16, 208},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h;
    new Widget();
    auto* box = new TextBox();
    box->place(20, 30, 100, 60, 0);
    box->pen_x = 10;
    box->pen_y = 8;
    box->add_text(std::string_view(reinterpret_cast<const char*>(c.text.data()), c.text.size()));
    h.run_frames(1);
    const auto glyphs = sprites_with_clut(h, 0x7851);
    ASSERT_FALSE(glyphs.empty());
    // Glyphs go to the head of the cell one by one: the text's last glyph is drawn first.
    const auto& last = glyphs.front().words;
    EXPECT_EQ(last[1], (static_cast<std::uint32_t>(30 + 8 + c.y) << 16) | static_cast<std::uint32_t>(20 + 10 + c.x));
    EXPECT_EQ(last[2] & 0xFFFFu, static_cast<std::uint32_t>((c.v << 8) | c.u));
    EXPECT_EQ(last[3], (8u << 16) | 8u);
    EXPECT_EQ(box->entries[0].entry_flags & kEntryNotDrawn, 0);
  }
}

// Code 8 n switches the glyph font to palette 0x7811 + 64 n for the glyphs after it, and the box keeps it.
TEST(TextBox, ThePaletteCodeRecoloursTheGlyphsAfterIt) {
  test::MenuHarness h;
  new Widget();
  auto* box = new TextBox();
  box->place(20, 30, 100, 60, 0);
  box->add_text(std::string_view("A\x08\x02" "BC"));
  h.run_frames(1);
  EXPECT_EQ(sprites_with_clut(h, 0x7851).size(), 1u);
  const auto recoloured = sprites_with_clut(h, 0x7811 + 2 * 64);
  ASSERT_EQ(recoloured.size(), 2u);
  // B and C follow A at 8-pixel steps from the pen (12, 12): the last glyph, C, is drawn first.
  EXPECT_EQ(recoloured[0].words[1], (42u << 16) | 48u);
  EXPECT_EQ(recoloured[1].words[1], (42u << 16) | 40u);
  EXPECT_EQ(box->glyph_palette, 0x7811 + 2 * 64);
}

TEST(TextBox, LowHpChangesTheGlyphPalette) {
  struct Case {
    int hp, max;
    std::uint16_t palette;
  };
  // Palette p is 0x7811 + 64 p: 1 normal, 5 below a quarter, 6 at 0.
  for (const Case c : {Case{25, 100, 0x7851}, Case{24, 100, 0x7951}, Case{0, 100, 0x7991}, Case{100, 100, 0x7851}}) {
    SCOPED_TRACE(c.hp);
    test::MenuHarness h;
    new Widget();
    auto* box = new TextBox();
    box->place(0, 0, 200, 60, 0);
    box->pen_x = 8;
    box->pen_y = 8;
    const int i = box->add_hp_mp_entry(kHpMpOwnValues);
    box->entries[static_cast<std::size_t>(i)].hp = static_cast<std::int16_t>(c.hp);
    box->entries[static_cast<std::size_t>(i)].hp_max = static_cast<std::int16_t>(c.max);
    box->entries[static_cast<std::size_t>(i)].mp = 10;
    box->entries[static_cast<std::size_t>(i)].mp_max = 10;
    h.run_frames(1);
    // The current HP's rightmost digit stands in the fourth cell of the first line: x 8 + 24, y 8.
    bool found = false;
    for (const auto& p : h.drawn_packets(0x64)) {
      if (p.words[1] == ((8u << 16) | 32u)) {
        EXPECT_EQ(p.words[2] >> 16, c.palette);
        found = true;
      }
    }
    EXPECT_TRUE(found);
  }
}

TEST(TextBox, ValueEntriesShowMasterOrANumberWithAGauge) {
  test::MenuHarness h;
  new Widget();
  auto* box = new TextBox();
  box->place(0, 0, 200, 60, 0);
  box->add_number_entry(255, 1234, 50);
  h.run_frames(1);
  // "MASTER" in palette 0x78d1 when the menu text is missing; no gauge.
  EXPECT_EQ(sprites_with_clut(h, 0x78d1).size(), 6u);
  EXPECT_TRUE(h.drawn_packets(0x48).empty());

  box->clear_text();
  box->add_number_entry(7, 1234, 50);
  h.run_frames(1);
  EXPECT_EQ(sprites_with_clut(h, 0x7851).size(), 4u) << "four digits right-aligned in nine cells";
  // Style 1 at 50 %: d = 56, the right end (56 / 2 + 48) | (56 + 112) << 8 | (56 + 143) << 16.
  const auto filled = h.drawn_packets(0x38);
  bool gauge = false;
  for (const auto& p : filled) {
    if ((p.words[0] & 0xFFFFFFu) == 0x907030u) {
      EXPECT_EQ(p.words[2], 0xc7a84cu);
      EXPECT_EQ(p.words[3], ((12u + 3u) << 16) | (12u + 35u)) << "filled 50 x 71 / 100 = 35 pixels";
      gauge = true;
    }
  }
  EXPECT_TRUE(gauge);
}

// A style-0 gauge (HP and MP) at 30 of 100, 72 wide at (10, 20): filled 30 x 71 / 100 = 21 pixels; d = 30 x 192 / 100
// = 57, so the filled part runs from 0x00c0c0 to 57 << 8 | (192 - 57) | (57 / 4) << 16 = 0x0e3987; the empty part
// 0x102040 takes the other 72 - 21 - 1 = 50 pixels from x 31, and the shadow line is 0x202038.
TEST(TextBox, AStyle0GaugeShadesItsFilledPartTowardGreen) {
  test::MenuHarness h;
  new Widget();
  auto* box = new TextBox();
  box->place(0, 0, 200, 60, 0);
  h.run_frames(1);
  box->draw_record->ot = psyq::ot_clear(box->draw_record->ot_slot);
  box->draw_gauge(10, 20, 72, 30, 100, 0);
  std::vector<std::uint32_t> quad;
  std::vector<std::uint32_t> empty;
  bool shadow = false;
  for (const psyq::GpuPacket* p = box->draw_record->ot[5].next; p != nullptr && p != &box->draw_record->ot[6];
       p = p->next) {
    const std::uint32_t* w = psyq::packet_words(p);
    if ((w[0] >> 24) == 0x38) quad.assign(w, w + 8);
    if ((w[0] >> 24) == 0x60) empty.assign(w, w + 3);
    if ((w[0] >> 24) >= 0x40 && (w[0] >> 24) <= 0x4F && (w[0] & 0xFFFFFFu) == 0x202038u) shadow = true;
  }
  ASSERT_EQ(quad.size(), 8u);
  EXPECT_EQ(quad[0] & 0xFFFFFFu, 0x00c0c0u);
  EXPECT_EQ(quad[2], 0x0e3987u);
  EXPECT_EQ(quad[3], (20u << 16) | 31u);
  ASSERT_EQ(empty.size(), 3u);
  EXPECT_EQ(empty[0] & 0xFFFFFFu, 0x102040u);
  EXPECT_EQ(empty[1], (20u << 16) | 31u);
  EXPECT_EQ(empty[2], (4u << 16) | 50u);
  EXPECT_TRUE(shadow);

  // Full: 100 x 71 / 100 = 71 pixels, ending at x 81, in green 0x30c000 (d = 192).
  box->draw_record->ot = psyq::ot_clear(box->draw_record->ot_slot);
  box->draw_gauge(10, 20, 72, 100, 100, 0);
  quad.clear();
  for (const psyq::GpuPacket* p = box->draw_record->ot[5].next; p != nullptr && p != &box->draw_record->ot[6];
       p = p->next) {
    const std::uint32_t* w = psyq::packet_words(p);
    if ((w[0] >> 24) == 0x38) quad.assign(w, w + 8);
  }
  ASSERT_EQ(quad.size(), 8u);
  EXPECT_EQ(quad[2], 0x30c000u);
  EXPECT_EQ(quad[3], (20u << 16) | 81u);
}

// The selection bar behind the chosen one of three items: a semi-transparent gouraud quad from one pixel left of
// and one above the item, 14 high, whose corner k takes h = |t + 128 k| (less 512 above 255) of the pulse t:
// with t = 0 the corners are h 0, 128, 256, 128, i.e. (64 h >> 8, 144 h >> 8, 160 h >> 8) = 0, (32, 72, 80),
// (64, 144, 160), (32, 72, 80). The bound index's bit 15 is ignored when the chosen item is picked.
TEST(TextBox, TheSelectionBarStandsBehindTheChosenItemAndPulses) {
  test::MenuHarness h;
  new Widget();
  auto* box = new TextBox();
  box->place(20, 30, 200, 100, 0);
  TextSprites& sprites = box->text_sprites();
  int first = -1;
  for (int k = 0; k < 3; ++k) {
    const int n = sprites.add_item(40, 0);
    if (k == 0) first = n;
    sprites.item(n)->x1 = 10;
    sprites.item(n)->y = static_cast<std::int16_t>(10 + 14 * k);
  }
  std::int16_t chosen = 1;
  box->add_selection_entry(&chosen, first, 3);
  h.run_frames(1);
  std::vector<std::uint32_t> bar;
  for (const DrawnPacket& p : h.drawn_packets()) {
    if ((p.words[0] >> 24) == 0x3a) bar = p.words;
  }
  ASSERT_EQ(bar.size(), 8u);
  EXPECT_EQ(bar[0] & 0xFFFFFFu, 0x000000u);
  EXPECT_EQ(bar[2], 0x504820u);
  EXPECT_EQ(bar[4], 0xa09040u);
  EXPECT_EQ(bar[6], 0x504820u);
  // Item 1 stands at (20 + 10, 30 + 24): the bar's top-left corner is (29, 53), its bottom 14 lower.
  EXPECT_EQ(bar[1], (53u << 16) | 29u);
  EXPECT_EQ(bar[5] >> 16, 67u);
  // The chosen item's colour-table row is 0x40 (bits 6 to 8), the others 0x100 (dimmed).
  EXPECT_EQ(sprites.item(first)->clut & 0x1C0, 0x100);
  EXPECT_EQ(sprites.item(first + 1)->clut & 0x1C0, 0x40);
  EXPECT_EQ(sprites.item(first + 2)->clut & 0x1C0, 0x100);

  // An inactive selection (bit 15 set, so negative) draws no bar.
  chosen = static_cast<std::int16_t>(0x8000 | 2);
  h.run_frames(1);
  bar.clear();
  for (const DrawnPacket& p : h.drawn_packets()) {
    if ((p.words[0] >> 24) == 0x3a) bar = p.words;
  }
  EXPECT_TRUE(bar.empty());
}

TEST(TextBox, AGaugeWithMaximumZeroIsEmpty) {
  test::MenuHarness h;
  new Widget();
  auto* box = new TextBox();
  box->place(0, 0, 200, 60, 0);
  h.run_frames(1);
  struct Case {
    int style;
    std::uint32_t right;
  };
  for (const Case c : {Case{0, 0x0000c0}, Case{1, 0x8f7030}}) {
    SCOPED_TRACE(c.style);
    box->draw_record->ot = psyq::ot_clear(box->draw_record->ot_slot);
    box->draw_gauge(10, 20, 72, 5, 0, c.style);
    std::vector<std::uint32_t> quad;
    std::vector<std::uint32_t> empty;
    for (const psyq::GpuPacket* p = box->draw_record->ot[5].next; p != nullptr && p != &box->draw_record->ot[6];
         p = p->next) {
      const std::uint32_t* w = psyq::packet_words(p);
      if ((w[0] >> 24) == 0x38) quad.assign(w, w + 8);
      if ((w[0] >> 24) == 0x60) empty.assign(w, w + 3);
    }
    ASSERT_EQ(quad.size(), 8u);
    EXPECT_EQ(quad[2], c.right);
    EXPECT_EQ(quad[3], (20u << 16) | 10u) << "no filled length";
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_EQ(empty[2], (4u << 16) | 71u);
  }
}

TEST(TextBox, ListLayoutKeepsTheRingWithinTenRows) {
  test::MenuHarness h;
  new Widget();
  auto* box = new TextBox();
  EXPECT_EQ(box->set_list_layout(0, 3, 80, 12, 0, 0), 1) << "items count as at least 1";
  EXPECT_EQ(box->list->item_count, 1);
  EXPECT_EQ(box->set_list_layout(40, 20, 80, 12, 0, 0), 9);
  EXPECT_EQ(box->list->ring_size, 10);
  EXPECT_EQ(box->list->top_limit, 31);
}

TEST(MessageBox, SizesAndCentresItselfToItsLines) {
  test::MenuHarness h;
  new Widget();
  test::MenuGlyphSet font;
  font.advances = {6, 4};
  font.rows = {std::vector<std::uint32_t>(12, 0x8000), std::vector<std::uint32_t>(12, 0x4000)};
  const std::vector<std::uint8_t> glyphs = test::BuildMenuGlyphTable(font);
  const std::vector<std::uint8_t> strings =
      test::BuildMenuStringTable({{{1, 1, 0x80, 0x80, 2, 0x80, 0x80, 1, 1, 1}, {}}});
  struct Case {
    int message;
    int x, y, w, h, lines;
  };
  // Three lines 12, 4 and 18 wide: W = 18 + 32, H = 3 x 14 + 14, centred at 156 - W / 2, 108 - H / 2.
  for (const Case c : {Case{0, 131, 80, 50, 56, 3}, Case{1, 140, 101, 32, 14, 0}}) {
    SCOPED_TRACE(c.message);
    auto* box = new MessageBox();
    box->set_text_source(glyphs, strings, 0);
    box->set_message(c.message);
    EXPECT_EQ(box->layout_rect,
              (std::array<std::int16_t, 4>{static_cast<std::int16_t>(c.x), static_cast<std::int16_t>(c.y),
                                           static_cast<std::int16_t>(c.w), static_cast<std::int16_t>(c.h)}));
    ASSERT_EQ(box->entries.size(), static_cast<std::size_t>(c.lines + 1));
    const TextEntry& mark = box->entries.back();
    EXPECT_EQ(mark.kind, kEntryQuad);
    EXPECT_EQ(mark.x, c.w);
    EXPECT_EQ(mark.y, c.h);
    EXPECT_EQ(mark.extra_a, 8);
    EXPECT_EQ(mark.extra_b, 4);
    EXPECT_EQ(mark.quad()->v[3].u, 248);
    box->detach();
  }
}

TEST(TextBox, ClearTextResetsThePen) {
  TextBox box;
  box.pen_x = 40;
  box.pen_y = 70;
  box.line_step = 16;
  box.add_text("X");
  box.add_number_entry(1, 2, 3);
  EXPECT_EQ(box.pen_y, 70 + 2 * 16);
  box.clear_text();
  EXPECT_TRUE(box.entries.empty());
  EXPECT_EQ(box.pen_x, 12);
  EXPECT_EQ(box.pen_y, 12);
  EXPECT_EQ(box.line_step, 12);
}

}  // namespace
}  // namespace kv::game::menu
