// Measuring one line of the console game's encoded window text: glyph count, width, break points and ruby.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kv::game::text {

/// What the layout asks of its caller: widths of glyphs, names, strings, numbers, icons and ruby text.
/// The field's message windows implement it over the field font and the script state.
class LayoutHost {
 public:
  virtual ~LayoutHost() = default;
  /// Width in pixels of a one- or two-byte glyph code (the layout adds 1 pixel of spacing).
  virtual int glyph_width(int code) = 0;
  /// Current value of a script variable.
  virtual std::int32_t variable_value(int index) = 0;
  /// Width of name number `name` (no spacing added) and its glyph count in `count` (cleared before the call).
  virtual int name_width(std::int32_t name, int& count) = 0;
  /// Width and glyph count of the string the script variable selects.
  virtual int string_width(int index, int& count) = 0;
  /// Width and glyph count of the number held in the script variable.
  virtual int number_field_width(int index, int& count) = 0;
  /// Reads the ruby text at `cursor` (just after its 0x400A) up to and including its 0x400B, never past
  /// `end`; moves cursor past it and returns the number of ruby glyphs (6 pixels each).
  virtual int ruby_glyph_count(const std::uint8_t*& cursor, const std::uint8_t* end) = 0;
  /// Width of inline icon `index`.
  virtual int icon_width(int index) = 0;
};

}  // namespace kv::game::text

namespace kv::disc {

/// What the window passes to `layout_text`.
struct LayoutParams {
  std::int32_t width = 0;         // box width; the usable width is width - 16
  std::uint8_t wrap = 0;          // nonzero: cut back to the last break point when an item does not fit
  std::uint8_t skip_leading = 0;  // bit 0: this line continues an automatically broken one
  std::uint32_t base_height = 0;  // the height returned (plus 5 with ruby)
};

/// The measurement record: 64 words, zeroed by the caller.
struct LineMetrics {
  static constexpr std::size_t kCount = 0;
  static constexpr std::size_t kWidth = 1;
  static constexpr std::size_t kExtra = 3;
  static constexpr std::size_t kStopped = 4;
  static constexpr std::size_t kFirstRubySlot = 5;  // the k-th 0x4009 before a ruby text moves to word 5 + k
  static constexpr std::size_t kCentre = 6;         // written last, over the first group's shift
  std::array<std::int32_t, 64> words{};
};

/// Break class of a glyph or control code given the code after it; -1 when it keeps the previous class.
[[nodiscard]] int glyph_break_class(int language, int code, int next_code) noexcept;

/// Measures the line at the start of `text` (ended by a 0 byte; bytes past the span read as 0) and returns the
/// line height; `out` (may be null) receives the metrics.
int layout_text(int language, const LayoutParams& params, game::text::LayoutHost& host,
                std::span<const std::uint8_t> text, LineMetrics* out);

}  // namespace kv::disc
