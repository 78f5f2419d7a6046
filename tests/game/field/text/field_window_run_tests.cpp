// Whole-program runs of the field's message windows: korvane started on a fixture disc opens a kept-open window
// whose text is drawn with the map's font; the window's lines in the text area of video memory (KV_VRAM_PNG)
// and on the captured screen (--capture) match the reference glyph renderer pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game/field/fx/screen_fade.h"
#include "game/field/party/items.h"
#include "game/field/text/msg_system.h"
#include "game/field/text/msg_window_draw.h"
#include "runtime/host/capture.h"
#include "tests/game/field/fixture_map.h"
#include "tests/game/field/png_pixels.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_font_builder.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/field/window_text_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/zlib_reference.h"

namespace kv::game::field {
namespace {

using kv::test::FieldFontSpec;
using kv::test::LineImage;
using kv::test::ScriptArg;
using kv::test::ScriptBuilder;
using kv::test::ShellQuote;
using kv::test::WindowTextBuilder;

// The map's font: the one-byte glyph codes, with patterned pixels.
constexpr int kFontGlyphs = 0x7F;
constexpr std::uint32_t kFontSeed = 11;
// The window: cells (2, 3), 24 cells across, three lines; open with its frame and background, kept open.
constexpr int kWindowCellX = 2;
constexpr int kWindowCellY = 3;
constexpr int kWindowCells = 24;
constexpr int kWindowLines = 3;
constexpr std::uint8_t kOpenKeptWithFrame = 0x68;  // explicit rectangle, kept open, frame and background
// The map starts held black; its script fades in, as a map's script does.
constexpr std::uint8_t kFadeOp = 0x7C;
constexpr int kFadeFrames = 10;
constexpr int kLineWidthPixels = kWindowCells * kMsgCellPixels;
// The line palette's row and first column in video memory (palette word: x / 16 in bits 0-5, y in bits 6-14).
constexpr int kLinePaletteX = (kMsgLinePalette & 0x3F) * 16;
constexpr int kLinePaletteY = kMsgLinePalette >> 6;
// Text colours: the window's default, and the one line 1 asks for with 0x4004 2 (2 x 2 + 3).
constexpr int kDefaultTextColour = 3;
constexpr std::uint8_t kColourCode = 2;
constexpr int kLineOneColour = 2 * kColourCode + 3;
constexpr int kShadowColour = 1;
// The run: by frame 150 the window has long been open and its text revealed; the capture is taken then.
constexpr int kFrames = 160;
constexpr int kCaptureFrame = 150;
// The most pixels a line takes here: below the measuring limit (the window's width less 15), above the width
// whose line image is narrower than the line's 24 cells, so every cell holds only this line's pixels.
constexpr int kMaxLinePixels = 168;

/// A decoded PNG, or nothing when the file is missing or not a PNG.
std::optional<kv::test::DecodedPng> read_png(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return kv::test::decode_png(bytes);
}

/// The 15 colour bits of a video-memory unit from its pixel in the picture of video memory (each 5-bit channel
/// widened to 8 bits, red lowest); the mask bit is not in the picture.
std::uint16_t vram_unit(const kv::test::DecodedPng& vram, int x, int y) {
  const std::uint32_t p = pixel(vram, x, y);
  return static_cast<std::uint16_t>(((p >> 3) & 0x1F) | (((p >> 11) & 0x1F) << 5) | (((p >> 19) & 0x1F) << 10));
}

/// Glyph codes from `next` on (one-byte codes, never code 1, which ends a line) while the line stays within
/// kMaxLinePixels; `next` moves past them.
std::vector<std::uint16_t> line_codes(const FieldFontSpec& font, int& next, int& width) {
  std::vector<std::uint16_t> codes;
  width = 0;
  while (next <= kFontGlyphs) {
    const int advance = font.glyph(next).width + 1;
    if (width + advance > kMaxLinePixels) break;
    codes.push_back(static_cast<std::uint16_t>(next++));
    width += advance;
  }
  return codes;
}

struct WindowLine {
  std::vector<std::uint16_t> codes;
  int width = 0;  // pixels, each glyph's width + 1
  int colour = 0;
};

class FieldWindowRun : public ::testing::Test {
 protected:
  /// Runs korvane headless on the disc `cue` with its own configuration folders.
  kv::test::ShellRun run(const std::filesystem::path& cue, const std::string& args, const std::string& env) {
    return kv::test::RunKorvaneOnDisc(dir.path(), cue, args, env);
  }

