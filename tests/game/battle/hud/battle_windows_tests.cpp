// Tests of the battle windows: the frame pieces, ASCII strings, battle texts through the shared text buffer, the
// message index and text encoding, read back through the window's ordering table.
#include "game/battle/hud/battle_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu.h"
#include "psyq/gpu_library.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"

namespace kv::game::battle {
namespace {

using test::BattleOtPacket;

using test::PacketCode;
using test::PackUv;
using test::PackXy;

std::vector<BattleOtPacket> with_code(const std::vector<BattleOtPacket>& all, std::uint32_t c) {
  std::vector<BattleOtPacket> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out),
               [c](const BattleOtPacket& p) { return PacketCode(p) == c; });
  return out;
}

// A window whose frame hook leaves a marker packet, to show where slot 6 runs.
class HookedWindow : public BWindow {
 public:
  using BWindow::BWindow;
  void hook() override { emit(std::vector<std::uint32_t>{0xE6000001u}); }
};

class BattleWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.put_party_blocks();
    test::BattleProgramImage image;
    image.put_u8(kAsciiGlyphTable + 'A', 33).put_u8(kAsciiGlyphTable + 'B', 34).put_u8(kAsciiGlyphTable + 'C', 2);
    image.put_u8(kAsciiGlyphTable + 'Z', 200);
    for (std::uint32_t i = 0; i < 4; ++i) {
      image.put_u8(kFrameCornerU + i, static_cast<std::uint8_t>(1 + i));
      image.put_u8(kFrameCornerV + i, static_cast<std::uint8_t>(5 + i));
    }
    image.put_u32(kUnderlineColours + 12, 0x00332211u);
    harness_.install_program_image(image);
    std::uint8_t* header = harness_.header();
    for (int i = 0; i < 16; ++i) header[48 + i] = static_cast<std::uint8_t>(0x10 + i);
    battle_globals().game_header = header;
    text_buffer_clear();
  }
  void TearDown() override { text_buffer_clear(); }

  static void use_font(const test::BattleFontRecipe& recipe) {
    battle_globals().glyph_block = test::BuildBattleFont(recipe);
  }
  static std::uint8_t buffer_at(int line, int byte) {
    return text_buffer_bytes()[static_cast<std::size_t>(line) * kTextBufferPitch + static_cast<std::size_t>(byte)];
  }

  test::BattleHarness harness_;
};

TEST_F(BattleWindowTest, FramePiecesFollowTheWindowSize) {
  struct Case {
    std::int16_t width;
    std::vector<std::uint32_t> top;  // the top edge's pieces as (x, width)
  };
  // 48: one 32-pixel piece, no closing piece; 64: one piece and a closing 16; 40: only a closing 24.
  const Case cases[] = {{48, {PackXy(28, 32)}}, {64, {PackXy(28, 32), PackXy(60, 16)}}, {40, {PackXy(28, 24)}}};
  for (const Case& c : cases) {
    BWindow w(64);
    w.open(20, 30, c.width, 48);
    w.draw_frame();
    std::vector<std::uint32_t> top;
    for (const BattleOtPacket& p : with_code(test::ReadBattleOt(w.list), 0x65))
      if ((p.words[1] >> 16) == 30 && (p.words[3] >> 16) == 8)
        top.insert(top.begin(), (p.words[1] & 0xFFFF) | (p.words[3] << 16));  // drawn in reverse
    EXPECT_EQ(top, c.top) << c.width;
  }
}

