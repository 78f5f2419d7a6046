// Tests of the field fonts and text layout: glyph widths and bitmaps bounded by the font block, glyph codes of
// names, widths of names, entries and numbers, ruby counts, the English line measurement, the French and German
// measurement through the shared layout, and the KV_TEXT_LOG lines.
#include "game/field/text/field_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "disc/file_image.h"
#include "disc/release.h"
#include "game/field/core/field_context.h"
#include "game/field/text/msg_system.h"
#include "runtime/base/log.h"
#include "tests/game/field/current_archive.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_font_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/window_text_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::field {
namespace {

// English glyph codes of the fixture texts.
constexpr std::uint32_t kA = 208;  // 'a'; 'b' is 209 and so on
constexpr std::uint32_t kSpace = 254;
constexpr int kDigit0 = 170;
constexpr int kMinus = 180;
constexpr int kWide = 300;  // a glyph of class 4 (263 and up)

using kv::test::WindowTextBuilder;

/// Window text starting with lower-case letters and spaces as English glyphs.
WindowTextBuilder text(std::string_view english = {}) {
  WindowTextBuilder t;
  for (char ch : english) t.glyph(ch == ' ' ? kSpace : kA + static_cast<std::uint32_t>(ch - 'a'));
  return t;
}

/// The same letters without a terminator, to follow other units.
std::vector<std::uint8_t> word(std::string_view english) { return text(english).body(); }

class FieldTextTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    reset();
    // The state block goes with the fixture: leave no view of it bound for the next test.
    field_context_reset_for_tests();
    ::unsetenv("KV_TEXT_LOG");
  }
  void reset() {
    runtime::warn_once_reset();
    field_context_reset_for_tests();
    field_text_reset_for_tests();
    disc::release_reset();
    disc::file_image_reset();
    current_archive() = {};
    state_ = std::make_unique<FieldStateBlock>();
    bind_field_state_views(*state_);
  }

  /// A font whose glyphs 1 to 320 are all `width` pixels wide (advance width + 1).
  static std::vector<std::uint8_t> even_font(int width) {
    kv::test::FieldFontSpec fixture;
    for (int c = 1; c <= 320; ++c) fixture.set_width(c, width);
    return kv::test::BuildFieldFont(fixture);
  }
  void use_font(std::vector<std::uint8_t> block) {
    font_ = std::move(block);
    field_font_set(font_);
  }
  /// Installs the image as the field program (archive file 3100) of the current disc.
  void install(const kv::test::FieldProgramImage& image) {
    kv::test::DiscRecipe fixture;
    fixture.entries[3100] = image.entry();
    disc_ = kv::test::OpenBuiltDisc(fixture);
    current_archive() = {&disc_->archive, 1};
    disc::set_current_archive_source(current_archive_source);
  }
  static void set_variable(int v, std::int32_t value) {
    field_context().script_globals.set_s32(56 + 4 * static_cast<std::size_t>(v), value);
  }
  static void set_name(int member, std::initializer_list<std::uint8_t> name) {
    const BlockView slot = field_context().leader.sub(leader::kNameSlots + 20 * static_cast<std::size_t>(member), 20);
    std::size_t i = 0;
    for (std::uint8_t b : name) slot.set_u8(i++, b);
    slot.set_u8(i, 0);
  }

  std::unique_ptr<FieldStateBlock> state_;
  std::vector<std::uint8_t> font_;
  std::unique_ptr<kv::test::BuiltDisc> disc_;
};

/// The record words 0 to 6 and the height.
struct Measured {
  int height;
  std::array<std::int32_t, 7> words;
};

Measured measure(const MeasureParams& params, const std::vector<std::uint8_t>& text) {
  MeasureRecord rec;
  Measured m{};
  m.height = measure_line(params, text, &rec);
  for (std::size_t k = 0; k < m.words.size(); ++k) m.words[k] = rec.words[k];
  return m;
}

// ---- Fonts ----

TEST_F(FieldTextTest, GlyphWidthsAndBitmapsComeFromTheFontBlock) {
  const kv::test::FieldFontSpec fixture = kv::test::PatternedFieldFont(300, 7);
  use_font(kv::test::BuildFieldFont(fixture));
  const FieldFont font = field_font();
  EXPECT_EQ(font.count(), 300);
  EXPECT_EQ(field_glyphs().data(), font.block.data() + 308) << "bitmaps start at N + 8";
  for (int code : {1, 2, 170, 182, 254, 263, 299, 300}) {
    EXPECT_EQ(field_glyph_width(code), fixture.glyph(code).width) << code;
    for (int r = 0; r < kGlyphRows; ++r) {
      EXPECT_EQ(font.row(code, r), fixture.glyph(code).rows[static_cast<std::size_t>(r)]) << code << " row " << r;
    }
  }
}

