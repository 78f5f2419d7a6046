// Tests of the message-window drawing: the packets a window links at ordering-table entries 2064 to 2066 (the
// background, frame, lines, ruby, symbols, prompt arrow and draw areas), the pixels of the frame, background and
// text in video memory after the ordering table is drawn, line rendering against the reference glyph renderer
// (shadow, centring, justification), ruby placement, inline symbols, fading glyphs, the button icons and the
// window's clip rectangle.
#include "game/field/text/msg_window_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/text/field_text.h"
#include "game/field/text/msg_system.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/packet_words.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_font_builder.h"
#include "tests/support/field/window_text_builder.h"

namespace kv::game::field {
namespace {

using kv::test::WindowTextBuilder;

constexpr std::uint16_t kGrey = 0x4210;
constexpr std::uint16_t kWhite = 0x7FFF;
constexpr int kVramWidth = 1024;

/// A font of 400 glyphs, each 7 pixels wide, except those set by the test.
kv::test::FieldFontSpec UniformThreeRowFont() {
  kv::test::FieldFontSpec font;
  for (int code = 1; code <= 400; ++code) {
    kv::test::FontGlyph g;
    g.width = 7;
    g.rows[1] = 0xFE00;
    g.rows[5] = 0x8200;
    g.rows[10] = 0x7C00;
    font.set(code, g);
  }
  return font;
}

class MsgDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    field_context_reset_for_tests();
    field_tasks_reset();
    msg_system_reset_for_tests();
    field_text_reset_for_tests();
    psyq::gpu_state_reset();
    psyq::gpu_state().dither_allowed = 0;
    FieldContext& c = field_context();
    c.header_block = BlockView{header_->bytes};
    bind_field_state_views(*state_);
    c.frames_this_tick = 1;
    use_font(UniformThreeRowFont());
    FieldRenderContext& render = field_render_context_create();
    render.init();
    new_frame();
    system_ = std::make_unique<MsgSystem>();
  }
  void TearDown() override {
    system_.reset();
    field_render_context_destroy();
    msg_system_reset_for_tests();
    field_text_reset_for_tests();
    field_context_reset_for_tests();
    field_tasks_reset();
    disc::file_image_reset();
    psyq::gpu_state_reset();
  }

  void use_font(const kv::test::FieldFontSpec& font) {
    font_spec_ = font;
    font_ = kv::test::BuildFieldFont(font);
    field_font_set(font_);
  }

  /// The field program image with its window tables, and the system graphics with their sprite table.
  void install_tables() {
    disc_ = std::make_unique<kv::test::InstalledDisc>(
        kv::test::InstalledDiscEntries{{3100, kv::test::FieldProgramImage().defaults().entry()}});
    field_system_graphics_install(kv::test::SystemGraphicsBuilder().bytes());
  }

  /// A fresh frame: the render context's buffer drawing at (0, 0), 320 x 224, with empty ordering tables.
  static void new_frame() {
    FieldRenderContext& render = *field_render_context();
    render.flip();
    psyq::make_draw_env(&render.current_buffer->draw_env, 0, 0, 320, 224);
    render.clear_ordering_tables();
  }

  /// Runs frames of the message system (each a fresh frame of packets).
  void frames(int n, std::uint16_t pad = 0) {
    for (int i = 0; i < n; ++i) {
      new_frame();
      field_context().pad_latched[0] = pad;
      system_->update();
      field_context().pad_latched[0] = 0;
    }
  }

  /// The packets linked at an ordering-table entry, in drawing order.
  static std::vector<Packet> packets(int entry) {
    const std::vector<psyq::GpuPacket>& table = field_render_context()->current_buffer->ot_main;
    std::vector<Packet> out;
    for (const psyq::GpuPacket* p = table[static_cast<std::size_t>(entry)].next;
         p != nullptr && p != &table[static_cast<std::size_t>(entry) + 1]; p = p->next) {
      const std::uint32_t* words = psyq::packet_words(p);
      out.emplace_back(words, words + p->count);
    }
    return out;
  }