TEST_F(BattleWindowTest, FrameIsDrawnCornersFirstThenEdgesHookAndBackground) {
  HookedWindow w(64);
  w.open(20, 30, 64, 96);
  w.draw_frame();
  const auto packets = test::ReadBattleOt(w.list);
  ASSERT_GE(packets.size(), 8u);
  // Drawn last: the dithered mode packet of page 0, the background, the hook, the frame's page-15 mode.
  EXPECT_EQ(packets[0].words[0] & 0xFF0007FFu, 0xE1000200u);
  const std::vector<std::uint32_t> quad{0x3A121110u, PackXy(23, 32),  0x161514u, PackXy(82, 32),
                                        0x1A1918u,   PackXy(23, 124), 0x1E1D1Cu, PackXy(82, 124)};
  EXPECT_EQ(packets[1].words, quad);
  EXPECT_EQ(packets[2].words[0], 0xE6000001u);
  EXPECT_EQ(packets[3].words[0] & 0xFF0007FFu, 0xE100000Fu);
  // Drawn first: the four corners, their (u, v) from the corner tables, palette (16, 510).
  const std::vector<std::vector<std::uint32_t>> corners{{0x75808080u, PackXy(20, 30), PackUv(1, 5, 0x7F81)},
                                                        {0x75808080u, PackXy(76, 30), PackUv(2, 6, 0x7F81)},
                                                        {0x75808080u, PackXy(20, 118), PackUv(3, 7, 0x7F81)},
                                                        {0x75808080u, PackXy(76, 118), PackUv(4, 8, 0x7F81)}};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(packets[packets.size() - 1 - i].words, corners[i]) << i;
  // Side edges: 96 - 47 leaves two 32-pixel pieces (off 0, 32) and a closing piece of 16 ending at 118.
  std::vector<std::uint32_t> left;
  for (const BattleOtPacket& p : with_code(packets, 0x65))
    if ((p.words[1] & 0xFFFF) == 20) left.insert(left.begin(), p.words[1] >> 16 | (p.words[3] >> 16) << 16);
  EXPECT_EQ(left, (std::vector<std::uint32_t>{PackXy(38, 32), PackXy(70, 32), PackXy(102, 16)}));
}

TEST_F(BattleWindowTest, AsciiLineBreakReturnsToTheStartAndAnswersTheLastLine) {
  BWindow w(64);
  w.open(20, 30, 100, 60);
  EXPECT_EQ(w.draw_ascii(2, 3, "AB\nC", 5), 9);  // last line: start 2 plus one 7-pixel advance
  const auto sprites = with_code(test::ReadBattleOt(w.list), 0x75);
  ASSERT_EQ(sprites.size(), 3u);
  // Drawn in reverse: C, B, A. Glyph 33: u = 264 & 255, v = 8; glyph 2: u = 16, v = 0.
  EXPECT_EQ(sprites[2].words, (std::vector<std::uint32_t>{0x75808080u, PackXy(30, 41), PackUv(8, 8, 0x7F85)}));
  EXPECT_EQ(sprites[1].words, (std::vector<std::uint32_t>{0x75808080u, PackXy(37, 41), PackUv(16, 8, 0x7F85)}));
  EXPECT_EQ(sprites[0].words, (std::vector<std::uint32_t>{0x75808080u, PackXy(30, 53), PackUv(16, 0, 0x7F85)}));

  // A pool that cannot hold 32 bytes per character draws nothing and answers 0.
  BWindow small(1);
  small.open(0, 0, 50, 50);
  EXPECT_EQ(small.draw_ascii(0, 0, "ABCABC", 0), 0);
  EXPECT_TRUE(with_code(test::ReadBattleOt(small.list), 0x75).empty());
}

TEST_F(BattleWindowTest, TextGlyphsFillTheBufferWithShadowsAndKeepTheLeftNeighbour) {
  // Glyph 1: width 5, one pixel at column 4; glyph 2: width 6, two pixels at columns 0 and 1.
  use_font({12, {5, 6}, {{0x0800}, {0xC000}}});
  BWindow w(64);
  w.open(20, 30, 100, 60);
  const std::vector<std::uint8_t> text{1, 2, 0};
  EXPECT_EQ(w.draw_text(4, 6, text.data(), 7), (6 << 16) | 17);
  // Line 0: glyph 1's pixel 4 (byte 2, low nibble). Glyph 2 starts at the odd x 5, shifted one pixel into its
  // cell at byte 2: pixels 5 and 6; the cell's first byte keeps glyph 1's pixel.
  EXPECT_EQ(buffer_at(0, 2), 0x11);
  EXPECT_EQ(buffer_at(0, 3), 0x01);
  // Line 1: the shadows one pixel right: pixel 5 (glyph 1), pixels 6 and 7 (glyph 2).
  EXPECT_EQ(buffer_at(1, 2), 0x20);
  EXPECT_EQ(buffer_at(1, 3), 0x22);
  EXPECT_EQ(buffer_at(1, 4), 0x00);
  EXPECT_EQ(text_buffer_x(), 11);
  // One sprite of the drawn part: u 0, v 192, width 11 + 1 rounded up to even, height 12, palette (112, 505).
  const auto sprites = with_code(test::ReadBattleOt(w.list), 0x65);
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_EQ(sprites[0].words,
            (std::vector<std::uint32_t>{0x65808080u, PackXy(32, 44), PackUv(0, 192, 0x7E47), PackXy(12, 12)}));

  // The next text starts at x rounded up to even (12) and clears that byte in the row's 12 lines first.
  EXPECT_EQ(w.draw_text(0, 0, text.data(), 0) & 0xFFFF, 13);
  EXPECT_EQ(text_buffer_x(), 23);
}

