// Tests of the field's text panels: scheduling, the line state through a frame, the glyphs and the frame they
// draw, and the panel colours.
#include "game/field/text/text_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/game/field/party/items_fixture.h"

namespace kv::game::field {
namespace {

using items_test::DrawnGlyph;
using items_test::DrawnGlyphs;
using items_test::GlyphText;

class TextPanelTest : public items_test::ItemsFixture {
 protected:
  void SetUp() override {
    ItemsFixture::SetUp();
    InstallImage(Image());
  }
};

/// Where the scheduler holds a task: its priority, or -1 when it is not scheduled; `count` gets its slots.
int PriorityOf(const Task* task, int* count = nullptr) {
  int priority = -1;
  int n = 0;
  for (int slot = 0; slot < field_task_count(); ++slot) {
    if (field_task_at(slot) != task) continue;
    priority = field_task_priority_at(slot);
    ++n;
  }
  if (count != nullptr) *count = n;
  return priority;
}

/// The packets of an ordering-table entry in drawing order: (command byte, word count, words).
std::vector<std::vector<std::uint32_t>> Packets(const FieldRenderContext& render, int slot) {
  std::vector<std::vector<std::uint32_t>> out;
  const auto& table = render.current_buffer->ot_main;
  const psyq::GpuPacket* end = &table[static_cast<std::size_t>(slot) + 1];
  for (const psyq::GpuPacket* p = table[static_cast<std::size_t>(slot)].next; p != nullptr && p != end; p = p->next) {
    if (p->count == 0) continue;
    const std::uint32_t* w = psyq::packet_words(p);
    out.emplace_back(w, w + p->count);
  }
  return out;
}

TEST_F(TextPanelTest, ANewPanelIsUnscheduledWithItsStartValuesAndShowsOnceAtPriorityFour) {
  {
    TextPanel panel;
    EXPECT_EQ(panel.line_height, 12);
    EXPECT_EQ(panel.text_on, 1);
    EXPECT_EQ(panel.frame_on, 1);
    EXPECT_EQ(panel.line_y, 0);
    EXPECT_EQ(panel.pen_x, 0);
    EXPECT_EQ(panel.widest, 16);
    EXPECT_FALSE(panel.shown());
    panel.show(10, 20, 30, 40);
    panel.show(11, 21, 31, 41);
    int slots = 0;
    EXPECT_EQ(PriorityOf(&panel, &slots), 4);
    EXPECT_EQ(slots, 1);
    EXPECT_EQ(panel.x, 11);
    EXPECT_EQ(panel.height, 41);
    panel.set_rect(1, 2, 3, 4);
    EXPECT_EQ(panel.y, 2);
    panel.hide();
    EXPECT_FALSE(panel.shown());
    panel.show(0, 0, 0, 0);
  }
  // Deleting a shown panel takes it out of the scheduler.
  for (int slot = 0; slot < kTaskSlots; ++slot) EXPECT_EQ(field_task_at(slot), nullptr) << slot;
}

TEST_F(TextPanelTest, LinesGrowThroughTheFrameAndStartOverAfterTheUpdate) {
  TextPanel panel;
  panel.add_line("AB", 0);
  EXPECT_EQ(panel.pen_x, 16);
  EXPECT_EQ(panel.line_y, 0);
  panel.add_line("CDE", 0);
  EXPECT_EQ(panel.pen_x, 40);
  EXPECT_EQ(panel.widest, 40);
  // An empty text ends the line.
  panel.add_line("", 0);
  EXPECT_EQ(panel.line_y, 8);
  EXPECT_EQ(panel.pen_x, 0);
  EXPECT_EQ(panel.widest, 40);
  panel.line_y = 192;
  panel.add_line("X", 0);
  EXPECT_EQ(panel.pen_x, 8);
  // Past 192 lines are ignored until the next frame.
  panel.line_y = 193;
  panel.add_line("WIDER THAN EVERYTHING", 0);
  EXPECT_EQ(panel.widest, 40);
  panel.line_y = 24;
  panel.update();
  EXPECT_EQ(panel.width, 72);
  EXPECT_EQ(panel.height, 40);
  EXPECT_EQ(panel.line_y, 0);
  EXPECT_EQ(panel.pen_x, 0);
  EXPECT_EQ(panel.widest, 16);
  // With text off nothing is added.
  panel.text_on = 0;
  panel.add_line("AB", 0);
  EXPECT_EQ(panel.pen_x, 0);
}

TEST_F(TextPanelTest, TextCodesPickTheGlyphSetAndPlaceThePen) {
  FieldRenderContext& render = Render();
  TextPanel panel;
  panel.set_rect(100, 50, 0, 0);
  struct Case {
    std::string text;
    std::int32_t pen;
    std::vector<DrawnGlyph> glyphs;  // x, y, cell, colour
  };
  const int ax = items_test::kAltCellShift;
  const Case cases[] = {
      {"AB", 16, {{108, 58, 'A', 5}, {116, 58, 'B', 5}}},
      // 0xA6-0xDD take the alternate set only between two 0x40 codes.
      {"\xA6@\xA6\xDD@\xA6",
       32,
       {{108, 58, 0xA6, 5}, {116, 58, 0xA6 + ax - 256, 5}, {124, 58, 0xDD + ax - 256, 5}, {132, 58, 0xA6, 5}}},
      // 0xE0 and above always take the alternate set.
      {"\xE0", 8, {{108, 58, 0xE0 + ax - 256, 5}}},
      // 0xDE and 0xDF mark the previous glyph: 8 left and 7 up, the pen stays.
      {"A\xDE", 8, {{108, 58, 'A', 5}, {108, 51, 0xDE + ax - 256, 5}}},
      // A newline goes back to the x at which this call started, one line height down.
      {"AB\nC", 8, {{108, 58, 'A', 5}, {116, 58, 'B', 5}, {108, 70, 'C', 5}}},
  };
  for (const Case& c : cases) {
    render.clear_ordering_tables();
    EXPECT_EQ(panel.draw_text(0, 0, c.text, 5), c.pen) << c.text;
    std::vector<DrawnGlyph> drawn = DrawnGlyphs(render, kOtSlotPanelText);
    ASSERT_EQ(drawn.size(), c.glyphs.size()) << c.text;
    // Linked one after the other, so drawn last first.
    std::reverse(drawn.begin(), drawn.end());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_EQ(drawn[i].x, c.glyphs[i].x) << c.text << " glyph " << i;
      EXPECT_EQ(drawn[i].y, c.glyphs[i].y) << c.text << " glyph " << i;
      EXPECT_EQ(drawn[i].cell, c.glyphs[i].cell & 0xFF) << c.text << " glyph " << i;
      EXPECT_EQ(drawn[i].colour, 5) << c.text << " glyph " << i;
    }
    // The draw mode is linked last, so it runs first.
    const auto packets = Packets(render, kOtSlotPanelText);
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.front(), (std::vector<std::uint32_t>{0xE1000216u, 0u}));
  }
  // A newline inside a later text of the line returns to that text's start, not to the line start.
  render.clear_ordering_tables();
  panel.add_line("AB", 0);
  panel.add_line("C\nD", 0);
  EXPECT_EQ(GlyphText(DrawnGlyphs(render, kOtSlotPanelText)), "ABC|D");
  const auto glyphs = DrawnGlyphs(render, kOtSlotPanelText);
  EXPECT_EQ(glyphs.front().x, 124);  // D, linked last, drawn first: at the x where "C\nD" started
}

