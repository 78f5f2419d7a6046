// Tests of the menu text builder, number formatting, menu font codes, offset tables, fading and button reduction.
#include "game/menu/framework/text_builder.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "game/menu/framework/menu_context.h"
#include "runtime/base/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_builder.h"

namespace kv::game::menu {
namespace {

// Starts from a fresh builder and applies the directives in order, so settings that an earlier
// directive leaves behind take part in the result. The returned string ends at the terminating
// zero of out.
std::string Format(const std::vector<const char*>& directives, std::int32_t value) {
  TextBuilder b;
  text_builder_init(b);
  for (const char* d : directives) text_builder_directive(b, d);
  char out[kNumberTextBytes];
  text_builder_format(b, value, out);
  return out;
}

// Each case gets its own freshly set up builder. That is why the cases without '-' read 'r' here;
// the next test shows that the alignment otherwise carries over.
TEST(TextBuilderDirective, SetsFillAlignWidthAndBase) {
  struct Case {
    const char* directive;
    char fill;
    char align;
    int width;
    int base;
  };
  // Leading '0', ' ', '-', '#' and '+' count as flags and the rest up to the base letter as width,
  // so "%02d" is fill '0' with width 2. Widths are kept within 16 bits: -66665 becomes -32768.
  const Case cases[] = {
      {"%4d", ' ', 'r', 4, 10},
      {"%02d", '0', 'r', 2, 10},
      {"%7d", ' ', 'r', 7, 10},
      {"%x", ' ', 'r', 10, 16},
      {"%-3d", ' ', 'l', 3, 10},
      {"%d", ' ', 'r', 10, 10},
      {"%0", '0', 'r', 10, 10},       // no 'd' or 'x': base unchanged, no width: 10
      {"%#+5x", ' ', 'r', 5, 16},     // '#' and '+' are skipped
      {"%5q3d", ' ', 'r', 1153, 10},  // every character up to 'd' is a digit: 5, 5*10+('q'-'0'), *10+3
      {"%3dxd", ' ', 'r', 3, 10},     // the last base letter wins
      {"%3dx", ' ', 'r', 3, 16},
      {"%0 7d", ' ', 'r', 7, 10},             // the last fill flag wins
      {"%9999999999d", ' ', 'r', 32767, 10},  // too wide for 16 bits: clamped, not wrapped
      {"%1!!!!!d", ' ', 'r', -32768, 10},     // '!' counts as -15: 1, -5, -65, -665, -6665, -66665
      {"", ' ', 'r', 10, 10},
  };
  for (const Case& c : cases) {
    TextBuilder b;
    text_builder_init(b);
    // A fill that no directive asks for: a case that expects ' ' passes only if the directive
    // itself writes the fill.
    b.fill = '*';
    text_builder_directive(b, c.directive);
    EXPECT_EQ(b.fill, static_cast<std::uint8_t>(c.fill)) << c.directive;
    EXPECT_EQ(b.align, static_cast<std::uint8_t>(c.align)) << c.directive;
    EXPECT_EQ(b.width, c.width) << c.directive;
    EXPECT_EQ(b.base, c.base) << c.directive;
  }
}

// "%5" names neither '-' nor a base letter, so 'l' and 16 remain from "%-02x". The fill does not
// remain: it goes back to ' ' at each directive, which also replaces the width.
TEST(TextBuilderDirective, AlignmentAndBaseCarryOverButFillResets) {
  TextBuilder b;
  text_builder_init(b);
  text_builder_directive(b, "%-02x");
  EXPECT_EQ(b.align, 'l');
  EXPECT_EQ(b.fill, '0');
  text_builder_directive(b, "%5");
  EXPECT_EQ(b.align, 'l');
  EXPECT_EQ(b.base, 16);
  EXPECT_EQ(b.fill, ' ');
  EXPECT_EQ(b.width, 5);
}

TEST(TextBuilderFormat, WritesNumbersByWidthFillAlignAndBase) {
  struct Case {
    std::vector<const char*> directives;
    std::int32_t value;
    const char* expected;
  };
  // A minus sign takes the first position and the fill goes between it and the digits: -5 in four
  // positions is "-  5". Digits that don't fit are lost from the left, so 123 in two positions is
  // "23". INT_MIN loses its leading 2 to the limit of nine digits, and its magnitude doesn't fit a
  // signed 32-bit integer, so it can't be negated as one. Width -5 comes from "1!": 1*10 - 15.
  const Case cases[] = {
      {{"%02d"}, 5, "05"},
      {{"%4d"}, 999, " 999"},
      {{"%4d"}, -5, "-  5"},
      {{"%2d"}, 123, "23"},
      {{"%x"}, 255, "        FF"},
      {{"%x"}, -1, "  FFFFFFFF"},          // base 16 shows the unsigned pattern
      {{"%d"}, 1234567890, " 234567890"},  // nine digits at most
      {{"%d"}, INT_MIN, "-147483648"},
      {{"%d"}, 0, "         0"},
      {{"%-3d"}, 0, "0"},
      {{"%-3d"}, 7, "7"},
      {{"%-3d", "%5d"}, 1234, "1234"},  // left alignment holds for later directives
      {{"%-3d"}, -42, "-42"},
      {{"%12d"}, 5, "         5"},  // ten positions at most
      {{"%1!d"}, 5, ""},            // width -5: no digits
      {{"%1!d"}, -3, "-"},
      {{"%0d"}, 5, "0000000005"},  // width 0 means 10
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.directives, c.value), c.expected) << c.directives[0] << " " << c.value;
}

// An appended text such as "%4d" does not show up in the result; it sets the format for the
// numbers appended after it. 12 becomes "  12" and 7 becomes "07". Setting a text replaces the
// earlier one, and appending null leaves it as it is.
TEST(TextBuilderText, BuildsAPlayTime) {
  TextBuilder b;
  text_builder_init(b);
  text_builder_set(b, "");
  text_builder_append(b, "%4d");
  text_builder_append_number(b, 12);
  text_builder_append(b, ":");
  text_builder_append(b, "%02d");
  text_builder_append_number(b, 7);
  EXPECT_STREQ(b.c_str(), "  12:07");
  text_builder_set(b, "Lv");
  text_builder_append(b, nullptr);
  EXPECT_STREQ(b.c_str(), "Lv");
}

// Reaching 128 characters is reported but cuts nothing: 127 is silent, 128 reports, and the number
// still adds its ten default positions, which makes 138 and a second report.
TEST(TextBuilderText, ReportsOverAtOneHundredTwentyEightCharacters) {
  test::LogCapture log;
  TextBuilder b;
  text_builder_init(b);
  text_builder_set(b, std::string(127, 'a').c_str());
  EXPECT_EQ(log.text(), "");
  text_builder_append(b, "b");
  EXPECT_EQ(log.text(), "over\n");
  text_builder_append_number(b, 3);  // still appended
  EXPECT_EQ(std::string(b.c_str()).size(), 138u);
  EXPECT_EQ(log.text(), "over\nover\n");
}

// The real limit is the buffer, one byte of which is kept for the terminating zero. Of the 200 'b'
// only 55 fit after the 200 'a', and the number finds no room at all.
TEST(TextBuilderText, AppendsStopAtTheBufferEnd) {
  test::LogCapture log;
  TextBuilder b;
  text_builder_init(b);
  text_builder_set(b, std::string(200, 'a').c_str());
  text_builder_append(b, std::string(200, 'b').c_str());
  text_builder_append_number(b, 42);
  const std::string text = b.c_str();
  ASSERT_EQ(text.size(), kTextBuilderBytes - 1);
  // Characters 195 to 204 straddle the seam at 200, which shows that the second text starts right
  // behind the first.
  EXPECT_EQ(text.substr(195, 10), "aaaaabbbbb");
  EXPECT_EQ(text.back(), 'b');
  text_builder_set(b, std::string(400, 'c').c_str());
  EXPECT_EQ(std::string(b.c_str()), std::string(255, 'c'));
}

// Here the sign stands outside the count: -42 with count 3 gives four characters, "- 42". A count
// of 0 or less writes just the digits the value has. Unlike the builder, this function writes all
// ten digits of INT_MIN and more than ten positions.
TEST(TextFormatNumber, WritesFixedCountsAndCutsToTheBuffer) {
  struct Case {
    std::int32_t value;
    int count;
    char fill;
    const char* expected;
  };
  const Case cases[] = {
      {42, 5, '0', "00042"},  {-42, 3, ' ', "- 42"},
      {12345, 3, ' ', "345"}, {7, 0, ' ', "7"},
      {0, 0, ' ', "0"},       {INT_MIN, 0, ' ', "-2147483648"},
      {-7, -1, ' ', "-7"},    {5, 12, '.', "...........5"},
  };
  for (const Case& c : cases) {
    char out[16];
    EXPECT_STREQ(format_number(out, c.value, c.count, c.fill), c.expected) << c.value << " " << c.count;
  }
  // The two cuts work at opposite ends: a count keeps the last digits (12345 with 3 is "345"), a
  // short buffer keeps the first ones, "123" plus the zero.
  char small[4];
  EXPECT_STREQ(format_number(small, 12345, 0, ' '), "123");
}

// The limit is the size of the destination array: eight bytes hold seven characters and the zero,
// so only "efg" of "efghij" is added.
TEST(TextAppendCstr, AppendsAndCutsToTheDestination) {
  char text[8] = "ab";
  EXPECT_STREQ(append_cstr(text, "cd"), "abcd");
  EXPECT_STREQ(append_cstr(text, "efghij"), "abcdefg");
  EXPECT_STREQ(append_cstr(text, nullptr), "abcdefg");
}

// ---- Menu font codes ----

class MenuFontCodes : public ::testing::Test {
 protected:
  // The menu context is shared by the whole process, so it is reset before and after each test;
  // otherwise a test could find settings of the one before.
  void SetUp() override { menu_context_reset(); }
  void TearDown() override { menu_context_reset(); }