TEST_F(BattleWindowTest, TextReachingTheRowEndContinuesOnTheNextRowSideBySide) {
  use_font({12, {14}, {{0xFFFF}}});
  BWindow w(64);
  w.open(0, 0, 300, 60);
  std::vector<std::uint8_t> text(18, 1);  // 17 glyphs reach x = 238; the 18th goes to the next row
  text.push_back(0);
  w.draw_text(0, 0, text.data(), 0);
  const auto sprites = with_code(test::ReadBattleOt(w.list), 0x65);
  ASSERT_EQ(sprites.size(), 2u);
  // Emitted first (drawn last): the part of row 0; then the part of row 12, right of it on the screen.
  EXPECT_EQ(sprites[1].words,
            (std::vector<std::uint32_t>{0x65808080u, PackXy(8, 8), PackUv(0, 192, 0x7E40), PackXy(240, 12)}));
  EXPECT_EQ(sprites[0].words,
            (std::vector<std::uint32_t>{0x65808080u, PackXy(248, 8), PackUv(0, 204, 0x7E40), PackXy(16, 12)}));
  EXPECT_EQ(text_buffer_row(), 12);
}

TEST_F(BattleWindowTest, FullBufferAnswersZeroAndTallGlyphsStayInTheirCell) {
  // Glyph height 40: rows 12..39 of a glyph are dropped, so a glyph written at row 40 ends at line 51 (all 40
  // rows would run past the 77-line buffer); the next row break passes line 63 and the buffer is full.
  test::BattleFontRecipe tall{40, {14}, {std::vector<std::uint16_t>(40, 0x8000)}};
  use_font(tall);
  BWindow w(64);
  w.open(0, 0, 300, 60);
  std::vector<std::uint8_t> text(40, 1);
  text.push_back(0);
  w.draw_text(0, 0, text.data(), 0);
  EXPECT_GT(text_buffer_row(), 63);
  EXPECT_EQ(buffer_at(51, 0) & 0x0F, 0x01);
  for (int line = 52; line < kTextBufferLines; ++line) EXPECT_EQ(buffer_at(line, 0), 0) << line;
  EXPECT_EQ(w.draw_text(0, 0, text.data(), 0), 0);

  // A new frame starts the buffer over.
  text_buffer_frame_start();
  EXPECT_EQ(text_buffer_row(), 0);
  EXPECT_EQ(text_buffer_x(), 0);
}

TEST_F(BattleWindowTest, UnderlinedStyleDrawsTheLineInTheTableColour) {
  use_font({12, {5, 6}, {}});
  BWindow w(64);
  w.open(20, 30, 100, 60);
  const std::vector<std::uint8_t> text{1, 2, 0};
  w.draw_text(4, 6, text.data(), 0x8003);
  const auto packets = test::ReadBattleOt(w.list);
  const auto lines = with_code(packets, 0x40);
  ASSERT_EQ(lines.size(), 2u);
  // Width 11 from (32, 44 + 12); its black shadow one pixel lower and right (drawn first).
  EXPECT_EQ(lines[1].words, (std::vector<std::uint32_t>{0x40332211u, PackXy(32, 56), PackXy(43, 56)}));
  EXPECT_EQ(lines[0].words, (std::vector<std::uint32_t>{0x40000000u, PackXy(33, 57), PackXy(44, 57)}));
  const auto sprites = with_code(packets, 0x65);
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_EQ(sprites[0].words[2] >> 16, 0x7E43u);  // palette (48, 505)
}

