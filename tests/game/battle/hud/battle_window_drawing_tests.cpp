// Tests of what a battle window draws, worked out from a small font and program image: the frame's border
// pieces around the gradient background, ASCII strings in the system font, proportional texts through the shared
// text buffer (rasterised pixels, row breaks, the full buffer, underlines), the clip area, the message index and
// the text encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "disc/release.h"
#include "game/battle/core/task_table.h"
#include "game/battle/hud/battle_windows.h"
#include "psyq/frame_buffers.h"
#include "psyq/gpu_library.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"

namespace kv::game::battle {
namespace {

// One sprite as the GPU sees it: command, position, texture place, CLUT word and size.
struct BwSprite {
  std::uint32_t code = 0;
  int x = 0, y = 0, u = 0, v = 0;
  std::uint32_t clut = 0;
  int w = 0, h = 0;
  auto key() const { return std::tie(code, x, y, u, v, clut, w, h); }
  bool operator==(const BwSprite& o) const { return key() == o.key(); }
  bool operator<(const BwSprite& o) const { return key() < o.key(); }
};

void PrintTo(const BwSprite& s, std::ostream* os) {
  *os << "{0x" << std::hex << s.code << std::dec << " at (" << s.x << "," << s.y << ") uv (" << s.u << "," << s.v
      << ") clut 0x" << std::hex << s.clut << std::dec << " " << s.w << "x" << s.h << "}";
}

int bw_lo16(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }
int bw_hi16(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }

// Sprite packets (0x75 8 x 8, 0x65 any size) decoded; other packets give code 0.
BwSprite bw_sprite_of(const test::BattleOtPacket& p) {
  BwSprite s;
  const std::uint32_t code = test::PacketCode(p);
  if ((code != 0x75 && code != 0x65) || p.words.size() < 3) return s;
  s.code = code;
  s.x = bw_lo16(p.words[1]);
  s.y = bw_hi16(p.words[1]);
  s.u = static_cast<int>(p.words[2] & 0xFF);
  s.v = static_cast<int>((p.words[2] >> 8) & 0xFF);
  s.clut = p.words[2] >> 16;
  if (code == 0x75) {
    s.w = s.h = 8;
  } else if (p.words.size() >= 4) {
    s.w = bw_lo16(p.words[3]);
    s.h = bw_hi16(p.words[3]);
  }
  return s;
}

std::vector<BwSprite> bw_sorted_sprites(const std::vector<test::BattleOtPacket>& packets) {
  std::vector<BwSprite> out;
  for (const auto& p : packets) {
    if (test::PacketCode(p) == 0x75 || test::PacketCode(p) == 0x65) out.push_back(bw_sprite_of(p));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::uint32_t> bw_area_words(int x, int y, int w, int h) {
  psyq::GpuPacketOf<4> packet;
  const psyq::GpuRect rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
                           static_cast<std::int16_t>(h)};
  psyq::make_area_packet(&packet.head, &rect);
  return {packet.words.begin(), packet.words.begin() + packet.head.count};
}

// The frame corner tables and underline colours of the fixture image.
constexpr std::array<std::uint8_t, 4> kBwCornerU{10, 11, 12, 13};
constexpr std::array<std::uint8_t, 4> kBwCornerV{20, 21, 22, 23};
constexpr std::uint32_t kBwUnderline3 = 0x00336699;  // red 0x99, green 0x66, blue 0x33

// Glyph numbers of the fixture's ASCII table.
constexpr std::uint8_t kBwGlyphA = 33;  // u 264 & 255 = 8, v 8
constexpr std::uint8_t kBwGlyphB = 34;  // u 16, v 8
constexpr std::uint8_t kBwGlyphC = 67;  // u 536 & 255 = 24, v 16

// A window whose hook leaves a marker packet (a GP0 0x02 fill word), so the frame's order around it shows.
class BwProbeWindow : public BWindow {
 public:
  explicit BwProbeWindow(int n) : BWindow(n) {}
  void hook() override {
    const std::array<std::uint32_t, 1> marker{0x02ABCDEFu};
    emit(marker);
  }
  void body() override { ++bodies; }
  int bodies = 0;
};

class BattleWindowDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetBattleScene();
    disc::release_reset();
    test::BattleProgramImage image;
    image.math_tables();
    image.put_u8(kAsciiGlyphTable + 'A', kBwGlyphA);
    image.put_u8(kAsciiGlyphTable + 'B', kBwGlyphB);
    image.put_u8(kAsciiGlyphTable + 'C', kBwGlyphC);
    image.put_u8(kAsciiGlyphTable + '!', 5);    // encodes as 6
    image.put_u8(kAsciiGlyphTable + 0xA6, 20);  // inside "@...@": 20 + 57 = 77
    image.put_u8(kAsciiGlyphTable + 0xC8, 100); // outside the mode: 100 + 1 = 101; inside: 157 (two bytes)
    for (int i = 0; i < 4; ++i) {
      image.put_u8(kFrameCornerU + i, kBwCornerU[static_cast<std::size_t>(i)]);
      image.put_u8(kFrameCornerV + i, kBwCornerV[static_cast<std::size_t>(i)]);
    }
    image.put_u32(kUnderlineColours + 4 * 3, kBwUnderline3);
    disc_ = test::InstallBattleProgramImage(image);

    // The player's window colours: corner i gets (10 i + 1, 10 i + 2, 10 i + 3).
    for (int i = 0; i < 4; ++i) {
      for (int c = 0; c < 3; ++c) header_[static_cast<std::size_t>(48 + 4 * i + c)] = static_cast<std::uint8_t>(10 * i + c + 1);
    }
    battle_globals().game_header = header_.data();

    // Glyph 1: 5 wide, pixels at columns 0 and 4 on row 0 and column 1 on row 1. Glyph 2: 4 wide, columns 0, 1
    // and 4 on row 0. Glyph 3: 14 wide and blank. Glyph 200 (two bytes: 0xC8, 1): 9 wide.
    test::BattleFontRecipe font;
    font.height = 12;
    font.widths.assign(200, 0);
    font.widths[0] = 5;
    font.widths[1] = 4;
    font.widths[2] = 14;
    font.widths[199] = 9;
    font.rows = {{0x8800, 0x4000}, {0xC800}};
    battle_globals().glyph_block = test::BuildBattleFont(font);
    battle_globals().message_block = test::BuildBattleMessages({{5, {1, 2}}, {9, {3, 0xC8, 0x01}}});
    text_buffer_clear();
  }

