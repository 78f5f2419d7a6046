// The menus' small text routines: text builder, number formatting, menu font codes, offset tables, fading.
#include "game/menu/framework/text_builder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "disc/file_image.h"
#include "game/menu/framework/menu_context.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"

namespace kv::game::menu {

namespace {

constexpr char kDigitChars[] = "0123456789ABCDEF";
// The console builder produces at most nine digits (its digit field has ten positions).
constexpr int kMaxDigits = 9;

/// Length of the zero-terminated text in a buffer, never past its end.
std::size_t bounded_length(std::span<const char> buffer) {
  const void* end = std::memchr(buffer.data(), 0, buffer.size());
  return end == nullptr ? buffer.size() : static_cast<std::size_t>(static_cast<const char*>(end) - buffer.data());
}

/// Copies source after `at` characters of the builder's text, cut so that a terminating zero always fits.
void put_text(TextBuilder& builder, std::size_t at, const char* source) {
  const std::size_t room = builder.text.size() - 1;
  std::size_t n = at;
  if (source != nullptr) {
    for (; n < room && *source != 0; ++n, ++source) builder.text[n] = *source;
  }
  builder.text[n] = 0;
}

/// "over\n" when the text has reached the builder's nominal capacity; the text is left as it is.
void overflow_check(const TextBuilder& builder) {
  if (bounded_length(builder.text) >= kTextBuilderOverLength) runtime::log_write(runtime::LogLevel::kWarning, "over\n");
}

/// The magnitude's digits, least significant first; at least one (the digit 0 for zero).
int collect_digits(std::uint32_t magnitude, std::uint32_t base, char (&digits)[kMaxDigits]) {
  int n = 0;
  do {
    digits[n++] = kDigitChars[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0 && n < kMaxDigits);
  return n;
}

/// Adds one more decimal "digit" to a directive's width, saturating far outside the 16-bit range so that a long
/// run of characters never overflows.
std::int64_t width_step(std::int64_t width, unsigned char c) {
  constexpr std::int64_t kBound = 1'000'000;
  const std::int64_t next = width * 10 + (static_cast<int>(c) - '0');
  return std::clamp(next, -kBound, kBound);
}

}  // namespace

// ---- Text builder ----

std::string console_text_of(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < kConsoleTextMax && bytes[i] != 0; ++i) {
    text.push_back(static_cast<char>(bytes[i]));
  }
  return text;
}

std::string menu_table_string(std::uint32_t address) { return console_text_of(menu_table_text_span(address)); }

void text_builder_init(TextBuilder& builder) { builder = TextBuilder{}; }

void text_builder_append(TextBuilder& builder, const char* text) {
  if (text != nullptr && text[0] == '%') {
    text_builder_directive(builder, text);
    return;
  }
  put_text(builder, bounded_length(builder.text), text);
  overflow_check(builder);
}

void text_builder_append_number(TextBuilder& builder, std::int32_t value) {
  std::array<char, kNumberTextBytes> number{};
  text_builder_format(builder, value, number);
  put_text(builder, bounded_length(builder.text), number.data());
  overflow_check(builder);
}

void text_builder_set(TextBuilder& builder, const char* text) {
  put_text(builder, 0, text);
  overflow_check(builder);
}

void text_builder_directive(TextBuilder& builder, const char* directive) {
  builder.fill = ' ';
  if (directive == nullptr) return;
  enum class Phase { kScan, kFlags, kWidth, kBase };
  Phase phase = Phase::kScan;
  std::int64_t width = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(directive); *p != 0; ++p) {
    const unsigned char c = *p;
    if (phase == Phase::kScan) {
      if (c == ' ' || c == '#' || c == '+' || c == '-' || c == '0') {
        phase = Phase::kFlags;  // the flag phase starts at this character
      } else if (c >= '1' && c <= '9') {
        phase = Phase::kWidth;
        width = c - '0';
        continue;
      } else if (c == 'd' || c == 'x') {
        phase = Phase::kBase;
      } else {
        continue;  // the leading '%' and anything else before a flag, width or base
      }
    }
    if (phase == Phase::kFlags) {
      if (c == '-') {
        builder.align = 'l';
      } else if (c == ' ' || c == '0') {
        builder.fill = c;
      } else if (c >= '1' && c <= '9') {
        phase = Phase::kWidth;
        width = c - '0';
      } else if (c == 'd' || c == 'x') {
        phase = Phase::kBase;
      }
      if (phase != Phase::kBase) continue;
    } else if (phase == Phase::kWidth) {
      // Up to the first 'd' or 'x' every character counts as one more digit, whatever it is.
      if (c != 'd' && c != 'x') {
        width = width_step(width, c);
        continue;
      }
      phase = Phase::kBase;
    }
    // Base phase: the last 'd' or 'x' wins.
    if (c == 'd') builder.base = 10;
    if (c == 'x') builder.base = 16;
  }
  // The console multiplies into a 16-bit width, which a long directive wraps; the wide value is clamped instead.
  if (width == 0) {
    builder.width = 10;
  } else {
    builder.width = static_cast<std::int16_t>(std::clamp<std::int64_t>(width, std::numeric_limits<std::int16_t>::min(),
                                                                       std::numeric_limits<std::int16_t>::max()));
  }
}

