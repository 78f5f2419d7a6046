// Tests of the naming screen: the default names from the title image's letters and the changed-name flags, the
// name box's typing and taking, the keyboard's cursor moves, key presses and glide, the name box's drawing, and
// whole screens driven by scripted pad input.
#include "game/title/naming_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/title/new_game.h"
#include "game/title/new_game_flow.h"
#include "game/title/title_program.h"
#include "game/title/title_text.h"
#include "psyq/console_host.h"
#include "psyq/frame_buffers.h"
#include "runtime/host/controller.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "tests/game/title/draw_list_packets.h"
#include "tests/game/title/scripted_pad_host.h"
#include "tests/game/title/title_test_support.h"
#include "tests/support/title/title_builder.h"

namespace kv::game::title {
namespace {

constexpr std::uint32_t kPageRows = 0x8004E458u;
constexpr std::uint32_t kPage0 = 0x8004E460u;
constexpr std::uint32_t kPage1 = 0x8004E58Cu;
constexpr std::uint32_t kUpTable = 0x8004EAF0u;
constexpr std::uint32_t kImageEnd = 0x8004F000u;

// Pad buttons.
using pad_button::kCircle;
using pad_button::kCross;
using pad_button::kDown;
using pad_button::kLeft;
using pad_button::kR1;
using pad_button::kRight;
using pad_button::kSelect;
using pad_button::kStart;
using pad_button::kUp;

// The keyboard fixture: page 0 has 3 rows, page 1 has 2; key (r, c) of page 0 is the capital letter 'A' + 10 r
// + c, of page 1 the small letter 'a' + 10 r + c; column c moves up to tab c / 2.
constexpr int kPage0Rows = 3;
constexpr int kPage1Rows = 2;
std::string Page0Key(int r, int c) { return std::string(1, static_cast<char>('A' + 10 * r + c)); }
std::string Page1Key(int r, int c) { return std::string(1, static_cast<char>('a' + 10 * r + c)); }

// Default-name letters: hero 0 takes entries 0-5 ("Rowane"), hero 1 entries 6, 5, 7, 2 ("Leiw"). Neither is the
// name the heroes carry in the story, so a check against fixed texts shows.
constexpr std::array<char, 8> kLetterChars{'R', 'o', 'w', 'a', 'n', 'e', 'L', 'i'};
const std::string kHero0Default = "Rowane";
const std::string kHero1Default = "Leiw";

void PokeKeyboardTables(kv::test::ConsoleImageBuilder& image) {
  image.put_u32(kPageRows, kPage0Rows).put_u32(kPageRows + 4, kPage1Rows);
  for (int r = 0; r < kPage0Rows; ++r) {
    for (int c = 0; c < 10; ++c) image.put_text(kPage0 + static_cast<std::uint32_t>(60 * r + 6 * c), Page0Key(r, c));
  }
  for (int r = 0; r < kPage1Rows; ++r) {
    for (int c = 0; c < 10; ++c) image.put_text(kPage1 + static_cast<std::uint32_t>(60 * r + 6 * c), Page1Key(r, c));
  }
  for (int c = 0; c < 10; ++c)
    image.put_u32(kUpTable + 4u * static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c / 2));
  for (std::size_t i = 0; i < kLetterChars.size(); ++i) {
    image.put_u8(kv::test::kNamingLetterTable + 4u * static_cast<std::uint32_t>(i),
                 static_cast<std::uint8_t>(kLetterChars[i]));
  }
}

// A title font of 128 glyphs, each 6 pixels wide and 12 rows tall, every row one left pixel.
std::vector<std::uint8_t> UniformFont() {
  constexpr int kGlyphs = 128;
  constexpr int kHeight = 12;
  std::vector<std::uint8_t> font(8 + kGlyphs + 2 * kGlyphs * kHeight, 0);
  font[0] = kGlyphs;
  font[4] = kHeight;
  for (int g = 0; g < kGlyphs; ++g) font[8 + static_cast<std::size_t>(g)] = 6;
  for (std::size_t at = 8 + kGlyphs; at + 1 < font.size(); at += 2) font[at + 1] = 0x80;
  return font;
}

// Button taps, each held for one vblank and followed by enough quiet for the keyboard's glide to finish.
std::vector<std::uint16_t> KeyboardTaps(std::initializer_list<std::uint16_t> buttons) {
  std::vector<std::uint16_t> script(4, 0);
  for (std::uint16_t b : buttons) {
    script.push_back(b);
    script.insert(script.end(), 11, 0);
  }
  return script;
}

class NamingTest : public TitleTest {
 protected:
  void SetUp() override {
    TitleTest::SetUp();
    psyq::frame_buffers_reset();
    title_text_reset();
    game_context()->handoffs.put(&header_, kHandoffGameHeader);
    title_context().header = &header_;
  }
  void TearDown() override {
    psyq::frame_buffers_reset();
    title_text_reset();
    TitleTest::TearDown();
  }