  void TearDown() override {
    disc::release_reset();
    test::ClearBattleProgramImage();
  }

  // An open window of `n` x 40 bytes of packets at the rectangle, its list cleared for this frame.
  std::unique_ptr<BwProbeWindow> open_window(int n, int x, int y, int w, int h) {
    auto win = std::make_unique<BwProbeWindow>(n);
    win->open(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::int16_t>(w),
              static_cast<std::int16_t>(h));
    return win;
  }

  // Pixel x of buffer line `line` (4-bit; the even pixel in the low nibble).
  static int buffer_pixel(int x, int line) {
    const std::uint8_t b = text_buffer_bytes()[static_cast<std::size_t>(line * kTextBufferPitch + x / 2)];
    return (x & 1) != 0 ? b >> 4 : b & 15;
  }

  std::unique_ptr<test::BuiltDisc> disc_;
  std::array<std::uint8_t, 672> header_{};
};

// ---- The frame ----

struct BwFrameCase {
  int x, y, w, h;
  std::vector<BwSprite> sprites;  // corners and edges
};

TEST_F(BattleWindowDrawTest, FrameIsCornersEdgesClosingPiecesAroundAGradientBackground) {
  constexpr std::uint32_t c = 0x7F81;  // the palette at (16, 510)
  const auto corner = [&](int x, int y, int i) {
    return BwSprite{0x75, x, y, kBwCornerU[static_cast<std::size_t>(i)], kBwCornerV[static_cast<std::size_t>(i)], c, 8, 8};
  };
  const auto top = [&](int x, int y, int w) { return BwSprite{0x65, x, y, 8, 48, c, w, 8}; };
  const auto bottom = [&](int x, int y, int w) { return BwSprite{0x65, x, y, 8, 88, c, w, 8}; };
  const auto left = [&](int x, int y, int h) { return BwSprite{0x65, x, y, 0, 56, c, 8, h}; };
  const auto right = [&](int x, int y, int h) { return BwSprite{0x65, x, y, 40, 56, c, 8, h}; };
  const std::vector<BwFrameCase> cases{
      // 64 wide: one 32-pixel piece (off 0 < 17) and a closing piece of 0 + 16 at 20 + 64 - 8 - 16 = 60.
      // 48 high: one 32-pixel piece (off 0 < 1); the low bits 16 read as -16, so no closing piece.
      {20, 30, 64, 48,
       {corner(20, 30, 0), corner(76, 30, 1), corner(20, 70, 2), corner(76, 70, 3), top(28, 30, 32), bottom(28, 70, 32),
        top(60, 30, 16), bottom(60, 70, 16), left(20, 38, 32), right(76, 38, 32)}},
      // 40 wide: no 32-pixel piece (0 < -7 fails), a closing piece of 8 + 16 = 24 at 0 + 40 - 8 - 24 = 8.
      // 64 high: a 32-pixel piece at y 8 and a closing piece of 16 ending at 56, so at y 40.
      {0, 0, 40, 64,
       {corner(0, 0, 0), corner(32, 0, 1), corner(0, 56, 2), corner(32, 56, 3), top(8, 0, 24), bottom(8, 56, 24),
        left(0, 8, 32), right(32, 8, 32), left(0, 40, 16), right(32, 40, 16)}},
      // 92 wide: pieces at 13 and 45 (off 0, 32 < 45); low bits 28 read as -4, closing piece 12 at 5 + 92 - 8 - 12.
      // 75 high: one piece at 18; low bits 11, a closing piece of 27 ending at 10 + 75 - 8 = 77, so at 50.
      {5, 10, 92, 75,
       {corner(5, 10, 0), corner(89, 10, 1), corner(5, 77, 2), corner(89, 77, 3), top(13, 10, 32), bottom(13, 77, 32),
        top(45, 10, 32), bottom(45, 77, 32), top(77, 10, 12), bottom(77, 77, 12), left(5, 18, 32), right(89, 18, 32),
        left(5, 50, 27), right(89, 50, 27)}},
  };
  for (const BwFrameCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "window " << k.x << "," << k.y << " " << k.w << "x" << k.h);
    auto win = open_window(8, k.x, k.y, k.w, k.h);
    win->draw_frame();
    const auto packets = test::ReadBattleOt(win->list);
    std::vector<BwSprite> want = k.sprites;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(bw_sorted_sprites(packets), want);

    // Drawn first: the dithered mode on page 0, the background, the hook, then page 15 for the frame's pieces.
    ASSERT_GE(packets.size(), 4u);
    EXPECT_EQ(packets[0].words.at(0), 0xE1000200u);  // dithering on, texture page 0
    const auto& quad = packets[1].words;
    ASSERT_EQ(quad.size(), 8u);
    EXPECT_EQ(quad[0], 0x3A000000u | 0x030201u);  // semi-transparent gouraud quad, colour of header bytes 48..50
    EXPECT_EQ(quad[1], test::PackXy(k.x + 3, k.y + 2));
    EXPECT_EQ(quad[2], 0x0D0C0Bu);  // bytes 52..54
    EXPECT_EQ(quad[3], test::PackXy(k.x + k.w - 2, k.y + 2));
    EXPECT_EQ(quad[4], 0x171615u);  // bytes 56..58
    EXPECT_EQ(quad[5], test::PackXy(k.x + 3, k.y + k.h - 2));
    EXPECT_EQ(quad[6], 0x21201Fu);  // bytes 60..62
    EXPECT_EQ(quad[7], test::PackXy(k.x + k.w - 2, k.y + k.h - 2));
    EXPECT_EQ(packets[2].words, std::vector<std::uint32_t>{0x02ABCDEFu});
    EXPECT_EQ(packets[3].words.at(0), 0xE100000Fu);  // texture page 15, the frame pieces' page
    EXPECT_EQ(packets.size(), 4 + k.sprites.size());
  }
}