void text_builder_format(const TextBuilder& builder, std::int32_t value, std::span<char> out) {
  if (out.empty()) return;
  char text[kNumberTextBytes] = {};
  std::size_t n = 0;
  int width = builder.width;
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  const std::uint32_t base = builder.base == 16 ? 16u : 10u;
  if (base == 10 && value < 0) {
    text[n++] = '-';
    magnitude = 0u - magnitude;
    width -= 1;  // the sign takes one position of this number's width
  }
  char digits[kMaxDigits];
  const int count = collect_digits(magnitude, base, digits);
  if (builder.align == 'l') {
    for (int i = count - 1; i >= 0; --i) text[n++] = digits[i];
  } else {
    // Right alignment writes exactly `width` positions of the ten-position digit field.
    const int positions = std::min(width, kNumberFieldPositions);
    for (int j = positions - 1; j >= 0; --j) text[n++] = j < count ? digits[j] : static_cast<char>(builder.fill);
  }
  text[n] = 0;
  const std::size_t keep = std::min(n, out.size() - 1);
  std::memcpy(out.data(), text, keep);
  out[keep] = 0;
}

char* append_cstr(std::span<char> destination, const char* source) {
  if (destination.empty()) return destination.data();
  std::size_t n = bounded_length(destination);
  if (n == destination.size()) n = destination.size() - 1;  // an unterminated destination is cut first
  if (source != nullptr) {
    for (; n + 1 < destination.size() && *source != 0; ++n, ++source) destination[n] = *source;
  }
  destination[n] = 0;
  return destination.data();
}

