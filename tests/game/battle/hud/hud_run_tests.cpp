// Whole-program runs of the battle HUD and the player's screen marks: korvane started with --battle on the fixture
// disc, its frames captured (--capture) and read back pixel by pixel as 15-bit colours.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using kv::test::BattleRunDisc;

// A captured pixel's 15-bit colour as (r, g, b), 0..31 each (the PNG widens each channel from five bits).
using Colour = std::array<int, 3>;
Colour At(const kv::test::DecodedPng& png, int x, int y) {
  const std::uint32_t p = png.pixels[static_cast<std::size_t>(y) * png.width + static_cast<std::size_t>(x)];
  return {static_cast<int>((p & 0xFFu) >> 3), static_cast<int>(((p >> 8) & 0xFFu) >> 3),
          static_cast<int>(((p >> 16) & 0xFFu) >> 3)};
}

// The colours of the charge gauge, (R, G, B) >> 3: the frame (0x40, 0xC0, 0xFF) and the empty part
// (0x08, 0x50, 0x20); both are flat opaque rectangles, drawn undithered.
constexpr Colour kGaugeFrame{8, 24, 31};
constexpr Colour kGaugeEmpty{1, 10, 4};
// The HUD's plain text: draw_ascii draws each character as an 8 x 8 cell of the sheet-A image, which on the fixture
// disc is 8 texels wide and 2 high in palette colour 0x1111 (r 17, g 8, b 4); characters are 7 pixels apart.
constexpr Colour kTextCell{17, 8, 4};
constexpr int kTextAdvance = 7;

class HudRun : public ::testing::Test {
 protected:
  // Runs korvane on `disc` with --battle 1:3, capturing the listed vblanks.
  kv::test::ShellRun Run(const BattleRunDisc& disc, const std::string& args, const std::string& env,
                         const std::vector<int>& captures) {
    const auto cue = disc.write(dir.path() / "disc");
    std::string frames;
    for (const int f : captures) frames += (frames.empty() ? "" : ",") + std::to_string(f);
    return kv::test::RunKorvaneOnDisc(dir.path(), cue,
                                      args + " --battle 1:3 --capture " +
                                          kv::test::ShellQuote((dir.path() / "captures").string()) +
                                          " --capture-frames " + frames,
                                      env);
  }
  std::optional<kv::test::DecodedPng> Capture(int vblank) {
    return kv::test::ReadCapture(dir.path() / "captures", static_cast<std::uint64_t>(vblank));
  }
  kv::test::TempDir dir;
};

// The top row of the gauge's frame: the first row holding 18 frame-coloured pixels side by side (its left x and y).
std::optional<std::array<int, 2>> FindGauge(const kv::test::DecodedPng& png) {
  for (int y = 0; y < static_cast<int>(png.height); ++y) {
    int run = 0;
    for (int x = 0; x < static_cast<int>(png.width); ++x) {
      run = At(png, x, y) == kGaugeFrame ? run + 1 : 0;
      if (run == 18) return std::array<int, 2>{x - 17, y};
    }
  }
  return std::nullopt;
}

// The member in slot 0 charges a spell of 60 ticks, forced at battle frame 200 (it charges once the opening has
// handed it over): while it charges, the gauge stands by it, an 18 x 8 frame over a shaded fill of f = ticks left x
// 16 / 60 pixels and the empty part of 16 - f pixels. The first capture that shows the gauge shows a full one (60
// ticks left); every vblank after it takes one tick, so v vblanks later f = (60 - v) x 16 / 60: half full (8) at
// 30, empty at 58 and 59, gone at 60. Before the charge and after it no gauge is drawn.
TEST_F(HudRun, ChargeGaugeEmptiesAsTheSpellCharges) {
  BattleRunDisc disc;
  BattleRunDisc::RunSpell spell;
  spell.id = 9;
  spell.delay = 60;
  disc.spells({spell}, 50);
  std::vector<int> captures;
  for (int v = 240; v <= 360; v += 2) captures.push_back(v);
  const auto r = Run(disc, "--frames 380",
                     "KV_BATTLE_CAST='200:0:9:e0' KV_SPELL_TRACE=1 KV_BATTLE_POKE=" + disc.spell_pokes(), captures);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_NE(r.output.find("[spell] forced cast 0x9 by p0 at e0"), std::string::npos) << r.output;

  int first = -1;
  int shown = 0;
  for (const int v : captures) {
    SCOPED_TRACE("vblank " + std::to_string(v));
    const auto png = Capture(v);
    ASSERT_TRUE(png.has_value());
    const auto gauge = FindGauge(*png);
    if (first < 0) {
      if (!gauge.has_value()) continue;
      first = v;
    }
    const int left = 60 - (v - first);
    if (left <= 0) {
      EXPECT_FALSE(gauge.has_value());
      continue;
    }
    ASSERT_TRUE(gauge.has_value());
    ++shown;
    const int x0 = (*gauge)[0];
    const int top = (*gauge)[1];  // y0 - 9
    const int f = left * 16 / 60;
    // The frame's sides and bottom row (y0 - 2) around the six rows of the fill.
    for (int y = top + 1; y <= top + 6; ++y) {
      EXPECT_EQ(At(*png, x0, y), kGaugeFrame) << y;
      EXPECT_EQ(At(*png, x0 + 17, y), kGaugeFrame) << y;
      for (int x = x0 + 1; x <= x0 + 16; ++x) {
        if (x < x0 + 1 + f) {
          EXPECT_NE(At(*png, x, y), kGaugeEmpty) << x << "," << y;
          EXPECT_NE(At(*png, x, y), kGaugeFrame) << x << "," << y;
        } else {
          EXPECT_EQ(At(*png, x, y), kGaugeEmpty) << x << "," << y;
        }
      }
    }
    for (int x = x0; x <= x0 + 17; ++x) EXPECT_EQ(At(*png, x, top + 7), kGaugeFrame) << x;
    // The shadow, 2 pixels right and down, shows beside the frame as the background at half strength.
    const Colour beside = At(*png, x0 + 18, top + 4);
    const Colour background = At(*png, x0 + 21, top + 4);
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(beside[static_cast<std::size_t>(c)], background[static_cast<std::size_t>(c)] / 2);
  }
  EXPECT_GT(first, captures.front()) << "the gauge is there before the charge";
  EXPECT_EQ(shown, 30) << "every capture of the 60 ticks of the charge shows the gauge";
}

