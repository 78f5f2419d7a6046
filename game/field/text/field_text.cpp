// The field fonts and entry table, the glyph codes and widths of names, entries, numbers and symbols, and the
// measurement of one line of window text (with its KV_TEXT_LOG line).
#include "game/field/text/field_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disc/glyphs.h"
#include "disc/slz.h"
#include "game/field/core/field_context.h"
#include "game/field/core/load_queue.h"
#include "game/field/core/voice_banks.h"
#include "game/field/text/msg_system.h"
#include "runtime/base/bytes.h"
#include "runtime/base/file_write.h"
#include "runtime/base/text_convert.h"

namespace kv::game::field {
namespace {

// Script variable n is the 32-bit script global at byte 56 + 4n.
constexpr std::size_t kScriptVariableBase = 56;
constexpr std::size_t kScriptVariableBytes = 4;
// An entry table pairs a 16-bit key with a 16-bit offset; the key 0xFFFF ends it. A variable's upper half
// plus this base is the key it chooses.
constexpr std::size_t kEntryPairBytes = 4;
constexpr std::uint16_t kEntryTableEnd = 0xFFFF;
constexpr std::int32_t kEntryKeyBase = 2999;
// The install buffer names the entry table's SLZ data at byte 0 and the alternate font's at byte 4.
constexpr std::size_t kInstallEntryTableWord = 0;
constexpr std::size_t kInstallFontWord = 4;
// The console's table of inline-symbol widths, one byte per symbol.
constexpr std::uint32_t kSymbolWidthTable = 0x80076318u;
// The leader record holds twelve name slots.
constexpr std::int32_t kNameSlotCount = 12;
// A ruby glyph is 6 pixels wide.
constexpr int kRubyGlyphWidth = 6;
// A line may use the window's width minus 15; a hanging glyph needs d + 1 below the width minus 16.
constexpr int kLineMargin = 15;
constexpr int kHangMargin = 16;
// The glyph that ends a line only when it is not its first (wrap on), and the two that hang past the end.
constexpr int kLineEndGlyph = 1;
constexpr int kHangFirst = 2;
constexpr int kHangLast = 3;
// Break classes of English and Japanese glyphs.
constexpr int kClassOther = 0;
constexpr int kClassKana = 1;
constexpr int kClassDigit = 2;
constexpr int kClassLetter = 3;
constexpr int kClassWide = 4;
constexpr int kClassName = 5;
// The text log writes at most this many text bytes (the unit crossing the last one whole).
constexpr std::size_t kLogTextBytes = 400;
// Last entry of the measure record.
constexpr std::size_t kMeasureLastEntry = 63;

struct FontStore {
  std::vector<std::uint8_t> main;
  std::vector<std::uint8_t> alt;
  std::vector<std::uint8_t> entries;
  bool alt_current = false;
};

FontStore& fonts() {
  static FontStore store;
  return store;
}

struct TextLog {
  bool read = false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, &std::fclose};
};

TextLog& text_log() {
  static TextLog log;
  return log;
}

// KV_TEXT_LOG is read once; a file that cannot be opened leaves the log off.
std::FILE* text_log_file() {
  TextLog& log = text_log();
  if (!log.read) {
    log.read = true;
    const std::optional<std::string> path = runtime::getenv_utf8("KV_TEXT_LOG");
    if (path && !path->empty()) {
      log.file.reset(runtime::open_file(runtime::utf8_to_path(*path), "w"));
    }
  }
  return log.file.get();
}

std::uint8_t byte_at(std::span<const std::uint8_t> text, std::size_t pos) { return pos < text.size() ? text[pos] : 0; }

int unit_length(int code) {
  switch (code) {
    case kTextSpeed:
    case kTextColour:
    case kTextNameByVariable:
    case kTextEntry:
    case kTextName:
    case kTextSymbol:
    case kTextNumber:
    case kTextMoveTo:
      return 3;
    case kTextTimedWait:
      return 4;
    default:
      return 2;
  }
}

std::int32_t number_value(int v) {
  const std::int32_t value = script_variable(v);
  // While an entry table is installed numbers are 16-bit values.
  return field_entry_table().empty() ? value : static_cast<std::int16_t>(value);
}

// ---- English and Japanese line measurement ----

struct LineBreak {
  int count = 0;
  int width = 0;
  int ruby = 0;
};

enum class Overflow { kEnd, kBreakBack, kHang };

// Glyph code ranges of the English and Japanese font that the line breaking tells apart.
struct CodeRange {
  int first;
  int last;
  bool holds(int code) const { return code >= first && code <= last; }
};
constexpr CodeRange kKanaGlyphs{85, 169};
constexpr CodeRange kDigitGlyphs{170, 180};
constexpr CodeRange kLetterGlyphs{182, 233};
constexpr CodeRange kWideGlyphs{263, kFirstControlCode - 1};
// Punctuation that stays with the word before it; the first part of it breaks back when it does not fit.
constexpr CodeRange kTrailingPunctuation{234, 253};
constexpr CodeRange kBreakBackPunctuation{234, 246};
constexpr CodeRange kBreakBackSymbols{4, 14};
constexpr int kPeriodGlyph = 181;
constexpr int kCommaGlyph = 259;
// A glyph that breaks like a letter.
constexpr int kLetterLikeGlyph = 262;

// What a glyph that does not fit does (wrap on), after a glyph of class `cls`.
Overflow glyph_overflow(int code, int cls) {
  if (kKanaGlyphs.holds(code)) {
    return (cls == kClassKana || cls == kClassDigit) ? Overflow::kBreakBack : Overflow::kEnd;
  }
  if (kDigitGlyphs.holds(code) || kLetterGlyphs.holds(code) || code == kCommaGlyph) {
    return (cls == kClassDigit || cls == kClassLetter) ? Overflow::kBreakBack : Overflow::kEnd;
  }
  if (kBreakBackSymbols.holds(code) || code == kPeriodGlyph || kBreakBackPunctuation.holds(code) ||
      code == kLetterLikeGlyph) {
    return Overflow::kBreakBack;
  }
  if (code >= kHangFirst && code <= kHangLast) return Overflow::kHang;
  if (code >= kWideGlyphs.first) {
    return (cls == kClassDigit || cls == kClassWide) ? Overflow::kBreakBack : Overflow::kEnd;
  }
  return Overflow::kEnd;
}

// The class a fitting glyph leaves (punctuation keeps the one before it) and whether it records a break.
void glyph_class(int code, int& cls, bool& marks_break) {
  marks_break = false;
  if (kWideGlyphs.holds(code)) {
    marks_break = cls != kClassDigit && cls != kClassWide;
    cls = kClassWide;
  } else if (kKanaGlyphs.holds(code)) {
    marks_break = cls != kClassKana && cls != kClassDigit;
    cls = kClassKana;
  } else if (kDigitGlyphs.holds(code)) {
    marks_break = cls != kClassDigit;
    cls = kClassDigit;
  } else if (kLetterGlyphs.holds(code) || code == kLetterLikeGlyph) {
    marks_break = cls != kClassDigit && cls != kClassLetter;
    cls = kClassLetter;
  } else if (code == kPeriodGlyph || kTrailingPunctuation.holds(code)) {
    // Punctuation stays with the word before it: no class change, no break.
  } else {
    marks_break = true;
    cls = kClassOther;
  }
}

int measure_here(const MeasureParams& params, std::span<const std::uint8_t> text, MeasureRecord& rec) {
  const int language = disc::release_language();
  const int continuation_glyph = disc::language_glyph_table(language)[3];
  const int limit = params.width - kLineMargin;
  const bool wrap = params.wrap;
  rec.words[kMeasureLeadingRubyShift] = 0;

  int d = 0;
  int glyphs = 0;
  int ruby = 0;
  int symbols = 0;
  int cls = kClassOther;
  int centre = 0;
  int ended = 0;
  LineBreak last;
  bool continuation = params.continuation;
  std::size_t group_entry = kMeasureLeadingRubyShift;
  int base_start = 0;
  int base_width = 0;
  int ruby_end = 0;
  std::size_t pos = 0;

  auto record_break = [&](int width_after) { last = LineBreak{glyphs, width_after, ruby}; };
  auto break_back = [&] {
    if (last.count == 0) return;
    glyphs = last.count;
    d = last.width;
    ruby = last.ruby;
  };
  auto set_entry = [&](std::size_t entry, int value) {
    if (entry <= kMeasureLastEntry) rec.words[entry] = value;
  };
  // An insertion of `width` pixels and `count` glyphs; false when it does not fit (the line then ends).
  auto insert = [&](int width, int count, bool break_back_after_wide) {
    if (d + width < limit) {
      d += width;
      glyphs += count;
      base_width += width;
      return true;
    }
    if (wrap && break_back_after_wide && (cls == kClassDigit || cls == kClassWide)) break_back();
    return false;
  };

  for (;;) {
    const TextUnit unit = text_unit_at(text, pos);
    if (unit.end()) break;
    pos += unit.bytes;
    const bool first_of_continuation = continuation;
    continuation = false;

    if (!unit.control()) {
      const int code = unit.code;
      const bool zero_width = first_of_continuation && code == continuation_glyph;
      const int advance = zero_width ? 0 : field_glyph_width(code) + 1;
      if (d + advance < limit) {
        if (code == kLineEndGlyph && wrap && glyphs != 0) {
          // Ends the line after itself; its advance counts, the glyph does not.
          d += advance;
          break;
        }
        bool marks_break = false;
        if (code == kLineEndGlyph) {
          marks_break = true;
          cls = kClassOther;
        } else {
          glyph_class(code, cls, marks_break);
        }
        if (marks_break) record_break(d + advance);
        ++glyphs;
        d += advance;
        base_width += advance;
        continue;
      }
      if (!wrap) break;
      switch (glyph_overflow(code, cls)) {
        case Overflow::kBreakBack:
          break_back();
          break;
        case Overflow::kHang:
          if (d + 1 < params.width - kHangMargin) {
            ++glyphs;
            d += advance;
          } else {
            break_back();
          }
          break;
        case Overflow::kEnd:
          break;
      }
      break;
    }

    bool line_ends = false;
    switch (unit.code) {
      case kTextLineBreak:
      case kTextPageBreak:
      case kTextWaitButton:
      case kTextTimedWait:
        ended = 1;
        line_ends = true;
        break;
      case kTextCentre:
        centre = 1;
        break;
      case kTextNameByVariable: {
        int count = 0;
        const int width = name_width(script_variable(unit.arg0), count);
        line_ends = !insert(width, count, true);
        break;
      }
      case kTextName: {
        int count = 0;
        const int width = name_width(unit.arg0, count);
        const int count_before = glyphs;
        if (insert(width, count, false)) {
          cls = kClassName;
          last = LineBreak{count_before, d, ruby};
        } else {
          line_ends = true;
        }
        break;
      }
      case kTextEntry: {
        int count = 0;
        const int width = entry_width(unit.arg0, count);
        line_ends = !insert(width, count, true);
        break;
      }
      case kTextNumber: {
        int count = 0;
        const int width = field_number_width(unit.arg0, count);
        line_ends = !insert(width, count, true);
        break;
      }
      case kTextSymbol:
        // A symbol has no 1-pixel gap and counts as a ruby entry, so it alone does not make a ruby line.
        if (insert(symbol_width(unit.arg0), 1, true)) {
          ++ruby;
          ++symbols;
        } else {
          line_ends = true;
        }
        break;
      case kTextMoveTo:
        if (unit.arg0 < limit) {
          d = unit.arg0;
        } else {
          if (wrap && (cls == kClassDigit || cls == kClassWide)) break_back();
          line_ends = true;
        }
        break;
      case kTextRubyBase:
        group_entry = group_entry == kMeasureLeadingRubyShift ? kMeasureFirstGroupShift : group_entry + 1;
        base_start = d;
        base_width = 0;
        break;
      case kTextRubyStart: {
        set_entry(group_entry, 0);
        const std::uint8_t* begin = text.data();
        const std::uint8_t* end = begin + text.size();
        const std::uint8_t* cursor = begin + std::min(pos, text.size());
        const int r = ruby_count(cursor, end);
        pos = static_cast<std::size_t>(cursor - begin);
        const int ruby_width = kRubyGlyphWidth * r;
        int start = base_start - (ruby_width - base_width) / 2;
        if (start < ruby_end) {
          const int shift = ruby_end - start;
          set_entry(group_entry, shift);
          d += shift;
          start = ruby_end;
          if (d >= limit) {
            // The shifted base no longer fits: the line ends at the last break, before the base.
            break_back();
            line_ends = true;
            break;
          }
        }
        ruby_end = start + ruby_width;
        ruby += r;
        break;
      }
      default:
        // 0x4003, 0x4004, 0x400B and unknown codes take no room.
        break;
    }
    if (line_ends) break;
  }

  rec.words[kMeasureGlyphCount] = glyphs;
  rec.words[kMeasureWidth] = d;
  rec.words[2] = 0;
  rec.words[kMeasureRubyCount] = ruby;
  rec.words[kMeasureEndedByCode] = ended;
  rec.words[kMeasureCentre] = centre;
  return ruby == symbols ? kTextLineHeight : kTextRubyLineHeight;
}

// ---- French and German: the shared layout over the field's widths ----

class FieldLayoutHost final : public text::LayoutHost {
 public:
  int glyph_width(int code) override { return field_glyph_width(code); }
  std::int32_t variable_value(int index) override { return script_variable(index); }
  int name_width(std::int32_t name, int& count) override { return field::name_width(name, count); }
  int string_width(int index, int& count) override { return entry_width(index, count); }
  int number_field_width(int index, int& count) override { return field_number_width(index, count); }
  int ruby_glyph_count(const std::uint8_t*& cursor, const std::uint8_t* end) override {
    return ruby_count(cursor, end);
  }
  int icon_width(int index) override { return symbol_width(index); }
};

void write_log(const MeasureParams& params, std::span<const std::uint8_t> text, int height, const MeasureRecord& rec) {
  std::FILE* file = text_log_file();
  if (file == nullptr) return;
  std::fprintf(file, "L 0 0 %d %d %d %d ", params.width, params.wrap ? 1 : 0, params.continuation ? 1 : 0,
               params.line_height);
  std::size_t pos = 0;
  while (pos < kLogTextBytes) {
    const TextUnit unit = text_unit_at(text, pos);
    if (unit.end()) break;
    for (std::size_t k = 0; k < unit.bytes; ++k) std::fprintf(file, "%02x", byte_at(text, pos + k));
    pos += unit.bytes;
  }
  std::fprintf(file, " -> %d", height);
  for (std::size_t k = 0; k <= kMeasureCentre; ++k) std::fprintf(file, " %d", rec.words[k]);
  std::fputc('\n', file);
  std::fflush(file);
}

}  // namespace

