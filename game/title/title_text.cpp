// The title's text: font codes, the conversion of console text, width measurement, the text table and text
// blocks, and the glyph cache that Window::draw_text rasterises every frame's strings into.
//
// Index: ---- Font and codes ---- ---- Text state ---- ---- Conversion ---- ---- Look-ups ---- ---- Drawing ----
#include "game/title/title_text.h"

#include <algorithm>
#include <array>

#include "disc/file_image.h"
#include "disc/glyphs.h"
#include "game/title/screen_basics.h"
#include "game/title/title_program.h"
#include "game/title/window.h"
#include "psyq/gpu_library.h"
#include "runtime/base/bytes.h"

namespace kv::game::title {
namespace {

// ---- Font and codes ----

// Font layout: i32 glyph count, i32 glyph height, one width byte per glyph, then (at the next multiple of 4)
// height u16 row masks per glyph, bit 15 the leftmost pixel.
constexpr std::size_t kFontHeader = 8;
// Every cache line is 12 rows tall in the composing buffer; taller glyphs are cut to it.
constexpr int kLineRows = 12;
// The cache line is full once a 16-pixel glyph would pass this column.
constexpr int kLineEnd = 253;
constexpr int kGlyphSpan = 16;

// Conversion of console text: the mode toggle, the voiced and semi-voiced marks, the kana range taken from the
// second half of the font, and the console address of the conversion table in the title program's image.
constexpr std::uint8_t kModeToggle = 0x40;
constexpr std::uint8_t kVoiced = 0xDE;
constexpr std::uint8_t kSemiVoiced = 0xDF;
constexpr std::uint8_t kKanaFirst = 0xA6;
constexpr std::uint8_t kKanaLast = 0xDD;
constexpr int kKanaBase = 0x38;
constexpr std::uint32_t kConversionTable = 0x8004EAFCu;

// GPU command of an opaque line.
constexpr std::uint32_t kCmdLine = 0x40;

// Underline colour words (u32 per text colour) in the title program's image.
constexpr std::uint32_t kUnderlineColours = 0x8004D578u;

/// The font's glyph count, height and row masks, checked against the bytes that are there.
struct Font {
  runtime::ByteSpan bytes;
  int count = 0;   // glyphs 1..count have a width byte
  int height = 0;  // rows per glyph, as the font gives it
  std::size_t masks = 0;