// At rest (panel x 8, long after the panel slid in) the bottom panel's two shaded quads lie under its icons, drawn
// half over the stage (background (1, 2, 3)): the left one from (8, 213)-(44, 213) down to (8, 224)-(55, 224), red
// 0xFF at the top to 0xD0 at the bottom, so its red is at least (26 + 1) / 2 less one for the dither, 12; the right
// one from (53, 216) to (86, 224), blue 0x40 on its left to 0xFF on its right, so from x 66 on its blue is at least
// 0x40 + 0xBF x 13 / 33 less 4 for the dither, 16 in five bits, and (16 + 3) / 2 = 9 over the stage. Outside them
// the stage shows.
TEST_F(HudRun, BottomPanelQuadsLieUnderTheIcons) {
  BattleRunDisc disc;
  const auto r = Run(disc, "--frames 360", "", {340});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto png = Capture(340);
  ASSERT_TRUE(png.has_value());
  const Colour stage = At(*png, 150, 220);
  EXPECT_EQ(stage, (Colour{1, 2, 3}));
  for (int y = 214; y <= 222; ++y) {
    for (int x = 9; x <= 42; ++x) EXPECT_GE(At(*png, x, y)[0], 12) << x << "," << y;
  }
  for (int x = 46; x <= 52; ++x) EXPECT_EQ(At(*png, x, 213), stage) << x;
  for (int y = 217; y <= 223; ++y) {
    for (int x = 66; x <= 85; ++x) EXPECT_GE(At(*png, x, y)[2], 9) << x << "," << y;
  }
  for (int x = 66; x <= 85; ++x) {
    EXPECT_EQ(At(*png, x, 215), stage) << x;
    EXPECT_EQ(At(*png, x, 225), stage) << x;
  }
}

// Target selection (the ring's Spell, then the bolt, which aims at an enemy) turns the HUD to the controlled member
// alone, with the cursor enemy's name at (0, 4) of the strip: inside the window's margin of 8, its characters stand
// from (8, 12), one cell a character. Before, the panel view has nothing there.
TEST_F(HudRun, TargetSelectionShowsTheCursorEnemysName) {
  BattleRunDisc disc;
  disc.party = {{0, 2, {}}};  // character 2 casts spells (class 9)
  BattleRunDisc::RunSpell bolt;
  bolt.id = 1;
  bolt.kind = 1;
  disc.spells({bolt}, 30, 9);
  const std::string input = kv::test::KorvanePresses(360, 30, {"triangle", "cross", "cross"});
  // Tactics setting 5 (stand by): only the pad gives the member orders.
  const auto r = Run(disc, "--frames 480 --input " + input,
                     "KV_BATTLE_PARTY=2 KV_BATTLE_POKE=" + disc.spell_pokes() + ",4:56=5/1", {400, 460});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto before = Capture(400);
  const auto selecting = Capture(460);
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(selecting.has_value());
  for (int x = 8; x < 60; ++x) EXPECT_NE(At(*before, x, 12), kTextCell) << x;
  // The name's cells cover rows 12 and 13 from x 8 on: 7 (n - 1) + 8 pixels for a name of n characters.
  int width = 0;
  while (8 + width < 100 && At(*selecting, 8 + width, 12) == kTextCell) ++width;
  EXPECT_NE(At(*selecting, 7, 12), kTextCell);
  bool one_of_the_names = false;
  for (const std::string_view name : BattleRunDisc::kEnemyName) {
    one_of_the_names = one_of_the_names || width == kTextAdvance * (static_cast<int>(name.size()) - 1) + 8;
  }
  EXPECT_TRUE(one_of_the_names) << "name cells " << width << " pixels wide";
  for (int x = 8; x < 8 + width; ++x) EXPECT_EQ(At(*selecting, x, 13), kTextCell) << x;
}

}  // namespace