  /// The packets of an entry whose command byte is `command` (masking the raw and semi-transparency bits).
  static std::vector<Packet> commands(int entry, std::uint32_t command, std::uint32_t mask = 0xFC) {
    std::vector<Packet> out;
    for (const Packet& p : packets(entry)) {
      if (!p.empty() && ((p[0] >> 24) & mask) == (command & mask)) out.push_back(p);
    }
    return out;
  }

  /// Draws the current ordering table into video memory.
  static void draw_ordering_table() {
    FieldRenderContext& render = *field_render_context();
    psyq::apply_draw_env(&render.current_buffer->draw_env);
    psyq::draw_ot(render.current_buffer->ot_main.data());
  }

  static void fill_vram(int x, int y, int w, int h, std::uint16_t value) {
    const std::vector<std::uint16_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), value);
    const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                             static_cast<std::int16_t>(h)};
    psyq::upload_vram_rect(&rect, pixels.data());
  }
  static void set_clut(std::uint16_t clut, int entry, std::uint16_t colour) {
    fill_vram((clut & 0x3F) * 16 + entry, clut >> 6, 1, 1, colour);
  }
  static std::uint16_t vram(int x, int y) {
    return psyq::gpu_state().vram[static_cast<std::size_t>(y) * kVramWidth + static_cast<std::size_t>(x)];
  }

  /// Window n at cells (1, 2), 24 cells by `lines` lines, unjustified and without frame or background.
  MsgWindow* open(const std::vector<std::uint8_t>& text, int n = 0, int lines = 4) {
    EXPECT_EQ(msg_window_create(system_.get(), 1, 2, 24, lines, text, n), 1);
    MsgWindow* w = msg_window(n);
    w->justify = 0;
    w->frame_flag = 0;
    w->background_flag = 0;
    return w;
  }

  std::unique_ptr<GameHeaderBlock> header_ = std::make_unique<GameHeaderBlock>();
  std::unique_ptr<FieldStateBlock> state_ = std::make_unique<FieldStateBlock>();
  kv::test::FieldFontSpec font_spec_;
  std::vector<std::uint8_t> font_;
  std::unique_ptr<MsgSystem> system_;
  std::unique_ptr<kv::test::InstalledDisc> disc_;
};

// ---- Background, frame and arrow ----

TEST_F(MsgDrawTest, BackgroundIsAShadedQuadAtEntry2064) {
  for (std::size_t i = 0; i < 4; ++i) {
    header_->bytes[48 + 4 * i] = static_cast<std::uint8_t>(10 + 10 * i);
    header_->bytes[49 + 4 * i] = static_cast<std::uint8_t>(100 + 20 * i);
    header_->bytes[50 + 4 * i] = static_cast<std::uint8_t>(200 + 10 * i);
  }
  struct Case {
    const char* name;
    std::uint8_t semi;
    std::uint8_t tint_on;
    std::array<std::uint8_t, 3> tint;
    std::uint32_t command;
    std::array<std::uint32_t, 3> first_colour;  // top-left r, g, b
    std::array<std::uint32_t, 3> last_colour;   // bottom-right
  };
  const Case cases[] = {
      {"semi-transparent", 1, 0, {0, 0, 0}, 0x3A, {10, 100, 200}, {40, 160, 230}},
      {"opaque", 0, 0, {0, 0, 0}, 0x38, {10, 100, 200}, {40, 160, 230}},
      {"tinted, at most 255", 1, 1, {64, 128, 255}, 0x3A, {5, 100, 255}, {20, 160, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg_windows_free(-1);
    MsgWindow* w = open(WindowTextBuilder().ascii("A").bytes());
    w->background_flag = 1;
    w->semi_transparent = c.semi;
    system_->tint_on = c.tint_on;
    system_->tint = c.tint;
    frames(10);
    const std::vector<Packet> list = packets(kMsgOtBackground);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], Packet{kMsgTextDrawMode}) << "the draw mode is processed first";
    const Packet& quad = list[1];
    ASSERT_EQ(quad.size(), 8u);
    EXPECT_EQ(quad[0] >> 24, c.command);
    const auto rgb = [](std::uint32_t word) {
      return std::array<std::uint32_t, 3>{word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF};
    };
    EXPECT_EQ(rgb(quad[0]), c.first_colour);
    EXPECT_EQ(rgb(quad[6]), c.last_colour);
    // Inset 3 pixels from the window's 192 x 68 rectangle at (8, 16).
    EXPECT_EQ(quad[1], (19u << 16) | 11u);
    EXPECT_EQ(quad[3], (19u << 16) | 197u);
    EXPECT_EQ(quad[5], (81u << 16) | 11u);
    EXPECT_EQ(quad[7], (81u << 16) | 197u);
  }
}