  void UseKeyboardImage() {
    kv::test::ConsoleImageBuilder image = title_image(kImageEnd);
    PokeKeyboardTables(image);
    use_title_image(image);
  }

  std::uint8_t header(std::size_t at) const { return header_.bytes[at]; }

  GameHeaderBlock header_;
};

// ---- Default names and the changed-name flags ----

TEST_F(NamingTest, DefaultNamesComeFromTheLetterTable) {
  UseKeyboardImage();
  EXPECT_EQ(hero_default_name(0), kHero0Default);
  EXPECT_EQ(hero_default_name(1), kHero1Default);
  EXPECT_EQ(hero_default_name(2), "");

  NameBoxWindow box(1);
  EXPECT_EQ(box.length, 4);
  EXPECT_EQ(box.joined(), kHero1Default);
  EXPECT_EQ(box.blink, -255);
  box.add_char("x");
  box.blink = 10;
  box.set_default_name();
  EXPECT_EQ(box.joined(), kHero1Default);
  EXPECT_EQ(box.length, 4);
  EXPECT_EQ(box.blink, -255);
}

TEST_F(NamingTest, WithoutTheLetterTableTheBoxStartsEmpty) {
  use_title_image(title_image(0x80040000u));  // ends before the letters
  EXPECT_EQ(hero_default_name(0), "");
  NameBoxWindow box(0);
  EXPECT_EQ(box.length, 0);
  std::array<std::uint8_t, 16> out{};
  EXPECT_FALSE(box.take_name(out));
}

TEST_F(NamingTest, ChangedNameFlagsCompareWithTheDiscsDefault) {
  UseKeyboardImage();
  struct Case {
    int hero;
    int deletes;           // characters deleted from the default
    std::string typed;     // then typed
    std::string expected;  // the name taken
    std::uint8_t flag66, flag67;
  };
  const Case cases[] = {
      {0, 0, "", kHero0Default, 0, 0},  // the unchanged default is no change
      {1, 0, "", kHero1Default, 0, 0},
      {0, 6, "Taven", "Taven", 1, 0},  // the story's name differs from this disc's default
      {1, 4, "Mirra", "Mirra", 0, 1},
      {0, 1, "e", kHero0Default, 0, 0},  // retyped to the same letters
      {1, 1, "q", "Leiq", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    header_.bytes.fill(0);
    NameBoxWindow box(c.hero);
    for (int i = 0; i < c.deletes; ++i) box.delete_char();
    for (char ch : c.typed) box.add_char(std::string(1, ch));
    std::array<std::uint8_t, 16> out{};
    ASSERT_TRUE(box.take_name(out));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), c.expected);
    EXPECT_EQ(header(kHeaderHero1NameChanged), c.flag66);
    EXPECT_EQ(header(kHeaderHero2NameChanged), c.flag67);
  }
}

TEST_F(NamingTest, TakeNameDropsModePairsAndRefusesEmptyNames) {
  UseKeyboardImage();
  struct Case {
    std::vector<std::string> chars;
    bool taken;
    std::string name;
  };
  const Case cases[] = {
      {{}, false, ""},
      {{"@", "@"}, false, ""},         // the pair toggles twice: nothing is left
      {{"@", "a", "@"}, true, "@a@"},  // lone toggles stay
      {{"@", "@", "@", "b"}, true, "@b"},
      {{"@@", "c"}, true, "c"},  // a pair inside one slot is dropped too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NameBoxWindow box(0);
    while (box.length > 0) box.delete_char();
    for (const std::string& ch : c.chars) box.add_char(ch);
    std::array<std::uint8_t, 16> out;
    out.fill(0xEE);
    EXPECT_EQ(box.take_name(out), c.taken);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), c.name);
  }
  // A short output keeps what fits and its terminator.
  NameBoxWindow box(0);
  std::array<std::uint8_t, 4> small{};
  EXPECT_TRUE(box.take_name(small));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(small.data())), "Row");
}