// ---- Fonts ----

std::int32_t FieldFont::count() const { return runtime::load_s32le(block, 0).value_or(0); }

std::span<const std::uint8_t> FieldFont::glyphs() const {
  const std::int64_t start = std::int64_t{count()} + static_cast<std::int64_t>(kFontBitmapBase);
  if (count() < 0 || start > static_cast<std::int64_t>(block.size())) return {};
  return block.subspan(static_cast<std::size_t>(start));
}

int FieldFont::width(int code) const {
  // Codes run up to 16,383 while a font holds a few hundred glyphs: a code past the block reads 0, not whatever
  // lies behind it.
  if (code < 1) return 0;
  return runtime::load_u8(block, kFontWidthBase + static_cast<std::size_t>(code)).value_or(0);
}

std::uint16_t FieldFont::row(int code, int r) const {
  if (code < 1 || r < 0 || r >= kGlyphRows) return 0;
  const std::size_t offset = static_cast<std::size_t>(code - 1) * kGlyphBytes + static_cast<std::size_t>(r) * 2;
  return runtime::load_u16le(glyphs(), offset).value_or(0);
}

void field_font_set(std::span<const std::uint8_t> block) {
  FontStore& store = fonts();
  store.main.assign(block.begin(), block.end());
  store.alt_current = false;
}