  /// Title table: 'A', 'B', a second 'A', 'K' with 0xDE, plain 'K'. Field table: 'B' first.
  static std::map<std::uint32_t, std::vector<std::uint8_t>> Disc() {
    auto title = test::MenuFileImage::LoadedProgram(0x30000);
    // A code is the entry's position counted from 1: 'A' 1, 'B' 2, the second 'A' 3, 'K' with 0xDE
    // 4, plain 'K' 5.
    title.bytes_at(kTitleFontCodeTable,
                   test::BuildMenuFontCodeTable({{'A', ' '}, {'B', ' '}, {'A', ' '}, {'K', 0xDE}, {'K', ' '}}));
    auto field = test::MenuFileImage::LoadedProgram(0x50000);
    // 'B' and 'A' stand the other way round from the title table, so the codes tell which table
    // was read.
    field.bytes_at(kFieldFontCodeTable, test::BuildMenuFontCodeTable({{'B', ' '}, {'A', ' '}}));
    return {{kTitleProgramFile, title.entry()}, {kFieldProgramFile, field.entry()}};
  }

  // Returns the codes without their closing zero, as ints so that a failure prints numbers and not
  // characters. The buffer is pre-filled with 0xEE, so the zero found at position n must have been
  // written by the call.
  static std::vector<int> Codes(const char* text, int capacity = 64) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(capacity) + 4, 0xEE);
    const int n = menu_font_codes(text, out.data(), capacity);
    EXPECT_EQ(out[static_cast<std::size_t>(n)], 0) << text;
    EXPECT_EQ(out[static_cast<std::size_t>(capacity)], capacity == 0 ? 0xEE : out[static_cast<std::size_t>(capacity)]);
    return {out.begin(), out.begin() + n};
  }
};

