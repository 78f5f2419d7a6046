// Measuring one line of the console game's encoded window text, for every language's font.
#include "disc/text_layout.h"

#include <algorithm>
#include <optional>

#include "disc/glyphs.h"

namespace kv::disc {

namespace {

constexpr int kControlFirst = 0x4000;
constexpr int kEndLine0 = 0x4000;
constexpr int kEndLine1 = 0x4001;
constexpr int kEndLine2 = 0x4002;
constexpr int kParamNoWidth0 = 0x4003;
constexpr int kParamNoWidth1 = 0x4004;
constexpr int kCentre = 0x4005;
constexpr int kEndLine6 = 0x4006;
constexpr int kNameByVariable = 0x4007;
constexpr int kStringByVariable = 0x4008;
constexpr int kRubyBase = 0x4009;
constexpr int kRubyText = 0x400A;
constexpr int kName = 0x400C;
constexpr int kIcon = 0x400D;
constexpr int kNumber = 0x400E;
constexpr int kTab = 0x400F;

constexpr int kBoxMargin = 16;
constexpr int kRubyGlyphWidth = 6;
constexpr std::uint32_t kRubyExtraHeight = 5;
// Added to the width when a ruby shift overflows the line, so that the next item cannot fit.
constexpr std::int64_t kOverflowMarker = 32767;
constexpr int kEnglishSkipGlyph = 263;
constexpr int kEuropeanSkipGlyph = 116;
constexpr int kEnglishHangFirst = 2;
constexpr int kEnglishHangLast = 3;
constexpr int kEnglishLineBreakGlyph = 1;
constexpr int kQuestionGlyph = 99;
constexpr int kExclamationGlyph = 100;
constexpr int kEuropeanSpace = 114;

struct Item {
  int code = 0;
  bool control = false;
  int param = 0;
  std::size_t next = 0;
};

class TextReader {
 public:
  explicit TextReader(std::span<const std::uint8_t> text) : text_(text) {}

  // Bytes past the end read as 0, which ends the text.
  [[nodiscard]] int at(std::size_t pos) const { return pos < text_.size() ? text_[pos] : 0; }

  [[nodiscard]] Item read(std::size_t pos) const {
    Item it;
    const int b0 = at(pos);
    if (b0 < 0x80) {
      it.code = b0;
      it.next = pos + 1;
      return it;
    }
    const int b1 = at(pos + 1);
    it.code = (b1 << 7) | (b0 & 0x7F);
    it.next = pos + 2;
    if (b1 & 0x80) {
      it.control = true;
      switch (it.code) {
        case kParamNoWidth0:
        case kParamNoWidth1:
        case kNameByVariable:
        case kStringByVariable:
        case kName:
        case kIcon:
        case kNumber:
        case kTab:
          it.param = at(pos + 2);
          it.next = pos + 3;
          break;
        default:
          break;
      }
    }
    return it;
  }

  [[nodiscard]] int peek_code(std::size_t pos) const {
    const int b0 = at(pos);
    if (b0 < 0x80) return b0;
    return (at(pos + 1) << 7) | (b0 & 0x7F);
  }

