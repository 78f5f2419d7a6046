// The menus' small text routines: the printf-like text builder, decimal formatting, console text to menu font
// codes, the menu offset tables, colour fading for primitive colour words and the one-button pad reduction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kv::game::menu {

// ---- Text builder ----

/// Bytes of a builder's text buffer (255 characters and the terminating zero).
inline constexpr std::size_t kTextBuilderBytes = 256;
/// Length at and above which an append or set writes "over\n" (the buffer's nominal capacity).
inline constexpr std::size_t kTextBuilderOverLength = 128;
/// Bytes a formatted number needs: a sign, the ten-position digit field and the terminating zero.
inline constexpr std::size_t kNumberTextBytes = 12;
/// Positions of the digit field that right alignment writes (wider widths write this many).
inline constexpr int kNumberFieldPositions = 10;

/// A printf-like builder of short menu texts (play times, counts, prices); a value object.
struct TextBuilder {
  std::uint8_t fill = ' ';                     // character that pads numbers; a space at the start of every directive
  std::uint8_t align = 'r';                    // 'r' right alignment, 'l' left alignment
  std::int16_t width = 10;                     // number width in characters
  std::int16_t base = 10;                      // number base, 10 or 16
  std::array<char, kTextBuilderBytes> text{};  // the built text, zero-terminated

  /// The built text.
  [[nodiscard]] const char* c_str() const { return text.data(); }
};

/// Characters kept from one console text: one less than kTextBuilderOverLength, so an append stays below it.
inline constexpr std::size_t kConsoleTextMax = kTextBuilderOverLength - 1;
/// The console text at the start of `bytes`: up to its first zero, at most kConsoleTextMax characters.
std::string console_text_of(std::span<const std::uint8_t> bytes);
/// console_text_of the bytes at field address `address` (menu_table_text_span); empty when unmapped.
std::string menu_table_string(std::uint32_t address);

/// Fill ' ', align 'r', width 10, base 10 and an all-zero text.
void text_builder_init(TextBuilder& builder);

/// A text beginning with '%' is a directive (nothing appended); other texts are appended. Null counts as "".
void text_builder_append(TextBuilder& builder, const char* text);

/// Formats the value with the builder's current format and appends it.
void text_builder_append_number(TextBuilder& builder, std::int32_t value);

/// Replaces the builder's text by the given one (null or "" empties it).
void text_builder_set(TextBuilder& builder, const char* text);

/// Parses a %-directive into fill, align, width and base; accepts every byte sequence (null does nothing).
void text_builder_directive(TextBuilder& builder, const char* directive);

/// Writes the value in the builder's format into out (always zero-terminated, cut to out's size).
void text_builder_format(const TextBuilder& builder, std::int32_t value, std::span<char> out);

/// Appends a zero-terminated source to the zero-terminated text in destination, cut to fit; returns
/// destination's data.
char* append_cstr(std::span<char> destination, const char* source);

/// Writes value in decimal: a '-' for a negative value, then exactly count characters (digits right-aligned,
/// fill on the left, the low count digits of a longer magnitude) or, for count <= 0, the digits alone; cut to
/// out's size, always zero-terminated. Returns out's data.
char* format_number(std::span<char> out, std::int32_t value, int count, char fill);

// ---- Menu font codes ----

/// Entries of the menu font code table (character byte, modifier byte); entry k is code k + 1.
inline constexpr int kMenuFontCodeEntries = 255;
/// Console addresses of the code table in the field program (file 3100) and the title program (file 1).
inline constexpr std::uint32_t kFieldFontCodeTable = 0x80071cd8u;
inline constexpr std::uint32_t kTitleFontCodeTable = 0x8004b8c8u;

/// The 510-byte code table for the current menu text mode, or an empty span when the image lacks it.
[[nodiscard]] std::span<const std::uint8_t> menu_font_code_table();

/// Converts a zero-terminated console text into menu font codes 1 to 255, at most capacity - 1 codes and a
/// zero ('@' toggles first/second match, 0xDE/0xDF after a character are its modifier). Returns the number of
/// codes written (0 and nothing written for capacity < 1).
int menu_font_codes(const char* text, std::uint8_t* output, int capacity);
int menu_font_codes(const std::uint8_t* text, std::uint8_t* output, int capacity);
/// The same for a console text that ends at its first zero or at the span's end, whichever comes first.
int menu_font_codes(std::span<const std::uint8_t> text, std::uint8_t* output, int capacity);

// ---- Menu offset tables ----

/// Installs the current menu offset table (not owned; empty: none). The context's page graphics are followed as
/// such: lookups read the page graphics of the moment, empty once they are freed.
void set_menu_offset_table(std::span<const std::uint8_t> table);

/// The current menu offset table.
[[nodiscard]] std::span<const std::uint8_t> menu_offset_table();

/// Word i of the current table; 0 (one-time "menu_offset_table" report) when the word lies outside the table.
[[nodiscard]] std::uint32_t menu_offset_value(int i);

/// The record at word i's offset in the current table, or null when the word or the offset lies outside it.
[[nodiscard]] const std::uint8_t* menu_table_entry(int i);

/// The record at word i's offset in the current table up to the table's end; empty when outside it.
[[nodiscard]] std::span<const std::uint8_t> menu_table_record(int i);

/// menu_table_entry over the menu context's menu data block.
[[nodiscard]] const std::uint8_t* menu_table2_entry(int i);

/// menu_table_record over the menu context's menu data block.
[[nodiscard]] std::span<const std::uint8_t> menu_table2_record(int i);

// ---- Colours and buttons ----

/// base | each channel of colour's low 24 bits divided by 128 / level, for level (as u8) 1 to 128; else base.
[[nodiscard]] std::uint32_t colour_divide(std::uint32_t base, int level, std::uint32_t colour);

/// colour_divide with a base of 0.
[[nodiscard]] std::uint32_t colour_scale(int level, std::uint32_t colour);

/// The lowest set bit among bits 0 to 15 of word, 0 when none.
[[nodiscard]] std::uint32_t lowest_button_bit(std::uint32_t word);

}  // namespace kv::game::menu