TEST_F(MenuFontCodes, LooksUpPairsWithTheOccurrenceSelector) {
  test::MenuTestDisc disc(Disc());
  set_menu_text_mode(0);
  struct Case {
    const char* text;
    std::vector<int> codes;
  };
  // Each '@' switches between the first and the second occurrence, so the last 'A' of "A@A@A" is 1
  // again. A character with no second entry falls back to its first, and one with no entry at all
  // gets code 1.
  const Case cases[] = {
      {"AB", {1, 2}}, {"@A", {3}}, {"A@A@A", {1, 3, 1}},  // '@' changes only the characters after it
      {"K\xDE", {4}},                                     // the modifier byte is consumed with its character
      {"KX", {5, 1}},                                     // no entry for 'X'
      {"@B", {1}},                                        // no second 'B'
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Codes(c.text), c.codes) << c.text;
}

TEST_F(MenuFontCodes, WritesAtMostCapacityMinusOneCodes) {
  // No text mode is set here: the state after the reset already reads the title table, as the
  // field table would give 2, 1, 2.
  test::MenuTestDisc disc(Disc());
  std::uint8_t out[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(menu_font_codes("ABABAB", out, 4), 3);
  // Three codes and the zero fill the four bytes allowed; the last two bytes keep their 9.
  EXPECT_EQ(std::vector<int>(out, out + 6), (std::vector<int>{1, 2, 1, 0, 9, 9}));
  EXPECT_EQ(menu_font_codes("AB", out, 0), 0);
  EXPECT_EQ(out[0], 1);  // capacity 0 writes nothing
}

// Mode 1 reads the field program's table and mode 0 the title program's. The switch takes effect
// at the next conversion.
TEST_F(MenuFontCodes, TextModeChoosesTheProgramTable) {
  test::MenuTestDisc disc(Disc());
  set_menu_text_mode(1);
  EXPECT_EQ(Codes("BA"), (std::vector<int>{1, 2}));
  set_menu_text_mode(0);
  EXPECT_EQ(Codes("BA"), (std::vector<int>{2, 1}));
}

// Even without a table '@' yields no code and 0xDE goes with its 'K', so five bytes give three
// codes.
TEST_F(MenuFontCodes, EveryCharacterIsCodeOneWithoutATable) {
  EXPECT_TRUE(menu_font_code_table().empty());
  EXPECT_EQ(Codes("AB@K\xDE"), (std::vector<int>{1, 1, 1}));
}

// The 'K' behind the span would add a third code if the conversion looked for a zero instead of
// the span's end.
TEST_F(MenuFontCodes, SpanTextEndsAtTheSpanEnd) {
  test::MenuTestDisc disc(Disc());
  const std::uint8_t name[3] = {'A', 'B', 'K'};  // no terminating zero
  std::uint8_t out[8];
  EXPECT_EQ(menu_font_codes(std::span<const std::uint8_t>(name, 2), out, 8), 2);
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{1, 2, 0}));
}