TEST_F(MsgDrawTest, FrameAndBackgroundPixelsInVideoMemory) {
  install_tables();
  // The frame page at (384, 256): every texel colour 1, descriptor 10's cell (u 160-175, v 0-15) colour 2.
  fill_vram(384, 256, 64, 256, 0x1111);
  fill_vram(424, 256, 4, 16, 0x2222);
  set_clut(kMsgFramePalette, 1, kRed);
  set_clut(kMsgFramePalette, 2, kGreen);
  for (std::size_t i = 0; i < 4; ++i) header_->bytes[50 + 4 * i] = 248;  // blue background
  MsgWindow* w = open(WindowTextBuilder().ascii("A").bytes());
  w->keep_open = 1;
  w->frame_flag = 1;
  w->background_flag = 1;
  w->semi_transparent = 0;

  // At opening timer 7 the window is a bar 115 x 8 at (47, 46): its right caps use descriptor 10.
  frames(3);
  ASSERT_EQ(w->shown, (MsgRect{47, 46, 115, 8}));
  draw_ordering_table();
  EXPECT_EQ(vram(47, 46), kRed) << "top-left cap";
  EXPECT_EQ(vram(154, 46), kGreen) << "top-right cap";
  EXPECT_EQ(vram(161, 53), kGreen) << "bottom-right cap";
  EXPECT_EQ(vram(46, 46), 0);
  EXPECT_EQ(vram(162, 50), 0);

  // Open: the window (8, 16) 192 x 68.
  psyq::gpu_state().vram.assign(psyq::gpu_state().vram.size(), 0);
  fill_vram(384, 256, 64, 256, 0x1111);
  set_clut(kMsgFramePalette, 1, kRed);
  frames(10);
  ASSERT_EQ(w->shown, (MsgRect{8, 16, 192, 68}));
  draw_ordering_table();
  struct Pixel {
    int x, y;
    std::uint16_t colour;
  };
  const Pixel pixels[] = {
      {8, 16, kRed},     {15, 23, kRed},   {199, 16, kRed}, {8, 83, kRed},   {199, 83, kRed},  // corners
      {100, 16, kRed},   {100, 31, kRed},  {8, 50, kRed},   {199, 50, kRed},                   // edges
      {100, 50, 0x7C00}, {30, 40, 0x7C00},                                                     // background
      {7, 50, 0},        {200, 50, 0},     {100, 15, 0},    {100, 84, 0},                      // outside
  };
  for (const Pixel& p : pixels) EXPECT_EQ(vram(p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST_F(MsgDrawTest, PromptArrowShowsWhileTheWindowWaits) {
  install_tables();
  MsgWindow* w = open(WindowTextBuilder().ascii("A").wait_button().ascii("B").bytes());
  frames(10);
  EXPECT_TRUE(packets(kMsgOtArrow).empty()) << "not while revealing";
  frames(1);
  ASSERT_EQ(w->window_state, kMsgWaitButton);
  const std::vector<Packet> list = packets(kMsgOtArrow);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], Packet{kMsgFrameDrawMode});
  const Packet& arrow = list[1];
  EXPECT_EQ(arrow[0] >> 24, 0x65u);
  EXPECT_EQ(arrow[1], ((16u + 68u - 8u) << 16) | (8u + 192u - 22u));
  // Descriptor 15 of the fixture table at (240, 0); the counter (12 after 11 frames from 1) moves u by 48.
  EXPECT_EQ(w->anim_counter, 12);
  EXPECT_EQ(arrow[2], (static_cast<std::uint32_t>(kMsgArrowPalette) << 16) | ((240u + 48u) & 0xFF));
  EXPECT_EQ(arrow[3], (16u << 16) | 16u);
  w->prompt_arrow = 0;
  frames(1);
  EXPECT_TRUE(packets(kMsgOtArrow).empty());
}

TEST_F(MsgDrawTest, DrawAreasEncloseTheLinesAndAreDrawnFirst) {
  MsgWindow* w = open(WindowTextBuilder().ascii("AB").bytes());
  frames(11);
  ASSERT_EQ(w->lines[0].revealed, 2);
  const std::vector<Packet> list = packets(kMsgOtWindow);
  ASSERT_GE(list.size(), 4u);
  // The window's inside first: (8 + 4, 16 + 4) to (8 + 192 - 4 - 1, 16 + 68 - 4 - 1).
  EXPECT_EQ(list.front(), (Packet{0xE3000000u | (20u << 10) | 12u, 0xE4000000u | (79u << 10) | 195u}));
  // The full screen last.
  EXPECT_EQ(list.back(), (Packet{0xE3000000u, 0xE4000000u | (223u << 10) | 319u}));
}

// ---- Lines ----

TEST_F(MsgDrawTest, LineGlyphsMatchTheReferenceRendererInTheTextAreaAndOnScreen) {
  const kv::test::FieldFontSpec font = kv::test::PatternedFieldFont(300, 7);
  use_font(font);
  const std::vector<std::uint16_t> codes{'K', 'o', 'r', 'v', 'a', 'n', 'e', '!', 'Q', 'x', 'y', 'z'};
  WindowTextBuilder text;
  int width = 0;
  for (const std::uint16_t code : codes) {
    text.glyph(code);
    width += font.glyph(code).width + 1;
  }
  set_clut(kMsgLinePalette, 1, kGrey);
  set_clut(kMsgLinePalette, 3, kWhite);
  MsgWindow* w = open(text.bytes());
  w->keep_open = 1;
  msg_speeds()[0] = 60;
  frames(11);
  ASSERT_EQ(w->lines[0].revealed, static_cast<int>(codes.size()));
  ASSERT_NE(w->run, nullptr);
  ASSERT_EQ(w->run->lengths[0], 24);

  kv::test::LineImage expected(192, 13);
  kv::test::ReferenceRenderGlyphs(font, codes, 3, expected);
  // The line's 24 cells from the text area at (448, 256).
  std::vector<std::uint16_t> cells(48 * 13);
  const psyq::GpuRect rect{kMsgTextAreaX, kMsgTextAreaY, 48, 13};
  psyq::download_vram_rect(&rect, cells.data());
  std::vector<std::uint8_t> packed(cells.size() * 2);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    packed[2 * i] = static_cast<std::uint8_t>(cells[i]);
    packed[2 * i + 1] = static_cast<std::uint8_t>(cells[i] >> 8);
  }
  const kv::test::LineImage got = kv::test::LineImage::Unpack(packed, 192, 13);
  const int compared = std::min(192, msg_line_image_width(width));
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < compared; ++x) ASSERT_EQ(got.at(x, y), expected.at(x, y)) << x << "," << y;
  }

  // On screen, the revealed width of the line at (8 + 8, 16 + 8), through palette 0x7FC2.
  draw_ordering_table();
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 192; ++x) {
      const std::uint8_t index = x < width ? expected.at(x, y) : 0;
      const std::uint16_t colour = index == 3 ? kWhite : index == 1 ? kGrey : 0;
      ASSERT_EQ(vram(16 + x, 24 + y), colour) << x << "," << y;
    }
  }
}

