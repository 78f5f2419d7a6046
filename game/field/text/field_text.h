// The field's text support: the field fonts (main and alternate) and the entry table, glyph codes of party
// names, the widths of glyphs, names, entries and numbers, the units of window text, and the measurement of
// one line of a message window (line breaking, ruby, insertions), with its optional log (KV_TEXT_LOG).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "disc/text_layout.h"

namespace kv::game::field {

// ---- Fonts ----

/// A font block: s32 N at byte 0, the width of glyph code c (c from 1) at byte 7 + c, the glyph bitmaps from
/// byte N + 8 (24 bytes a glyph in code order from code 1: 12 rows of one little-endian 16-bit word, bit 15 the
/// leftmost of 16 pixels). Every read is bounded by the block: outside it a width or a row reads 0.
inline constexpr std::size_t kFontWidthBase = 7;
inline constexpr std::size_t kFontBitmapBase = 8;
inline constexpr int kGlyphRows = 12;
inline constexpr int kGlyphBytes = 24;
inline constexpr int kGlyphPixels = 16;
/// Codes below this are glyphs; 0x4000 to 0x400F are control codes.
inline constexpr int kFirstControlCode = 0x4000;

/// A view of one font block (null allowed: every width and row then reads 0).
struct FieldFont {
  std::span<const std::uint8_t> block;

  bool empty() const { return block.empty(); }
  /// N, the s32 at byte 0 (0 when the block is shorter than 4 bytes).
  std::int32_t count() const;
  /// The bitmaps from byte N + 8 to the block's end; empty when N is negative or N + 8 lies past the end.
  std::span<const std::uint8_t> glyphs() const;
  /// The width of glyph code `code` (byte 7 + code); 0 for a code below 1 or a byte outside the block.
  int width(int code) const;
  /// Row `row` (0 to 11) of glyph `code`'s bitmap; 0 when the code is below 1 or the row lies outside the block.
  std::uint16_t row(int code, int row) const;
};

/// Makes `block` the main field font (copied; an empty span leaves no main font) and the current font. The map
/// loading's text hook calls it with each map's font block.
void field_font_set(std::span<const std::uint8_t> block);
/// The current font (the main font, or the alternate one while a FieldFontScope selects it). The spans stay
/// valid until the next field_font_set, field_font_install or field_font_reset.
FieldFont field_font();
/// The current font's glyph bitmaps (block + N + 8), empty when there are none.
std::span<const std::uint8_t> field_glyphs();
/// The width of `code` in the current font (bounded; 0 outside the block).
int field_glyph_width(int code);

/// Unpacks the alternate font (the SLZ block named by the s32 at byte 4 of `buffer`) and the entry table (the
/// block named by the s32 at byte 0); a block that is missing or damaged gives an empty buffer. A non-empty font
/// becomes the alternate font, a non-empty table the entry table. Then the party voice banks are enabled again.
void field_font_install(std::span<const std::uint8_t> buffer);
/// Removes the alternate font and the entry table and empties both buffers.
void field_font_reset();
/// The same as field_font_reset (the name the equipment check uses).
void field_font_clear();
/// Whether an alternate font is installed.
bool field_alt_font_installed();
/// The alternate font (empty when none is installed).
FieldFont field_alt_font();
/// The installed entry table, empty when none: pairs of 16-bit words (key, byte offset from the table's start)
/// ended by the key 0xFFFF.
std::span<const std::uint8_t> field_entry_table();
/// The same as field_entry_table (the name the equipment check uses).
std::span<const std::uint8_t> field_font_texts();

/// While it lives, the alternate font is the current font (when one is installed; otherwise nothing changes);
/// the previous font comes back when it goes. The message system uses it for windows 10 to 19 and the line
/// rendering for 0x4008 insertions.
class FieldFontScope {
 public:
  FieldFontScope();
  ~FieldFontScope();
  FieldFontScope(const FieldFontScope&) = delete;
  FieldFontScope& operator=(const FieldFontScope&) = delete;

