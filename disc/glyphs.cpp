// Per-language glyph functions: font choice, character conversion, number glyphs, keyboard and screen tables.
#include "disc/glyphs.h"

#include "disc/glyph_data.h"
#include "disc/release.h"

namespace kv::disc {

namespace {

using namespace glyph_data;

// Half-width kana and the two voicing marks that may merge with the kana before them.
constexpr std::uint32_t kKanaFirst = 166;
// The range takes in the two marks themselves, so a mark that merged with no kana also goes
// through kana_glyph.
constexpr std::uint32_t kKanaLast = 223;
constexpr std::uint8_t kVoicedMark = 222;
constexpr std::uint8_t kSemiVoicedMark = 223;

// Digits, capitals and small letters each map to one consecutive run of codes, so C gives 184. A
// character with no case here shows as the space glyph 254.
std::uint32_t english_char_glyph(std::uint32_t c) {
  if (c >= '0' && c <= '9') return 170 + (c - '0');
  if (c >= 'A' && c <= 'Z') return 182 + (c - 'A');
  if (c >= 'a' && c <= 'z') return 208 + (c - 'a');
  switch (c) {
    case ' ':
      return 254;
    case '!':
      return 239;
    case ',':
      return 259;
    case '.':
      return 181;
    case '/':
      return 260;
    case ':':
      return 256;
    case ';':
      return 257;
    case '=':
      return 255;
    case '?':
      return 237;
    case 164:
      return 258;
    case 165:
      return 235;
    default:
      return 254;
  }
}

std::uint32_t european_char_glyph(std::uint32_t c) {
  if (c >= '0' && c <= '9') return 1 + (c - '0');
  if (c >= 'A' && c <= 'Z') return 13 + (c - 'A');
  if (c >= 'a' && c <= 'z') return 40 + (c - 'a');
  switch (c) {
    case ' ':
      return 114;
    case '!':
      return 100;
    case ',':
      return 112;
    case '.':
      return 12;
    case '/':
      return 113;
    case ':':
      return 110;
    case ';':
      return 111;
    case '=':
      return 109;
    case '?':
      return 99;
    // Unlike the English conversion, an unlisted character keeps its value as the glyph code.
    default:
      return c;
  }
}

// Kana with an optional following voicing mark; both fonts place them alike.
int kana_glyph(std::uint32_t& ch, std::uint8_t b, int mode) {
  const std::uint32_t c = ch;
  const bool m1 = mode == 1;
  // A return of 1 tells the caller that the mark is used up and the next byte must be skipped: 182
  // followed by 222 gives the single glyph 142 in mode 1.
  if (b == kVoicedMark && c >= 182 && c <= 196) {
    ch = m1 ? c - 40 : c - 122;
    return 1;
  }
  // Continues the row of merged glyphs: in mode 1 the range above ends at 156 and 202 starts at
  // 157.
  if (b == kVoicedMark && c >= 202 && c <= 206) {
    ch = m1 ? c - 45 : c - 127;
    return 1;
  }
  if (b == kVoicedMark && c == 179) {
    ch = m1 ? 141 : 60;
    return 1;
  }
  // The same five kana with the other mark, placed right after their voiced forms: 202 gives 162
  // in mode 1.
  if (b == kSemiVoicedMark && c >= 202 && c <= 206) {
    ch = m1 ? c - 40 : c - 122;
    return 1;
  }
  if (b == kVoicedMark || b == kSemiVoicedMark) {
    ch = (!m1 && c != 176) ? c + 4 : c + 85;
    return 0;
  }
  ch = m1 ? c - 81 : c - 162;
  return 0;
}

}  // namespace

std::uint8_t release_language() noexcept { return static_cast<std::uint8_t>(current_release().language); }

const std::array<std::uint16_t, 8>& language_glyph_table(int language) noexcept {
  return language_is_european(language) ? kEuropeanGlyphTable : kEnglishGlyphTable;
}

int european_punctuation_glyph(int language, int ch) noexcept {
  if (!language_is_european(language)) return -1;
  for (const PunctuationGlyph& p : kEuropeanPunctuation) {
    if (p.ch == ch) return p.code;
  }
  return -1;
}

int char_to_glyph(int language, std::uint32_t& ch, std::uint8_t next, int mode) noexcept {
  // Tested before the language, since kana are converted alike for both fonts; next and mode
  // matter only on this path.
  if (ch >= kKanaFirst && ch <= kKanaLast) return kana_glyph(ch, next, mode);
  ch = language_is_european(language) ? european_char_glyph(ch) : english_char_glyph(ch);
  return 0;
}

int format_number_glyphs(int language, std::int32_t value, std::span<std::uint8_t, kMaxNumberGlyphs + 1> out) noexcept {
  const auto& table = language_glyph_table(language);
  int n = 0;
  // The magnitude is taken as unsigned 32 bits, so the most negative value prints as 2147483648.
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    out[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(table[1]);
    magnitude = 0u - magnitude;
  }
  std::uint8_t digits[10];
  int d = 0;
  do {
    // Digits come out lowest first and are written back to front. The loop runs at least once, so
    // 0 gives one glyph; -205 gives the minus, 2, 0, 5 and the closing 0, and returns 4.
    digits[d++] = static_cast<std::uint8_t>(magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (d > 0) out[static_cast<std::size_t>(n++)] = static_cast<std::uint8_t>(table[0] + digits[--d]);
  out[static_cast<std::size_t>(n)] = 0;
  return n;
}

int number_width(int language, std::span<const std::uint8_t> widths, std::int32_t value, int* count) noexcept {
  std::array<std::uint8_t, kMaxNumberGlyphs + 1> codes{};
  const int n = format_number_glyphs(language, value, codes);
  int width = 0;
  for (int k = 0; k < n; ++k) {
    const std::size_t at = static_cast<std::size_t>(codes[static_cast<std::size_t>(k)]) + 7;
    // A code beyond the span still counts the 1 pixel of spacing.
    width += (at < widths.size() ? widths[at] : 0) + 1;
  }
  if (count != nullptr) *count = n;
  return width;
}

int language_accent_offset(int language, int kind) noexcept {
  if (!language_is_european(language)) return -1;
  const bool french = static_cast<std::uint8_t>(language) == kLanguageFrench;
  if (kind == 0) return french ? 4 : -1;
  if (kind == 2) return -1;
  // Kinds other than 0 and 2 end here, so an unknown kind gets the same offset as kind 1.
  return french ? 6 : 12;
}

const KeyboardLayout& language_keyboard_layout(int language) noexcept {
  return language_is_european(language) ? kEuropeanKeyboard : kEnglishKeyboard;
}

int language_keyboard_page(int language, int column) noexcept {
  // The European row has no page buttons: columns 0, 1 and 2 are accept, delete and restore (3, 4,
  // 5). The English row starts with the two pages, so its column 0 is action 1.
  if (language_is_european(language)) return (column >= 0 && column <= 2) ? column + 3 : 0;
  return (column >= 0 && column <= 4) ? column + 1 : 0;
}

const LanguageUiTable& language_sprite_table(int language) noexcept {
  // Narrowed to 8 bits as in language_is_european, so both agree on larger values: 257 counts as
  // French.
  switch (static_cast<std::uint8_t>(language)) {
    case kLanguageFrench:
      return kFrenchUi;
    case kLanguageGerman:
      return kGermanUi;
    default:
      return kEnglishUi;
  }
}

}  // namespace kv::disc