TEST_F(MsgDrawTest, CentredLineStartsHalfTheFreeWidthIn) {
  kv::test::FieldFontSpec font = UniformThreeRowFont();
  font.set_width('C', 9);
  use_font(font);
  MsgWindow* w = open(WindowTextBuilder().centre().repeat('C', 10).bytes());
  msg_speeds()[0] = 60;
  frames(11);
  // 100 pixels in a 192-pixel window: free 192 - 116 = 76, so it starts 38 pixels in.
  EXPECT_EQ(w->lines[0].glyph_ends[1], 48);
  EXPECT_EQ(w->lines[0].glyph_ends[10], 138);
  std::vector<std::uint16_t> cells(48 * 13);
  const psyq::GpuRect rect{kMsgTextAreaX, kMsgTextAreaY, 48, 13};
  psyq::download_vram_rect(&rect, cells.data());
  std::vector<std::uint8_t> packed(cells.size() * 2);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    packed[2 * i] = static_cast<std::uint8_t>(cells[i]);
    packed[2 * i + 1] = static_cast<std::uint8_t>(cells[i] >> 8);
  }
  const kv::test::LineImage got = kv::test::LineImage::Unpack(packed, 192, 13);
  kv::test::LineImage expected(192, 13);
  for (int i = 0; i < 10; ++i) kv::test::ReferenceBlitGlyph(font, 'C', 38 + 10 * i, 3, expected);
  // The image is sized for a width of 176: its rows are (176 + 55) / 8 x 8 = 224 pixels apart.
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 192; ++x) ASSERT_EQ(got.at(x, y), expected.at(x, y)) << x << "," << y;
  }
}