 private:
  std::span<const std::uint8_t> text_;
};

bool class_marks_break(bool european, int previous, int cls) {
  switch (cls) {
    case 0:
    case 5:
      return true;
    case 1:
      return !european && previous != 1 && previous != 2;
    case 2:
      return previous != 2;
    case 3:
      return previous != 2 && previous != 3;
    case 4:
      return !european && previous != 2 && previous != 4;
    default:
      return false;
  }
}

enum class Overflow { kCut, kEnd, kHang };

Overflow overflow_rule(int language, int code, int cls, int next_code) {
  // A name chosen by variable (0x4007) keeps its own code here: in the English font it falls under the codes
  // above 262, in the European font under everything else.
  const bool cut_23 = cls == 2 || cls == 3;
  if (language_is_european(language)) {
    const int last_letter = static_cast<std::uint8_t>(language) == kLanguageFrench ? 97 : 98;
    if (code >= 1 && code <= 10) return cut_23 ? Overflow::kCut : Overflow::kEnd;
    if ((code >= 13 && code <= last_letter) || code == 112) return cut_23 ? Overflow::kCut : Overflow::kEnd;
    if (code == kName) return Overflow::kEnd;
    if ((code >= 99 && code <= 104) || code == 115) return Overflow::kCut;
    if (code == 11 || code == 12) return Overflow::kCut;
    if (code == kEuropeanSpace) {
      return (next_code == kQuestionGlyph || next_code == kExclamationGlyph) ? Overflow::kCut : Overflow::kEnd;
    }
    return Overflow::kEnd;
  }
  if (code >= 85 && code <= 169) return (cls == 1 || cls == 2) ? Overflow::kCut : Overflow::kEnd;
  if (code >= 170 && code <= 180) return cut_23 ? Overflow::kCut : Overflow::kEnd;
  if ((code >= 182 && code <= 233) || code == 259) return cut_23 ? Overflow::kCut : Overflow::kEnd;
  if (code == kName) return Overflow::kEnd;
  if (code > 262) return (cls == 2 || cls == 4) ? Overflow::kCut : Overflow::kEnd;
  if ((code >= 4 && code <= 14) || code == 181 || (code >= 234 && code <= 246) || code == 262) return Overflow::kCut;
  if (code >= kEnglishHangFirst && code <= kEnglishHangLast) return Overflow::kHang;
  return Overflow::kEnd;
}

std::int32_t low32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

}  // namespace

int glyph_break_class(int language, int code, int next_code) noexcept {
  if (code >= kControlFirst) return code == kName ? 5 : -1;
  if (language_is_european(language)) {
    const int last_letter = static_cast<std::uint8_t>(language) == kLanguageFrench ? 97 : 98;
    if (code >= 1 && code <= 10) return 2;
    if ((code >= 13 && code <= last_letter) || code == 115) return 3;
    if (code == 11 || code == 12 || (code >= 99 && code <= 108)) return -1;
    // A glyph before "?" or "!" is no break point: the punctuation stays with its word.
    if (next_code == kQuestionGlyph || next_code == kExclamationGlyph) return -1;
    return 0;
  }
  if (code >= 85 && code <= 169) return 1;
  if (code >= 170 && code <= 180) return 2;
  if ((code >= 182 && code <= 233) || code == 262) return 3;
  if (code >= 263 && code <= 16383) return 4;
  if (code == 181 || (code >= 234 && code <= 253)) return -1;
  return 0;
}

int layout_text(int language, const LayoutParams& params, game::text::LayoutHost& host,
                std::span<const std::uint8_t> text, LineMetrics* out) {
  const bool european = language_is_european(language);
  const TextReader reader(text);
  if (out != nullptr) out->words[LineMetrics::kFirstRubySlot] = 0;
  if (reader.at(0) == 0) {
    if (out != nullptr) {
      for (std::size_t w = 0; w <= LineMetrics::kStopped; ++w) out->words[w] = 0;
      out->words[LineMetrics::kCentre] = 0;
    }
    return static_cast<int>(params.base_height);
  }

  const std::int64_t limit = static_cast<std::int64_t>(params.width) - kBoxMargin;
  const bool wrap = params.wrap != 0;
  const int skip_glyph = european ? kEuropeanSkipGlyph : kEnglishSkipGlyph;
  std::int64_t x = 0;
  std::int64_t n = 0;
  std::int64_t extra = 0;
  std::int64_t icons = 0;
  int cls = 0;
  std::int64_t break_n = 0;
  std::int64_t break_x = 0;
  std::int64_t break_extra = 0;
  int centre = 0;
  int stopped = 0;
  bool skip = (params.skip_leading & 1) != 0;
  bool marked = false;
  std::int64_t glyph_x = 0;
  std::size_t slot = LineMetrics::kFirstRubySlot;
  std::int64_t base = 0;
  std::int64_t base_start = 0;
  std::int64_t base_width = 0;
  std::int64_t ruby_end = 0;
  std::optional<std::size_t> rewind;
  bool rewound = false;
  std::size_t pos = 0;

  auto set_slot = [&](std::int64_t value) {
    // Ruby groups past the record's last word keep no shift.
    if (out != nullptr && slot < out->words.size()) out->words[slot] = low32(value);
  };

  for (;;) {
    Item it = reader.read(pos);
    pos = it.next;
    const bool is_glyph = !it.control;
    const bool skipped_glyph = is_glyph && skip && it.code == skip_glyph;
    if (!skipped_glyph) skip = false;
    const int code = it.code;

    const bool has_width = is_glyph || code == kNameByVariable || code == kStringByVariable || code == kName ||
                           code == kIcon || code == kNumber || code == kTab;
    if (has_width) {
      std::int64_t x2 = x;
      int k = 0;
      if (is_glyph) {
        k = 1;
        if (!skipped_glyph) x2 = x + host.glyph_width(code) + 1;
      } else if (code == kNameByVariable || code == kName) {
        // A name chosen by variable measures as a name but keeps its own code: it takes no break class and
        // overflows by its own rule.
        const std::int32_t name = code == kName ? it.param : host.variable_value(it.param);
        x2 = x + host.name_width(name, k);
      } else if (code == kStringByVariable) {
        x2 = x + host.string_width(it.param, k);
      } else if (code == kNumber) {
        x2 = x + host.number_field_width(it.param, k);
      } else if (code == kIcon) {
        ++extra;
        ++icons;
        k = 1;
        x2 = x + host.icon_width(it.param);
      } else {
        x2 = it.param;  // tab: the width is set, not grown
      }

      if (x2 > limit) {
        if (code == kTab) x = x2;
        if (marked) x -= kOverflowMarker;
        if (!wrap) break;
        Overflow rule = overflow_rule(language, code, cls, reader.peek_code(pos));
        if (rule == Overflow::kHang) {
          if (x + 1 < limit) {
            n += 1;
            x += host.glyph_width(code) + 1;
            break;
          }
          rule = Overflow::kCut;
        }
        if (rule == Overflow::kCut && break_n != 0) {
          n = break_n;
          x = break_x;
          extra = break_extra;
        }
        break;
      }

      if (!european && is_glyph && code == kEnglishLineBreakGlyph) {
        if (wrap && n != 0) {
          x = x2;
          break;
        }
        break_n = n;
        break_x = x2;
        break_extra = extra;
        cls = 0;
      } else {
        const int item_class = glyph_break_class(language, code, reader.peek_code(pos));
        if (item_class >= 0) {
          if (class_marks_break(european, cls, item_class)) {
            break_n = n;
            break_x = x2;
            break_extra = extra;
          }
          cls = item_class;
        }
      }

      n += k;
      if (is_glyph) glyph_x = x;
      x = x2;
      if (code == kTab) marked = false;  // the width no longer carries the overflow marker
      if (base != 0) {
        if (base == 1) {
          base_start = glyph_x;
          rewind = pos;
        }
        base_width += x2 - glyph_x;
        ++base;
      }
    } else if (code == kCentre) {
      centre = 1;
    } else if (code == kRubyBase) {
      ++slot;
      base = 1;
      base_width = 0;
      rewind.reset();  // a base with no item read yet has nowhere to rewind to
    } else if (code == kEndLine0 || code == kEndLine1 || code == kEndLine2 || code == kEndLine6) {
      stopped = 1;
      break;
    } else if (code == kRubyText) {
      if (marked) {
        // Back at a ruby text after a rewind with no item overflowing in between (a base of one item, or of
        // items without width): the rewind cannot break the line, so it ends here, before this ruby text.
        x -= kOverflowMarker;
        break;
      }
      set_slot(0);
      const std::uint8_t* begin = text.data();
      const std::uint8_t* cursor = begin + std::min(pos, text.size());
      const std::uint8_t* end = begin + text.size();
      const std::uint8_t* before = cursor;
      const int t = host.ruby_glyph_count(cursor, end);
      if (cursor < before || cursor > end) cursor = end;
      pos = static_cast<std::size_t>(cursor - begin);
      const std::int64_t rw = static_cast<std::int64_t>(kRubyGlyphWidth) * t;
      std::int64_t rx = base_start - (rw - base_width) / 2;
      if (rx < ruby_end) {
        const std::int64_t shift = ruby_end - rx;
        x += shift;
        set_slot(shift);
        rx = ruby_end;
      }
      if (x > limit) {
        // The rewind makes the next item of the base overflow, so the line breaks before the base. It goes
        // only to a position inside the current base, at most once per line; without one the line ends here.
        if (!rewind || rewound) {
          extra += t;
          break;
        }
        marked = true;
        rewound = true;
        x += kOverflowMarker;
        pos = *rewind;
        rewind.reset();
      }
      ruby_end = rx + rw;
      extra += t;
      base = 0;
    }
    // 0x4003, 0x4004, 0x400B and unknown control codes take no width.

    if (reader.at(pos) == 0) break;
  }

  if (out != nullptr) {
    out->words[LineMetrics::kCount] = low32(n);
    out->words[LineMetrics::kWidth] = low32(x);
    out->words[2] = 0;
    out->words[LineMetrics::kExtra] = low32(extra);
    out->words[LineMetrics::kStopped] = stopped;
    out->words[LineMetrics::kCentre] = centre;
  }
  const std::uint32_t height = params.base_height + (extra != icons ? kRubyExtraHeight : 0);
  return static_cast<int>(height);
}

}  // namespace kv::disc
