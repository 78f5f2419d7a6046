// Tests of the 5x7 font: glyph columns and text drawing.
#include "runtime/base/font5x7.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kv::runtime {
namespace {

TEST(Font5x7, TextStopsAtTheLastWholeCharacterAndUnknownBytesAreQuestionMarks) {
  EXPECT_EQ(font5x7_column(200, 0), font5x7_column('?', 0));
  EXPECT_EQ(font5x7_column(31, 2), font5x7_column('?', 2));
  EXPECT_EQ(font5x7_column('A', 5), 0);
  EXPECT_EQ(font5x7_column(' ', 0), 0);

  // 'I' has its middle column full: seven rows set.
  std::vector<std::uint32_t> pixels(20 * 8, 0);
  draw_text_5x7(pixels, 20, 8, 0, 0, 1, "III", 0xFFFFFFFFu);
  for (int row = 0; row < 7; ++row) {
    EXPECT_EQ(pixels[static_cast<std::size_t>(row * 20 + 2)], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[static_cast<std::size_t>(row * 20 + 8)], 0xFFFFFFFFu);
    // The third character ends at x 17, inside the 20-pixel width.
    EXPECT_EQ(pixels[static_cast<std::size_t>(row * 20 + 14)], 0xFFFFFFFFu);
  }
  std::vector<std::uint32_t> narrow(16 * 8, 0);
  draw_text_5x7(narrow, 16, 8, 0, 0, 1, "III", 0xFFFFFFFFu);
  EXPECT_EQ(narrow[static_cast<std::size_t>(3 * 16 + 14)], 0u);  // 12 + 5 > 16: not drawn at all
  EXPECT_EQ(narrow[static_cast<std::size_t>(3 * 16 + 8)], 0xFFFFFFFFu);
}

}  // namespace
}  // namespace kv::runtime
