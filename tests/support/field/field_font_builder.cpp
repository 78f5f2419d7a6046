// Test fixtures: field font blocks, entry tables, the alternate-font install buffer and the reference glyph
// renderer.
#include "tests/support/field/field_font_builder.h"

#include <cstddef>

#include "tests/support/byte_writer.h"
#include "tests/support/slz_encoder.h"

namespace kv::test {
namespace {

// Builds synthetic fonts and serialises them into the byte layouts the tests feed in, and draws
// the same fonts pixel by pixel as a reference to compare against. A FieldFontSpec holds glyphs in
// memory under 1-based codes. BuildFieldFont turns it into a font block, which
// BuildFontInstallBuffer can pack next to an entry table. ReferenceRenderGlyphs draws straight
// from the FieldFontSpec into a LineImage, so it doesn't depend on the serialised form.
constexpr std::size_t kWidthBase = 7;
constexpr std::size_t kBitmapBase = 8;
constexpr std::size_t kGlyphBytes = 24;
constexpr int kGlyphRows = 12;
constexpr int kGlyphPixels = 16;
constexpr std::uint8_t kShadowColour = 1;

// A small deterministic generator (xorshift32), so fonts differ by seed and never by run.
std::uint32_t next_random(std::uint32_t& state) {
  // Zero maps to itself under these shifts, so the state must start nonzero.
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

bool glyph_pixel(const FontGlyph& g, int row, int column) {
  // Column 0 is the leftmost pixel and sits in bit 15 of the row.
  return ((g.rows[static_cast<std::size_t>(row)] >> (kGlyphPixels - 1 - column)) & 1) != 0;
}

}  // namespace

FontGlyph FieldFontSpec::glyph(int code) const {
  if (code < 1 || static_cast<std::size_t>(code) > glyphs.size()) return {};
  return glyphs[static_cast<std::size_t>(code - 1)];
}

FieldFontSpec& FieldFontSpec::set(int code, const FontGlyph& g) {
  if (code < 1) return *this;
  // Setting a code past the end grows the font, and codes skipped over get default glyphs.
  if (static_cast<std::size_t>(code) > glyphs.size()) glyphs.resize(static_cast<std::size_t>(code));
  glyphs[static_cast<std::size_t>(code - 1)] = g;
  return *this;
}

FieldFontSpec& FieldFontSpec::set_width(int code, int width) {
  FontGlyph g = glyph(code);
  g.width = static_cast<std::uint8_t>(width);
  return set(code, g);
}

FieldFontSpec PatternedFieldFont(int count, std::uint32_t seed) {
  FieldFontSpec fixture;
  std::uint32_t state = seed * 2654435761u + 1u;
  if (state == 0) state = 1;
  for (int code = 1; code <= count; ++code) {
    FontGlyph g;
    g.width = static_cast<std::uint8_t>(3 + next_random(state) % 8);
    // Keeps the top g.width bits, so no pixel falls outside the advance width: width 3 gives
    // 0xE000.
    const std::uint16_t within = static_cast<std::uint16_t>(0xFFFFu << (kGlyphPixels - g.width));
    for (std::uint16_t& row : g.rows) row = static_cast<std::uint16_t>(next_random(state) & within);
    // Guarantees at least one lit pixel per glyph, in a row that shifts with the code; code 12
    // wraps to row 0.
    g.rows[static_cast<std::size_t>(code % kGlyphRows)] |= 0x8000;
    fixture.glyphs.push_back(g);
  }
  return fixture;
}

std::vector<std::uint8_t> BuildFieldFont(const FieldFontSpec& fixture) {
  const std::size_t n = fixture.glyphs.size();
  // Widths come first, one byte per code, then 24 bytes of rows per glyph. With n = 2 the widths
  // are at 8 and 9, the bitmaps start at 10 and 34, and the block is 58 bytes long.
  std::vector<std::uint8_t> out(kBitmapBase + n + n * kGlyphBytes, 0);
  bytes::put32(out, 0, static_cast<std::uint32_t>(n));
  for (std::size_t c = 1; c <= n; ++c) {
    const FontGlyph& g = fixture.glyphs[c - 1];
    out[kWidthBase + c] = g.width;
    const std::size_t at = kBitmapBase + n + (c - 1) * kGlyphBytes;
    for (int r = 0; r < kGlyphRows; ++r)
      bytes::put16(out, at + 2 * static_cast<std::size_t>(r), g.rows[static_cast<std::size_t>(r)]);
  }
  return out;
}

std::vector<std::uint8_t> BuildEntryTable(
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& entries) {
  // Four bytes per entry plus one terminator slot. A single 3-byte entry gives an 8-byte head,
  // data at offset 8 and a total of 12 bytes with its closing zero.
  const std::size_t head = (entries.size() + 1) * 4;
  std::vector<std::uint8_t> out(head, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bytes::put16(out, 4 * i, entries[i].first);
    // The offset counts from the start of the table and must be taken before the data is appended.
    // It is stored in 16 bits.
    bytes::put16(out, 4 * i + 2, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), entries[i].second.begin(), entries[i].second.end());
    out.push_back(0);
  }
  bytes::put16(out, 4 * entries.size(), 0xFFFF);
  return out;
}

std::vector<std::uint8_t> BuildFontInstallBuffer(std::span<const std::uint8_t> entry_table,
                                                 std::span<const std::uint8_t> font_block) {
  std::vector<std::uint8_t> out(8, 0);
  auto append = [&](std::size_t word, std::span<const std::uint8_t> part) {
    if (part.empty()) {
      // An empty part is marked by all ones instead of an offset, and adds no data.
      bytes::put32(out, word, 0xFFFFFFFFu);
      return;
    }
    bytes::put32(out, word, static_cast<std::uint32_t>(out.size()));
    const std::vector<std::uint8_t> block = BuildSlzBlock(0, part);
    out.insert(out.end(), block.begin(), block.end());
  };
  append(0, entry_table);
  append(4, font_block);
  return out;
}

std::uint8_t LineImage::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
}