TEST_F(FieldTextTest, GlyphPixelsMatchTheReferenceRenderer) {
  kv::test::FieldFontSpec fixture = kv::test::PatternedFieldFont(300, 5);
  // Glyph 7 draws 16 pixels but advances 3, so the glyphs after it land on its pixels; glyph 8 is one column.
  kv::test::FontGlyph wide;
  wide.width = 2;
  wide.rows.fill(0xFFFF);
  fixture.set(7, wide);
  kv::test::FontGlyph thin;
  thin.width = 2;
  thin.rows.fill(0x8000);
  fixture.set(8, thin);
  use_font(kv::test::BuildFieldFont(fixture));
  // Glyphs side by side, and glyphs over glyph 7's pixels: a shadow that starts on a 4-pixel boundary replaces
  // the 16 pixels under each of its rows, any other shadow is ORed.
  const std::vector<std::vector<std::uint16_t>> lines = {
      {182, 183, 254, 9, 300, 170}, {1, 2, 3, 4}, {260, 7, 7, 7}, {7, 8, 7, 8, 7, 8}};
  constexpr int kWidth = 128;
  constexpr int kHeight = 13;
  for (const std::vector<std::uint16_t>& codes : lines) {
    for (int start : {0, 3}) {
      MsgWindow window;
      window.set_text_colour(3);
      window.init_shadow_table();
      std::vector<std::uint8_t> packed(kWidth / 2 * kHeight + 176, 0);
      kv::test::LineImage expected(kWidth, kHeight);
      int x = start;
      for (std::uint16_t code : codes) {
        window.blit_glyph(code, kWidth, packed, x);
        kv::test::ReferenceBlitGlyph(fixture, code, x, 3, expected);
        x += fixture.glyph(code).width + 1;
      }
      const kv::test::LineImage drawn = kv::test::LineImage::Unpack(packed, kWidth, kHeight);
      int differences = 0;
      for (int yy = 0; yy < kHeight; ++yy) {
        for (int xx = 0; xx < kWidth; ++xx) differences += drawn.at(xx, yy) != expected.at(xx, yy) ? 1 : 0;
      }
      EXPECT_EQ(differences, 0) << "line starting with " << codes[0] << " at x " << start;
    }
  }
}

TEST_F(FieldTextTest, CodesPastTheFontBlockReadZero) {
  // A font of 10 glyphs: the width bytes end at 17 and the bitmaps at 18 + 240. Codes run to 16,383, so a code
  // past the block reads nothing rather than whatever lies behind it.
  const kv::test::FieldFontSpec fixture = kv::test::PatternedFieldFont(10, 3);
  use_font(kv::test::BuildFieldFont(fixture));
  ASSERT_EQ(font_.size(), 258u);
  const FieldFont font = field_font();
  struct Case {
    int code;
    int width;      // byte 7 + code, within the block
    bool has_rows;  // the 24 bytes of its bitmap lie inside the block
  };
  const Case cases[] = {
      {0, 0, false},
      {-5, 0, false},
      {10, fixture.glyph(10).width, true},
      {11, font_[18], false},  // width byte inside the block (the first bitmap byte), no bitmap of its own
      {250, font_[257], false},
      {251, 0, false},
      {16383, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(font.width(c.code), c.width) << c.code;
    bool any = false;
    for (int r = 0; r < kGlyphRows; ++r) any = any || font.row(c.code, r) != 0;
    EXPECT_EQ(any, c.has_rows) << c.code;
  }
  EXPECT_EQ(font.row(16383, 11), 0);
  EXPECT_EQ(font.row(10, 12), 0) << "rows past 11";
}

TEST_F(FieldTextTest, DamagedFontHeadersGiveNoBitmaps) {
  struct Case {
    std::vector<std::uint8_t> block;
    std::size_t glyph_bytes;
  };
  const Case cases[] = {
      {{}, 0},
      {{1, 0}, 0},                                      // shorter than N
      {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 5}, 0},     // N negative
      {{200, 0, 0, 0, 0, 0, 0, 0, 5, 6}, 0},            // N + 8 past the end
      {{2, 0, 0, 0, 0, 0, 0, 0, 5, 6, 0xAA, 0x55}, 2},  // a bitmap area of two bytes
  };
  for (const Case& c : cases) {
    use_font(c.block);
    EXPECT_EQ(field_glyphs().size(), c.glyph_bytes);
    EXPECT_EQ(field_font().row(2, 0), 0);
  }
  EXPECT_EQ(field_font().row(1, 0), 0x55AA);
}

