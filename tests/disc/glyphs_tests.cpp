// Tests of the per-language glyph functions and tables.
#include "disc/glyphs.h"

#include "disc/release.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <vector>

namespace kv::disc {
namespace {

// Checks the lookups that turn text and numbers into font glyph codes, and the screen tables
// chosen by language. Two fonts are involved: French and German share the European one, while
// English and Japanese share the other, so most tests ask both sides the same question. Characters
// go through char_to_glyph, with european_punctuation_glyph for further signs of the European
// font. Numbers are turned into glyph strings whose widths come from a table supplied by the
// caller.
TEST(Glyphs, FontChoiceReadsTheLanguageAsAByte) {
  // The low byte decides: 257 is 0x101 and counts as 1, 258 counts as 2, and -1 becomes 255, which
  // is not European.
  const std::pair<int, bool> cases[] = {{0, false},  {1, true},   {2, true},   {3, false}, {255, false},
                                        {257, true}, {258, true}, {-1, false}, {4, false}};
  for (auto [language, european] : cases) EXPECT_EQ(language_is_european(language), european) << language;
  // The first two entries are the glyphs of digit zero and of the minus sign, the same codes that
  // the number test below expects: 170 and 180 here, 1 and 11 in the European table.
  EXPECT_EQ(language_glyph_table(0), (std::array<std::uint16_t, 8>{170, 180, 261, 263, 247, 7, 276, 0}));
  EXPECT_EQ(language_glyph_table(2), (std::array<std::uint16_t, 8>{1, 11, 114, 116, 105, 4, 132, 0}));
  EXPECT_EQ(language_glyph_table(3)[0], 170);
}

TEST(Glyphs, ReleaseLanguageFollowsTheRunningRelease) {
  release_reset();
  EXPECT_EQ(release_language(), kLanguageEnglish);
  const std::pair<std::int32_t, int> cases[] = {{kReleaseEurope, kLanguageEnglish},
                                                {kReleaseFrance, kLanguageFrench},
                                                {kReleaseGermany, kLanguageGerman},
                                                {kReleaseJapan, kLanguageJapanese},
                                                {kReleaseNorthAmerica, kLanguageEnglish}};
  for (auto [release, language] : cases) {
    set_current_release(release);
    EXPECT_EQ(release_language(), language) << release;
  }
  // The release is shared by the whole process, so it is put back for the tests that follow.
  release_reset();
}

TEST(Glyphs, PlainCharacters) {
  struct Case {
    std::uint32_t ch;
    std::uint32_t european;
    std::uint32_t english;
  };
  // The last three rows have no glyph here: the European side leaves the character as it was,
  // while the English side turns it into 254, the glyph of a space.
  const Case cases[] = {{' ', 114, 254}, {'!', 100, 239}, {',', 112, 259}, {'.', 12, 181},  {'/', 113, 260},
                        {'0', 1, 170},   {'9', 10, 179},  {':', 110, 256}, {';', 111, 257}, {'=', 109, 255},
                        {'?', 99, 237},  {'A', 13, 182},  {'Z', 38, 207},  {'a', 40, 208},  {'z', 65, 233},
                        {164, 164, 258}, {165, 165, 235}, {'#', '#', 254}, {224, 224, 254}, {7, 7, 254}};
  for (const Case& c : cases) {
    // char_to_glyph overwrites its character argument with the glyph code, so each language needs
    // a fresh copy. The returned 0 says that the next character was not used up.
    std::uint32_t fr = c.ch;
    std::uint32_t en = c.ch;
    EXPECT_EQ(char_to_glyph(kLanguageFrench, fr, 0, 1), 0);
    EXPECT_EQ(char_to_glyph(kLanguageEnglish, en, 0, 1), 0);
    EXPECT_EQ(fr, c.european) << c.ch;
    EXPECT_EQ(en, c.english) << c.ch;
  }
}

TEST(Glyphs, HalfWidthKanaAndVoicingMarks) {
  struct Case {
    std::uint32_t ch;
    std::uint8_t next;
    int mode;
    std::uint32_t code;
    int consumed;
  };
  // Codes 222 and 223 are the half-width voicing marks. When the kana can take the mark, both
  // become one glyph and 1 is returned so that the caller skips the mark: 182 with 222 gives 142.
  // For 170 or 176 the mark stays unread and the result is 0.
  const Case cases[] = {
      {182, 222, 1, 142, 1}, {182, 222, 0, 60, 1},  {196, 222, 1, 156, 1}, {202, 222, 1, 157, 1}, {206, 222, 0, 79, 1},
      {179, 222, 1, 141, 1}, {179, 222, 0, 60, 1},  {202, 223, 1, 162, 1}, {204, 223, 0, 82, 1},  {170, 222, 1, 255, 0},
      {170, 223, 0, 174, 0}, {176, 222, 0, 261, 0}, {166, 0, 1, 85, 0},    {166, 0, 0, 4, 0},     {223, 'a', 1, 142, 0},
  };
  for (const Case& c : cases) {
    // Both fonts must agree, since kana codes do not depend on the language.
    for (int language : {kLanguageEnglish, kLanguageGerman}) {
      std::uint32_t ch = c.ch;
      EXPECT_EQ(char_to_glyph(language, ch, c.next, c.mode), c.consumed) << c.ch << "+" << int(c.next);
      EXPECT_EQ(ch, c.code) << c.ch << "+" << int(c.next) << " mode " << c.mode;
    }
  }
}

TEST(Glyphs, EuropeanPunctuation) {
  // A result of -1 means the character is not handled by this function. That includes '!', which
  // char_to_glyph already maps, and it is the answer for each of these characters in English.
  const std::pair<int, int> cases[] = {
      {'"', 123}, {'#', 117}, {'$', 118}, {'%', 119}, {'&', 120}, {'\'', 39}, {'(', 105},  {')', 101}, {'*', 121},
      {'+', 122}, {'-', 11},  {'<', 107}, {'>', 103}, {'@', 114}, {'[', 106}, {'\\', 113}, {']', 102}, {'^', 114},
      {'_', 125}, {'`', 39},  {'{', 108}, {'|', 126}, {'}', 104}, {'~', 127}, {'a', -1},   {'!', -1},  {0, -1}};
  for (auto [ch, code] : cases) {
    EXPECT_EQ(european_punctuation_glyph(kLanguageGerman, ch), code) << char(ch);
    EXPECT_EQ(european_punctuation_glyph(kLanguageEnglish, ch), -1);
  }
}

TEST(Glyphs, NumberGlyphsAndWidths) {
  // One byte more than the longest number, for the terminating zero. The returned length leaves
  // that zero out.
  std::array<std::uint8_t, kMaxNumberGlyphs + 1> out{};
  EXPECT_EQ(format_number_glyphs(kLanguageEnglish, -5, out), 2);
  // The minus sign is 180 and digit d is 170 + d, so 5 gives 175. In the European font digit d is
  // d + 1.
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 3), (std::vector<std::uint8_t>{180, 175, 0}));
  EXPECT_EQ(format_number_glyphs(kLanguageEnglish, 0, out), 1);
  EXPECT_EQ(out[0], 170);
  EXPECT_EQ(format_number_glyphs(kLanguageFrench, 1234, out), 4);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 5), (std::vector<std::uint8_t>{2, 3, 4, 5, 0}));
  // The most negative value prints its magnitude as unsigned: 2147483648.
  EXPECT_EQ(format_number_glyphs(kLanguageGerman, INT_MIN, out), 11);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()),
            (std::vector<std::uint8_t>{11, 3, 2, 5, 8, 5, 9, 4, 7, 5, 9, 0}));

  // The width of glyph g sits at g + 7: give every byte position its value modulo 7.
  std::vector<std::uint8_t> widths(200);
  for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = static_cast<std::uint8_t>(i % 7);
  int count = 0;
  // -5 in English: glyphs 180 (width 187 % 7 = 5) and 175 (182 % 7 = 0).
  EXPECT_EQ(number_width(kLanguageEnglish, widths, -5, &count), 7);
  EXPECT_EQ(count, 2);
  // 10 in French: glyphs 2 (9 % 7 = 2) and 1 (8 % 7 = 1).
  EXPECT_EQ(number_width(kLanguageFrench, widths, 10, nullptr), 5);
  // A width table too short for the glyph reads width 0.
  EXPECT_EQ(number_width(kLanguageEnglish, std::span(widths).first(10), 42, &count), 2);
}