FieldFont field_font() {
  const FontStore& store = fonts();
  return FieldFont{store.alt_current ? store.alt : store.main};
}

std::span<const std::uint8_t> field_glyphs() { return field_font().glyphs(); }

int field_glyph_width(int code) { return field_font().width(code); }

void field_font_install(std::span<const std::uint8_t> buffer) {
  auto unpack = [&](std::size_t word) -> std::vector<std::uint8_t> {
    const std::optional<std::int32_t> offset = runtime::load_s32le(buffer, word);
    if (!offset || *offset < 0) return {};
    return disc::slz_load_entry(buffer, static_cast<std::uint64_t>(*offset), 0).value_or(std::vector<std::uint8_t>{});
  };
  FontStore& store = fonts();
  store.entries = unpack(kInstallEntryTableWord);
  store.alt = unpack(kInstallFontWord);
  voice_banks_enable(load_queue(), true);
}

void field_font_reset() {
  FontStore& store = fonts();
  store.alt.clear();
  store.alt.shrink_to_fit();
  store.entries.clear();
  store.entries.shrink_to_fit();
  store.alt_current = false;
}

void field_font_clear() { field_font_reset(); }

bool field_alt_font_installed() { return !fonts().alt.empty(); }

FieldFont field_alt_font() { return FieldFont{fonts().alt}; }