  /// A disc whose map opens the window with `text` in the map's font `font`, then sleeps.
  std::filesystem::path write_disc(const std::string& name, const FieldFontSpec& font,
                                   const std::vector<std::uint8_t>& text) {
    ScriptBuilder script;
    const int message = script.message_bytes(text);
    script.ext(kFadeOp, {kFadeInFromBlack, kFadeFrames})
        .ext(kOpenKeptWithFrame, {kWindowCellX, kWindowCellY, kWindowCells, kWindowLines, 0,
                                  ScriptArg::wide(static_cast<std::uint32_t>(message))})
        .sleep(2000)
        .ret();
    kv::test::FieldDiscOptions options;
    options.maps[kMap] = kv::test::MapEntryBuilder().script(script).text_block(kv::test::BuildFieldFont(font)).bytes();
    return kv::test::MakeFieldDisc(options, dir.path() / name).cue;
  }

  /// Runs the disc for kFrames frames with the picture of video memory and the capture of kCaptureFrame.
  void run_with_pictures(const std::filesystem::path& cue, const std::string& name,
                         std::optional<kv::test::DecodedPng>& vram, std::optional<kv::test::DecodedPng>& screen) {
    const std::filesystem::path vram_file = dir.path() / (name + "-vram.png");
    const std::filesystem::path captures = dir.path() / (name + "-captures");
    const auto r = run(cue,
                       "--frames " + std::to_string(kFrames) + " --map " + std::to_string(kMap) + " --capture " +
                           ShellQuote(captures.string()) + " --capture-frames " + std::to_string(kCaptureFrame),
                       "KV_VRAM_PNG=" + ShellQuote(vram_file.string()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    vram = read_png(vram_file);
    ASSERT_TRUE(vram.has_value()) << r.output;
    ASSERT_EQ(vram->width, 1024u);
    ASSERT_EQ(vram->height, 512u);
    screen = read_png(captures / kv::runtime::capture_file_name(kCaptureFrame));
    ASSERT_TRUE(screen.has_value()) << r.output;
  }

  kv::test::TempDir dir;
};

// A window of three lines opens with two lines of a patterned font, the second in another colour, each ended by
// a line break (so neither is spread out). The first window's text-area run starts at cell 0: line 0 takes
// cells 0-23 of row 0; line 1 takes cells 24-30 of row 0 and 0-16 of row 1, so its image is split between two
// rows of the text area and drawn on screen as two sprites. In the picture of video memory every cell of both
// lines holds the reference renderer's line image (glyphs with their shadows). On the captured screen every
// pixel of the frame is the line palette's colour of the reference pixel where a line has a glyph or shadow
// pixel, and everywhere else the pixel of a second run whose font has the same widths but no pixels (the
// window's frame, background and the map as they are without text).
TEST_F(FieldWindowRun, WindowLinesMatchTheReferenceRendererInTheTextAreaAndOnScreen) {
  const FieldFontSpec font = kv::test::PatternedFieldFont(kFontGlyphs, kFontSeed);
  int next = 2;
  std::vector<WindowLine> lines(2);
  for (WindowLine& line : lines) line.codes = line_codes(font, next, line.width);
  lines[0].colour = kDefaultTextColour;
  lines[1].colour = kLineOneColour;
  // Both lines are wide enough that their line images cover all 24 cells.
  for (const WindowLine& line : lines) {
    ASSERT_GE(msg_line_image_width(line.width), kLineWidthPixels) << line.width;
    ASSERT_LE(line.width, kMaxLinePixels);
  }
  WindowTextBuilder text;
  for (const std::uint16_t code : lines[0].codes) text.glyph(code);
  text.line_break().colour(kColourCode);
  for (const std::uint16_t code : lines[1].codes) text.glyph(code);
  text.line_break();

  FieldFontSpec blank = font;
  for (int code = 1; code <= kFontGlyphs; ++code) {
    kv::test::FontGlyph g = font.glyph(code);
    g.rows.fill(0);
    blank.set(code, g);
  }

  std::optional<kv::test::DecodedPng> vram;
  std::optional<kv::test::DecodedPng> screen;
  ASSERT_NO_FATAL_FAILURE(run_with_pictures(write_disc("text", font, text.bytes()), "text", vram, screen));
  std::optional<kv::test::DecodedPng> blank_vram;
  std::optional<kv::test::DecodedPng> blank_screen;
  ASSERT_NO_FATAL_FAILURE(
      run_with_pictures(write_disc("blank", blank, text.bytes()), "blank", blank_vram, blank_screen));
  ASSERT_EQ(screen->width, blank_screen->width);
  ASSERT_EQ(screen->height, blank_screen->height);
  ASSERT_GE(screen->width, static_cast<std::uint32_t>(kMsgScreenWidth));
  ASSERT_GE(screen->height, static_cast<std::uint32_t>(kMsgScreenHeight));

  std::vector<LineImage> expected;
  for (const WindowLine& line : lines) {
    expected.emplace_back(kLineWidthPixels, kMsgLineHeight);
    kv::test::ReferenceRenderGlyphs(font, line.codes, line.colour, expected.back());
  }

  // The text area: cell n of the run is column n mod 31, row n / 31; pixel p of a cell row is nibble p mod 4 of
  // unit 448 + 2 x column + p / 4.
  for (std::size_t l = 0; l < lines.size(); ++l) {
    SCOPED_TRACE("line " + std::to_string(l));
    int wrong = 0;
    std::ostringstream first;
    for (int y = 0; y < kMsgLineHeight; ++y) {
      for (int x = 0; x < kLineWidthPixels; ++x) {
        const int cell = static_cast<int>(l) * kWindowCells + x / kMsgCellPixels;
        const int p = x % kMsgCellPixels;
        const std::uint16_t unit = vram_unit(*vram, kMsgTextAreaX + 2 * (cell % kMsgCellsAcross) + p / 4,
                                             kMsgTextAreaY + kMsgLineHeight * (cell / kMsgCellsAcross) + y);
        const int got = (unit >> (4 * (p % 4))) & 0xF;
        if (got != expected[l].at(x, y) && wrong++ == 0) {
          first << "first at " << x << "," << y << ": " << got << " instead of " << int{expected[l].at(x, y)};
        }
      }
    }
    EXPECT_EQ(wrong, 0) << first.str();
  }

  // The screen. The line palette's colours as video memory holds them: the shadow and both text colours are
  // visible and differ.
  const auto palette = [&](int index) { return pixel(*vram, kLinePaletteX + index, kLinePaletteY); };
  ASSERT_NE(vram_unit(*vram, kLinePaletteX + kShadowColour, kLinePaletteY), 0);
  ASSERT_NE(palette(kShadowColour), palette(kDefaultTextColour));
  ASSERT_NE(palette(kDefaultTextColour), palette(kLineOneColour));
  const MsgRect rect = msg_window_pixel_rect(kWindowCellX, kWindowCellY, kWindowCells, kWindowLines);
  int text_pixels = 0;
  int wrong = 0;
  std::ostringstream first;
  for (int y = 0; y < kMsgScreenHeight; ++y) {
    for (int x = 0; x < kMsgScreenWidth; ++x) {
      std::uint32_t want = pixel(*blank_screen, x, y);
      const int lx = x - rect.x - kMsgTextInset;
      const int ly = y - rect.y - kMsgTextInset;
      const int l = ly >= 0 ? ly / kMsgLineHeight : -1;
      if (l >= 0 && l < static_cast<int>(lines.size()) && lx >= 0 && lx < lines[static_cast<std::size_t>(l)].width) {
        const int index = expected[static_cast<std::size_t>(l)].at(lx, ly % kMsgLineHeight);
        if (index != 0) {
          want = palette(index);
          ++text_pixels;
        }
      }
      const std::uint32_t got = pixel(*screen, x, y);
      if (got != want && wrong++ == 0) {
        first << "first at " << x << "," << y << ": " << std::hex << got << " instead of " << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << first.str();
  EXPECT_GT(text_pixels, 200);
}

// The states of the field the "[leader] " trace lines (KV_TRACE_LEADER) show, each change once, in order.
std::vector<int> field_states(const std::string& output) {
  std::vector<int> states;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" state ");
    if (line.rfind("[leader] ", 0) != 0 || at == std::string::npos) continue;
    const int state = std::atoi(line.c_str() + at + 7);
    if (states.empty() || states.back() != state) states.push_back(state);
  }
  return states;
}

// The map script gives the start hero item 40, a weapon every character may wear (attack 5) while the hero wears
// none: the party window check wears it at once and the field shows the stat windows (state 15) with control
// taken from the pad; they stay until Cross (the new game's advance button, game header word 0) is pressed at
// frame 150, then close (state 16) and give control back to the leader's slot (state 0). The dumps show the
// weapon worn in status record 0 (equipment slot 0 at byte 12) and gone from the bag.
TEST_F(FieldWindowRun, AWornNewItemShowsTheStatWindowsUntilTheAdvanceButton) {
  constexpr int kWeapon = 40;
  kv::test::ItemRecordBuilder items;
  items.item(kWeapon).mask(0xFFF).type(1).atk(5);
  kv::test::FieldProgramImage image;
  image.defaults().put(kItemViewSource, items.packed_table());
  ScriptBuilder script;
  script.ext(kFadeOp, {kFadeInFromBlack, kFadeFrames})
      .sleep(20)
      .page(0xFF, 0x60, {kWeapon})  // give the item; the party window check follows
      .sleep(2000)
      .ret();
  kv::test::FieldDiscOptions options;
  options.field_program = image.entry();
  options.maps[kMap] = kv::test::MapEntryBuilder().script(script).bytes();
  const auto cue = kv::test::MakeFieldDisc(options, dir.path() / "stat").cue;
  const auto during = dir.path() / "during.bin";
  const auto after = dir.path() / "after.bin";
  const auto r = run(cue, "--frames 320 --map " + std::to_string(kMap) + " --input 150:cross,152:none",
                     "KV_TRACE_LEADER=2 KV_STATE_DUMP=" +
                         ShellQuote("120:" + during.string() + ",300:" + after.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::vector<int> states = field_states(r.output);
  const std::vector<int> expected{0, 15, 16, 0};
  EXPECT_NE(std::search(states.begin(), states.end(), expected.begin(), expected.end()), states.end())
      << r.output.substr(0, 6000);
  const kv::test::StateDump d = kv::test::ReadStateDump(during);
  const kv::test::StateDump a = kv::test::ReadStateDump(after);
  ASSERT_FALSE(d.stats.empty()) << r.output;
  ASSERT_FALSE(a.stats.empty()) << r.output;
  const auto u16 = [](const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<int>(b[at] | (b[at + 1] << 8));
  };
  EXPECT_EQ(u16(d.status, 12), kWeapon);  // worn as the windows show
  EXPECT_EQ(u16(a.status, 12), kWeapon);
  for (std::size_t i = 0; i < 1024; ++i) EXPECT_NE(u16(a.inventory, 2 * i) & 0x3FF, kWeapon) << i;
  // While the windows show, the controlled slot (script globals s16 at 16) reads -1; afterwards the leader's slot 0,
  // both bytes: the leader record's byte after the slot is 1 on a field map and must not come along.
  EXPECT_EQ(u16(d.field, 384 + 16), 0xFFFF);
  EXPECT_EQ(u16(a.field, 384 + 16), 0);
}

}  // namespace
}  // namespace kv::game::field