TEST_F(NamingTest, NameBoxHoldsSevenCharactersOfAtMostFiveBytes) {
  UseKeyboardImage();
  NameBoxWindow box(1);  // "Leiw"
  EXPECT_FALSE(box.add_char("x"));
  EXPECT_FALSE(box.add_char("longer"));  // cut to five bytes
  EXPECT_TRUE(box.add_char("z"));        // the seventh character fills the name
  EXPECT_EQ(box.length, kNameMaxLength);
  EXPECT_TRUE(box.add_char("q"));  // nothing more goes in
  EXPECT_EQ(box.joined(), "Leiwxlongez");

  for (int i = 0; i < 9; ++i) box.delete_char();  // deleting past empty stays empty
  EXPECT_EQ(box.length, 0);
  EXPECT_EQ(box.joined(), "");
}

// ---- Keyboard ----

TEST_F(NamingTest, KeyboardOpensOnTheLayoutsTabAndReadsPageRows) {
  UseKeyboardImage();
  NameKeyboardWindow keyboard;
  EXPECT_EQ(keyboard.value, 0);
  EXPECT_EQ(keyboard.row, 0);
  EXPECT_EQ(keyboard.column, 2);  // the English layout opens on tab 2
  EXPECT_EQ(keyboard.target_column, 2);
  EXPECT_EQ(keyboard.glide, 0);
  EXPECT_EQ(NameKeyboardWindow::page_rows(0), kPage0Rows);
  EXPECT_EQ(NameKeyboardWindow::page_rows(1), kPage1Rows);
  EXPECT_EQ(NameKeyboardWindow::page_rows(2), 0);
}