TEST_F(TextPanelTest, AnEmptyPanelDrawsA48By16FrameInThePanelColoursAndLeavesThePlayersColours) {
  FieldRenderContext& render = Render();
  for (std::size_t i = 48; i < 64; ++i) header_.bytes[i] = static_cast<std::uint8_t>(i);
  const auto before = header_.bytes;
  TextPanel panel;
  panel.show(40, 30, 0, 0);
  panel.update();
  EXPECT_EQ(panel.width, 48);
  EXPECT_EQ(panel.height, 16);
  EXPECT_EQ(header_.bytes, before);
  const auto packets = Packets(render, kOtSlotPanelFrame);
  // Drawn first: the draw mode and the background, inset by 3, in the panel colours.
  ASSERT_EQ(packets.size(), 14u);
  EXPECT_EQ(packets[0], (std::vector<std::uint32_t>{0xE1000216u, 0u}));
  EXPECT_EQ(packets[1],
            (std::vector<std::uint32_t>{0x3B000000u | (64u << 16), (33u << 16) | 43u, 32u << 16, (33u << 16) | 85u,
                                        32u << 16, (43u << 16) | 43u, 0u, (43u << 16) | 85u}));
  // Then the four edges (right, left, bottom, top), each a raw textured quad with the frame palette and page.
  const std::vector<std::uint32_t> top = {0x2D000000u,
                                          (30u << 16) | 48u,
                                          (0x7F8Fu << 16) | (240u << 8) | 192u,
                                          (30u << 16) | 80u,
                                          (0x16u << 16) | (240u << 8) | 199u,
                                          (38u << 16) | 48u,
                                          (248u << 8) | 192u,
                                          (38u << 16) | 80u,
                                          (248u << 8) | 199u};
  EXPECT_EQ(packets[5], top);
  EXPECT_EQ(packets[2][1], (38u << 16) | 80u);  // the right edge from (x + w - 8, y + 8)
  // Then the corners, each after its draw mode: bottom-right first.
  EXPECT_EQ(packets[7],
            (std::vector<std::uint32_t>{0x75000000u, (38u << 16) | 80u, (0x7F8Fu << 16) | (240u << 8) | 184u}));
  EXPECT_EQ(packets[13],
            (std::vector<std::uint32_t>{0x75000000u, (30u << 16) | 40u, (0x7F8Fu << 16) | (240u << 8) | 160u}));
  EXPECT_TRUE(Packets(render, kOtSlotPanelText).empty());

  // draw_frame itself uses the player's colours; frame_on clear draws nothing.
  render.clear_ordering_tables();
  panel.draw_frame();
  const auto own = Packets(render, kOtSlotPanelFrame);
  ASSERT_EQ(own.size(), 14u);
  EXPECT_EQ(own[1][0], 0x3B000000u | (50u << 16) | (49u << 8) | 48u);
  render.clear_ordering_tables();
  panel.frame_on = 0;
  panel.update();
  EXPECT_TRUE(Packets(render, kOtSlotPanelFrame).empty());
}