// ---- ASCII strings ----

TEST_F(BattleWindowDrawTest, AsciiStringIsSevenPixelCellsAndALineBreakReturnsToTheStartX) {
  struct Case {
    std::uint8_t line_height;
    int next_line_y;
  };
  for (const Case k : {Case{12, 52}, Case{16, 56}}) {
    SCOPED_TRACE(testing::Message() << "line height " << int{k.line_height});
    auto win = open_window(4, 20, 30, 100, 60);  // text origin (28, 38)
    win->line_height = k.line_height;
    // Pen from (28 + 4, 38 + 2): A at 32, B at 39; the break goes back to 32 one line lower; C at 32.
    EXPECT_EQ(win->draw_ascii(4, 2, "AB\nC", 5), 39 - 28);  // the last line's width counts from the origin
    const auto packets = test::ReadBattleOt(win->list);
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].words.at(0), 0xE100000Fu);  // page 15, drawn before the characters
    const std::uint32_t clut = 0x7F85;               // palette 5 at (80, 510)
    EXPECT_EQ(bw_sprite_of(packets[1]), (BwSprite{0x75, 32, k.next_line_y, 24, 16, clut, 8, 8}));
    EXPECT_EQ(bw_sprite_of(packets[2]), (BwSprite{0x75, 39, 40, 16, 8, clut, 8, 8}));
    EXPECT_EQ(bw_sprite_of(packets[3]), (BwSprite{0x75, 32, 40, 8, 8, clut, 8, 8}));
  }
}