TEST_F(FieldTextTest, AlternateFontAndEntryTableInstallAndReset) {
  use_font(even_font(5));
  const kv::test::FieldFontSpec alt = kv::test::PatternedFieldFont(40, 11);
  const std::vector<std::uint8_t> alt_block = kv::test::BuildFieldFont(alt);
  const std::vector<std::uint8_t> table = kv::test::BuildEntryTable({{3001, text().glyphs({1, 2}).bytes()}});
  field_font_install(kv::test::BuildFontInstallBuffer(table, alt_block));
  ASSERT_TRUE(field_alt_font_installed());
  EXPECT_EQ(field_entry_table().size(), table.size());
  EXPECT_EQ(field_glyph_width(3), 5) << "the main font stays current";
  {
    FieldFontScope scope;
    EXPECT_EQ(field_glyph_width(3), alt.glyph(3).width);
    EXPECT_EQ(field_glyphs().size(), alt_block.size() - 48);
  }
  EXPECT_EQ(field_glyph_width(3), 5) << "the main font is back";

  field_font_reset();
  EXPECT_FALSE(field_alt_font_installed());
  EXPECT_TRUE(field_entry_table().empty());
  FieldFontScope scope;
  EXPECT_EQ(field_glyph_width(3), 5) << "no alternate font: nothing changes";
}

TEST_F(FieldTextTest, InstallBufferWithMissingOrDamagedPartsInstallsWhatIsThere) {
  const std::vector<std::uint8_t> alt_block = kv::test::BuildFieldFont(kv::test::PatternedFieldFont(4, 1));
  const std::vector<std::uint8_t> table = kv::test::BuildEntryTable({{3000, text().glyph(1).bytes()}});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> buffer;
    bool font;
    bool entries;
  };
  std::vector<std::uint8_t> bad_offset = kv::test::BuildFontInstallBuffer(table, alt_block);
  bad_offset[4] = 0xF0;  // the font's offset points into nothing
  const Case cases[] = {
      {"both", kv::test::BuildFontInstallBuffer(table, alt_block), true, true},
      {"font only", kv::test::BuildFontInstallBuffer({}, alt_block), true, false},
      {"table only", kv::test::BuildFontInstallBuffer(table, {}), false, true},
      {"font offset outside", bad_offset, false, true},
      {"too short", {1, 2, 3}, false, false},
  };
  for (const Case& c : cases) {
    field_font_reset();
    field_font_install(c.buffer);
    EXPECT_EQ(field_alt_font_installed(), c.font) << c.name;
    EXPECT_EQ(!field_entry_table().empty(), c.entries) << c.name;
  }
}

// ---- Names, entries, numbers ----