TEST_F(BattleWindowTest, MessagesAreFoundByIdAndCheckedAgainstTheBlock) {
  use_font({12, {5, 6, 7}, {}});
  BattleGlobals& g = battle_globals();
  g.message_block = test::BuildBattleMessages({{9, {1, 2}}, {17, {3, 3, 1}}});
  struct Case {
    std::int32_t id, width;
  };
  for (const Case& c : {Case{9, 11}, Case{17, 19}, Case{10, 0}}) EXPECT_EQ(battle_message_width(c.id), c.width) << c.id;
  EXPECT_EQ(battle_message(10), nullptr);

  // A message offset past the block, a text without its end, and a block too short to hold a pair.
  auto damaged = test::BuildBattleMessages({{9, {1, 2}}});
  damaged[2] = 0xF0;
  g.message_block = damaged;
  EXPECT_EQ(battle_message(9), nullptr);
  damaged = test::BuildBattleMessages({{9, {1, 2}}});
  damaged.pop_back();
  g.message_block = damaged;
  EXPECT_EQ(battle_message(9), nullptr);
  g.message_block = {9, 0, 4};
  EXPECT_EQ(battle_message(9), nullptr);

  BWindow w(64);
  w.open(0, 0, 100, 60);
  EXPECT_EQ(w.draw_message(0, 0, 9, 0), 0);
  EXPECT_EQ(w.draw_text_if(0, 0, nullptr, 0), 0);
  EXPECT_TRUE(test::ReadBattleOt(w.list).empty());
}

TEST_F(BattleWindowTest, EncodingMapsLettersThroughTheGlyphTable) {
  struct Case {
    const char* text;
    std::vector<std::uint8_t> encoded;
  };
  const Case cases[] = {
      {"a", {66, 0}},       // lower case: the character - 31
      {"AC", {34, 3, 0}},   // table value + 1
      {"Z", {201, 1, 0}},   // 201 written as the pair (201, 1): index 128 + 73
      {"@A@", {34, 0}},     // the mode marker writes nothing
      {"@\xAA@", {57, 0}},  // in the mode, character 170: table value (0) + 57
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out;
    encode_battle_text(c.text, out);
    EXPECT_EQ(out, c.encoded) << c.text;
  }
}

TEST_F(BattleWindowTest, ClipAreaFollowsTheWindowAndTheScreenEdges) {
  struct Case {
    std::int16_t x, y, w, h;
    int x0, y0, x1, y1;  // the area's corners
  };
  const Case cases[] = {
      {20, 30, 100, 50, 28, 34, 28 + 84 - 1, 34 + 42 - 1},
      {-10, -6, 100, 50, 0, 0, 83, 41},
      {300, 200, 100, 50, 308, 204, 308 + 12 - 1, 204 + 28 - 1},
  };
  for (const Case& c : cases) {
    BWindow win(16);
    win.open(c.x, c.y, c.w, c.h);
    win.push_clip();
    const auto packets = test::ReadBattleOt(win.list);
    ASSERT_EQ(packets.size(), 2u);
    const int display_y = psyq::frame_display_y();              // the area's y counts from the current buffer's top
    EXPECT_EQ(packets[0].words[0] & 0xFF0007FFu, 0xE100001Fu);  // page 31, after the area
    EXPECT_EQ(packets[1].words[0], 0xE3000000u | static_cast<std::uint32_t>((c.y0 + display_y) << 10 | c.x0)) << c.x;
    EXPECT_EQ(packets[1].words[1], 0xE4000000u | static_cast<std::uint32_t>((c.y1 + display_y) << 10 | c.x1)) << c.x;
  }
}

