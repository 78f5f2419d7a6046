// Tests of the boards, the player icon and the word wrap of the Universal Tracker zip.
#include <gtest/gtest.h>

#include "tests/support/zlib_reference.h"
#include "tools/tracker/tracker_boards.h"

namespace kv::tools {
namespace {

// The limit is inclusive: "Town of X:" is exactly 10 characters and stays on one line. A word
// longer than the limit is kept whole on its own line, runs of spaces collapse to one, and blank
// text gives no lines at all.
TEST(TrackerBoards, WrapTextGreedy) {
  const struct {
    const char* text;
    unsigned max;
    std::vector<std::string> want;
  } cases[] = {
      {"Town of X: shop 12", 10, {"Town of X:", "shop 12"}},
      {"abcdefghijklmno", 10, {"abcdefghijklmno"}},
      {"  a   b  ", 10, {"a b"}},
      {"", 10, {}},
      {"   ", 10, {}},
      {"aa bb cc", 5, {"aa bb", "cc"}},
      {"aa bb", 1, {"aa", "bb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_text(c.text, c.max), c.want) << c.text;
}

TEST(TrackerBoards, FiveBoardsAndTheIconSorted) {
  std::vector<NamedFile> files;
  std::string error;
  ASSERT_TRUE(render_boards(files, &error)) << error;
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  // Compares the whole list, so a missing, extra or reordered file fails; the indices 3 (shops)
  // and 5 (icon) below rely on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"images/boards/board_crafts.png", "images/boards/board_drops.png",
                                             "images/boards/board_killer_moves.png", "images/boards/board_shops.png",
                                             "images/boards/board_skills.png", "images/status/you.png"}));
  const auto shops = kv::test::decode_png(files[3].bytes);
  ASSERT_TRUE(shops.has_value());
  EXPECT_EQ(shops->width, 1376u);
  EXPECT_EQ(shops->height, 786u);
  // PNG colour type 2 is RGB without alpha, so the board pixels below all have FF as their top
  // byte.
  EXPECT_EQ(shops->colour_type, 2);
  EXPECT_EQ(shops->pixels[0], 0xFF221C1Cu);                      // background
  // Pixels are row-major, y * width + x: this is x 16, y 76, where the rounding leaves the
  // background showing.
  EXPECT_EQ(shops->pixels[76 * 1376 + 16], 0xFF221C1Cu);         // the cell's rounded corner
  EXPECT_EQ(shops->pixels[76 * 1376 + 30], 0xFF74625Au);         // outline along the cell's top
  EXPECT_EQ(shops->pixels[(76 + 23) * 1376 + 20], 0xFF403028u);  // cell colour
  const auto icon = kv::test::decode_png(files[5].bytes);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->colour_type, 6);
  // The offsets below use 64 as the row stride, so another width must stop the test here.
  ASSERT_EQ(icon->width, 64u);
  EXPECT_EQ(icon->pixels[0], 0u);                           // corner transparent
  EXPECT_EQ(icon->pixels[32 * 64 + 32], 0xFFFFFFFFu);       // centre white
  // Red is the low byte (E0) and alpha the high one. The probes step right from the centre (32,
  // 32) by 12, 23 and 27 pixels.
  EXPECT_EQ(icon->pixels[32 * 64 + 32 + 12], 0xFF2A30E0u);  // red disc
  EXPECT_EQ(icon->pixels[32 * 64 + 32 + 23], 0xFFFFFFFFu);  // white ring
  EXPECT_EQ(icon->pixels[32 * 64 + 32 + 27], 0u);
}

}  // namespace
}  // namespace kv::tools