std::span<const std::uint8_t> field_entry_table() { return fonts().entries; }

std::span<const std::uint8_t> field_font_texts() { return field_entry_table(); }

FieldFontScope::FieldFontScope() : previous_alt_(fonts().alt_current) {
  if (field_alt_font_installed()) fonts().alt_current = true;
}

FieldFontScope::~FieldFontScope() { fonts().alt_current = previous_alt_; }

void field_text_reset_for_tests() {
  FontStore& store = fonts();
  store = FontStore{};
  TextLog& log = text_log();
  log.file.reset();
  log.read = false;
}

// ---- Text units ----

TextUnit text_unit_at(std::span<const std::uint8_t> text, std::size_t pos) {
  TextUnit unit;
  const std::uint8_t b0 = byte_at(text, pos);
  if (b0 < 0x80) {
    unit.code = b0;
    unit.bytes = 1;
    return unit;
  }
  unit.code = (byte_at(text, pos + 1) << 7) | (b0 & 0x7F);
  unit.bytes = unit.code >= kFirstControlCode ? static_cast<std::size_t>(unit_length(unit.code)) : 2;
  if (unit.bytes >= 3) unit.arg0 = byte_at(text, pos + 2);
  if (unit.bytes >= 4) unit.arg1 = byte_at(text, pos + 3);
  // A two-byte unit of value 0 ends a text too; it keeps its length so that a walk never stalls on it.
  if (unit.code == 0) unit.bytes = 2;
  return unit;
}