TEST_F(FieldTextTest, NameCharactersMapToEnglishGlyphCodes) {
  struct Case {
    std::uint32_t c;
    std::uint8_t next;
    int kana_set;
    std::uint32_t code;
    int consumed;
  };
  const Case cases[] = {
      {'0', 0, 1, 170, 0},
      {'9', 0, 1, 179, 0},
      {'A', 0, 1, 182, 0},
      {'Z', 0, 1, 207, 0},
      {'a', 0, 1, 208, 0},
      {'z', 0, 1, 233, 0},
      {'!', 0, 1, 239, 0},
      {',', 0, 1, 259, 0},
      {'.', 0, 1, 181, 0},
      {'/', 0, 1, 260, 0},
      {':', 0, 1, 256, 0},
      {';', 0, 1, 257, 0},
      {'=', 0, 1, 255, 0},
      {'?', 0, 1, 237, 0},
      {0xA4, 0, 1, 258, 0},
      {0xA5, 0, 1, 235, 0},
      {' ', 0, 1, 254, 0},
      {'#', 0, 1, 254, 0},
      {0xE0, 0, 1, 254, 0},
      // Kana: plain in either set, and with the voicing marks that combine.
      {0xB1, 0, 1, 0xB1 - 81, 0},
      {0xB1, 0, 0, 0xB1 - 162, 0},
      {0xB6, 0xDE, 1, 0xB6 - 40, 1},
      {0xB6, 0xDE, 0, 0xB6 - 122, 1},
      {0xCA, 0xDE, 1, 0xCA - 45, 1},
      {0xCA, 0xDE, 0, 0xCA - 127, 1},
      {0xB3, 0xDE, 1, 222 - 81, 1},
      {0xB3, 0xDE, 0, 222 - 162, 1},
      {0xCA, 0xDF, 1, 0xCA - 40, 1},
      {0xCA, 0xDF, 0, 0xCA - 122, 1},
      // A mark that does not combine stays for the next glyph.
      {0xB1, 0xDE, 1, 0xB1 + 85, 0},
      {0xB1, 0xDE, 0, 0xB1 + 4, 0},
      {0xB0, 0xDF, 0, 0xB0 + 85, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t code = c.c;
    EXPECT_EQ(font_code_of(code, c.next, c.kana_set), c.consumed) << std::hex << c.c;
    EXPECT_EQ(code, c.code) << std::hex << c.c << " " << static_cast<int>(c.next) << " set " << c.kana_set;
  }
}

TEST_F(FieldTextTest, NameWidthsWalkTheNameSlotWithTheKanaToggle) {
  kv::test::FieldFontSpec fixture;
  for (int c = 1; c <= 300; ++c) fixture.set_width(c, c % 7 + 2);
  use_font(kv::test::BuildFieldFont(fixture));
  auto w = [&](int code) { return fixture.glyph(code).width + 1; };
  struct Case {
    int member;
    std::vector<std::uint8_t> name;
    std::vector<std::uint16_t> glyphs;
  };
  const Case cases[] = {
      {0, {'A', 'b', '1'}, {182, 209, 171}},
      {3, {0xB1, 0x40, 0xB1}, {0xB1 - 81, 0xB1 - 162}},  // 0x40 switches to the second kana set
      {11, {0x40, 0xB6, 0xDE, 0x40, 0xB6, 0xDE}, {0xB6 - 122, 0xB6 - 40}},
      {5, {}, {}},
  };
  for (const Case& c : cases) {
    const BlockView slot = field_context().leader.sub(leader::kNameSlots + 20 * static_cast<std::size_t>(c.member), 20);
    for (std::size_t i = 0; i < 20; ++i) slot.set_u8(i, i < c.name.size() ? c.name[i] : 0);
    std::array<std::uint16_t, kNameSlotBytes> out{};
    const int n = name_glyphs(c.member, out);
    ASSERT_EQ(n, static_cast<int>(c.glyphs.size())) << c.member;
    int expected_width = 0;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(out[static_cast<std::size_t>(i)], c.glyphs[static_cast<std::size_t>(i)]);
      expected_width += w(c.glyphs[static_cast<std::size_t>(i)]);
    }
    int count = -1;
    EXPECT_EQ(name_width(c.member, count), expected_width) << c.member;
    EXPECT_EQ(count, n);
  }
  int count = -1;
  EXPECT_EQ(name_width(12, count), 0) << "only twelve name slots";
  EXPECT_EQ(count, 0);
  EXPECT_EQ(name_width(-1, count), 0);
}

TEST_F(FieldTextTest, EntriesAreChosenByTheVariablesUpperHalf) {
  use_font(even_font(4));
  const std::vector<std::uint8_t> table = kv::test::BuildEntryTable({
      {3000, text().glyphs({1, 2, 3}).bytes()},
      {3004, text().glyph(5).colour(2).glyph(300).bytes()},
  });
  struct Case {
    std::int32_t value;
    int width;
    int count;
  };
  const Case cases[] = {
      {1 << 16, 15, 3},             // key 3000
      {(5 << 16) | 0x1234, 10, 2},  // key 3004: the control unit adds nothing
      {2 << 16, 0, 0},              // no such key
      {-1, 0, 0},                   // 0xFFFF + 2999 is no 16-bit key
  };
  for (const Case& c : cases) {
    set_variable(7, c.value);
    int count = -1;
    EXPECT_EQ(entry_width(7, count), 0) << "no table yet";
    EXPECT_EQ(count, 0);
  }
  field_font_install(kv::test::BuildFontInstallBuffer(table, {}));
  for (const Case& c : cases) {
    set_variable(7, c.value);
    int count = -1;
    EXPECT_EQ(entry_width(7, count), c.width) << std::hex << c.value;
    EXPECT_EQ(count, c.count) << std::hex << c.value;
  }
}

