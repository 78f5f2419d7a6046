// Tests of the line layout through a small host: widths, break points, cuts, ruby shifts and the bounded rewind.
#include "disc/text_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "disc/glyphs.h"

namespace kv::disc {
namespace {

constexpr std::uint32_t kBase = 14;
constexpr int kRubyEnd = 0x400B;

// Every glyph is 7 pixels wide unless set; name n has n + 1 glyphs of 10 pixels; string i is 20 + i pixels
// (2 glyphs); number i is 30 + i pixels (3 glyphs); icon i is 12 + i pixels; every ruby item counts one glyph.
class TestHost : public game::text::LayoutHost {
 public:
  std::map<int, int> widths;
  std::map<int, std::int32_t> variables;

  int glyph_width(int code) override {
    const auto it = widths.find(code);
    return it == widths.end() ? 7 : it->second;
  }
  std::int32_t variable_value(int index) override { return variables[index]; }
  int name_width(std::int32_t name, int& count) override {
    count = name + 1;
    return 10 * (name + 1);
  }
  int string_width(int index, int& count) override {
    count = 2;
    return 20 + index;
  }
  int number_field_width(int index, int& count) override {
    count = 3;
    return 30 + index;
  }
  int ruby_glyph_count(const std::uint8_t*& cursor, const std::uint8_t* end) override {
    int n = 0;
    while (cursor < end && *cursor != 0) {
      if (*cursor & 0x80) {
        if (end - cursor < 2) break;
        const int code = (cursor[1] << 7) | (cursor[0] & 0x7F);
        cursor += 2;
        if (code == kRubyEnd) return n;
      } else {
        ++cursor;
      }
      ++n;
    }
    return n;
  }
  int icon_width(int index) override { return 12 + index; }
};

// Builds encoded text: glyphs of one or two bytes and control codes with their parameter byte.
struct Text {
  std::vector<std::uint8_t> bytes;
  Text& g(int code) {
    if (code < 0x80) {
      bytes.push_back(static_cast<std::uint8_t>(code));
    } else {
      bytes.push_back(static_cast<std::uint8_t>(0x80 | (code & 0x7F)));
      bytes.push_back(static_cast<std::uint8_t>(code >> 7));
    }
    return *this;
  }
  Text& gs(std::initializer_list<int> codes) {
    for (int c : codes) g(c);
    return *this;
  }
  Text& c(int code) { return g(code); }
  Text& c(int code, int param) {
    g(code);
    bytes.push_back(static_cast<std::uint8_t>(param));
    return *this;
  }
  Text& ruby(int glyphs) {
    c(0x400A);
    for (int k = 0; k < glyphs; ++k) g(5);
    return c(kRubyEnd);
  }
};

struct Result {
  int height;
  LineMetrics m;
  int count() const { return m.words[LineMetrics::kCount]; }
  int width() const { return m.words[LineMetrics::kWidth]; }
  int extra() const { return m.words[LineMetrics::kExtra]; }
  int stopped() const { return m.words[LineMetrics::kStopped]; }
};

Result run(int language, std::int32_t box_width, Text text, bool wrap = true, bool skip = false,
           TestHost host = TestHost()) {
  text.bytes.push_back(0);
  Result r;
  const LayoutParams params{box_width, static_cast<std::uint8_t>(wrap), static_cast<std::uint8_t>(skip), kBase};
  r.height = layout_text(language, params, host, text.bytes, &r.m);
  return r;
}

TEST(TextLayout, EmptyTextClearsTheRecord) {
  LineMetrics m;
  m.words.fill(99);
  TestHost host;
  const std::uint8_t empty[] = {0};
  EXPECT_EQ(layout_text(kLanguageFrench, {100, 1, 0, kBase}, host, empty, &m), 14);
  for (std::size_t w = 0; w <= 6; ++w) EXPECT_EQ(m.words[w], 0) << w;
  EXPECT_EQ(m.words[7], 99);
  EXPECT_EQ(layout_text(kLanguageFrench, {100, 1, 0, kBase}, host, {}, nullptr), 14);
}

TEST(TextLayout, GlyphsThatFitAndEndCodes) {
  const Result all = run(kLanguageEnglish, 100, Text().gs({182, 183, 184}));
  EXPECT_EQ(all.count(), 3);
  EXPECT_EQ(all.width(), 24);
  EXPECT_EQ(all.stopped(), 0);
  EXPECT_EQ(all.height, 14);
  for (int end_code : {0x4000, 0x4001, 0x4002, 0x4006}) {
    const Result r = run(kLanguageFrench, 100, Text().gs({40, 41}).c(end_code).g(42));
    EXPECT_EQ(r.count(), 2) << end_code;
    EXPECT_EQ(r.stopped(), 1) << end_code;
  }
  // Without wrapping the line ends at the first glyph that does not fit (limit 30).
  const Result nowrap = run(kLanguageEnglish, 46, Text().gs({182, 183, 184, 185, 186}), false);
  EXPECT_EQ(nowrap.count(), 3);
  EXPECT_EQ(nowrap.width(), 24);
}

TEST(TextLayout, EuropeanWordIsCutBackToItsFirstLetter) {
  // "ab cde" with a limit of 44: "e" overflows; the count drops "cd" but the width keeps the first letter's.
  const Result r = run(kLanguageFrench, 60, Text().gs({40, 41, 114, 42, 43, 44}));
  EXPECT_EQ(r.count(), 3);
  EXPECT_EQ(r.width(), 32);
}

TEST(TextLayout, EuropeanSpaceBeforePunctuation) {
  // "a bc ?" with a limit of 36: the space before "?" is no break point, so the line is cut before "bc".
  const Result question = run(kLanguageGerman, 52, Text().gs({40, 114, 41, 42, 114, 99}));
  EXPECT_EQ(question.count(), 2);
  EXPECT_EQ(question.width(), 24);
  // Any other space that does not fit ends the line before it.
  const Result letter = run(kLanguageGerman, 52, Text().gs({40, 114, 41, 42, 114, 43}));
  EXPECT_EQ(letter.count(), 4);
  EXPECT_EQ(letter.width(), 32);
}

TEST(TextLayout, LeadingSkipGlyphsOfAContinuedLine) {
  const Result eu = run(kLanguageFrench, 100, Text().gs({116, 116, 40}), true, true);
  EXPECT_EQ(eu.count(), 3);
  EXPECT_EQ(eu.width(), 8);
  const Result plain = run(kLanguageFrench, 100, Text().gs({116, 116, 40}), true, false);
  EXPECT_EQ(plain.width(), 24);
  const Result en = run(kLanguageEnglish, 100, Text().gs({263, 182}), true, true);
  EXPECT_EQ(en.count(), 2);
  EXPECT_EQ(en.width(), 8);
}

TEST(TextLayout, EnglishHangingGlyph) {
  // Glyph 2 after 16 pixels: hung on the line when 16 + 1 is below the limit.
  const Result hung = run(kLanguageEnglish, 34, Text().gs({182, 182, 2}));
  EXPECT_EQ(hung.count(), 3);
  EXPECT_EQ(hung.width(), 24);
  const Result cut = run(kLanguageEnglish, 33, Text().gs({182, 182, 2}));
  EXPECT_EQ(cut.count(), 2);
  EXPECT_EQ(cut.width(), 16);
}

TEST(TextLayout, EnglishLineBreakGlyph) {
  const Result wrapped = run(kLanguageEnglish, 100, Text().gs({182, 1, 183}));
  EXPECT_EQ(wrapped.count(), 1);
  EXPECT_EQ(wrapped.width(), 16);
  const Result plain = run(kLanguageEnglish, 100, Text().gs({182, 1, 183}), false);
  EXPECT_EQ(plain.count(), 3);
  EXPECT_EQ(plain.width(), 24);
}

TEST(TextLayout, NamesStringsNumbersIconsAndTabs) {
  TestHost host;
  host.variables[1] = 0;
  const Result r =
      run(kLanguageFrench, 200,
          Text().c(0x400C, 2).c(0x4007, 1).c(0x4008, 4).c(0x400E, 1).c(0x400D, 3).c(0x4003, 9).c(0x4005).c(0x4010),
          true, false, host);
  EXPECT_EQ(r.width(), 30 + 10 + 24 + 31 + 15);
  EXPECT_EQ(r.count(), 3 + 1 + 2 + 3 + 1);
  EXPECT_EQ(r.extra(), 1);
  EXPECT_EQ(r.m.words[LineMetrics::kCentre], 1);
  EXPECT_EQ(r.height, 14) << "an icon alone adds no ruby height";
  const Result tab = run(kLanguageEnglish, 200, Text().g(182).c(0x400F, 100).g(183));
  EXPECT_EQ(tab.width(), 108);
  EXPECT_EQ(tab.count(), 2);
}

TEST(TextLayout, NameByVariableKeepsTheClassAndOverflowsByItsFontsRule) {
  // 0x4007 (here name 0: one glyph of 10 pixels) takes no break class of its own. When it overflows, the English
  // font cuts the line back to the last break point only after a class 2 or 4 item (the rule of the codes above
  // 262); the European font ends the line before it, whatever came before.
  struct Case {
    const char* name;
    int language;
    std::int32_t box;
    Text text;
    int count, width;
  };
  const Case cases[] = {
      // Limit 28. The name overflows after class 4 glyphs: cut back to the break before the first 263.
      {"en name after class 4", kLanguageEnglish, 44, Text().gs({182, 263, 263}).c(0x4007, 1), 1, 16},
      {"en name after class 2", kLanguageEnglish, 44, Text().gs({182, 170, 170}).c(0x4007, 1), 1, 16},
      {"en name after class 3", kLanguageEnglish, 44, Text().gs({182, 182, 182}).c(0x4007, 1), 3, 24},
      {"en name after class 1", kLanguageEnglish, 44, Text().gs({85, 85, 85}).c(0x4007, 1), 3, 24},
      // Limit 40. The name fits and keeps class 4, so the glyph that overflows after it cuts back past it.
      {"en glyph after the name", kLanguageEnglish, 56, Text().gs({182, 263, 263}).c(0x4007, 1).g(263), 1, 16},
      // Limit 28. European codes 13 and up are class 3, codes 1 to 10 class 2: either way the line ends before
      // the name.
      {"fr name after class 2", kLanguageFrench, 44, Text().gs({40, 5, 5}).c(0x4007, 1), 3, 24},
      {"fr name after class 3", kLanguageFrench, 44, Text().gs({40, 41, 42}).c(0x4007, 1), 3, 24},
      {"de name after class 2", kLanguageGerman, 44, Text().gs({40, 5, 5}).c(0x4007, 1), 3, 24},
      // Limit 44. The name fits and marks no break point, so "?" overflowing after it cuts back to the last
      // break before it, at the first class 2 glyph.
      {"fr glyph after the name", kLanguageFrench, 60, Text().gs({40, 41, 5, 5}).c(0x4007, 1).g(99), 2, 24},
      // A name given by number is class 5: a break point of its own, and the line ends before it on overflow.
      {"fr glyph after a fixed name", kLanguageFrench, 60, Text().gs({40, 41, 5, 5}).c(0x400C, 0).g(99), 4, 42},
      {"en fixed name after class 4", kLanguageEnglish, 44, Text().gs({182, 263, 263}).c(0x400C, 0), 3, 24},
  };
  for (const Case& c : cases) {
    const Result r = run(c.language, c.box, c.text);
    EXPECT_EQ(r.count(), c.count) << c.name;
    EXPECT_EQ(r.width(), c.width) << c.name;
  }
  for (int language : {kLanguageEnglish, kLanguageFrench, kLanguageGerman}) {
    EXPECT_EQ(glyph_break_class(language, 0x4007, 0), -1) << language;
  }
}

TEST(TextLayout, RubyGroupsArePushedRight) {
  // A ruby text before any 0x4009 keeps its shift in word 5: 3 ruby glyphs over nothing at x = 0 move 9 pixels.
  const Result lone = run(kLanguageEnglish, 200, Text().g(182).ruby(3));
  EXPECT_EQ(lone.m.words[5], 9);
  EXPECT_EQ(lone.height, 14 + 5);
  // First group: 18 pixels of ruby over an 8-pixel base at x = 0 push it 5 right. Second group: its ruby would
  // start at 8 and overlap the first ruby up to 18, so it moves 10 right and word 7 holds 10.
  const Result two = run(kLanguageEnglish, 200, Text().c(0x4009).g(182).ruby(3).c(0x4009).g(183).ruby(3));
  EXPECT_EQ(two.count(), 2);
  EXPECT_EQ(two.width(), 31);
  EXPECT_EQ(two.extra(), 6);
  EXPECT_EQ(two.m.words[7], 10);
  EXPECT_EQ(two.m.words[6], 0) << "the centre flag is written over the first group's shift";
  EXPECT_EQ(two.height, 14 + 5);
}

TEST(TextLayout, RubyOverflowBreaksBeforeTheBase) {
  // "C A" then a base "AB" whose 20 ruby glyphs push the line past its limit of 50: the rewind makes the base's
  // second glyph overflow and the line is cut back before the base, ruby and all.
  const Result r = run(kLanguageEnglish, 66, Text().gs({182, 254}).c(0x4009).gs({183, 184}).ruby(20).g(185));
  EXPECT_EQ(r.count(), 2);
  EXPECT_EQ(r.width(), 24);
  EXPECT_EQ(r.extra(), 0);
  EXPECT_EQ(r.height, 14);
}

TEST(TextLayout, RubyRewindIsBounded) {
  // A base of one glyph: the rewind lands on the ruby text again; the line ends there instead of looping.
  const Result one = run(kLanguageEnglish, 66, Text().c(0x4009).g(183).ruby(20).g(184));
  EXPECT_EQ(one.count(), 1);
  EXPECT_EQ(one.width(), 64);
  EXPECT_EQ(one.height, 14 + 5);
  // No item after the 0x4009: nowhere to rewind to.
  const Result none = run(kLanguageEnglish, 66, Text().c(0x4009).ruby(20).g(184));
  EXPECT_EQ(none.count(), 0);
  EXPECT_EQ(none.width(), 60);
  // A tab inside the base sets the width back below the limit after the rewind.
  const Result tab = run(kLanguageEnglish, 66, Text().c(0x4009).g(183).c(0x400F, 5).ruby(20).g(184));
  EXPECT_EQ(tab.count(), 1);
  // More ruby groups than the record has words: the later shifts are dropped, nothing is written past it.
  Text many;
  for (int k = 0; k < 80; ++k) many.c(0x4009).g(40).ruby(1);
  const Result crowded = run(kLanguageFrench, 100000, many);
  EXPECT_EQ(crowded.count(), 80);
}

TEST(TextLayout, BytesPastTheSpanEndTheText) {
  // A two-byte item cut by the end of the buffer, without a terminator: nothing is read beyond the span.
  TestHost host;
  const std::uint8_t text[] = {40, 41, 0x8C};
  LineMetrics m;
  layout_text(kLanguageFrench, {100, 1, 0, kBase}, host, text, &m);
  EXPECT_EQ(m.words[LineMetrics::kCount], 3);
}

TEST(TextLayout, BreakClasses) {
  struct Case {
    int language, code, next, cls;
  };
  const Case cases[] = {
      {0, 1, 0, 0},      {0, 84, 0, 0},      {0, 85, 0, 1},     {0, 170, 0, 2},     {0, 180, 0, 2},  {0, 181, 0, -1},
      {0, 182, 0, 3},    {0, 262, 0, 3},     {0, 263, 0, 4},    {0, 16383, 0, 4},   {0, 240, 0, -1}, {0, 254, 0, 0},
      {3, 0x400C, 0, 5}, {0, 0x4005, 0, -1}, {1, 5, 0, 2},      {1, 13, 0, 3},      {1, 97, 0, 3},   {1, 98, 0, 0},
      {2, 98, 0, 3},     {2, 115, 0, 3},     {1, 11, 0, -1},    {1, 99, 0, -1},     {1, 108, 0, -1}, {1, 114, 99, -1},
      {1, 114, 100, -1}, {1, 114, 40, 0},    {2, 0x400C, 0, 5}, {2, 0x400F, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glyph_break_class(c.language, c.code, c.next), c.cls) << c.language << ": " << c.code;
  }
}

}  // namespace
}  // namespace kv::disc