// ---- Names, entries, numbers, symbols ----

int font_code_of(std::uint32_t& c, std::uint8_t next, int kana_set) {
  return disc::char_to_glyph(disc::release_language(), c, next, kana_set);
}

std::span<const std::uint8_t> member_name(std::int32_t member) {
  if (member < 0 || member >= kNameSlotCount) return {};
  const BlockView slot = field_context().leader.sub(
      leader::kNameSlots + static_cast<std::size_t>(member) * kNameSlotBytes, kNameSlotBytes);
  if (!slot.valid()) return {};
  std::size_t length = 0;
  while (length < slot.size() && slot.bytes[length] != 0) ++length;
  return std::span<const std::uint8_t>(slot.bytes.data(), length);
}

int name_glyphs(std::int32_t member, std::array<std::uint16_t, kNameSlotBytes>& out) {
  const std::span<const std::uint8_t> name = member_name(member);
  int count = 0;
  int kana_set = 1;
  for (std::size_t k = 0; k < name.size() && count < static_cast<int>(out.size());) {
    std::uint32_t c = name[k];
    if (c == kKanaSetToggle) {
      kana_set ^= 1;
      ++k;
      continue;
    }
    const std::uint8_t next = k + 1 < name.size() ? name[k + 1] : 0;
    const int extra = font_code_of(c, next, kana_set);
    out[static_cast<std::size_t>(count++)] = static_cast<std::uint16_t>(c);
    k += 1 + static_cast<std::size_t>(extra);
  }
  return count;
}

int name_width(std::int32_t member, int& count) {
  std::array<std::uint16_t, kNameSlotBytes> codes{};
  count = name_glyphs(member, codes);
  int width = 0;
  for (int k = 0; k < count; ++k) width += field_glyph_width(codes[static_cast<std::size_t>(k)]) + 1;
  return width;
}

std::int32_t script_variable(int index) {
  if (index < 0) return 0;
  return field_context().script_globals.s32(kScriptVariableBase +
                                            static_cast<std::size_t>(index) * kScriptVariableBytes);
}