TEST_F(FieldTextTest, NumbersUseTheLanguagesDigitsAndSixteenBitsWithAnEntryTable) {
  kv::test::FieldFontSpec fixture;
  for (int c = 1; c <= 300; ++c) fixture.set_width(c, c % 5 + 3);
  use_font(kv::test::BuildFieldFont(fixture));
  auto w = [&](int code) { return fixture.glyph(code).width + 1; };
  struct Case {
    int release;
    std::int32_t value;
    bool table;
    std::vector<std::uint16_t> glyphs;
  };
  const Case cases[] = {
      {disc::kReleaseNorthAmerica, 0, false, {kDigit0}},
      {disc::kReleaseNorthAmerica, -45, false, {kMinus, kDigit0 + 4, kDigit0 + 5}},
      {disc::kReleaseNorthAmerica, 70000, false, {170 + 7, 170, 170, 170, 170}},
      {disc::kReleaseNorthAmerica, 70000, true, {170 + 4, 170 + 4, 170 + 6, 170 + 4}},  // 70000 as i16 is 4464
      {disc::kReleaseNorthAmerica, 0x1FFFF, true, {kMinus, 171}},                       // -1
      {disc::kReleaseFrance, -45, false, {11, 5, 6}},
      {disc::kReleaseGermany, 908, false, {10, 1, 9}},
  };
  for (const Case& c : cases) {
    disc::set_current_release(c.release);
    field_font_reset();
    if (c.table) field_font_install(kv::test::BuildFontInstallBuffer(kv::test::BuildEntryTable({}), {}));
    set_variable(2, c.value);
    std::array<std::uint16_t, kMaxNumberGlyphs> out{};
    const int n = field_number_glyphs(2, out);
    ASSERT_EQ(n, static_cast<int>(c.glyphs.size())) << c.value;
    int width = 0;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(out[static_cast<std::size_t>(i)], c.glyphs[static_cast<std::size_t>(i)]) << c.value;
      width += w(c.glyphs[static_cast<std::size_t>(i)]);
    }
    int count = -1;
    EXPECT_EQ(field_number_width(2, count), width) << c.value;
    EXPECT_EQ(count, n);
  }
}

TEST_F(FieldTextTest, RubyCountsKanaNamesAndUnitsUpToTheRubyEnd) {
  set_name(2, {'A', 'b', 'c'});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> ruby;  // the bytes after 0x400A
    int count;
    std::size_t consumed;  // bytes the cursor moved
  };
  const std::vector<std::uint8_t> end_code = {0x8B, 0x80};
  auto with_end = [&](std::vector<std::uint8_t> v) {
    v.insert(v.end(), end_code.begin(), end_code.end());
    v.push_back(0);
    return v;
  };
  const Case cases[] = {
      {"three kana", with_end({0xB1, 0xB2, 0xB3}), 3, 5},
      {"voiced pair", with_end({0xB6, 0xDE, 0xB1}), 2, 5},
      {"mark that does not combine", with_end({0xB1, 0xDE}), 2, 4},
      {"set toggle", with_end({0x40, 0xB1, 0x40}), 1, 5},
      {"name", with_end({0x8C, 0x80, 2, 0xB1}), 4, 6},
      {"other units", with_end({0x05, 0x85, 0x01}), 2, 5},
      {"no end", {0xB1, 0xB2, 0}, 2, 2},
  };
  for (const Case& c : cases) {
    const std::uint8_t* cursor = c.ruby.data();
    EXPECT_EQ(ruby_count(cursor, c.ruby.data() + c.ruby.size()), c.count) << c.name;
    EXPECT_EQ(static_cast<std::size_t>(cursor - c.ruby.data()), c.consumed) << c.name;
  }
  // The end pointer bounds the walk even without a terminator.
  const std::vector<std::uint8_t> cut = {0xB1, 0xB6, 0xDE};
  const std::uint8_t* cursor = cut.data();
  EXPECT_EQ(ruby_count(cursor, cut.data() + 2), 2);
  EXPECT_EQ(cursor, cut.data() + 2);
}

TEST_F(FieldTextTest, SymbolWidthsComeFromTheProgramsTable) {
  EXPECT_EQ(symbol_width(3), 0) << "without the field program";
  install(kv::test::FieldProgramImage().window_symbol(3, 21, 0, 19, 0x7FC1));
  EXPECT_EQ(symbol_width(3), 21);
  EXPECT_EQ(symbol_width(-1), 0);
}

// ---- English line measurement ----