// ---- Offset tables ----

TEST(MenuOffsetTables, ReadWordsAndRecordsInsideTheirBlock) {
  menu_context_reset();
  // Warnings are recorded once per key, so the record is emptied first; the key checked below then
  // comes from this test.
  runtime::warn_once_reset();
  test::MenuOffsetBlock block(3);
  const std::uint32_t first = block.record(0, std::vector<std::uint8_t>{7, 8});
  const std::uint32_t second = block.record(1, std::vector<std::uint8_t>{9});
  block.value(2, 0x10000);  // points past the block
  const std::vector<std::uint8_t> bytes = block.bytes();
  set_menu_offset_table(bytes);
  EXPECT_EQ(menu_offset_value(0), first);
  EXPECT_EQ(menu_offset_value(1), second);
  ASSERT_NE(menu_table_entry(1), nullptr);
  EXPECT_EQ(*menu_table_entry(1), 9);
  EXPECT_EQ(menu_table_record(0)[1], 8);
  EXPECT_EQ(menu_table_entry(2), nullptr);
  EXPECT_TRUE(runtime::warned_keys().contains("menu_offset_table"));
  // An index beyond the block's words reads as offset 0, and a negative one has no entry.
  EXPECT_EQ(menu_offset_value(5000), 0u);
  EXPECT_EQ(menu_table_entry(-1), nullptr);

  test::MenuOffsetBlock data(2);
  data.record(1, std::vector<std::uint8_t>{0x55});
  menu_context().menu_data = data.bytes();
  ASSERT_NE(menu_table2_entry(1), nullptr);
  EXPECT_EQ(*menu_table2_entry(1), 0x55);
  // clear() keeps the vector's storage, so the null result has to come from its size and not from
  // a missing pointer.
  menu_context().menu_data.clear();
  EXPECT_EQ(menu_table2_entry(1), nullptr);
  set_menu_offset_table({});
  EXPECT_EQ(menu_offset_value(0), 0u);
  menu_context_reset();
}