TEST_F(BattleWindowTest, UploadSendsTheLinesWrittenThisFrameToVideoMemory) {
  use_font({12, {14}, {{0xFFFF, 0x00FF}}});
  std::vector<std::uint16_t>& vram = psyq::gpu_state().vram;
  const auto word_at = [&vram](int x, int y) {
    return vram[static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x)];
  };
  const auto buffer_word = [](int line, int word) {
    return static_cast<std::uint16_t>(buffer_at(line, 2 * word) | (buffer_at(line, 2 * word + 1) << 8));
  };
  // Nothing written this frame: nothing uploaded.
  std::fill(vram.begin(), vram.end(), std::uint16_t{0xBEEF});
  text_buffer_frame_start();
  text_buffer_upload();
  EXPECT_EQ(word_at(kTextBufferVramX, kTextBufferVramY), 0xBEEF);

  BWindow w(64);
  w.open(0, 0, 100, 60);
  const std::vector<std::uint8_t> text{1, 1, 0};
  w.draw_text(0, 0, text.data(), 0);
  text_buffer_upload();
  // Row 0 was used: lines 0..11, 64 words wide, and not line 12.
  for (int line : {0, 1, 11})
    for (int word : {0, 3, 63})
      EXPECT_EQ(word_at(kTextBufferVramX + word, kTextBufferVramY + line), buffer_word(line, word));
  EXPECT_NE(buffer_word(0, 0), 0);
  EXPECT_EQ(word_at(kTextBufferVramX, kTextBufferVramY + 12), 0xBEEF);
}

TEST_F(BattleWindowTest, DrawnTextShowsTheFontThroughTheUploadedBuffer) {
  // Glyph 1: a two-pixel vertical bar of 12 rows at columns 0 and 1; palette (16, 505): 1 white, 2 dark.
  use_font({12, {6}, {std::vector<std::uint16_t>(12, 0xC000)}});
  psyq::GpuState& gpu = psyq::gpu_state();
  const auto at = [&gpu](int x, int y) {
    return gpu.vram[static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x)];
  };
  std::vector<std::uint16_t> palette(16, 0);
  palette[1] = 0x7FFF;
  palette[2] = 0x0421;
  palette[3] = 0x7FFF;
  const psyq::GpuRect clut_rect{16, 505, 16, 1};
  psyq::upload_vram_rect(&clut_rect, palette.data());

  BWindow w(64);
  w.open(0, 0, 100, 60);
  // A window body: the screen area (drawn last), the text, the clip area and text page (drawn first).
  w.push_screen_area();
  const std::vector<std::uint8_t> text{1, 0};
  w.draw_text(0, 0, text.data(), 1);
  w.push_clip();
  text_buffer_upload();
  gpu.offset_x = 0;
  gpu.offset_y = 0;
  psyq::gpu_draw_chain(gpu, w.list.ot);

  const int top = 8;  // the window's text origin (8, 8)
  for (int line : {0, 5, 11}) {
    EXPECT_EQ(at(8, top + line), 0x7FFF) << line;
    EXPECT_EQ(at(9, top + line), 0x7FFF) << line;
    EXPECT_EQ(at(7, top + line), 0) << line;  // left of the text: not drawn
  }
  EXPECT_EQ(at(10, top + 1), 0x0421);  // the shadow, one right and one down
  EXPECT_EQ(at(10, top), 0);           // colour 0 is transparent
}

TEST_F(BattleWindowTest, OpenAndCloseRegisterTheWindowAndItsList) {
  BattleGlobals& g = battle_globals();
  {
    BWindow w(16);
    w.open(1, 2, 3, 4);
    EXPECT_EQ(w.is_open, 1);
    EXPECT_NE(std::find(g.window_slots.begin(), g.window_slots.end(), &w.list), g.window_slots.end());
    EXPECT_NE(std::find(g.tasks.begin(), g.tasks.end(), &w), g.tasks.end());
    w.save_rect();
    w.x = 50;
    w.restore_rect();
    EXPECT_EQ(w.x, 1);
    w.close();
    EXPECT_EQ(std::find(g.window_slots.begin(), g.window_slots.end(), &w.list), g.window_slots.end());
    w.open(1, 2, 3, 4);
  }
  // Destroyed while open: out of the task table and the window slots.
  EXPECT_TRUE(std::all_of(g.window_slots.begin(), g.window_slots.end(), [](DrawList* l) { return l == nullptr; }));
  EXPECT_TRUE(std::all_of(g.tasks.begin(), g.tasks.end(), [](Task* t) { return t == nullptr; }));
}

}  // namespace
}  // namespace kv::game::battle
