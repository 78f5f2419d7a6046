// Per-language glyph codes and tables: fonts, character-to-glyph conversion, number glyphs, the name-entry
// keyboard and the per-language screen positions.
//
// French and German (languages 1 and 2) share the European font; every other value, English 0, Japanese 3
// or anything else, selects the English font. A language is read as an unsigned 8-bit value.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kv::disc {

inline constexpr int kLanguageEnglish = 0;
inline constexpr int kLanguageFrench = 1;
inline constexpr int kLanguageGerman = 2;
inline constexpr int kLanguageJapanese = 3;

/// Most codes `format_number_glyphs` writes, not counting the closing 0 (a minus sign and ten digits).
inline constexpr int kMaxNumberGlyphs = 11;

/// True when the language uses the European font: (language - 1) as an 8-bit value is below 2.
[[nodiscard]] constexpr bool language_is_european(int language) noexcept {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(language) - 1) < 2;
}

/// The language of the running release (English while none is set).
[[nodiscard]] std::uint8_t release_language() noexcept;

/// The eight special glyph codes of the language's font (digit zero, minus, continued-line skip glyphs,
/// wrap range start and length, an unread code, terminator 0).
[[nodiscard]] const std::array<std::uint16_t, 8>& language_glyph_table(int language) noexcept;

/// European glyph code of an ASCII punctuation character, or -1 (always -1 for the English font).
[[nodiscard]] int european_punctuation_glyph(int language, int ch) noexcept;

/// Replaces `ch` by its glyph code; returns how many following bytes it consumed (0 or 1). `next` is the byte
/// after ch; `mode` is 1 at the start of a string and flips at every at sign, which callers skip.
int char_to_glyph(int language, std::uint32_t& ch, std::uint8_t next, int mode) noexcept;

/// Writes the number's glyph codes, one byte each, then a 0 byte; returns the number of codes.
int format_number_glyphs(int language, std::int32_t value, std::span<std::uint8_t, kMaxNumberGlyphs + 1> out) noexcept;

/// Pixel width of the number as `format_number_glyphs` writes it, each glyph counting its width + 1; the width of
/// code g is widths[g + 7] (the field font's layout), 0 when the span is shorter. `count` (may be null) gets the
/// number of glyphs.
[[nodiscard]] int number_width(int language, std::span<const std::uint8_t> widths, std::int32_t value,
                               int* count) noexcept;

/// Code offset added to characters above 128 in French or German plain text for the text kind, or -1 (none).
[[nodiscard]] int language_accent_offset(int language, int kind) noexcept;

/// The name-entry keyboard's bottom button row.
struct KeyboardLayout {
  std::int32_t button_count;
  std::int32_t button_spacing;
  std::int32_t start_column;
  std::int32_t accept_column;
  std::int32_t two_pages;
};

/// The keyboard row of the language's font.
[[nodiscard]] const KeyboardLayout& language_keyboard_layout(int language) noexcept;

/// The action (0 none, 1 and 2 character pages, 3 accept, 4 delete, 5 restore) of a keyboard button column.
[[nodiscard]] int language_keyboard_page(int language, int column) noexcept;

/// The 68 per-language screen positions, sizes, counts and flags read by the title, battle and menu screens.
struct LanguageUiTable {
  static constexpr int kFieldCount = 68;
  std::array<std::int16_t, kFieldCount> fields;
  /// Field n, numbered from 1 as the screens name them; 0 outside 1..68.
  [[nodiscard]] constexpr std::int16_t field(int n) const noexcept {
    return (n >= 1 && n <= kFieldCount) ? fields[static_cast<std::size_t>(n - 1)] : 0;
  }
};

/// The language's screen table: 1 French, 2 German, any other value English.
[[nodiscard]] const LanguageUiTable& language_sprite_table(int language) noexcept;

}  // namespace kv::disc