TEST_F(MsgDrawTest, JustifiedLineSpreadsItsFreePixels) {
  kv::test::FieldFontSpec font = UniformThreeRowFont();
  font.set_width('B', 8);
  use_font(font);
  struct Case {
    const char* name;
    bool wait_code;
    std::vector<std::pair<int, int>> ends;  // glyph index, end position
  };
  // 10 glyphs of 8 and 10 of 9 pixels: 170 wide, 6 pixels free in 192: step (20 << 16) / 7 = 187245, one
  // pixel more after glyphs 3, 6, 9, 12, 15, 18 and 20.
  const Case cases[] = {
      {"wrapped", false, {{1, 8}, {2, 16}, {3, 25}, {5, 41}, {6, 50}, {10, 83}, {12, 102}, {19, 167}, {20, 177}}},
      {"ended by a wait", true, {{1, 8}, {3, 24}, {6, 48}, {10, 80}, {12, 98}, {20, 170}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg_windows_free(-1);
    WindowTextBuilder text;
    text.repeat('A', 10).repeat('B', 10);
    if (c.wait_code) text.wait_button();
    text.repeat('A', 4);
    MsgWindow* w = open(text.bytes());
    w->justify = 1;
    msg_speeds()[0] = 60;
    frames(11);
    const MsgLine& line = w->lines[0];
    ASSERT_EQ(line.revealed, 20);
    for (const auto& [index, end] : c.ends) EXPECT_EQ(line.glyph_ends[static_cast<std::size_t>(index)], end) << index;
  }
}

TEST_F(MsgDrawTest, SegmentSpritesFollowTheRevealedWidthAcrossSegments) {
  // A 24-cell run taken first puts the window's first line at cell 24: 7 cells in row 0, 17 in row 1.
  ASSERT_NE(system_->alloc_cells(24, 1), nullptr);
  MsgWindow* w = open(WindowTextBuilder().repeat('A', 20).bytes());
  msg_speeds()[0] = 60;
  ASSERT_EQ(w->run->lengths[0], 7);
  ASSERT_EQ(w->run->lengths[1], 17);
  struct Case {
    int revealed;
    std::vector<std::array<int, 4>> sprites;  // x, width, u, v
  };
  const Case cases[] = {
      {5, {{16, 40, 192, 0}}},                    // glyph 5 ends at 40
      {7, {{16, 56, 192, 0}}},                    // exactly the first segment
      {12, {{16, 56, 192, 0}, {72, 40, 0, 13}}},  // 96 pixels: 56 + 40
  };
  frames(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.revealed);
    w->lines[0].revealed = static_cast<std::int16_t>(c.revealed);
    new_frame();
    w->draw();
    std::vector<std::array<int, 4>> sprites;
    for (const Packet& p : commands(kMsgOtWindow, 0x64)) {
      if (hi16(p[2]) != kMsgLinePalette) continue;
      sprites.push_back({lo16(p[1]), lo16(p[3]), static_cast<int>(p[2] & 0xFF), static_cast<int>((p[2] >> 8) & 0xFF)});
    }
    std::reverse(sprites.begin(), sprites.end());  // inserted order
    EXPECT_EQ(sprites, c.sprites);
  }
}

TEST_F(MsgDrawTest, RubyOfFourKanaOverTwoBaseGlyphsPlacesTwoPerBaseGlyph) {
  MsgWindow* w = open(WindowTextBuilder().repeat('A', 4).ruby({'A', 'A'}, {0xB1, 0xB2, 0xB3, 0xB4}).bytes());
  msg_speeds()[0] = 60;
  frames(11);
  const MsgLine& line = w->lines[0];
  EXPECT_EQ(line.height, kMsgRubyLineHeight);
  EXPECT_EQ(line.y_offset, 5);
  ASSERT_EQ(line.ruby_count, 4);
  // Base glyphs at 32 and 40, centres 35 and 43: ruby at centre - 6 and centre; kana 0xB1-0xB4 are 11-14.
  const std::array<std::array<int, 3>, 4> expected{{{29, 4, 11}, {35, 4, 12}, {37, 5, 13}, {43, 5, 14}}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ((std::array<int, 3>{line.ruby[k].x, line.ruby[k].glyph_index, line.ruby[k].code}), expected[k]) << k;
  }
  // All revealed: each ruby glyph a 6 x 6 sprite at (x + 16, line top + 7) with palette 0x7FCF.
  int found = 0;
  for (const Packet& p : commands(kMsgOtWindow, 0x64)) {
    if (hi16(p[2]) != kMsgRubyPalette) continue;
    ++found;
    EXPECT_EQ(p[3], (6u << 16) | 6u);
    EXPECT_EQ(hi16(p[1]), 16 + 7);
  }
  EXPECT_EQ(found, 4);
}

TEST_F(MsgDrawTest, InlineSymbolCountsOneGlyphWithoutAGap) {
  install_tables();
  field_context().flag_bits.set_u16(4, 0x0010);  // symbol 2's button: bit 4, icon u 16
  MsgWindow* w = open(WindowTextBuilder().ascii("A").symbol(2).ascii("A").bytes());
  w->keep_open = 1;
  frames(13);  // the fixture image's speed 2: two glyphs every second frame
  const MsgLine& line = w->lines[0];
  EXPECT_EQ(line.height, kMsgLineHeight) << "a symbol does not make the line taller";
  EXPECT_EQ(line.revealed, 3);
  // Symbol widths are 16 in the fixture image.
  EXPECT_EQ(line.glyph_ends[1], 8);
  EXPECT_EQ(line.glyph_ends[2], 24);
  EXPECT_EQ(line.glyph_ends[3], 32);
  ASSERT_EQ(line.ruby_count, 1);
  EXPECT_EQ(line.ruby[0].code, static_cast<std::uint16_t>(~2u));
  // Its sprite: descriptor 21 (u 80, v 16) moved by the button icon, at (8 + 8 + 8, 16 + 0 - 1).
  std::vector<Packet> symbols;
  for (const Packet& p : commands(kMsgOtWindow, 0x64)) {
    if (lo16(p[1]) == 24 && hi16(p[1]) == 15) symbols.push_back(p);
  }
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_EQ(symbols[0][2], (static_cast<std::uint32_t>(kMsgFramePalette) << 16) | (16u << 8) | 96u);
  EXPECT_EQ(symbols[0][3], (16u << 16) | 16u);
}

TEST_F(MsgDrawTest, FadingGlyphsAreQuadsAsBrightAsTheirLevel) {
  MsgWindow* w = open(WindowTextBuilder().repeat('A', 10).bytes());
  w->fade_in_glyphs = 1;
  frames(11);  // glyphs 0 and 1 revealed this frame: level 1
  const std::vector<Packet> quads = commands(kMsgOtWindow, 0x2C);
  ASSERT_EQ(quads.size(), 2u);
  for (const Packet& q : quads) {
    EXPECT_EQ(q[0] >> 24, 0x2Eu) << "semi-transparent, modulated";
    EXPECT_EQ(q[0] & 0xFFFFFF, 0x0C0C0Cu) << "level 1: brightness 12";
    EXPECT_EQ(hi16(q[4]), kMsgFadePage);
  }
  frames(9);
  // Two glyphs every second frame: glyphs 0-3 are at level 8, glyphs 4-9 still fading; the sprites cover the
  // glyphs before the last solid one.
  std::vector<Packet> lines;
  for (const Packet& p : commands(kMsgOtWindow, 0x64)) {
    if (hi16(p[2]) == kMsgLinePalette) lines.push_back(p);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lo16(lines[0][3]), 3 * 8);
  frames(10);
  EXPECT_EQ(w->lines[0].fade_done, 1);
  EXPECT_TRUE(commands(kMsgOtWindow, 0x2C).empty());
}

// ---- Sprite table, icons, clip ----

TEST_F(MsgDrawTest, ButtonIconColumnOfASingleButton) {
  const std::pair<std::uint32_t, int> cases[] = {{0x0001, 96}, {0x0002, 112}, {0x0004, 64}, {0x0008, 80},
                                                 {0x0010, 16}, {0x0020, 0},   {0x0040, 48}, {0x0080, 32},
                                                 {0x0000, 0},  {0x0003, 0},   {0x0100, 0},  {0x8000, 0}};
  for (const auto& [mask, u] : cases) EXPECT_EQ(button_icon_u(mask), u) << mask;
}

TEST_F(MsgDrawTest, SystemSpriteTableFollowsItsOffsetWithinTheGraphics) {
  EXPECT_TRUE(field_system_sprites().empty());
  field_system_graphics_install(kv::test::SystemGraphicsBuilder().descriptor(3, 1, 2, 3, 4).bytes());
  const std::optional<SystemSprite> d = field_system_sprite(3);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ((std::array<int, 4>{d->u0, d->v0, d->u1, d->v1}), (std::array<int, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(field_system_sprite(100000).has_value());
  std::vector<std::uint8_t> broken(16, 0);
  broken[12] = 0xF0;  // an offset past the block
  field_system_graphics_install(broken);
  EXPECT_TRUE(field_system_sprites().empty());
}

TEST_F(MsgDrawTest, ClipRectIsTheInsideClampedToTheScreen) {
  struct Case {
    MsgRect shown;
    int top;
    MsgRect clip;
  };
  const Case cases[] = {
      {{8, 16, 192, 68}, 0, {12, 20, 184, 60}},
      {{8, 16, 192, 68}, 224, {12, 244, 184, 60}},
      {{-20, -10, 100, 40}, 0, {0, 0, 76, 26}},
      {{280, 200, 100, 40}, 0, {284, 204, 36, 20}},
  };
  MsgWindow* w = open(WindowTextBuilder().ascii("A").bytes());
  for (const Case& c : cases) {
    field_render_context()->current_buffer->draw_env.clip.y = static_cast<std::int16_t>(c.top);
    w->shown = c.shown;
    EXPECT_EQ(w->clip_rect(), c.clip);
  }
  w->set_clip_rect(MsgRect{1, 2, 3, 4});
  EXPECT_EQ(w->clip_rect(), (MsgRect{1, 2, 3, 4}));
}

TEST_F(MsgDrawTest, NothingIsDrawnWithoutARenderContext) {
  MsgWindow* w = open(WindowTextBuilder().ascii("AB").bytes());
  field_render_context_destroy();
  for (int i = 0; i < 12; ++i) system_->update();
  EXPECT_EQ(w->lines[0].revealed, 2);
}

}  // namespace
}  // namespace kv::game::field