// A page names the context's page graphics as its offset table; the runtime's stop frees them and the next page
// replaces them: lookups then read nothing, or the new graphics, never the freed bytes.
TEST(MenuOffsetTables, PageGraphicsAreFollowedWhenReplacedOrFreed) {
  menu_context_reset();
  test::MenuOffsetBlock first(1);
  first.record(0, std::vector<std::uint8_t>{0x11});
  menu_context().page_graphics = first.bytes();
  set_menu_offset_table(menu_context().page_graphics);
  EXPECT_EQ(menu_table_record(0)[0], 0x11);

  // Swapping with an empty temporary really frees the storage, which clear() would not do.
  std::vector<std::uint8_t>().swap(menu_context().page_graphics);
  EXPECT_TRUE(menu_table_record(0).empty());
  EXPECT_EQ(menu_offset_value(0), 0u);

  test::MenuOffsetBlock second(1);
  second.record(0, std::vector<std::uint8_t>{0x22});
  // The table is not named again after this assignment, yet lookups read the new bytes: the table
  // follows the vector, not the address it had.
  menu_context().page_graphics = second.bytes();
  EXPECT_EQ(menu_table_record(0)[0], 0x22);
  set_menu_offset_table({});
  menu_context_reset();
}

// ---- Colours and buttons ----

TEST(MenuColours, DivideChannelsByTheLevel) {
  struct Case {
    std::uint32_t base;
    int level;
    std::uint32_t colour;
    std::uint32_t expected;
  };
  // Each channel is divided by the whole number 128 / level, and the base supplies the top byte.
  // Level 64 divides by 2: FF, 80, 40 become 7F, 40, 20. From 65 to 128 the divisor is 1 and the
  // colour stays as it is.
  const Case cases[] = {
      {0x38000000, 0, 0xFF8040, 0x38000000},    // level 0: base alone
      {0x38000000, 129, 0xFF8040, 0x38000000},  // above 128: base alone
      {0x50000000, 70, 0xFF8040, 0x50FF8040},   // 128 / 70 = 1
      {0x2E000000, 64, 0xFF8040, 0x2E7F4020},
      {0, 43, 0x0A0B0C, 0x050506},  // 128 / 43 = 2
      {0, 1, 0xFFFFFF, 0x010101},
      {0, 128, 0x12345678, 0x345678},     // bits 24-31 of the colour are ignored
      {0, 256 + 64, 0xFF8040, 0x7F4020},  // the level is taken as 8 bits
  };
  for (const Case& c : cases) EXPECT_EQ(colour_divide(c.base, c.level, c.colour), c.expected) << c.level;
  // The same division without a base; level 0 gives black.
  EXPECT_EQ(colour_scale(64, 0xFF8040), 0x7F4020u);
  EXPECT_EQ(colour_scale(0, 0xFF8040), 0u);
}

// 0x0006 has bits 1 and 2 set, and the lower one, 2, is returned. Bits from 16 up are ignored, so
// 0x18000 gives 0x8000 and 0x10000 gives 0.
TEST(MenuButtons, LowestButtonBitTakesBitsZeroToFifteen) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0x0006, 2}, {0x10000, 0}, {0, 0}, {0x8000, 0x8000}, {0x18000, 0x8000}, {0x5001, 1}, {0x4000, 0x4000}};
  for (const auto& [word, bit] : cases) EXPECT_EQ(lowest_button_bit(word), bit) << word;
}

}  // namespace
}  // namespace kv::game::menu
