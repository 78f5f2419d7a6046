// The 5x7 font's glyph columns and its text drawing.
#include "runtime/base/font5x7.h"

#include <array>
#include <cstddef>

namespace kv::runtime {

// 95 glyphs of 5 column bytes each, for characters 32 to 126.
extern const std::array<std::uint8_t, 475> kFont5x7;

namespace {

// '?' is character 63, and 63 - 32 = 31; characters outside the table are drawn as this glyph.
constexpr int kQuestionGlyph = 31;

}  // namespace

std::uint8_t font5x7_column(unsigned char character, int column) {
  if (column < 0 || column > 4) return 0;
  const int glyph = (character >= 32 && character <= 126) ? character - 32 : kQuestionGlyph;
  return kFont5x7[static_cast<std::size_t>(glyph) * 5 + static_cast<std::size_t>(column)];
}

void draw_text_5x7(std::vector<std::uint32_t>& pixels, int width, int height, int x, int y, int scale,
                   std::string_view text, std::uint32_t colour) {
  if (width <= 0 || height <= 0 || scale <= 0) return;
  // A buffer smaller than width * height gets nothing drawn, so the row-major index below stays
  // inside it.
  if (pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return;
  for (const char ch : text) {
    // The text ends at the first character that would cross the right edge; the other edges clip
    // pixel by pixel.
    if (x + 5 * scale > width) return;
    for (int column = 0; column < 5; ++column) {
      const std::uint8_t bits = font5x7_column(static_cast<unsigned char>(ch), column);
      for (int row = 0; row < 7; ++row) {
        // Bit 0 is the glyph's top row, bit 6 its bottom one.
        if ((bits & (1u << row)) == 0) continue;
        for (int dy = 0; dy < scale; ++dy) {
          const int py = y + row * scale + dy;
          if (py < 0 || py >= height) continue;
          for (int dx = 0; dx < scale; ++dx) {
            const int px = x + column * scale + dx;
            if (px < 0 || px >= width) continue;
            pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px)] =
                colour;
          }
        }
      }
    }
    // Five columns plus one blank: at scale 2 the next character starts 12 pixels on.
    x += 6 * scale;
  }
}

}  // namespace kv::runtime