TEST_F(FieldTextTest, EnglishLinesMeasureGlyphsBreaksAndEnds) {
  use_font(even_font(5));  // every glyph advances 6
  set_name(1, {'A', 'b'});
  set_variable(4, 1);  // member 1
  set_variable(5, -12);
  install(kv::test::FieldProgramImage().window_symbol(2, 10, 0, 19, 0x7FC1));
  const MeasureParams wrap{45, true, false, 13};  // the line may use up to 30 pixels: 4 glyphs fit
  const MeasureParams no_wrap{45, false, false, 13};
  const MeasureParams wide{192, true, false, 13};
  struct Case {
    const char* name;
    MeasureParams params;
    std::vector<std::uint8_t> text;
    int height;
    std::array<std::int32_t, 7> words;  // glyphs, width, 0, ruby, ended, leading shift, centre
  };
  const Case cases[] = {
      {"empty", wide, text().bytes(), 13, {0, 0, 0, 0, 0, 0, 0}},
      {"fits", wide, text("hello").bytes(), 13, {5, 30, 0, 0, 0, 0, 0}},
      {"wait code ends the line", wide, text("ab").wait_button().raw(word("cd")).bytes(), 13, {2, 12, 0, 0, 1, 0, 0}},
      {"line and page breaks", wide, text("a").page_break().bytes(), 13, {1, 6, 0, 0, 1, 0, 0}},
      {"timed wait", wide, text("a").timed_wait(300).bytes(), 13, {1, 6, 0, 0, 1, 0, 0}},
      // Overflowing at 'd': back to the break before 'c' (its count before the glyph, its width after it).
      {"wraps at the word", wrap, text("ab cde").bytes(), 13, {3, 24, 0, 0, 0, 0, 0}},
      {"wrap off ends before", no_wrap, text("ab cde").bytes(), 13, {4, 24, 0, 0, 0, 0, 0}},
      {"no break in the line: ends before", wrap, text("abcdef").bytes(), 13, {4, 24, 0, 0, 0, 0, 0}},
      {"digit after letters breaks back", wrap, text("a bc").glyph(kDigit0).bytes(), 13, {2, 18, 0, 0, 0, 0, 0}},
      {"punctuation always breaks back", wrap, text("a bc").glyph(240).bytes(), 13, {2, 18, 0, 0, 0, 0, 0}},
      {"hanging glyph stays", wrap, text("a bc").glyph(2).bytes(), 13, {5, 30, 0, 0, 0, 0, 0}},
      {"kana after kana breaks back", wrap, text().glyphs({85, 254, 86, 87, 88}).bytes(), 13, {2, 18, 0, 0, 0, 0, 0}},
      // A wide glyph records a break only after a glyph of another class, so a run of them has none to go back to.
      {"wide glyphs after wide glyphs",
       wrap,
       text().glyphs({kWide, kWide, kWide, kWide, kWide}).bytes(),
       13,
       {4, 24, 0, 0, 0, 0, 0}},
      {"wide glyph after a space",
       wrap,
       text().glyphs({kSpace, kWide, kWide, kWide, kWide}).bytes(),
       13,
       {1, 12, 0, 0, 0, 0, 0}},
      {"line-end glyph ends after itself",
       wide,
       text("ab").glyph(1).raw(word("c")).bytes(),
       13,
       {2, 18, 0, 0, 0, 0, 0}},
      {"line-end glyph first counts", wide, text().glyph(1).raw(word("c")).bytes(), 13, {2, 12, 0, 0, 0, 0, 0}},
      {"line-end glyph without wrap counts",
       MeasureParams{192, false, false, 13},
       text("ab").glyph(1).bytes(),
       13,
       {3, 18, 0, 0, 0, 0, 0}},
      {"continuation glyph has no width",
       MeasureParams{192, true, true, 13},
       text().glyph(263).raw(word("a")).bytes(),
       13,
       {2, 6, 0, 0, 0, 0, 0}},
      {"only at the start",
       MeasureParams{192, true, true, 13},
       text("a").glyph(263).bytes(),
       13,
       {2, 12, 0, 0, 0, 0, 0}},
      {"centre flag", wide, text().centre().raw(word("ab")).bytes(), 13, {2, 12, 0, 0, 0, 0, 1}},
      {"move to x", wide, text("a").set_x(100).raw(word("b")).bytes(), 13, {2, 106, 0, 0, 0, 0, 0}},
      {"speed and colour take no room",
       wide,
       text().speed(2).colour(1).raw(word("a")).bytes(),
       13,
       {1, 6, 0, 0, 0, 0, 0}},
      {"name", wide, text("a").member(1).bytes(), 13, {3, 18, 0, 0, 0, 0, 0}},
      {"name by variable", wide, text().member_by_variable(4).bytes(), 13, {2, 12, 0, 0, 0, 0, 0}},
      {"number", wide, text().number(5).bytes(), 13, {3, 18, 0, 0, 0, 0, 0}},
      // A symbol: its width without the gap, one glyph, one ruby entry that is a symbol: still 13 high.
      {"symbol", wide, text("a").symbol(2).raw(word("b")).bytes(), 13, {3, 22, 0, 1, 0, 0, 0}},
      {"name that does not fit ends the line", wrap, text("abc").member(1).bytes(), 13, {3, 18, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Measured m = measure(c.params, c.text);
    EXPECT_EQ(m.height, c.height) << c.name;
    EXPECT_EQ(m.words, c.words) << c.name;
  }
}

TEST_F(FieldTextTest, EnglishRubyGroupsShiftAndRaiseTheLine) {
  use_font(even_font(5));
  const MeasureParams wide{192, true, false, 13};
  MeasureRecord rec;
  // Base "ab" (12 pixels) under three kana: the ruby is 18 wide, starting 3 left of the base (at -3), which is
  // left of the previous ruby's end (0), so the group shifts by 3.
  const std::vector<std::uint8_t> one = text()
                                            .unit(kTextRubyBase)
                                            .raw(word("ab"))
                                            .unit(kTextRubyStart)
                                            .raw(std::vector<std::uint8_t>{0xB1, 0xB2, 0xB3})
                                            .unit(kTextRubyEnd)
                                            .bytes();
  EXPECT_EQ(measure_line(wide, one, &rec), 18);
  EXPECT_EQ(rec.words[kMeasureGlyphCount], 2);
  EXPECT_EQ(rec.words[kMeasureWidth], 15);
  EXPECT_EQ(rec.words[kMeasureRubyCount], 3);
  EXPECT_EQ(rec.words[kMeasureCentre], 0) << "the first group's shift is overwritten by the centre flag";

  // A second group right after: base "c" (6) under four kana (24): start 15 - 9 = 6, left of the first ruby's
  // end (18), so it shifts by 12 into entry 7.
  rec = MeasureRecord{};
  const std::vector<std::uint8_t> two = text()
                                            .unit(kTextRubyBase)
                                            .raw(word("ab"))
                                            .unit(kTextRubyStart)
                                            .raw(std::vector<std::uint8_t>{0xB1, 0xB2, 0xB3})
                                            .unit(kTextRubyEnd)
                                            .unit(kTextRubyBase)
                                            .raw(word("c"))
                                            .unit(kTextRubyStart)
                                            .raw(std::vector<std::uint8_t>{0xB1, 0xB2, 0xB3, 0xB4})
                                            .unit(kTextRubyEnd)
                                            .raw(word("d"))
                                            .bytes();
  EXPECT_EQ(measure_line(wide, two, &rec), 18);
  EXPECT_EQ(rec.words[7], 12);
  EXPECT_EQ(rec.words[kMeasureGlyphCount], 4);
  EXPECT_EQ(rec.words[kMeasureWidth], 15 + 6 + 12 + 6);
  EXPECT_EQ(rec.words[kMeasureRubyCount], 7);

  // Ruby before any base writes its shift to entry 5.
  rec = MeasureRecord{};
  rec.words[5] = 77;
  const std::vector<std::uint8_t> lead =
      text().unit(kTextRubyStart).raw(std::vector<std::uint8_t>{0xB1, 0xB2}).unit(kTextRubyEnd).bytes();
  EXPECT_EQ(measure_line(wide, lead, &rec), 18);
  EXPECT_EQ(rec.words[kMeasureLeadingRubyShift], 6);

  // A shift that pushes the line to its limit breaks back before the base: "ab " then base "c" (24) under ten
  // kana (60) starts at 18 - 27 = -9, so the line would grow by 9 to 33, past the 30 it may use.
  rec = MeasureRecord{};
  const MeasureParams narrow{45, true, false, 13};
  const std::vector<std::uint8_t> tight =
      text()
          .raw(word("ab "))
          .unit(kTextRubyBase)
          .raw(word("c"))
          .unit(kTextRubyStart)
          .raw(std::vector<std::uint8_t>{0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA})
          .unit(kTextRubyEnd)
          .raw(word("d"))
          .bytes();
  measure_line(narrow, tight, &rec);
  EXPECT_EQ(rec.words[kMeasureGlyphCount], 3);
  EXPECT_EQ(rec.words[kMeasureWidth], 24);
  EXPECT_EQ(rec.words[kMeasureRubyCount], 0);
}

// ---- French and German: the shared layout over the field's widths ----

TEST_F(FieldTextTest, EuropeanLinesUseTheSharedLayoutWithTheFieldsWidths) {
  kv::test::FieldFontSpec fixture;
  for (int c = 1; c <= 320; ++c) fixture.set_width(c, 5);
  fixture.set_width(40, 9);  // 'a' of the European font is wider
  use_font(kv::test::BuildFieldFont(fixture));
  set_name(0, {'a', 'b'});  // European 'a' 40, 'b' 41
  set_variable(3, 250);
  const MeasureParams wide{192, true, false, 13};
  struct Case {
    int release;
    std::vector<std::uint8_t> text;
    std::array<std::int32_t, 7> words;
  };
  const Case cases[] = {
      {disc::kReleaseFrance, text().glyphs({40, 41}).bytes(), {2, 16, 0, 0, 0, 0, 0}},
      {disc::kReleaseGermany, text().member(0).bytes(), {2, 16, 0, 0, 0, 0, 0}},
      {disc::kReleaseFrance, text().number(3).bytes(), {3, 18, 0, 0, 0, 0, 0}},
      // The fixture program image resolves only for the North American release, so here the symbol's width
      // reads 0; it still counts as a glyph and a ruby entry that does not raise the line.
      {disc::kReleaseGermany, text().glyph(41).symbol(1).wait_button().bytes(), {2, 6, 0, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    disc::set_current_release(c.release);
    const Measured m = measure(wide, c.text);
    EXPECT_EQ(m.words, c.words) << c.release;
    EXPECT_EQ(m.height, 13);
  }
  // A French line wraps at its space (glyph 114) like an English one.
  disc::set_current_release(disc::kReleaseFrance);
  const Measured m = measure(MeasureParams{45, true, false, 13}, text().glyphs({41, 41, 114, 41, 41}).bytes());
  EXPECT_EQ(m.words[kMeasureGlyphCount], 3);
}

// ---- The text log ----

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(FieldTextTest, TextLogRecordsEveryMeasurement) {
  kv::test::TempDir dir;
  const std::filesystem::path log = dir.path() / "text.log";
  ::setenv("KV_TEXT_LOG", log.string().c_str(), 1);
  field_text_reset_for_tests();
  use_font(even_font(5));
  const MeasureParams window{192, true, false, 13};
  measure_line(window, text("ab").wait_button().bytes(), nullptr);
  measure_line(MeasureParams{45, false, true, 13}, text().timed_wait(300).raw(word("c")).bytes(), nullptr);
  EXPECT_EQ(read_file(log),
            "L 0 0 192 1 0 13 d001d1018280 -> 13 2 12 0 0 1 0 0\n"
            "L 0 0 45 0 1 13 86802c01d201 -> 13 0 0 0 0 1 0 0\n");
}

TEST_F(FieldTextTest, TextLogWritesAtMostFourHundredTextBytesEndingWithAWholeUnit) {
  kv::test::TempDir dir;
  const std::filesystem::path log = dir.path() / "text.log";
  ::setenv("KV_TEXT_LOG", log.string().c_str(), 1);
  field_text_reset_for_tests();
  use_font(even_font(1));
  WindowTextBuilder t;
  t.repeat(5, 399).member(3).glyph(6);
  measure_line(MeasureParams{2000, true, false, 13}, t.bytes(), nullptr);
  const std::string line = read_file(log);
  const std::string hex = line.substr(std::string("L 0 0 2000 1 0 13 ").size(), line.find(" ->") - 18);
  EXPECT_EQ(hex.size(), 2u * 402) << "the name unit that crosses byte 399 is written whole";
  EXPECT_EQ(hex.substr(hex.size() - 6), "8c8003");
}

TEST_F(FieldTextTest, TextLogThatCannotBeOpenedStaysOff) {
  ::setenv("KV_TEXT_LOG", "/nonexistent-folder/for/the/log.txt", 1);
  field_text_reset_for_tests();
  EXPECT_EQ(measure_line(MeasureParams{192, true, false, 13}, text("a").bytes(), nullptr), 13);
}

TEST_F(FieldTextTest, WindowsMeasureWithTheirOwnWidthWrapAndContinuation) {
  use_font(even_font(5));
  MsgWindow window;
  window.width = 45;
  window.wrap = 1;
  window.continuation = 0;
  MeasureRecord rec;
  window.measure_line(text("ab cde").bytes(), &rec);
  EXPECT_EQ(rec.words[kMeasureGlyphCount], 3);
  window.wrap = 0;
  window.measure_line(text("ab cde").bytes(), &rec);
  EXPECT_EQ(rec.words[kMeasureGlyphCount], 4);
  window.width = 192;
  window.continuation = 1;
  window.measure_line(text().glyph(263).raw(word("a")).bytes(), &rec);
  EXPECT_EQ(rec.words[kMeasureWidth], 6);
}

TEST(FieldTextMapFont, MapLoadingMakesTheMapsTextBlockTheFieldFont) {
  field_text_reset_for_tests();
  {
    kv::test::FieldHarness harness({.subsystems = true});
    const kv::test::FieldFontSpec fixture = kv::test::PatternedFieldFont(20, 9);
    harness.load_map_entry(kv::test::MapEntryBuilder().text_block(kv::test::BuildFieldFont(fixture)).bytes(), 5);
    EXPECT_EQ(field_font().count(), 20);
    EXPECT_EQ(field_glyph_width(3), fixture.glyph(3).width);
    EXPECT_EQ(field_font().row(20, 4), fixture.glyph(20).rows[4]);
  }
  field_text_reset_for_tests();
}

}  // namespace
}  // namespace kv::game::field