TEST_F(TextPanelTest, AFullPrimitiveAreaStopsTheDrawingButNotTheLayout) {
  FieldRenderContext& render = Render();
  TextPanel panel;
  panel.add_line("AB", 0);
  const std::size_t drawn = DrawnGlyphs(render, kOtSlotPanelText).size();
  EXPECT_EQ(drawn, 2u);
  render.prim_used = FieldRenderBuffer::kPrimAreaBytes;
  ::testing::internal::CaptureStderr();
  panel.add_line("CDE", 0);
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("field primitive area full"), std::string::npos);
  EXPECT_EQ(DrawnGlyphs(render, kOtSlotPanelText).size(), drawn);
  EXPECT_EQ(panel.pen_x, 40);
  EXPECT_EQ(panel.widest, 40);
}

TEST_F(TextPanelTest, TheFieldCoreKeepsThreePanels) {
  text_panels_create();
  for (int i = 0; i < kTextPanelSlots; ++i) EXPECT_NE(text_panel(i), nullptr) << i;
  EXPECT_EQ(text_panel(3), nullptr);
  EXPECT_EQ(text_panel(-1), nullptr);
  text_panel(1)->show(0, 0, 0, 0);
  text_panels_destroy();
  for (int i = 0; i < kTextPanelSlots; ++i) EXPECT_EQ(text_panel(i), nullptr) << i;
  for (int slot = 0; slot < kTaskSlots; ++slot) EXPECT_EQ(field_task_at(slot), nullptr) << slot;
}

}  // namespace
}  // namespace kv::game::field
