// Test fixtures: field font blocks (N, the width of glyph code c at byte 7 + c, 24-byte glyph bitmaps), the
// alternate-font install buffer with its entry table, and a slow reference renderer of glyphs into the field's
// 4-bit line images for pixel checks.
//
// Typical use:
//   kv::test::FieldFontSpec font = kv::test::PatternedFieldFont(300, 7);
//   std::vector<std::uint8_t> block = kv::test::BuildFieldFont(font);
//   kv::game::field::field_font_set(block);
//   kv::test::LineImage expected(64, 13);
//   kv::test::ReferenceBlitGlyph(font, 182, 0, 3, expected);   // 'A' with its shadow at x 0
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kv::test {

/// One glyph of a fixture font: its width in pixels and its 12 rows (bit 15 the leftmost of 16 pixels).
struct FontGlyph {
  std::uint8_t width = 0;
  std::array<std::uint16_t, 12> rows{};
};

/// A fixture font: glyph code c (from 1) is glyphs[c - 1]; N is the number of glyphs.
struct FieldFontSpec {
  std::vector<FontGlyph> glyphs;

  /// The glyph of code c, or an empty glyph outside the font.
  FontGlyph glyph(int code) const;
  /// Sets code c's glyph, growing the font to hold it.
  FieldFontSpec& set(int code, const FontGlyph& g);
  /// Sets code c's width only.
  FieldFontSpec& set_width(int code, int width);
};

/// A font of `count` glyphs whose widths and pixels follow from the seed: width 3 to 10, and rows whose set bits
/// lie within the width (so the glyph's pixels and its advance agree). Every glyph has at least one pixel.
FieldFontSpec PatternedFieldFont(int count, std::uint32_t seed);

/// The font block: s32 N, three zero bytes, the width of code c at byte 7 + c (c = 1 to N), then from byte N + 8
/// the 24-byte bitmaps of codes 1 to N (each row a little-endian 16-bit word).
std::vector<std::uint8_t> BuildFieldFont(const FieldFontSpec& fixture);

/// An entry table: (key, offset) pairs ended by 0xFFFF, then the texts (each zero-terminated) the offsets name.
std::vector<std::uint8_t> BuildEntryTable(
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& entries);

/// The buffer field_font_install takes: the s32 offset of the entry table's SLZ data at byte 0, the offset of the
/// font's at byte 4, then the two SLZ blocks (stored). An empty part is left out and its offset is -1.
std::vector<std::uint8_t> BuildFontInstallBuffer(std::span<const std::uint8_t> entry_table,
                                                 std::span<const std::uint8_t> font_block);

/// A 4-bit line image, one value (0 to 15) per pixel here.
struct LineImage {
  LineImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) {}
  int width;
  int height;
  std::vector<std::uint8_t> pixels;

  std::uint8_t at(int x, int y) const;
  void put(int x, int y, std::uint8_t v);
  /// The image from the field's packed form: two pixels a byte, the earlier in the low nibble, rows of w / 2 bytes.
  static LineImage Unpack(std::span<const std::uint8_t> packed, int w, int h);
};

/// Draws glyph `code` into `image` at pixel x the slow way, as the field draws a glyph: first its shadow in colour
/// 1, one pixel right and one row down, ORed, except that when x + 1 is a multiple of 4 the 16 pixels of each
/// shadow row replace what was there; then the glyph in `colour`, ORed at x. Rows from the image's top.
void ReferenceBlitGlyph(const FieldFontSpec& font, int code, int x, int colour, LineImage& image);

/// Draws glyph codes left to right from x 0, each advancing by its width + 1.
void ReferenceRenderGlyphs(const FieldFontSpec& font, std::span<const std::uint16_t> codes, int colour,
                           LineImage& image);

}  // namespace kv::test