std::span<const std::uint8_t> entry_text_by_key(int key) {
  const std::span<const std::uint8_t> table = field_entry_table();
  for (std::size_t at = 0; runtime::range_fits(table.size(), at, kEntryPairBytes); at += kEntryPairBytes) {
    const std::uint16_t k = runtime::load_u16le(table, at).value_or(kEntryTableEnd);
    if (k == kEntryTableEnd) break;
    if (k != key) continue;
    const std::size_t offset = runtime::load_u16le(table, at + 2).value_or(0);
    if (offset >= table.size()) return {};
    return table.subspan(offset);
  }
  return {};
}

std::span<const std::uint8_t> entry_text(int v) {
  const std::uint32_t value = static_cast<std::uint32_t>(script_variable(v));
  return entry_text_by_key(static_cast<std::int32_t>(value >> 16) + kEntryKeyBase);
}

int entry_width(int v, int& count) {
  const std::span<const std::uint8_t> text = entry_text(v);
  count = 0;
  int width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const TextUnit unit = text_unit_at(text, pos);
    if (unit.end()) break;
    if (!unit.control()) {
      width += field_glyph_width(unit.code) + 1;
      ++count;
    }
    pos += unit.bytes;
  }
  return width;
}

int field_number_glyphs(int v, std::array<std::uint16_t, kMaxNumberGlyphs>& out) {
  std::array<std::uint8_t, disc::kMaxNumberGlyphs + 1> codes{};
  const int count = disc::format_number_glyphs(disc::release_language(), number_value(v), codes);
  for (int k = 0; k < count && k < kMaxNumberGlyphs; ++k) {
    out[static_cast<std::size_t>(k)] = codes[static_cast<std::size_t>(k)];
  }
  return count;
}

int field_number_width(int v, int& count) {
  count = 0;
  return disc::number_width(disc::release_language(), field_font().block, number_value(v), &count);
}

int ruby_count(const std::uint8_t*& cursor, const std::uint8_t* end) {
  const std::uint8_t* p = cursor;
  int count = 0;
  while (p < end && *p != 0) {
    const std::uint8_t b = *p;
    if (b >= kKanaFirst && b <= kKanaLast) {
      // A kana counts one, taking a voicing mark with it when the two combine into one glyph.
      std::uint32_t c = b;
      const std::uint8_t next = p + 1 < end ? p[1] : 0;
      p += 1 + font_code_of(c, next, 1);
      ++count;
      continue;
    }
    if (b == kKanaSetToggle) {
      ++p;
      continue;
    }
    const TextUnit unit = text_unit_at(std::span<const std::uint8_t>(p, static_cast<std::size_t>(end - p)), 0);
    p += std::min<std::size_t>(unit.bytes, static_cast<std::size_t>(end - p));
    if (unit.code == kTextRubyEnd) break;
    if (unit.code == kTextName) {
      std::array<std::uint16_t, kNameSlotBytes> codes{};
      count += name_glyphs(unit.arg0, codes);
    } else {
      ++count;
    }
  }
  cursor = p;
  return count;
}

int symbol_width(int g) {
  if (g < 0) return 0;
  const std::uint8_t* width = field_image_ptr(kSymbolWidthTable + static_cast<std::uint32_t>(g), 1);
  return width != nullptr ? *width : 0;
}

// ---- Line measurement ----

int measure_line(const MeasureParams& params, std::span<const std::uint8_t> text, MeasureRecord* record) {
  MeasureRecord local;
  MeasureRecord& rec = record != nullptr ? *record : local;
  int height = kTextLineHeight;
  if (text_unit_at(text, 0).end()) {
    for (std::size_t k = 0; k <= kMeasureCentre; ++k) rec.words[k] = 0;
  } else if (disc::language_is_european(disc::release_language())) {
    FieldLayoutHost host;
    disc::LayoutParams layout;
    layout.width = params.width;
    layout.wrap = params.wrap ? 1 : 0;
    layout.skip_leading = params.continuation ? 1 : 0;
    layout.base_height = static_cast<std::uint32_t>(params.line_height);
    height = disc::layout_text(disc::release_language(), layout, host, text, &rec);
  } else {
    height = measure_here(params, text, rec);
  }
  write_log(params, text, height, rec);
  return height;
}

int MsgWindow::measure_line(std::span<const std::uint8_t> text, disc::LineMetrics* record) {
  const MeasureParams params{width, wrap != 0, continuation != 0, line_height};
  return field::measure_line(params, text, record);
}

}  // namespace kv::game::field