TEST(Glyphs, AccentOffsets) {
  struct Case {
    int language, kind, offset;
  };
  // An offset of -1 means there is none, as for languages 0 and 3. Kind 7 gives language 1 the
  // same offset as kind 1.
  const Case cases[] = {{1, 0, 4},  {2, 0, -1}, {1, 2, -1}, {2, 2, -1}, {1, 1, 6},
                        {2, 1, 12}, {1, 7, 6},  {0, 0, -1}, {0, 1, -1}, {3, 1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(language_accent_offset(c.language, c.kind), c.offset) << c.language << "/" << c.kind;
  }
}

TEST(Glyphs, KeyboardRow) {
  const KeyboardLayout& en = language_keyboard_layout(kLanguageJapanese);
  EXPECT_EQ(en.button_count, 5);
  EXPECT_EQ(en.button_spacing, 42);
  EXPECT_EQ(en.start_column, 2);
  EXPECT_EQ(en.accept_column, 2);
  EXPECT_EQ(en.two_pages, 1);
  const KeyboardLayout& eu = language_keyboard_layout(kLanguageFrench);
  EXPECT_EQ(eu.button_count, 3);
  EXPECT_EQ(eu.button_spacing, 76);
  EXPECT_EQ(eu.start_column, 1);
  EXPECT_EQ(eu.accept_column, 0);
  EXPECT_EQ(eu.two_pages, 0);
  // Columns past the last button, and negative ones, give page 0. The accept columns differ, 2 and
  // 0, but both lead to page 3.
  const int english[] = {1, 2, 3, 4, 5, 0};
  const int european[] = {3, 4, 5, 0, 0, 0};
  for (int col = 0; col < 6; ++col) {
    EXPECT_EQ(language_keyboard_page(kLanguageEnglish, col), english[col]);
    EXPECT_EQ(language_keyboard_page(kLanguageFrench, col), european[col]);
  }
  EXPECT_EQ(language_keyboard_page(kLanguageEnglish, -1), 0);
}

TEST(Glyphs, ScreenTables) {
  struct Case {
    int field, english, french, german;
  };
  // Fields 0 and 69 lie just outside 1 and 68, which hold values, and must read as 0 instead of
  // reaching past the table.
  const Case cases[] = {{1, 20, 36, 36},     {6, 56, 56, 72},     {14, 224, 224, 256}, {26, 5, 5, 6},
                        {41, 140, 104, 140}, {60, 620, 517, 565}, {62, 0, 1, 0},       {63, 0, 0, 1},
                        {68, 30, 36, 36},    {0, 0, 0, 0},        {69, 0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(language_sprite_table(kLanguageEnglish).field(c.field), c.english) << c.field;
    EXPECT_EQ(language_sprite_table(kLanguageJapanese).field(c.field), c.english) << c.field;
    EXPECT_EQ(language_sprite_table(kLanguageFrench).field(c.field), c.french) << c.field;
    EXPECT_EQ(language_sprite_table(kLanguageGerman).field(c.field), c.german) << c.field;
  }
}

}  // namespace
}  // namespace kv::disc