TEST_F(NamingTest, CursorMovesOnTabsAndCharacterRows) {
  UseKeyboardImage();
  struct Case {
    const char* what;
    int column, row;
    bool full;
    int dx, dy;
    int to_column, to_row;
  };
  // Page 0: three character rows; five tabs (0-4); up[c] = c / 2.
  const Case cases[] = {
      {"left on a tab", 2, 0, false, -1, 0, 1, 0},
      {"left from tab 0 wraps", 0, 0, false, -1, 0, 4, 0},
      {"left in a row", 3, 1, false, -1, 0, 2, 1},
      {"left from row 1 column 0 to tab up[9]", 0, 1, false, -1, 0, 4, 0},
      {"left from a lower row's column 0", 0, 2, false, -1, 0, 9, 1},
      {"right on a tab", 2, 0, false, 1, 0, 3, 0},
      {"right past the last tab goes down", 4, 0, false, 1, 0, 0, 1},
      {"right past the last tab, full name", 4, 0, true, 1, 0, 0, 0},
      {"right in a row", 4, 1, false, 1, 0, 5, 1},
      {"right from column 9 to the next row", 9, 1, false, 1, 0, 0, 2},
      {"right from column 9 of the last row", 9, 3, false, 1, 0, 0, 3},
      {"right from column 9, full name", 9, 1, true, 1, 0, 0, 0},
      {"right from column 9 of the last row, full name", 9, 3, true, 1, 0, 0, 3},
      {"up from the tab row", 2, 0, false, 0, -1, 2, 0},
      {"up from row 1 to tab up[c]", 5, 1, false, 0, -1, 2, 0},
      {"up from a lower row", 5, 3, false, 0, -1, 5, 2},
      {"down from a tab to its first column", 2, 0, false, 0, 1, 4, 1},
      {"down from a tab, full name", 2, 0, true, 0, 1, 2, 0},
      {"down in the rows", 6, 1, false, 0, 1, 6, 2},
      {"down from the last row", 6, 3, false, 0, 1, 6, 3},
      {"down with a full name to the tab of that index", 3, 2, true, 0, 1, 3, 0},
      {"down with a full name past the last tab", 8, 2, true, 0, 1, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NameBoxWindow box(0);
    box.length = c.full ? kNameMaxLength : 3;
    NameKeyboardWindow keyboard;
    keyboard.column = keyboard.target_column = c.column;
    keyboard.row = keyboard.target_row = c.row;
    keyboard.move_cursor(box, c.dx, c.dy);
    EXPECT_EQ(keyboard.target_column, c.to_column);
    EXPECT_EQ(keyboard.target_row, c.to_row);
    EXPECT_EQ(keyboard.glide, 3);
    EXPECT_EQ(keyboard.column, c.column);  // the cursor only arrives at the end of its glide

    // A second move while gliding is ignored.
    keyboard.move_cursor(box, 0, 1);
    EXPECT_EQ(keyboard.target_column, c.to_column);
    EXPECT_EQ(keyboard.target_row, c.to_row);
  }
}

TEST_F(NamingTest, PressingTabsAndKeys) {
  UseKeyboardImage();
  NameBoxWindow box(1);  // "Leiw"
  NameKeyboardWindow keyboard;
  auto at = [&](int column, int row) {
    keyboard.column = keyboard.target_column = column;
    keyboard.row = keyboard.target_row = row;
    keyboard.glide = 0;
  };
  // English tabs 0-4 are page 0, page 1, accept, delete, back.
  at(3, 0);
  EXPECT_EQ(keyboard.press(box), 0);
  EXPECT_EQ(box.joined(), "Lei");
  at(4, 0);
  EXPECT_EQ(keyboard.press(box), 2);
  at(2, 0);
  EXPECT_EQ(keyboard.press(box), 1);
  at(1, 0);
  EXPECT_EQ(keyboard.press(box), 0);
  EXPECT_EQ(keyboard.value, 1);

  // Keys of the page shown: page 1 row 2 column 3, then page 0 row 3 column 9.
  at(3, 2);
  EXPECT_EQ(keyboard.press(box), 0);
  at(0, 0);
  keyboard.press(box);
  EXPECT_EQ(keyboard.value, 0);
  at(9, 3);
  keyboard.press(box);
  EXPECT_EQ(box.joined(), "Lei" + Page1Key(1, 3) + Page0Key(2, 9));
  EXPECT_EQ(keyboard.glide, 0);

  // The seventh character sends the cursor to the accept tab with a four-frame glide; then keys add nothing.
  at(1, 1);
  keyboard.press(box);
  EXPECT_EQ(keyboard.glide, 0);
  at(0, 1);
  keyboard.press(box);
  EXPECT_EQ(box.length, kNameMaxLength);
  EXPECT_EQ(keyboard.target_column, 2);
  EXPECT_EQ(keyboard.target_row, 0);
  EXPECT_EQ(keyboard.glide, 4);
  at(1, 1);
  EXPECT_EQ(keyboard.press(box), 0);
  EXPECT_EQ(box.joined(), "Lei" + Page1Key(1, 3) + Page0Key(2, 9) + Page0Key(0, 1) + Page0Key(0, 0));
}

// ---- Drawing ----

using Words = std::vector<std::uint32_t>;

std::vector<Words> WithCommand(const std::vector<Words>& packets, std::uint32_t code) {
  std::vector<Words> out;
  for (const Words& w : packets) {
    if (!w.empty() && (w[0] >> 24) == code) out.push_back(w);
  }
  return out;
}

int X(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }
int Y(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }

TEST_F(NamingTest, KeyboardCursorGlidesInQuarters) {
  UseKeyboardImage();
  NameBoxWindow box(0);
  NameKeyboardWindow keyboard;
  keyboard.set_rect(80, 110, 232, 100);
  keyboard.move_cursor(box, 1, 0);  // tab 2 (x 12 + 84) to tab 3 (x 12 + 126)
  // Drawn x of each frame: 96 + 42 x (4 - g) / 4 for g = 3, 2, 1, then the target.
  const int expected[] = {106, 117, 127, 138};
  for (int frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE(frame);
    psyq::frame_flip();
    draw_list_begin_frame(keyboard.list);
    keyboard.update();
    const std::vector<Words> sprites = WithCommand(Linked(keyboard.list), 0x65);
    ASSERT_FALSE(sprites.empty());
    const Words& cursor = sprites.back();  // added first, drawn last
    EXPECT_EQ(X(cursor[1]), expected[frame] + 80 - 8);
    EXPECT_EQ(Y(cursor[1]), 110 + 14);
    EXPECT_EQ(cursor[3], 16u | (24u << 16));
  }
  EXPECT_EQ(keyboard.column, 3);
  EXPECT_EQ(keyboard.glide, 0);
}

TEST_F(NamingTest, NameBoxDrawsCursorCellAndUnderscoresAfterTheName) {
  UseKeyboardImage();
  title_text().font = UniformFont();
  title_text().glyphs.assign(kGlyphCacheBytes, 0);
  NameBoxWindow box(1);  // "Leiw": four glyphs of 6 pixels, cells 0, 6, 12, 18, 24, then 34, 44, 54
  box.set_rect(160, 48, 172, 24);
  psyq::frame_flip();
  draw_list_begin_frame(box.list);
  box.update();
  const std::vector<Words> packets = Linked(box.list);

  // Underscores are 10 x 3 and the cursor 24 x 13 (the text's own sprites are 12 rows tall).
  auto sized = [](const std::vector<Words>& all, int w, int h) {
    std::vector<int> xs;
    for (const Words& sprite : WithCommand(all, 0x65)) {
      if (sprite[3] == (static_cast<std::uint32_t>(w) | (static_cast<std::uint32_t>(h) << 16)))
        xs.push_back(X(sprite[1]));
    }
    std::sort(xs.begin(), xs.end());
    return xs;
  };
  EXPECT_EQ(sized(packets, 10, 3), (std::vector<int>{160 + 8 + 24, 160 + 8 + 34, 160 + 8 + 44}));
  EXPECT_EQ(sized(packets, 24, 13), (std::vector<int>{160 + (24 + 34) / 2 - 4}));

  // The glowing cell spans cell 4 to cell 5; the phase has moved on by 2 from -255.
  const std::vector<Words> glow = WithCommand(packets, 0x3A);
  ASSERT_EQ(glow.size(), 1u);
  EXPECT_EQ(X(glow[0][1]), 160 + 8 + 24);
  EXPECT_EQ(X(glow[0][3]), 160 + 8 + 34);
  EXPECT_EQ(Y(glow[0][5]), 48 + 20);
  EXPECT_EQ(box.blink, -253);
  const int o = 253;  // the first corner's brightness
  EXPECT_EQ(glow[0][0] & 0xFFFFFFu,
            static_cast<std::uint32_t>(((o * 64) >> 8) | (((o * 144) >> 8) << 8) | (((o * 160) >> 8) << 16)));

  // A full name has no cursor cell and no underscores.
  box.add_char("a");
  box.add_char("b");
  box.add_char("c");
  psyq::frame_flip();
  draw_list_begin_frame(box.list);
  box.update();
  const std::vector<Words> full = Linked(box.list);
  EXPECT_TRUE(WithCommand(full, 0x3A).empty());
  EXPECT_TRUE(sized(full, 10, 3).empty());
  EXPECT_TRUE(sized(full, 24, 13).empty());
}

// The glowing cell's four corners: phases h, h + 128, h + 256, h + 384 (less 512 above 255) after h moved on by
// 2; each corner's brightness o = |t| gives red o x 64 >> 8, green o x 144 >> 8, blue o x 160 >> 8.
//   198 -> 200: t = 200, -184, -56, 72.   254 -> 256, past 255 so -254: t = -254, -126, 2, 130.
TEST_F(NamingTest, NameBoxCursorCellGlowsInFourPhases) {
  UseKeyboardImage();
  title_text().font = UniformFont();
  title_text().glyphs.assign(kGlyphCacheBytes, 0);
  struct Case {
    int before, after;
    std::array<std::uint32_t, 4> corners;  // top-left, top-right, bottom-left, bottom-right
  };
  const Case cases[] = {
      {198, 200, {0x7D7032u, 0x73672Eu, 0x231F0Eu, 0x2D2812u}},
      {254, -254, {0x9E8E3Fu, 0x4E461Fu, 0x010100u, 0x514920u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    NameBoxWindow box(1);
    box.set_rect(160, 48, 172, 24);
    box.blink = c.before;
    psyq::frame_flip();
    draw_list_begin_frame(box.list);
    box.update();
    EXPECT_EQ(box.blink, c.after);
    const std::vector<Words> glow = WithCommand(Linked(box.list), 0x3A);
    ASSERT_EQ(glow.size(), 1u);
    EXPECT_EQ(glow[0][0] & 0xFFFFFFu, c.corners[0]);
    EXPECT_EQ(glow[0][2] & 0xFFFFFFu, c.corners[1]);
    EXPECT_EQ(glow[0][4] & 0xFFFFFFu, c.corners[2]);
    EXPECT_EQ(glow[0][6] & 0xFFFFFFu, c.corners[3]);
  }
}

// ---- The screen ----

class NamingScreenTest : public NamingTest {
 protected:
  void SetUp() override {
    NamingTest::SetUp();
    UseKeyboardImage();
    previous_host_ = &psyq::console_host();
    pad_set_ports(1);
    pad_set_repeat_delay(12);
    flow_.title = &title_context();
    draw_list_claim(flow_.list, 5760, 1);
    flow_.name = name_;
    name_.fill(0xEE);
  }
  void TearDown() override {
    draw_list_release(flow_.list);
    psyq::set_console_host(previous_host_);
    NamingTest::TearDown();
  }

  /// Runs the screen for `hero` with the scripted buttons.
  void Run(int hero, std::vector<std::uint16_t> script, std::function<void()> each_vblank = {}) {
    header_.bytes[kHeaderHero] = static_cast<std::uint8_t>(hero);
    ScriptedPadHost host(std::move(script), std::move(each_vblank));
    psyq::set_console_host(&host);
    run_naming_screen(flow_);
    psyq::set_console_host(previous_host_);
  }

  std::string Name() const { return std::string(reinterpret_cast<const char*>(name_.data())); }

  psyq::ConsoleHost* previous_host_ = nullptr;
  NewGameFlow flow_;
  std::array<std::uint8_t, 16> name_{};
};

TEST_F(NamingScreenTest, TypedNameIsTakenWithStart) {
  // Clear the default, go down to row 1 under tab 2 (column 4), type on page 0, Right, type, switch to page 1
  // with R1 and type the key under the cursor, then Start.
  Run(1, KeyboardTaps({kCircle, kCircle, kCircle, kCircle, kDown, kCross, kRight, kCross, kR1, kCross, kStart}));
  EXPECT_FALSE(flow_.backed_out);
  EXPECT_EQ(Name(), Page0Key(0, 4) + Page0Key(0, 5) + Page1Key(0, 5));
  EXPECT_EQ(header(kHeaderHero2NameChanged), 1);
  EXPECT_EQ(header(kHeaderHero1NameChanged), 0);
}

TEST_F(NamingScreenTest, EmptyNameIsRefusedAndSelectRestoresTheDefault) {
  // Start on an empty name is refused; Select brings the default back and the accept tab takes it unchanged.
  Run(0, KeyboardTaps({kCircle, kCircle, kCircle, kCircle, kCircle, kCircle, kStart, kSelect, kUp, kCross}));
  EXPECT_FALSE(flow_.backed_out);
  EXPECT_EQ(Name(), kHero0Default);
  EXPECT_EQ(header(kHeaderHero1NameChanged), 0);
  EXPECT_EQ(header(kHeaderHero2NameChanged), 0);
}

// Keeps another request at the head of the title load queue, so that whatever the screen queued waits behind it.
class BusyQueue {
 public:
  BusyQueue() { title_queue_push(kOther, other_, -1); }
  std::function<void()> hook() {
    return [this] {
      if (title_context().queue.ids[0] != kOther) title_queue_push(kOther, other_, 0);
    };
  }
  static int Queued(std::uint16_t id) {
    return static_cast<int>(std::count(title_context().queue.ids.begin(), title_context().queue.ids.end(), id));
  }

 private:
  static constexpr std::uint16_t kOther = 6;  // the Disc 1 marker entry of the fixture: one quiet sector
  std::array<std::uint8_t, 8> other_{};
};

TEST_F(NamingScreenTest, BackTabBacksOutAndDropsTheQueuedMusic) {
  title_context().prologue_music.assign(64, 0);
  BusyQueue busy;
  Run(0, KeyboardTaps({kRight, kRight, kCross}), busy.hook());  // tab 2 to tab 4, the back tab
  EXPECT_TRUE(flow_.backed_out);
  EXPECT_EQ(name_[0], 0xEE);
  EXPECT_EQ(BusyQueue::Queued(kEntryPrologueMusicHero1), 0);
  EXPECT_EQ(header(kHeaderHero1NameChanged), 0);
}

TEST_F(NamingScreenTest, ComingBackQueuesThePrologueMusicOnce) {
  title_context().prologue_music.assign(64, 0);
  BusyQueue busy;
  Run(1, KeyboardTaps({kStart}), busy.hook());
  EXPECT_EQ(BusyQueue::Queued(kEntryPrologueMusicHero2), 1);  // accepted: the music stays queued
  Run(1, KeyboardTaps({kStart}), busy.hook());
  EXPECT_EQ(BusyQueue::Queued(kEntryPrologueMusicHero2), 1);
  EXPECT_EQ(Name(), kHero1Default);
}

}  // namespace
}  // namespace kv::game::title