TEST_F(BattleWindowDrawTest, AsciiStringTakesThirtyTwoBytesForEveryCharacterLineBreaksIncluded) {
  // A window of 2 x 40 bytes has a pool of 160 bytes a frame. Six characters ask for 192 bytes at once, so
  // nothing is drawn even though only one of them is a visible character.
  auto win = open_window(2, 20, 30, 100, 60);
  EXPECT_EQ(win->draw_ascii(0, 0, "\n\n\n\n\nA", 1), 0);
  EXPECT_TRUE(test::ReadBattleOt(win->list).empty());
  // Four characters (128 bytes) fit.
  EXPECT_EQ(win->draw_ascii(0, 0, "\n\n\nA", 1), 7);
  EXPECT_EQ(test::ReadBattleOt(win->list).size(), 2u);
}

// ---- Texts through the text buffer ----

TEST_F(BattleWindowDrawTest, TextIsRasterisedWithShadowsAndDrawnFromTheBufferAsOneSprite) {
  auto win = open_window(4, 20, 30, 100, 60);  // text origin (28, 38)
  const std::uint8_t text[] = {1, 2, 0};
  // Glyph 1 at buffer x 0 (5 wide), glyph 2 at x 5 (odd: shifted one pixel right); the text ends at x 9.
  // The sprite: u 0, v 0 + 192, width 9 - 0 + 1 = 10, at the pen (28 + 10, 38 + 20); the pen ends at 48.
  EXPECT_EQ(win->draw_text(10, 20, text, 3), (20 << 16) | (48 + 1 - 28));
  EXPECT_EQ(text_buffer_x(), 9);
  EXPECT_EQ(text_buffer_row(), 0);
  const auto packets = test::ReadBattleOt(win->list);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(bw_sprite_of(packets[0]), (BwSprite{0x65, 38, 58, 0, 192, 0x7E43, 10, 12}));

  // Line 0: glyph 1's pixels 0 and 4, glyph 2's 5, 6 and 9 (its columns 0, 1, 4 moved right by one).
  // Line 1: shadows (2) one right and one down of those, OR-combined with glyph 1's row-1 pixel 1 (1 | 2 = 3).
  // Line 2: the shadow of glyph 1's row-1 pixel.
  const std::vector<std::vector<int>> want{
      {1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 0},
      {0, 3, 0, 0, 0, 2, 2, 2, 0, 0, 2},
      {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (int line = 0; line < 4; ++line) {
    for (int x = 0; x < 11; ++x) {
      EXPECT_EQ(buffer_pixel(x, line), want[static_cast<std::size_t>(line)][static_cast<std::size_t>(x)])
          << "pixel " << x << " of line " << line;
    }
  }

  // The next text starts at x 10 (9 rounded up to even) and clears that byte first, so the shadow left at
  // pixel 10 of line 1 is gone before glyph 1 is written there: line 1 pixel 10 is 0, pixel 11 is 1 | 2.
  const std::uint8_t second[] = {1, 0};
  EXPECT_EQ(win->draw_text(0, 0, second, 0), (0 << 16) | (6 + 1));  // width 15 - 10 + 1 = 6
  EXPECT_EQ(buffer_pixel(10, 1), 0);
  EXPECT_EQ(buffer_pixel(11, 1), 3);
  EXPECT_EQ(buffer_pixel(10, 0), 1);
  EXPECT_EQ(buffer_pixel(14, 0), 1);
  EXPECT_EQ(text_buffer_x(), 15);
  const auto after = test::ReadBattleOt(win->list);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(bw_sprite_of(after[0]), (BwSprite{0x65, 28, 38, 10, 192, 0x7E40, 6, 12}));
}

TEST_F(BattleWindowDrawTest, TextAnswerKeepsTheEndYWhenTheEndXIsLeftOfTheOrigin) {
  auto win = open_window(4, 20, 30, 100, 60);
  const std::uint8_t text[] = {1, 2, 0};  // 9 pixels: a sprite 10 wide
  // The pen starts 30 left of the origin and ends 20 left of it: end x = -20 + 1 = -19 in the low 16 bits.
  EXPECT_EQ(win->draw_text(-30, 4, text, 0), (4 << 16) | (-19 & 0xFFFF));
}

TEST_F(BattleWindowDrawTest, TextReachingX238ContinuesOnTheNextRowSideBySideOnScreen) {
  auto win = open_window(4, 20, 30, 100, 60);  // text origin (28, 38)
  // 18 blank glyphs of 14: after 17 the buffer x is 238 and 238 + 16 > 253, so the 18th starts row 12.
  std::vector<std::uint8_t> text(18, 3);
  text.push_back(0);
  // Part 1: u 0, v 192, width 238 + 1 = 239 -> 240, at (28, 38). Part 2: u 0, v 12 + 192, width 14 + 1 = 15 -> 16,
  // at (28 + 240, 38); the pen ends at 284.
  EXPECT_EQ(win->draw_text(0, 0, text.data(), 0), 284 + 1 - 28);
  EXPECT_EQ(text_buffer_row(), 12);
  EXPECT_EQ(text_buffer_x(), 14);
  const auto sprites = bw_sorted_sprites(test::ReadBattleOt(win->list));
  ASSERT_EQ(sprites.size(), 2u);
  EXPECT_EQ(sprites[0], (BwSprite{0x65, 28, 38, 0, 192, 0x7E40, 240, 12}));
  EXPECT_EQ(sprites[1], (BwSprite{0x65, 268, 38, 0, 204, 0x7E40, 16, 12}));
}

TEST_F(BattleWindowDrawTest, FullTextBufferCutsTheTextAndLaterTextsDrawNothing) {
  auto win = open_window(8, 20, 30, 100, 60);
  // Rows 0, 12, ..., 60 take 17 glyphs each; the 103rd glyph would start row 72, past 63: the text is cut.
  std::vector<std::uint8_t> text(6 * 17 + 1, 3);
  text.push_back(0);
  // Six parts of 240 pixels side by side: the pen ends at 28 + 1440.
  EXPECT_EQ(win->draw_text(0, 0, text.data(), 0), 1440 + 1);
  EXPECT_EQ(bw_sorted_sprites(test::ReadBattleOt(win->list)).size(), 6u);
  const std::size_t packets = test::ReadBattleOt(win->list).size();

  const std::uint8_t more[] = {1, 0};
  EXPECT_EQ(win->draw_text(0, 20, more, 0), 0);
  EXPECT_EQ(win->draw_message(0, 20, 5, 0), 0);
  EXPECT_EQ(test::ReadBattleOt(win->list).size(), packets);

  // The upload sends the 64 lines of the buffer (min(72 + 12, 64)).
  auto& vram = psyq::gpu_state().vram;
  vram[static_cast<std::size_t>(511 * psyq::kVramWidth + 960)] = 0x1234;
  text_buffer_upload();
  EXPECT_EQ(vram[static_cast<std::size_t>(511 * psyq::kVramWidth + 960)], 0);
}

TEST_F(BattleWindowDrawTest, UnderlinedStyleDrawsTheTextInItsPaletteWithALineAndItsShadow) {
  auto win = open_window(4, 20, 30, 100, 60);  // text origin (28, 38)
  const std::uint8_t text[] = {1, 2, 0};       // width W = 5 + 4 = 9
  EXPECT_EQ(win->draw_text(10, 20, text, 0x8003), (20 << 16) | (48 + 1 - 28));
  const auto packets = test::ReadBattleOt(win->list);
  std::vector<std::vector<std::uint32_t>> lines;
  for (const auto& p : packets) {
    if (test::PacketCode(p) == 0x40) lines.push_back(p.words);
  }
  std::sort(lines.begin(), lines.end());
  const std::vector<std::vector<std::uint32_t>> want{
      {0x40000000u, test::PackXy(39, 71), test::PackXy(48, 71)},  // black, one lower and right
      {0x40000000u | kBwUnderline3, test::PackXy(38, 70), test::PackXy(47, 70)},
  };
  EXPECT_EQ(lines, want);
  const auto sprites = bw_sorted_sprites(packets);
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_EQ(sprites[0].clut, 0x7E43u);  // palette (48, 505)
  EXPECT_EQ(packets.size(), 3u);
}

TEST_F(BattleWindowDrawTest, UploadSendsTheRowsWrittenThisFrameAndFrameStartRewinds) {
  auto& vram = psyq::gpu_state().vram;
  const auto at = [](int x, int line) { return static_cast<std::size_t>((448 + line) * psyq::kVramWidth + 960 + x); };
  vram[at(0, 0)] = 0x5555;
  text_buffer_frame_start();
  text_buffer_upload();  // nothing written: nothing sent
  EXPECT_EQ(vram[at(0, 0)], 0x5555);

  auto win = open_window(4, 20, 30, 100, 60);
  const std::uint8_t text[] = {1, 0};
  win->draw_text(0, 0, text, 0);
  vram[at(0, 12)] = 0x7777;
  text_buffer_upload();
  // Line 0's first word: pixels 0..3 = 1, 0, 0, 0 -> 0x0001. Lines 0..11 are sent, line 12 is not.
  EXPECT_EQ(vram[at(0, 0)], 0x0001);
  EXPECT_EQ(vram[at(0, 1)], 0x0030);  // pixel 1 = 1 | 2
  EXPECT_EQ(vram[at(0, 12)], 0x7777);

  text_buffer_frame_start();
  EXPECT_EQ(text_buffer_x(), 0);
  EXPECT_EQ(text_buffer_row(), 0);
}

// ---- Clip and screen area ----

TEST_F(BattleWindowDrawTest, ClipAreaIsTheWindowInsideBoundedByTheScreen) {
  const int dy = psyq::frame_display_y();
  struct Case {
    int x, y, w, h;
    int cx, cy, cw, ch;
  };
  const std::vector<Case> cases{
      {20, 30, 100, 60, 28, dy + 34, 84, 52},
      {-10, -6, 100, 60, 0, dy, 84, 52},             // left of -8 and above -4: from the screen's edge
      {250, 200, 100, 60, 258, dy + 204, 62, 28},    // past the right (350 >= 329) and bottom (260 >= 237)
      {320, 240, 20, 20, 328, dy + 244, 0, 0},       // 312 - 320 and 228 - 240 are negative: 0
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "window " << k.x << "," << k.y);
    auto win = open_window(2, k.x, k.y, k.w, k.h);
    win->push_clip();
    const auto packets = test::ReadBattleOt(win->list);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].words.at(0), 0xE100001Fu);  // texture page 31 (the text buffer)
    EXPECT_EQ(packets[1].words, bw_area_words(k.cx, k.cy, k.cw, k.ch));
  }
  auto win = open_window(2, 20, 30, 100, 60);
  win->push_screen_area();
  const auto packets = test::ReadBattleOt(win->list);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].words, bw_area_words(0, dy, 320, 232));
}