void LineImage::put(int x, int y, std::uint8_t v) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = v;
}

LineImage LineImage::Unpack(std::span<const std::uint8_t> packed, int w, int h) {
  LineImage image(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t at =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(w / 2) + static_cast<std::size_t>(x / 2);
      // Input that ends early leaves the remaining pixels as the constructor set them.
      if (at >= packed.size()) continue;
      // The low nibble is the left pixel: byte 0x21 unpacks to 1, then 2. Rows are w / 2 bytes
      // apart, so w must be even.
      image.put(x, y, static_cast<std::uint8_t>((x & 1) != 0 ? packed[at] >> 4 : packed[at] & 0xF));
    }
  }
  return image;
}

void ReferenceBlitGlyph(const FieldFontSpec& font, int code, int x, int colour, LineImage& image) {
  const FontGlyph g = font.glyph(code);
  const int sx = x + 1;
  // When the shadow starts on a multiple of 4, its whole 16x12 cell overwrites the image, clear
  // pixels included; otherwise it is ORed in. So x = 3 replaces from column 4 on, while x = 4
  // merges.
  const bool replace = sx % 4 == 0;
  for (int r = 0; r < kGlyphRows; ++r) {
    for (int i = 0; i < kGlyphPixels; ++i) {
      const std::uint8_t shadow = glyph_pixel(g, r, i) ? kShadowColour : 0;
      const std::uint8_t old = image.at(sx + i, r + 1);
      image.put(sx + i, r + 1, replace ? shadow : static_cast<std::uint8_t>(old | shadow));
    }
  }
  // The body has to follow the shadow, since a replacing shadow pass would erase it. ORing over a
  // shadow pixel keeps its bit, so colour 2 there becomes 3.
  for (int r = 0; r < kGlyphRows; ++r) {
    for (int i = 0; i < kGlyphPixels; ++i) {
      if (glyph_pixel(g, r, i)) image.put(x + i, r, static_cast<std::uint8_t>(image.at(x + i, r) | colour));
    }
  }
}

void ReferenceRenderGlyphs(const FieldFontSpec& font, std::span<const std::uint16_t> codes, int colour,
                           LineImage& image) {
  int x = 0;
  for (const std::uint16_t code : codes) {
    ReferenceBlitGlyph(font, code, x, colour, image);
    // One column separates glyphs: after a width of 3 at x = 0, the next starts at x = 4. Drawing
    // order matters because a later replacing shadow can erase earlier pixels.
    x += font.glyph(code).width + 1;
  }
}

}  // namespace kv::test