  explicit Font(runtime::ByteSpan data) : bytes(data) {
    const std::int32_t n = runtime::load_s32le(data, 0).value_or(0);
    const std::int32_t h = runtime::load_s32le(data, 4).value_or(0);
    if (data.size() < kFontHeader || n <= 0) return;
    // A count past the width bytes that are really there is cut to them.
    count = static_cast<int>(std::min<std::int64_t>(n, static_cast<std::int64_t>(data.size() - kFontHeader)));
    height = std::max(0, h);
    masks = kFontHeader + ((static_cast<std::size_t>(n) + 3) & ~std::size_t{3});
  }
  bool has(int code) const { return code >= 1 && code <= count; }
  int width(int code) const { return has(code) ? bytes[kFontHeader + static_cast<std::size_t>(code - 1)] : 0; }
  /// Row r's mask of glyph `code`; 0 for rows the font does not hold.
  std::uint16_t mask(int code, int r) const {
    if (!has(code) || r < 0 || r >= height) return 0;
    const std::uint64_t at =
        masks +
        (static_cast<std::uint64_t>(code - 1) * static_cast<std::uint64_t>(height) + static_cast<std::uint64_t>(r)) * 2;
    if (at + 2 > bytes.size()) return 0;
    return runtime::load_u16le(bytes, static_cast<std::size_t>(at)).value_or(0);
  }
  /// The height of a cache line: the glyph height kept to 1..12.
  int line_height() const { return std::clamp(height, 1, kLineRows); }
};

/// Reads the code at `pos` and moves past it; 0 at the end of the string (a zero code or the span's end).
int next_code(std::span<const std::uint8_t> codes, std::size_t& pos) {
  if (pos >= codes.size()) return 0;
  const std::uint8_t first = codes[pos];
  if (first < 0x80) {
    ++pos;
    return first;
  }
  if (pos + 1 >= codes.size()) return 0;  // a two-byte code cut by the end of the data ends the string
  const int value = (first & 0x7F) | (codes[pos + 1] << 7);
  pos += 2;
  return value;
}

/// Writes a font code: one byte below 0x80, else its low 7 bits with bit 7 set, then the rest.
void put_code(std::span<std::uint8_t> out, std::size_t& at, int code) {
  // One byte stays free for the terminator.
  if (code < 0x80) {
    if (at + 1 < out.size()) out[at++] = static_cast<std::uint8_t>(code);
    return;
  }
  if (at + 2 < out.size()) {
    out[at++] = static_cast<std::uint8_t>((code & 0x7F) | 0x80);
    out[at++] = static_cast<std::uint8_t>(code >> 7);
  }
}

bool in_range(int c, int low, int high) { return c >= low && c <= high; }

/// The code of byte c followed by a voicing mark (kVoiced or kSemiVoiced), given the mode and the byte's base.
int marked_code(int c, std::uint8_t mark, bool mode, int base) {
  if (mark == kSemiVoiced) return mode ? c + 0x18 : c - 1;
  if (mode) {
    if (in_range(c, 0xB6, 0xC4)) return c + 0x18;
    if (in_range(c, 0xCA, 0xCE)) return c + 0x13;
    return base + 1;
  }
  if (c == 0xB3) return 0xB4;
  if (in_range(c, 0xB6, 0xC4)) return c - 1;
  if (in_range(c, 0xCA, 0xCE)) return c - 6;
  return base + 1;
}

}  // namespace

// ---- Text state ----

TitleText& title_text() {
  static TitleText text;
  return text;
}

void title_text_reset() {
  TitleText& text = title_text();
  text = TitleText{};
}

void title_text_begin_frame() {
  TitleText& text = title_text();
  text.cursor_x = 0;
  text.cursor_row = 0;
}

void title_text_upload() {
  TitleText& text = title_text();
  if (text.cursor_x == 0 && text.cursor_row == 0) return;
  const int rows = std::clamp(text.cursor_row + kLineRows, 0, kGlyphCacheRows);
  if (rows == 0 || text.glyphs.size() < static_cast<std::size_t>(rows) * kGlyphCacheRowBytes) return;
  const psyq::GpuRect rect{kGlyphCacheVramX, kGlyphCacheVramY, kGlyphCacheRowBytes / 2,
                           static_cast<std::int16_t>(rows)};
  psyq::upload_vram_rect(&rect, text.glyphs.data());
}

// ---- Conversion ----

std::size_t encode_title_text(std::span<const std::uint8_t> source, std::span<std::uint8_t> out) {
  const runtime::ByteSpan map = disc::image_span(kTitleProgramFile, disc::kProgramImageBase, kConversionTable);
  const auto mapped = [&](int c) {
    return static_cast<std::size_t>(c) < map.size() ? map[static_cast<std::size_t>(c)] : 0;
  };
  const int accent = disc::language_accent_offset(disc::release_language(), 0);
  bool mode = false;
  std::size_t at = 0;
  for (std::size_t i = 0; i < source.size() && source[i] != 0; ++i) {
    const int c = source[i];
    const std::uint8_t next = i + 1 < source.size() ? source[i + 1] : 0;
    const bool marked = next == kVoiced || next == kSemiVoiced;
    int code = 0;
    if (c == kModeToggle) {
      mode = !mode;
      continue;
    }
    if (mode && in_range(c, kKanaFirst, kKanaLast)) {
      // Half-width kana in the toggled mode come from the second half of the font.
      const int base = mapped(c) + kKanaBase;
      code = marked ? marked_code(c, next, true, base) : base + 1;
    } else if (c >= 0x81 && accent >= 0) {
      // Accented letters of a release that has them sit at the language's offset.
      const int base = accent + mapped(c);
      code = marked ? marked_code(c, next, mode, base) : base + 1;
    } else if (in_range(c, 'a', 'z')) {
      code = c - 0x1F;
      if (next == kSemiVoiced) code = marked_code(c, next, mode, 0);
    } else {
      const int base = mapped(c);
      code = marked ? marked_code(c, next, mode, base) : base + 1;
    }
    if (marked) ++i;  // the mark was consumed
    put_code(out, at, code);
  }
  if (!out.empty()) out[std::min(at, out.size() - 1)] = 0;
  return at;
}

std::vector<std::uint8_t> encode_title_string(std::span<const std::uint8_t> source) {
  std::size_t length = 0;
  while (length < source.size() && source[length] != 0) ++length;
  std::vector<std::uint8_t> out(2 * length + 2, 0);
  encode_title_text(source.first(length), out);
  return out;
}

std::vector<std::uint8_t> encode_title_string(std::string_view source) {
  return encode_title_string(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
}

int title_text_width(std::span<const std::uint8_t> codes) {
  const Font font(title_text().font);
  int total = 0;
  std::size_t pos = 0;
  for (int code = next_code(codes, pos); code != 0; code = next_code(codes, pos)) total += font.width(code);
  return total;
}

int title_glyph_offsets(std::span<const std::uint8_t> codes, std::span<std::int32_t> offsets) {
  const Font font(title_text().font);
  int total = 0;
  int count = 0;
  std::size_t pos = 0;
  for (int code = next_code(codes, pos); code != 0; code = next_code(codes, pos)) {
    if (static_cast<std::size_t>(count) < offsets.size()) offsets[static_cast<std::size_t>(count)] = total;
    total += font.width(code);
    ++count;
  }
  if (static_cast<std::size_t>(count) < offsets.size()) offsets[static_cast<std::size_t>(count)] = total;
  return count;
}

// ---- Look-ups ----

std::optional<std::span<const std::uint8_t>> title_text_find(int id) {
  const std::vector<std::uint8_t>& table = title_text().text_table;
  constexpr std::uint16_t kEnd = 0xFFFF;
  for (std::size_t at = 0; runtime::range_fits(table.size(), at, 4); at += 4) {
    const std::uint16_t record_id = *runtime::load_u16le(table, at);
    if (record_id == kEnd) break;
    if (record_id != id) continue;
    const std::uint16_t offset = *runtime::load_u16le(table, at + 2);
    if (offset >= table.size()) return std::nullopt;
    return std::span<const std::uint8_t>(table).subspan(offset);
  }
  return std::nullopt;
}

std::vector<std::uint8_t> text_block_string(std::span<const std::uint8_t> block, int list, int n) {
  std::vector<std::uint8_t> out;
  const auto finish = [&out]() {
    out.push_back(0);
    return out;
  };
  if (block.size() < 8 || list < 0 || n < 0) return finish();
  const std::int64_t table = runtime::load_s32le(block, 0).value_or(0);
  const std::int64_t entry = table + 4 * static_cast<std::int64_t>(list);
  if (entry < 0 || !runtime::range_fits(block.size(), static_cast<std::size_t>(entry), 4)) return finish();
  const std::int64_t start = table + *runtime::load_s32le(block, static_cast<std::size_t>(entry));
  if (start < 0 || start >= static_cast<std::int64_t>(block.size())) return finish();
  std::size_t pos = static_cast<std::size_t>(start);
  // Skip n strings: every zero byte ends one.
  for (int skipped = 0; skipped < n; ++pos) {
    if (pos >= block.size()) return finish();
    if (block[pos] == 0) ++skipped;
  }
  while (pos < block.size() && block[pos] != 0) {
    const std::uint8_t b = block[pos];
    if (b < 0x80) {
      out.push_back(b);
      ++pos;
      continue;
    }
    // A two-byte code whose second byte also has bit 7 set (or is missing) ends the string.
    if (pos + 1 >= block.size() || (block[pos + 1] & 0x80) != 0) break;
    out.push_back(b);
    out.push_back(block[pos + 1]);
    pos += 2;
  }
  return finish();
}

}  // namespace kv::game::title

// ---- Drawing ----

namespace kv::game {
namespace {

using title::kGlyphCacheRowBytes;
using title::kGlyphCacheRows;
using title::kLineRows;

/// The cache byte at (row, column byte), or null outside the cache.
std::uint8_t* cache_byte(std::vector<std::uint8_t>& glyphs, int row, int column) {
  if (row < 0 || row >= kGlyphCacheRows || column < 0 || column >= kGlyphCacheRowBytes) return nullptr;
  return &glyphs[static_cast<std::size_t>(row) * kGlyphCacheRowBytes + static_cast<std::size_t>(column)];
}

/// Clears one column byte on the 12 rows of a cache line, so no stale pixel shows at a sprite's left edge.
void clear_column(std::vector<std::uint8_t>& glyphs, int row, int column) {
  for (int r = 0; r < kLineRows; ++r) {
    if (std::uint8_t* b = cache_byte(glyphs, row + r, column)) *b = 0;
  }
}

/// The 4-bit pixels of a nibble's set bits (bit 3 the left pixel) in `colour`, pixel p in bits 4p..4p+3.
std::uint32_t nibble_pixels(std::uint32_t nibble, std::uint32_t colour) {
  std::uint32_t out = 0;
  for (int p = 0; p < 4; ++p) {
    if ((nibble >> (3 - p)) & 1u) out |= colour << (4 * p);
  }
  return out;
}

/// Composes glyph `code` at cache column cx of the line at `row` and writes its 16 pixels back to the cache.
void compose_glyph(std::vector<std::uint8_t>& glyphs, const title::Font& font, int code, int row, int cx) {
  constexpr int kComposeBytes = 12;
  constexpr int kKeptBytes = 8;  // 16 pixels: glyphs wider than that keep their left 16 pixels
  constexpr int kInkGroups = 4;
  constexpr std::uint32_t kInk = 1;
  constexpr std::uint32_t kShadow = 2;
  // One spare row takes the shadow of the last glyph row.
  std::array<std::array<std::uint8_t, kComposeBytes>, kLineRows + 1> buffer{};
  const int column = cx / 2;
  // The left pixel of an odd column belongs to the glyph before; byte 0 keeps it.
  for (int r = 0; r < kLineRows; ++r) {
    if (const std::uint8_t* b = cache_byte(glyphs, row + r, column)) buffer[static_cast<std::size_t>(r)][0] = *b;
  }
  const int odd = cx & 1;
  const int groups = std::min(kInkGroups, (odd + font.width(code) + 3) / 4);
  const int rows = std::min(font.height, kLineRows);
  for (int r = 0; r < rows; ++r) {
    std::uint32_t mask = font.mask(code, r);
    if (odd != 0) mask >>= 1;
    auto& line = buffer[static_cast<std::size_t>(r)];
    auto& below = buffer[static_cast<std::size_t>(r) + 1];
    for (int k = 0; k < groups; ++k) {
      const std::uint32_t nibble = (mask >> (12 - 4 * k)) & 0xFu;
      const std::uint32_t ink = nibble_pixels(nibble, kInk);
      // The shadow is the ink moved one pixel right and one row down.
      const std::uint32_t shadow = nibble_pixels(nibble, kShadow) << 4;
      const std::size_t b = 2 * static_cast<std::size_t>(k);
      line[b] |= static_cast<std::uint8_t>(ink & 0xFFu);
      line[b + 1] |= static_cast<std::uint8_t>((ink >> 8) & 0xFFu);
      below[b] |= static_cast<std::uint8_t>(shadow & 0xFFu);
      below[b + 1] |= static_cast<std::uint8_t>((shadow >> 8) & 0xFFu);
      // The shadow's rightmost pixel replaces the whole next byte, clearing the pixel right of it.
      below[b + 2] = static_cast<std::uint8_t>((shadow >> 16) & 0xFFu);
    }
  }
  for (int r = 0; r < kLineRows; ++r) {
    for (int i = 0; i < kKeptBytes; ++i) {
      if (std::uint8_t* b = cache_byte(glyphs, row + r, column + i)) {
        *b = buffer[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)];
      }
    }
  }
}

}  // namespace

std::uint32_t Window::draw_text(int tx, int ty, std::span<const std::uint8_t> codes, int colour) {
  title::TitleText& text = title::title_text();
  int cx = text.cursor_x;
  int row = text.cursor_row;
  if (row >= kGlyphCacheRows) return 0;  // the cache is full: the rest of the frame's text is dropped
  if (text.glyphs.size() < title::kGlyphCacheBytes) text.glyphs.resize(title::kGlyphCacheBytes, 0);
  if ((colour & title::kTextUnderline) != 0) {
    colour &= title::kTextUnderline - 1;
    const runtime::ByteSpan word =
        title::title_table(title::kUnderlineColours + 4u * static_cast<std::uint32_t>(colour), 4);
    underline_text(tx, ty, codes, word.empty() ? 0 : *runtime::load_u32le(word, 0));
  }
  const title::Font font(text.font);
  const int line_height = font.line_height();
  const auto clut = static_cast<std::uint16_t>(title::kTextClutBase + colour);

  if ((cx & 1) != 0) ++cx;
  clear_column(text.glyphs, row, cx / 2);
  int t = cx;
  int screen_x = x + 8 + tx;
  const int screen_y = y + 8 + ty;
  int last_x = screen_x;
  int last_width = 0;
  // One sprite per cache line a string touches: columns t.. of the line, `columns` wide before rounding.
  const auto sprite = [&](int columns) {
    emit(std::array<std::uint32_t, 4>{gpu_command(title::kCmdSpriteRaw, title::kNeutralColour),
                                      gpu_xy(screen_x, screen_y), gpu_uv(t, row, clut),
                                      gpu_xy((columns + 1) & ~1, line_height)});
    last_x = screen_x;
    last_width = columns;
  };
  const auto result = [&]() {
    return (static_cast<std::uint32_t>(screen_y - y - 8) << 16) |
           (static_cast<std::uint32_t>(last_x + last_width - x - 8) & 0xFFFFu);
  };
  const auto store = [&]() {
    text.cursor_x = static_cast<std::int16_t>(cx);
    text.cursor_row = static_cast<std::int16_t>(row);
  };

  std::size_t pos = 0;
  for (int code = title::next_code(codes, pos); code != 0; code = title::next_code(codes, pos)) {
    if (!font.has(code)) continue;  // the font has no width or rows for it: nothing is drawn
    if (cx + title::kGlyphSpan > title::kLineEnd) {
      // The line is full: show what this string put on it and go on at the start of the next line.
      if (t < cx) {
        sprite(cx - t + 1);
        screen_x += cx - t;
      }
      row += line_height;
      cx = 0;
      t = 0;
      if (row >= kGlyphCacheRows) {
        cx = 1;
        sprite(cx - t);
        store();
        return result();
      }
      clear_column(text.glyphs, row, 0);
    }
    compose_glyph(text.glyphs, font, code, row, cx);
    cx += font.width(code);
  }
  cx += 1;  // a one-pixel gap after the string
  sprite(cx - t);
  store();
  return result();
}

std::uint32_t Window::draw_message(int tx, int ty, int id, int colour) {
  const std::optional<std::span<const std::uint8_t>> codes = title::title_text_find(id);
  if (!codes.has_value()) {
    return (static_cast<std::uint32_t>(ty) << 16) | (static_cast<std::uint32_t>(tx) & 0xFFFFu);
  }
  return draw_text(tx, ty, *codes, colour);
}

void Window::underline_text(int tx, int ty, std::span<const std::uint8_t> codes, std::uint32_t colour_word) {
  const int w = title::title_text_width(codes);
  const int lx = x + 8 + tx;
  const int ly = y + 20 + ty;
  emit(std::array<std::uint32_t, 3>{gpu_command(title::kCmdLine, colour_word), gpu_xy(lx, ly), gpu_xy(lx + w, ly)});
  // A black line one pixel right and down: the underline's shadow.
  emit(std::array<std::uint32_t, 3>{gpu_command(title::kCmdLine, 0), gpu_xy(lx + 1, ly + 1),
                                    gpu_xy(lx + 1 + w, ly + 1)});
}

}  // namespace kv::game