// ---- Window life ----

TEST_F(BattleWindowDrawTest, OpenRegistersTheWindowCloseAndDestructionTakeItOut) {
  auto win = std::make_unique<BwProbeWindow>(3);
  const std::int32_t pool = win->list.pool_slot;
  ASSERT_GE(pool, 0);
  ASSERT_GE(win->list.ot_slot, 0);
  EXPECT_EQ(psyq::frame_buffers().pools[static_cast<std::size_t>(pool)].limit, 2u * 3 * 40);
  const auto registered = [&] {
    const auto& slots = battle_globals().window_slots;
    return std::find(slots.begin(), slots.end(), &win->list) != slots.end();
  };
  win->open(1, 2, 3, 4);
  EXPECT_EQ(std::make_tuple(win->x, win->y, win->width, win->height), std::make_tuple(1, 2, 3, 4));
  EXPECT_EQ(win->is_open, 1);
  EXPECT_TRUE(test::TaskRegistered(win.get()));
  EXPECT_TRUE(registered());
  run_battle_tasks();
  EXPECT_EQ(win->bodies, 1);
  win->close();
  EXPECT_EQ(win->is_open, 0);
  EXPECT_FALSE(test::TaskRegistered(win.get()));
  EXPECT_FALSE(registered());

  win->open(1, 2, 3, 4);
  win.reset();  // an open window leaves its slots and gives back its pool and table
  for (const DrawList* slot : battle_globals().window_slots) EXPECT_EQ(slot, nullptr);
  EXPECT_FALSE(psyq::frame_buffers().pools[static_cast<std::size_t>(pool)].buffers[0]);
}