 private:
  bool previous_alt_;
};

/// Empties both fonts, the entry table and the text log (tests).
void field_text_reset_for_tests();

// ---- Text units ----

/// Control codes of window text.
enum TextCode : int {
  kTextLineBreak = 0x4000,
  kTextPageBreak = 0x4001,
  kTextWaitButton = 0x4002,
  kTextSpeed = 0x4003,
  kTextColour = 0x4004,
  kTextCentre = 0x4005,
  kTextTimedWait = 0x4006,
  kTextNameByVariable = 0x4007,
  kTextEntry = 0x4008,
  kTextRubyBase = 0x4009,
  kTextRubyStart = 0x400A,
  kTextRubyEnd = 0x400B,
  kTextName = 0x400C,
  kTextSymbol = 0x400D,
  kTextNumber = 0x400E,
  kTextMoveTo = 0x400F,
};

/// One unit of window text: a one-byte glyph (0x01-0x7F), a two-byte unit ((second << 7) | (first & 0x7F)) or a
/// control code with its argument bytes. Bytes past the text read as 0.
struct TextUnit {
  int code = 0;           // 0 at the end of the text
  std::size_t bytes = 1;  // the unit's length (1 at the end)
  std::uint8_t arg0 = 0;  // the first argument byte (0x4003, 0x4004, 0x4006-0x4008, 0x400C-0x400F)
  std::uint8_t arg1 = 0;  // the second argument byte (0x4006)
  bool end() const { return code == 0; }
  bool control() const { return code >= kFirstControlCode; }
};
/// The unit at byte `pos` of `text`.
TextUnit text_unit_at(std::span<const std::uint8_t> text, std::size_t pos);

// ---- Names, entries, numbers, symbols ----

/// Bytes of one party member's name slot in the leader record.
inline constexpr std::size_t kNameSlotBytes = 20;
/// Half-width kana and their voicing marks in name text.
inline constexpr std::uint8_t kKanaFirst = 0xA6;
inline constexpr std::uint8_t kKanaLast = 0xDF;
inline constexpr std::uint8_t kVoicedMark = 0xDE;
inline constexpr std::uint8_t kSemiVoicedMark = 0xDF;
/// The byte that toggles between the two kana sets.
inline constexpr std::uint8_t kKanaSetToggle = 0x40;

/// Replaces the name character `c` by its glyph code in the running release's font (`next` is the byte after c;
/// `kana_set` is 1 in the first kana set, 0 in the second); the number of following bytes consumed (0 or 1).
int font_code_of(std::uint32_t& c, std::uint8_t next, int kana_set);
/// The name bytes of party member `member` (up to its zero, at most 20 bytes); empty for a member outside the
/// leader record's name slots or without a bound leader record.
std::span<const std::uint8_t> member_name(std::int32_t member);
/// The glyph codes of member `member`'s name (0x40 toggles the kana set); returns how many were written.
int name_glyphs(std::int32_t member, std::array<std::uint16_t, kNameSlotBytes>& out);
/// The width of member `member`'s name: the sum of (glyph width + 1); `count` gets the glyph count.
int name_width(std::int32_t member, int& count);

/// The 32-bit script global at byte 56 + 4 x index of the script globals (0 outside them).
std::int32_t script_variable(int index);
/// The text of the entry table's entry with key `key`, from its offset to the end of the table; empty without an
/// entry table, without that key or with an offset outside the table.
std::span<const std::uint8_t> entry_text_by_key(int key);
/// The text of the entry that script variable `v` chooses (key = upper 16 bits of its value + 2999), from its
/// offset to the end of the table; empty without an entry table or without that key.
std::span<const std::uint8_t> entry_text(int v);
/// The width of the entry that script variable `v` chooses: (glyph width + 1) per glyph unit, control units
/// skipped; `count` gets the glyph count (0 and 0 without the entry).
int entry_width(int v, int& count);

/// The most glyphs a number takes (a minus sign and ten digits).
inline constexpr int kMaxNumberGlyphs = 11;
/// The glyph codes of script variable `v`'s value (16-bit signed while an entry table is installed, else 32-bit):
/// the minus sign when negative, then the digits; returns the count.
int field_number_glyphs(int v, std::array<std::uint16_t, kMaxNumberGlyphs>& out);
/// The width of those glyphs, (glyph width + 1) each; `count` gets the glyph count.
int field_number_width(int v, int& count);

/// The ruby glyph count from `cursor` (just after 0x400A) up to and past 0x400B, never past `end`: a half-width
/// kana counts one (with a voicing mark that combines with it), 0x40 nothing, 0x400C m the glyphs of member m's
/// name, any other unit one. The cursor is left after the 0x400B (or at `end`).
int ruby_count(const std::uint8_t*& cursor, const std::uint8_t* end);
/// The width of inline symbol `g`: byte g of the console's symbol width table (0 when it cannot be read).
int symbol_width(int g);

// ---- Line measurement ----

/// The measure record of one line: 64 signed words, zeroed by the caller. Word 0 glyph count, 1 width, 2 always
/// 0, 3 ruby count (ruby glyphs and symbols), 4 ended-by-code flag, 5 the shift of ruby text before any 0x4009,
/// 6 + k the shift of the ruby group opened by the k-th 0x4009; word 6 is written last with the centre flag.
using MeasureRecord = disc::LineMetrics;
inline constexpr std::size_t kMeasureGlyphCount = 0;
inline constexpr std::size_t kMeasureWidth = 1;
inline constexpr std::size_t kMeasureRubyCount = 3;
inline constexpr std::size_t kMeasureEndedByCode = 4;
inline constexpr std::size_t kMeasureLeadingRubyShift = 5;
inline constexpr std::size_t kMeasureFirstGroupShift = 6;
inline constexpr std::size_t kMeasureCentre = 6;

/// Line heights: 13, and 18 for a line that carries ruby.
inline constexpr int kTextLineHeight = 13;
inline constexpr int kTextRubyLineHeight = 18;

/// What a line measurement takes of its window.
struct MeasureParams {
  int width = 0;                      // the window's width W in pixels (the line may use W - 15)
  bool wrap = true;                   // break back to the last break point when a unit does not fit
  bool continuation = false;          // the line continues a line that was broken automatically
  int line_height = kTextLineHeight;  // the window's line height (written to the log)
};

/// Measures the line at the start of `text` (the text from the window's cursor; bytes past the span read as 0)
/// and returns its height (13, or 18 with ruby); fills `record` when given. French and German go through the
/// shared layout; English and Japanese are measured here. Every measurement writes a line to the KV_TEXT_LOG
/// file when that names a file that could be opened. MsgWindow::measure_line calls it with its own values.
int measure_line(const MeasureParams& params, std::span<const std::uint8_t> text, MeasureRecord* record);

}  // namespace kv::game::field
