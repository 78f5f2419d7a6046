// Whole-program runs of the battle info windows: korvane started with --battle on the fixture disc, a scan item
// used on an enemy (KV_BATTLE_ITEM), the frames captured (--capture) and read back pixel by pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using kv::test::BattleRunDisc;

// Whether the captured pixel is white (the font palette's colour 1, 0x7FFF).
bool White(const kv::test::DecodedPng& png, int x, int y) {
  return (png.pixels[static_cast<std::size_t>(y) * png.width + static_cast<std::size_t>(x)] & 0xF8F8F8u) == 0xF8F8F8u;
}

// The scan window's first line is the enemy's name, the 16 name bytes of its enemy record. Item 6 (effect 97, the
// scan) used by p0 on e0 ("goblin") at battle frame 400 opens the window at (-96, 44); it slides in to x 8 within
// about eight frames and holds there 60 ticks. The fixture's font draws every glyph 8 pixels wide with its rows all
// 0xFF00, so the name's glyph pixels start with a white top row (the rows below also take the shadows of the row
// above, colour 3, which the two-colour palette leaves out): at (8 + 8 + 4, 44 + 8) = (20, 52) the window's text
// starts, 6 x 8 = 48 pixels wide.
TEST(InfoWindowsRun, ScanShowsTheEnemysNameFirst) {
  kv::test::TempDir dir;
  BattleRunDisc disc;
  disc.battle_item(6, 97, 0);
  disc.battle_font(90, 8, 0xFF00);  // lower-case letters are glyphs 66..91 (the code less 31)
  const auto cue = disc.write(dir.path() / "disc");
  const auto captures = dir.path() / "captures";
  const auto r = kv::test::RunKorvaneOnDisc(
      dir.path(), cue,
      "--frames 480 --battle 1:3 --capture " + kv::test::ShellQuote(captures.string()) + " --capture-frames 460",
      "KV_BATTLE_POKE=" + BattleRunDisc::InventoryPokes(0, 6, 1) + " KV_BATTLE_ITEM='400:0:0:e0'");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_NE(r.output.find("[item] forced item 0 by p0 at e0, battle frames 400"), std::string::npos) << r.output;
  const auto png = kv::test::ReadCapture(captures, 460);
  ASSERT_TRUE(png.has_value());
  const int width = static_cast<int>(BattleRunDisc::kEnemyName[0].size()) * 8;
  for (int x = 20; x < 20 + width; ++x) EXPECT_TRUE(White(*png, x, 52)) << x;
  EXPECT_FALSE(White(*png, 19, 52));
  EXPECT_FALSE(White(*png, 20 + width, 52));
  EXPECT_FALSE(White(*png, 20, 51));
}

}  // namespace
