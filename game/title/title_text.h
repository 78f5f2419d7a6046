// The title's text: the text table and proportional font of the New Game screens, the conversion of console
// text to font codes, width measurement, text blocks and the 256x256 4-bit glyph cache that every frame's
// strings are drawn into (Window::draw_text lives in title_text.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kv::game::title {

/// The glyph cache: 256 rows of 256 4-bit pixels, the left pixel of a byte in its low nibble.
inline constexpr int kGlyphCacheRows = 256;
inline constexpr int kGlyphCacheRowBytes = 128;
inline constexpr std::size_t kGlyphCacheBytes = static_cast<std::size_t>(kGlyphCacheRows) * kGlyphCacheRowBytes;
/// Where the cache lives in video memory (texture page 31).
inline constexpr int kGlyphCacheVramX = 960;
inline constexpr int kGlyphCacheVramY = 256;
/// CLUT word of text colour c is kTextClutBase + c (colour table at VRAM (16 c, 505)).
inline constexpr std::uint16_t kTextClutBase = 0x7E40;
/// Colour bit that adds an underline to draw_text.
inline constexpr int kTextUnderline = 0x8000;

/// The text state of the title program.
struct TitleText {
  std::int16_t cursor_x = 0;             // next free pixel column of the current cache line
  std::int16_t cursor_row = 0;           // first pixel row of the current cache line
  std::vector<std::uint8_t> text_table;  // {u16 id, u16 offset} records, ended by id 0xFFFF
  std::vector<std::uint8_t> font;        // N, H, widths, row masks
  std::vector<std::uint8_t> glyphs;      // the cache, kGlyphCacheBytes once filled
};

/// The one title text record.
TitleText& title_text();

/// Empties the three vectors and puts the cursor at (0, 0) (program exit, tests).
void title_text_reset();

/// Starts a frame: the cache cursor back to (0, 0).
void title_text_begin_frame();

/// Copies the cache rows in use (row + 12, at most 256) into video memory at (960, 256); nothing while the
/// cursor is at (0, 0) or the cache is not filled.
void title_text_upload();

/// Converts console text (ends at a zero byte or the span's end) to font codes in `out`, which receives at
/// most 2 bytes per source byte plus a zero terminator; returns the bytes written before the terminator.
/// Output that does not fit is cut (the terminator always written when `out` is not empty).
std::size_t encode_title_text(std::span<const std::uint8_t> source, std::span<std::uint8_t> out);

/// A new vector of 2 x length + 2 zero bytes holding the converted text.
std::vector<std::uint8_t> encode_title_string(std::span<const std::uint8_t> source);
/// The same for text held in a string.
std::vector<std::uint8_t> encode_title_string(std::string_view source);

/// The sum of the widths of the string's glyphs (codes above the font's glyph count count 0).
int title_text_width(std::span<const std::uint8_t> codes);

/// Writes the x offset of each glyph and, after the last, the total width into `offsets` (as many as fit);
/// returns the number of glyphs.
int title_glyph_offsets(std::span<const std::uint8_t> codes, std::span<std::int32_t> offsets);

/// The font-code string of the text table's first entry with that id (up to the end of the table), or
/// nothing when the table lacks it or its offset lies outside the table.
std::optional<std::span<const std::uint8_t>> title_text_find(int id);

/// The n-th (from 0) zero-terminated string of list L of a text block, as a new zero-terminated vector; only
/// the terminator when the block, the list or the string is missing. A two-byte code whose second byte also
/// has bit 7 set ends the string.
std::vector<std::uint8_t> text_block_string(std::span<const std::uint8_t> block, int list, int n);

}  // namespace kv::game::title