// ---- Messages, widths and encoding ----

TEST_F(BattleWindowDrawTest, MessageIndexWidthsAndMessageDrawing) {
  const std::uint8_t* m9 = battle_message(9);
  ASSERT_NE(m9, nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(m9, m9 + 4), (std::vector<std::uint8_t>{3, 0xC8, 0x01, 0}));
  EXPECT_EQ(battle_message(7), nullptr);
  EXPECT_EQ(battle_message_width(9), 14 + 9);  // glyph 3 and glyph (1 << 7) | 0x48 = 200
  EXPECT_EQ(battle_message_width(5), 5 + 4);
  EXPECT_EQ(battle_message_width(7), 0);
  EXPECT_EQ(battle_text_width(nullptr), 0);

  auto win = open_window(4, 20, 30, 100, 60);
  EXPECT_EQ(win->draw_message(0, 0, 7, 0), 0);
  EXPECT_EQ(win->draw_text_if(0, 0, nullptr, 0), 0);
  EXPECT_TRUE(test::ReadBattleOt(win->list).empty());
  EXPECT_EQ(win->draw_message(0, 0, 5, 0), 10 + 1);  // 9 pixels: a sprite 10 wide

  // The index ends at 0xFFFF or at the end of the data; 3 bytes or fewer hold no message.
  battle_globals().message_block = {9, 0, 8, 0, 0xFF, 0xFF, 0, 0, 1, 0};
  EXPECT_EQ(battle_message(9), battle_globals().message_block.data() + 8);
  battle_globals().message_block = {9, 0, 4, 0, 1, 0};  // no end marker
  EXPECT_EQ(battle_message(9), battle_globals().message_block.data() + 4);
  EXPECT_EQ(battle_message(0xFFFF), nullptr);
  battle_globals().message_block = {9, 0, 0};
  EXPECT_EQ(battle_message(9), nullptr);
}

TEST_F(BattleWindowDrawTest, EncodedTextFromPlainCharacters) {
  const auto encode = [](const std::string& s) {
    std::vector<std::uint8_t> out;
    encode_battle_text(s, out);
    return out;
  };
  // English: lower-case letters are the character - 31; others the table value + 1; "@" toggles the mode, in
  // which 166..221 are the table value + 57; values of 128 and more are two bytes (value, 1).
  EXPECT_EQ(encode("az!"), (std::vector<std::uint8_t>{66, 91, 6, 0}));
  EXPECT_EQ(encode("A?"), (std::vector<std::uint8_t>{kBwGlyphA + 1, 1, 0}));
  EXPECT_EQ(encode("@\xA6\xC8@\xC8"), (std::vector<std::uint8_t>{77, 157, 1, 101, 0}));
  // French (glyph width 6 for kind 1): characters from 129 take the table value + 6 + 1.
  disc::set_current_release(disc::kReleaseFrance);
  EXPECT_EQ(encode("\xC8" "a"), (std::vector<std::uint8_t>{107, 66, 0}));
}

}  // namespace
}  // namespace kv::game::battle
