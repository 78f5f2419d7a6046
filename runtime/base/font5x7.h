// The small 5x7 font of the console overlay, the quit prompt and the tracker labels, drawn into 32-bit pixels.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kv::runtime {

/// Draws text in the 5x7 font at scale s (s x s cells), 6s pixels a character; stops before a character that
/// would not fit whole; rows past the bottom are skipped.
void draw_text_5x7(std::vector<std::uint32_t>& pixels, int width, int height, int x, int y, int scale,
                   std::string_view text, std::uint32_t colour);

/// Column `column` (0..4) of a character's glyph (bit 0 the top row); the question mark for characters outside
/// 32..126; 0 for a column above 4.
std::uint8_t font5x7_column(unsigned char character, int column);

}  // namespace kv::runtime