char* format_number(std::span<char> out, std::int32_t value, int count, char fill) {
  if (out.empty()) return out.data();
  const std::size_t room = out.size() - 1;
  std::size_t n = 0;
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    if (n < room) out[n++] = '-';
    magnitude = 0u - magnitude;
  }
  char digits[10];
  int have = 0;
  do {
    digits[have++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (count > 0) {
    for (int j = count - 1; j >= 0 && n < room; --j) out[n++] = j < have ? digits[j] : fill;
  } else {
    for (int j = have - 1; j >= 0 && n < room; --j) out[n++] = digits[j];
  }
  out[n] = 0;
  return out.data();
}

// ---- Menu font codes ----

std::span<const std::uint8_t> menu_font_code_table() {
  const bool field = menu_text_mode() != 0;
  const std::span<const std::uint8_t> image =
      disc::image_span(field ? kFieldProgramFile : kTitleProgramFile, disc::kProgramImageBase,
                       field ? kFieldFontCodeTable : kTitleFontCodeTable);
  // A table cut short by the image's end keeps only its whole entries.
  const std::size_t bytes = std::min<std::size_t>(image.size(), 2 * kMenuFontCodeEntries) & ~std::size_t{1};
  return image.first(bytes);
}

int menu_font_codes(std::span<const std::uint8_t> text, std::uint8_t* output, int capacity) {
  if (output == nullptr || capacity < 1) return 0;
  const std::span<const std::uint8_t> table = menu_font_code_table();
  const std::size_t entries = table.size() / 2;
  // The byte at i, with the end of the span read as the terminating zero.
  auto at = [&](std::size_t i) -> std::uint8_t { return i < text.size() ? text[i] : 0; };
  int written = 0;
  int selector = 0;
  std::size_t i = 0;
  while (at(i) != 0 && written < capacity - 1) {
    const std::uint8_t c = at(i++);
    if (c == '@') {
      selector ^= 1;  // '@' picks the first or the second entry of a pair from here on
      continue;
    }
    std::uint8_t modifier = 0x20;
    if (at(i) == 0xDE || at(i) == 0xDF) modifier = at(i++);
    std::uint8_t code = 1;
    int matches_to_skip = selector;
    for (std::size_t k = 0; k < entries; ++k) {
      if (table[2 * k] != c || table[2 * k + 1] != modifier) continue;
      if (matches_to_skip-- > 0) continue;
      code = static_cast<std::uint8_t>(k + 1);
      break;
    }
    output[written++] = code;
  }
  output[written] = 0;
  return written;
}

int menu_font_codes(const std::uint8_t* text, std::uint8_t* output, int capacity) {
  if (text == nullptr) return menu_font_codes(std::span<const std::uint8_t>{}, output, capacity);
  const std::size_t length = std::strlen(reinterpret_cast<const char*>(text));
  return menu_font_codes(std::span<const std::uint8_t>(text, length), output, capacity);
}

int menu_font_codes(const char* text, std::uint8_t* output, int capacity) {
  return menu_font_codes(reinterpret_cast<const std::uint8_t*>(text), output, capacity);
}

// ---- Menu offset tables ----

namespace {

// The current offset table. Pages name the context's page graphics, which the page machine and the runtime's
// stop replace or free: that choice is kept as such and read afresh, so a lookup never reads freed bytes.
struct OffsetTable {
  std::span<const std::uint8_t> bytes;
  bool page_graphics = false;
};

OffsetTable& offset_table_state() {
  static OffsetTable table;
  return table;
}

std::span<const std::uint8_t> offset_table() {
  const OffsetTable& t = offset_table_state();
  if (!t.page_graphics) return t.bytes;
  const auto& graphics = menu_context().page_graphics;
  return {graphics.data(), graphics.size()};
}

/// Word i of a table, or nothing (with a one-time report) when it lies outside the table.
std::optional<std::uint32_t> table_word(std::span<const std::uint8_t> table, int i) {
  if (i < 0) return std::nullopt;
  const auto word = runtime::load_u32le(table, static_cast<std::size_t>(i) * 4);
  if (!word && !table.empty()) {
    runtime::warn_once("menu_offset_table",
                       "menu: offset table entry " + std::to_string(i) + " lies outside its table");
  }
  return word;
}

std::span<const std::uint8_t> table_record(std::span<const std::uint8_t> table, int i) {
  const auto word = table_word(table, i);
  if (!word) return {};
  if (*word >= table.size()) {
    runtime::warn_once("menu_offset_table",
                       "menu: offset table entry " + std::to_string(i) + " points outside its table");
    return {};
  }
  return table.subspan(*word);
}

std::span<const std::uint8_t> menu_data_block() {
  const auto& data = menu_context().menu_data;
  return {data.data(), data.size()};
}

}  // namespace

void set_menu_offset_table(std::span<const std::uint8_t> table) {
  const auto& graphics = menu_context().page_graphics;
  OffsetTable& t = offset_table_state();
  t.page_graphics = !table.empty() && table.data() == graphics.data() && table.size() == graphics.size();
  t.bytes = t.page_graphics ? std::span<const std::uint8_t>{} : table;
}

std::span<const std::uint8_t> menu_offset_table() { return offset_table(); }

std::uint32_t menu_offset_value(int i) { return table_word(offset_table(), i).value_or(0); }

const std::uint8_t* menu_table_entry(int i) {
  const auto record = table_record(offset_table(), i);
  return record.empty() ? nullptr : record.data();
}

std::span<const std::uint8_t> menu_table_record(int i) { return table_record(offset_table(), i); }

const std::uint8_t* menu_table2_entry(int i) {
  const auto record = table_record(menu_data_block(), i);
  return record.empty() ? nullptr : record.data();
}

std::span<const std::uint8_t> menu_table2_record(int i) { return table_record(menu_data_block(), i); }

// ---- Colours and buttons ----

std::uint32_t colour_divide(std::uint32_t base, int level, std::uint32_t colour) {
  const unsigned l = static_cast<std::uint8_t>(level);
  if (l < 1 || l > 128) return base;
  const std::uint32_t divisor = 128u / l;
  std::uint32_t faded = 0;
  for (unsigned shift = 0; shift < 24; shift += 8) faded |= (((colour >> shift) & 0xFFu) / divisor) << shift;
  return base | faded;
}

std::uint32_t colour_scale(int level, std::uint32_t colour) { return colour_divide(0, level, colour); }

std::uint32_t lowest_button_bit(std::uint32_t word) {
  for (std::uint32_t bit = 1; bit <= 0x8000u; bit <<= 1) {
    if ((word & bit) != 0) return bit;
  }
  return 0;
}

}  // namespace kv::game::menu
