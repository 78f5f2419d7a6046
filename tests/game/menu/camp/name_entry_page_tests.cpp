// Tests of the name-entry page: the name cells' operations, the keyboard's moves, one frame's input, and the
// whole page under a MenuHarness (renaming with a scripted pad, cancelling, and a quit inside the screen).
#include "game/menu/camp/name_entry_page.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/menu_context.h"
#include "psyq/frame_buffers.h"
#include "runtime/host/controller.h"
#include "runtime/host/runtime.h"
#include "tests/support/image_block_builder.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"
#include "tests/support/slz_encoder.h"

namespace {

namespace menu = kv::game::menu;
namespace fld = kv::game::field;
using Bytes = std::vector<std::uint8_t>;
using Cell = std::array<std::uint8_t, menu::kNameCellBytes>;

Cell cell(std::initializer_list<std::uint8_t> bytes) {
  Cell c{};
  std::copy(bytes.begin(), bytes.end(), c.begin());
  return c;
}

std::string text_of(std::span<const std::uint8_t> bytes) {
  std::string s;
  for (const std::uint8_t b : bytes) {
    if (b == 0) break;
    s += static_cast<char>(b);
  }
  return s;
}

// Keys of the fixture keyboard: row 1 "A" to "J", row 2 "K" to "T", row 3 "U" to "Z" and four more.
std::vector<std::string> fixture_keys() {
  std::vector<std::string> keys;
  for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
  for (const char* k : {"a", "b", "c", "d"}) keys.emplace_back(k);
  return keys;
}

// File 3022 of the fixtures: three character rows on page 0, the column table {0, 1, 2, 3, 4, 4, ...}, the
// keys, a glyph table mapping the letters to codes 1 and 2, portrait width 64 for character 1.
kv::test::MenuFileImage fixture_program() {
  auto program = kv::test::MenuFileImage::Program(0x5000);
  kv::test::SetNameKeyboardRows(program, 0, 3);
  kv::test::SetNameKeyboardRows(program, 1, 3);
  // The glyph table's first 32 bytes (for characters below 32, which names do not use) are the column table's
  // last eight entries: the table is written first.
  kv::test::SetNameGlyphTable(program, std::vector<unsigned char>(0x100, 1));
  const int columns[10] = {0, 1, 2, 3, 4, 4, 4, 4, 4, 4};
  kv::test::SetNameColumnTable(program, columns);
  kv::test::SetNameKeyTexts(program, 0, fixture_keys());
  kv::test::SetNameKeyTexts(program, 1, fixture_keys());
  kv::test::SetNamePortraitWidth(program, 0, 64);
  return program;
}

class NameEntryTest : public ::testing::Test {
 protected:
  NameEntryTest() : h(options()) { tables = menu::load_name_entry_tables(); }
  ~NameEntryTest() override { menu::name_entry_text_reset(); }
  virtual std::map<std::uint32_t, Bytes> entries() { return {{3022, fixture_program().entry()}}; }
  kv::test::MenuHarnessOptions options() {
    kv::test::MenuHarnessOptions o;
    o.disc = entries();
    return o;
  }
  kv::test::MenuHarness h;
  kv::test::MenuSoundLog sound_log;  // made after the harness, ended before it
  menu::NameEntryTables tables;
};

// ---- Name cells ----

TEST_F(NameEntryTest, ParseNameFillsOneCellPerCharacter) {
  struct Case {
    Bytes name;
    int count;
    std::vector<Cell> cells;
  };
  const std::vector<Case> cases = {
      {{'A', 'n', 'n'}, 3, {cell({'A'}), cell({'n'}), cell({'n'})}},
      // A kana cell is wrapped in '@', its voicing mark with it; a letter keeps its mark too.
      {{'@', 185, 222, 170, '@', 'B', 223}, 3, {cell({'@', 185, 222, '@'}), cell({'@', 170, '@'}), cell({'B', 223})}},
      // A mark that stands alone is left out; kana bytes with the half off are plain characters.
      {{222, 'A', 185}, 2, {cell({'A'}), cell({185})}},
      // At most seven cells.
      {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'},
       7,
       {cell({'A'}), cell({'B'}), cell({'C'}), cell({'D'}), cell({'E'}), cell({'F'}), cell({'G'})}},
  };
  for (const Case& c : cases) {
    menu::NameBox box(3, c.name, tables);
    EXPECT_EQ(box.count, c.count);
    for (std::size_t k = 0; k < menu::kNameCells; ++k) {
      EXPECT_EQ(box.cells[k], k < c.cells.size() ? c.cells[k] : Cell{}) << "cell " << k;
    }
    EXPECT_EQ(box.pulse, -255);
  }
}

TEST_F(NameEntryTest, CommitWritesTheNameWithoutAtPairsAndSetsTheRenamedBytes) {
  struct Case {
    int member;
    std::vector<Cell> cells;
    int result;
    Bytes name;
    int byte66;  // -1: untouched (stays 9)
    int byte67;
  };
  const std::vector<Case> cases = {
      {0, {cell({'T'}), cell({'a'}), cell({'v'}), cell({'e'}), cell({'n'})}, 1, {'T', 'a', 'v', 'e', 'n'}, 0, -1},
      {0, {cell({'B'}), cell({'o'})}, 1, {'B', 'o'}, 1, -1},
      {0, {cell({'T'}), cell({'a'}), cell({'v'}), cell({'e'}), cell({'N'})}, 1, {'T', 'a', 'v', 'e', 'N'}, 1, -1},
      {1, {cell({'M'}), cell({'i'}), cell({'r'}), cell({'r'}), cell({'a'})}, 1, {'M', 'i', 'r', 'r', 'a'}, -1, 0},
      {1, {cell({'M'}), cell({'i'}), cell({'r'})}, 1, {'M', 'i', 'r'}, -1, 1},
      {2, {cell({'B'})}, 1, {'B'}, -1, -1},
      // Two kana cells side by side: the '@' pair between them goes, the outer ones stay.
      {2, {cell({'@', 185, '@'}), cell({'@', 170, '@'}), cell({'A'})}, 1, {'@', 185, 170, '@', 'A'}, -1, -1},
      {2, {cell({'@'}), cell({'A'})}, 1, {'@', 'A'}, -1, -1},
      // Nothing left: not committed, the field is empty.
      {0, {cell({'@'}), cell({'@'})}, 0, {}, -1, -1},
      {0, {}, 0, {}, -1, -1},
  };
  for (const Case& c : cases) {
    const fld::BlockView header = fld::game_header();
    header.set_u8(66, 9);
    header.set_u8(67, 9);
    menu::NameBox box(c.member, Bytes{}, tables);
    for (std::size_t k = 0; k < c.cells.size(); ++k) box.cells[k] = c.cells[k];
    box.count = static_cast<int>(c.cells.size());
    Bytes field(20, 0x55);
    EXPECT_EQ(box.commit(field), c.result);
    Bytes expected = c.name;
    expected.resize(20, 0);
    EXPECT_EQ(field, expected);
    EXPECT_EQ(header.u8(66), c.byte66 < 0 ? 9 : c.byte66);
    EXPECT_EQ(header.u8(67), c.byte67 < 0 ? 9 : c.byte67);
  }
}

// The recorded choice for a name longer than the field.
TEST_F(NameEntryTest, ANameLongerThanTheFieldIsCutAfterItsLastWholeCell) {
  // Kana cells with marks alternating with letters: 4 + 1 + 4 + 1 + 4 + 2 + 4 = 20 bytes, one too many for a
  // 20-byte field with its terminator. The last cell does not fit whole, so it is left out entirely.
  menu::NameBox box(2, Bytes{}, tables);
  box.cells = {cell({'@', 185, 222, '@'}), cell({'A'}),      cell({'@', 186, 222, '@'}), cell({'B'}),
               cell({'@', 187, 222, '@'}), cell({'C', 'D'}), cell({'@', 188, 222, '@'})};
  box.count = 7;
  Bytes field(20, 0x55);
  EXPECT_EQ(box.commit(field), 1);
  const Bytes expected = {'@', 185, 222, '@', 'A', '@', 186, 222, '@', 'B', '@', 187, 222, '@', 'C', 'D', 0, 0, 0, 0};
  EXPECT_EQ(field, expected);
  // A multi-byte cell never loses half of itself: a 19-byte prefix would have split "CD" or the kana.
  box.cells[5] = cell({'C', 'D', 'E', 'F', 'G', 'H'});
  EXPECT_EQ(box.commit(field), 1);
  EXPECT_EQ(text_of(field).size(), 14u);
  EXPECT_EQ(field[19], 0);
}

TEST_F(NameEntryTest, KeysFillTheCellsAndASeventhSlidesTheCursorToTheEndKey) {
  menu::Keyboard keyboard(tables);
  menu::NameBox box(0, Bytes{'A', 'B', 'C', 'D', 'E', 'F'}, tables);
  keyboard.box = &box;
  box.keyboard = &keyboard;
  box.insert_key(2, 3);  // "N"
  EXPECT_EQ(box.count, 7);
  EXPECT_EQ(box.cells[6], cell({'N'}));
  EXPECT_EQ(keyboard.target_column, tables.layout.accept_column);
  EXPECT_EQ(keyboard.target_row, 0);
  EXPECT_EQ(keyboard.slide, 4);
  EXPECT_EQ(kv::test::MenuSounds(), std::vector<int>{3});
  // A full name takes no key and plays nothing; delete frees the last cell; delete on empty plays nothing.
  box.insert_key(1, 0);
  EXPECT_EQ(box.count, 7);
  EXPECT_EQ(kv::test::MenuSounds(), std::vector<int>{3});
  box.delete_last();
  EXPECT_EQ(box.count, 6);
  EXPECT_EQ(box.cells[6], Cell{});
  for (int i = 0; i < 6; ++i) box.delete_last();
  box.delete_last();
  EXPECT_EQ(box.count, 0);
  EXPECT_EQ(kv::test::MenuSounds(), (std::vector<int>{3, 6, 6, 6, 6, 6, 6, 6}));
}

// ---- Keyboard moves ----

TEST_F(NameEntryTest, MoveCursorFollowsTheMoveTable) {
  // English layout: five command keys. T, the command column above each character column, leaves no column
  // under command 1 (a Down from it keeps its own column) and puts the first column under command 0 at 6, so a
  // move that reads T instead of the column shows.
  const std::array<std::int32_t, 10> columns = {2, 2, 3, 3, 4, 4, 0, 0, 4, 4};
  struct Case {
    int row, column, dx, dy;
    bool full;
    int rows;  // R of the page
    int to_row, to_column;
  };
  const std::vector<Case> cases = {
      {2, 4, -1, 0, false, 3, 2, 3},  // left inside a row
      {2, 0, -1, 0, false, 3, 1, 9},  // left from column 0: the end of the row above
      {1, 0, -1, 0, false, 3, 0, 4},  // ... from row 1: the command row at T[9]
      {0, 3, -1, 0, false, 3, 0, 2},
      {0, 0, -1, 0, false, 3, 0, 4},  // the command row wraps to n - 1
      {1, 3, 1, 0, false, 3, 1, 4},
      {1, 9, 1, 0, false, 3, 2, 0},   // right from column 9: the next row
      {1, 9, 1, 0, true, 3, 0, 0},    // ... or the first command key when full
      {3, 9, 1, 0, false, 3, 3, 0},   // the last row wraps within itself
      {0, 2, 1, 0, false, 3, 0, 3},
      {0, 4, 1, 0, false, 3, 1, 6},   // right from the last command key: the first column under command 0
      {0, 4, 1, 0, true, 3, 0, 0},
      {0, 4, 1, 0, false, 0, 0, 0},   // ... and the first command key without character rows
      {1, 5, 0, -1, false, 3, 0, 4},  // up from row 1: command column T[5]
      {3, 7, 0, -1, false, 3, 2, 7},
      {0, 2, 0, -1, false, 3, 0, 2},  // up on the command row stays
      {0, 3, 0, 1, false, 3, 1, 2},   // down: the first column under command 3
      {0, 1, 0, 1, false, 3, 1, 1},   // no column under command 1: its own column
      {0, 3, 0, 1, true, 3, 0, 3},    // full: stays
      {2, 6, 0, 1, false, 3, 3, 6},
      {3, 6, 0, 1, false, 3, 3, 6},   // the last row stays
      {2, 6, 0, 1, true, 3, 0, 6},    // full: down goes to the command row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.row << "," << c.column << " by " << c.dx << "," << c.dy
                                    << (c.full ? " full" : "") << " rows " << c.rows);
    menu::NameEntryTables t = tables;
    t.columns = columns;
    t.rows = {c.rows, c.rows};
    menu::Keyboard keyboard(t);
    menu::NameBox box(0, c.full ? Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G'} : Bytes{'A'}, t);
    keyboard.box = &box;
    keyboard.row = c.row;
    keyboard.column = c.column;
    kv::test::MenuSounds().clear();
    keyboard.move_cursor(c.dx, c.dy);
    const bool moved = c.to_row != c.row || c.to_column != c.column;
    EXPECT_EQ(keyboard.target_row, c.to_row);
    EXPECT_EQ(keyboard.target_column, c.to_column);
    EXPECT_EQ(keyboard.slide, 3);
    // The cursor itself stays until the slide has run.
    EXPECT_EQ(keyboard.row, c.row);
    EXPECT_EQ(keyboard.column, c.column);
    EXPECT_EQ(kv::test::MenuSounds(), moved ? std::vector<int>{1} : std::vector<int>{});
  }
}

// The recorded choice: without character rows only the command row can be used, so Down stays there (no slide
// into a row that is not there, no sound), as Right from the last command key does.
TEST_F(NameEntryTest, DownWithoutCharacterRowsStaysOnTheCommandRow) {
  menu::NameEntryTables t = tables;
  t.rows = {0, 0};
  menu::Keyboard keyboard(t);
  menu::NameBox box(0, Bytes{'A'}, t);
  keyboard.box = &box;
  keyboard.column = 3;
  keyboard.move_cursor(0, 1);
  EXPECT_EQ(keyboard.target_row, 0);
  EXPECT_EQ(keyboard.target_column, 3);
  EXPECT_EQ(kv::test::MenuSounds(), std::vector<int>{});
}

// ---- One frame's input ----

class NameEntryInputTest : public NameEntryTest {
 protected:
  NameEntryInputTest() : keyboard(tables), box(0, Bytes{'A', 'n', 'n'}, tables) {
    keyboard.box = &box;
    box.keyboard = &keyboard;
    input.buttons = {0x40, 0x20, 0x10, 0x80, 0x04, 0x08, 0x01, 0x02};
  }
  int press(std::uint16_t pressed, std::uint16_t repeat = 0) {
    input.pressed = pressed;
    input.repeat = repeat == 0 ? pressed : repeat;
    return menu::name_entry_input(keyboard, box, name, input);
  }
  menu::Keyboard keyboard;
  menu::NameBox box;
  Bytes name = Bytes{'A', 'n', 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  menu::NameEntryInput input;
};

TEST_F(NameEntryInputTest, CancelRestoresTheOldNameEvenAfterAnEmptyCommit) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(press(0x20), 0);  // the cancel button deletes
  EXPECT_EQ(box.count, 0);
  EXPECT_EQ(press(0x0800), 0) << "an empty name is not committed";
  EXPECT_EQ(text_of(name), "");
  // The cancel command (column 4 of the English row).
  keyboard.column = 4;
  EXPECT_EQ(press(0x40), 1);
  EXPECT_EQ(text_of(name), "Ann");
  EXPECT_EQ(kv::test::MenuSounds(), (std::vector<int>{6, 6, 6, 7, 6}));
}

TEST_F(NameEntryInputTest, ConfirmRunsTheCommandOrInsertsTheKey) {
  keyboard.column = 1;  // page 1
  EXPECT_EQ(press(0x40), 0);
  EXPECT_EQ(keyboard.page, 1);
  keyboard.column = 3;  // delete
  press(0x40);
  EXPECT_EQ(box.count, 2);
  keyboard.row = 2;
  keyboard.column = 0;  // "K"
  press(0x40);
  EXPECT_EQ(box.cells[2], cell({'K'}));
  keyboard.row = 0;
  keyboard.column = 2;  // end
  EXPECT_EQ(press(0x40), 1);
  EXPECT_EQ(text_of(name), "AnK");
  EXPECT_EQ(kv::test::MenuSounds(), (std::vector<int>{3, 6, 3, 2}));
}

TEST_F(NameEntryInputTest, OnlyTheFirstDirectionMovesAndNoneWhileSliding) {
  keyboard.row = 1;
  keyboard.column = 5;
  press(0, kv::game::pad_button::kRight | kv::game::pad_button::kUp | kv::game::pad_button::kDown);
  EXPECT_EQ(keyboard.target_row, 1);
  EXPECT_EQ(keyboard.target_column, 6);
  const int slide = keyboard.slide;
  press(0, kv::game::pad_button::kLeft);
  EXPECT_EQ(keyboard.target_column, 6) << "no move while the slide runs";
  EXPECT_EQ(keyboard.slide, slide);
}

TEST_F(NameEntryInputTest, SelectBringsTheOldNameBackAndPageButtonsSwitchPages) {
  press(0x20);
  press(0x0100);
  EXPECT_EQ(box.count, 3);
  EXPECT_EQ(keyboard.slide, 0) << "three cells: no slide";
  press(0, 0x08);  // H5
  EXPECT_EQ(keyboard.page, 1);
  press(0, 0x04);  // H4
  EXPECT_EQ(keyboard.page, 0);
  press(0, 0x04);
  EXPECT_EQ(keyboard.page, 1) << "below 0 wraps to 1";
  // A seven-cell old name slides the cursor to the end key.
  box.old_name = {'A', 'B', 'C', 'D', 'E', 'F', 'G'};
  press(0x0100);
  EXPECT_EQ(box.count, 7);
  EXPECT_EQ(keyboard.slide, 4);
  EXPECT_EQ(keyboard.target_column, 2);
}

// Start is the first match: with confirm in the same frame only the commit runs.
TEST_F(NameEntryInputTest, StartWinsOverConfirm) {
  keyboard.row = 1;
  keyboard.column = 0;
  EXPECT_EQ(press(0x0800 | 0x40), 1);
  EXPECT_EQ(box.count, 3) << "no key inserted";
  EXPECT_EQ(text_of(name), "Ann");
  EXPECT_EQ(kv::test::MenuSounds(), std::vector<int>{2});
}

// Cancel, both page buttons and a d-pad move in one frame: every one applies, in order (5 turns page 0 to 1,
// then 4 takes it back to 0); of several directions only the first, left, moves.
TEST_F(NameEntryInputTest, CancelPageButtonsAndTheDpadAllApplyInOneFrame) {
  keyboard.row = 1;
  keyboard.column = 4;
  press(0x20, 0x08 | 0x04 | kv::game::pad_button::kRight | kv::game::pad_button::kLeft);
  EXPECT_EQ(box.count, 2);
  EXPECT_EQ(keyboard.page, 0);
  EXPECT_EQ(keyboard.target_row, 1);
  EXPECT_EQ(keyboard.target_column, 3);
  EXPECT_EQ(kv::test::MenuSounds(), (std::vector<int>{6, 1, 1, 1}));
}

// French and German: three command keys end, delete, cancel (columns 3 and 4 none) and no keyboard pages.
TEST_F(NameEntryTest, FrenchAndGermanCommandsAreEndDeleteCancelWithoutPages) {
  menu::NameEntryTables t = tables;
  t.language = kv::disc::kLanguageGerman;
  t.layout = {3, 76, 1, 0, 0};
  menu::Keyboard keyboard(t);
  menu::NameBox box(0, Bytes{'A', 'n', 'n'}, t);
  keyboard.box = &box;
  box.keyboard = &keyboard;
  Bytes name = {'A', 'n', 'n', 0};
  name.resize(20, 0);
  menu::NameEntryInput input;
  input.buttons = {0x40, 0x20, 0x10, 0x80, 0x04, 0x08, 0x01, 0x02};
  const auto press = [&](int column, std::uint16_t pressed, std::uint16_t repeat) {
    keyboard.column = column;
    input.pressed = pressed;
    input.repeat = repeat;
    return menu::name_entry_input(keyboard, box, name, input);
  };
  EXPECT_EQ(press(3, 0x40, 0), 0);  // no command there
  press(0, 0, 0x08 | 0x04 | 0x01 | 0x02);
  EXPECT_EQ(keyboard.page, 0) << "no page switch";
  EXPECT_EQ(kv::test::MenuSounds(), std::vector<int>{});
  press(1, 0x40, 0);  // delete
  EXPECT_EQ(box.count, 2);
  EXPECT_EQ(press(0, 0x40, 0), 1);  // end
  EXPECT_EQ(text_of(name), "An");
  EXPECT_EQ(press(2, 0x40, 0), 1);  // cancel
  EXPECT_EQ(text_of(name), "Ann");
  EXPECT_EQ(kv::test::MenuSounds(), (std::vector<int>{6, 2, 6}));
}

// ---- The page ----

// The page's files: the program, the graphics (labels, font, colours, image) and member 1's portrait.
class NameEntryPageTest : public NameEntryTest {
 protected:
  std::map<std::uint32_t, Bytes> entries() override {
    kv::test::NameEntryFontLayout font;
    font.advances = {6, 8};
    font.rows = {{0xF000}, {0xC000}};
    const Bytes labels = kv::test::BuildNameLabelList({{100, "X"}, {120, "A"}, {122, "B"}});
    Bytes colours(544, 0);
    for (std::size_t i = 0; i < 256; ++i) colours[20 + 2 * i] = static_cast<std::uint8_t>(i);
    const Bytes image = kv::test::BuildImageBlock(kv::test::MakeImageBlock(0, 4, 8, 16, 7));
    std::map<std::uint32_t, Bytes> e;
    e[3022] = kv::test::BuildSlzBlock(1, fixture_program().bytes());
    e[3023] = kv::test::BuildSlzBlock(
        1, kv::test::BuildNameEntryGraphics(labels, kv::test::BuildNameEntryFont(font), colours, image));
    e[3028] = kv::test::BuildImageBlockEntry({kv::test::MakeImageBlock(2, 8, 8, 0, 3)});
    return e;
  }
  NameEntryPageTest() {
    menu::register_menu_page(menu::kNameEntryPageNumber, menu::name_entry_page_handler);
    h.session().menu_type = menu::kNameEntryPageNumber;
    fld::select_member(0);
    const std::span<std::uint8_t> stats = fld::current_stats().bytes;
    std::fill(stats.begin() + 36, stats.begin() + 56, 0);
    std::copy_n("Ann", 3, stats.begin() + 36);
    for (int b = 0; b < 8; ++b) fld::game_header().set_u16(static_cast<std::size_t>(2 * b), kButtons[b]);
  }
  // The pad from now: each button held for two vblanks, then four idle ones; `lead` idle vblanks first.
  void script(int lead, const std::vector<std::uint16_t>& buttons) {
    std::vector<std::uint16_t> words(static_cast<std::size_t>(lead), 0);
    for (const std::uint16_t b : buttons) {
      words.insert(words.end(), {b, b, 0, 0, 0, 0});
    }
    h.pad(words);
  }
  static std::vector<std::uint16_t> saved_vram() {
    std::vector<std::uint16_t> all;
    for (const auto& r : {std::array<int, 4>{320, 0, 64, 256}, std::array<int, 4>{320, 256, 232, 240},
                          std::array<int, 4>{256, 480, 256, 2}, std::array<int, 4>{0, 456, 320, 24}}) {
      const auto part = kv::test::MenuHarness::vram(r[0], r[1], r[2], r[3]);
      all.insert(all.end(), part.begin(), part.end());
    }
    return all;
  }
  static std::string leader_name(int character) {
    const auto state = kv::test::FieldHarness::state();
    return text_of(state.bytes.subspan(
        fld::kLeaderRecordOffset + fld::leader::kNameSlots + static_cast<std::size_t>(character - 1) * 20, 20));
  }
  static constexpr std::uint16_t kButtons[8] = {0x40, 0x20, 0x10, 0x80, 0x04, 0x08, 0x01, 0x02};
};

// Page 14 enters first (its files 3022 and 3023 read by the page machine), loads member 1's portrait (3028) and
// runs the screen: three deletes, down into row 1 (column 2, "C"), confirm, right ("D"), confirm, Start. The
// screen fades out, the page closes and the menu ends. The member is named "CD" in the stats record and in the
// name table; game header byte 66 says character 1 is renamed; video memory and the buffers are as before.
TEST_F(NameEntryPageTest, RenamesTheMemberWithAScriptedPad) {
  const std::vector<std::uint16_t> before = saved_vram();
  const auto ports = kv::game::pad_state().port_mask;
  const auto repeat = kv::game::pad_state().repeat_delay;
  const std::int32_t area1 = kv::psyq::frame_buffers().area_y[1];
  namespace pb = kv::game::pad_button;
  script(40, {0x20, 0x20, 0x20, pb::kDown, 0x40, pb::kRight, 0x40, pb::kStart});
  ASSERT_TRUE(h.run_pages(200));
  const std::span<std::uint8_t> stats = fld::current_stats().bytes;
  EXPECT_EQ(text_of(stats.subspan(36, 20)), "CD");
  EXPECT_EQ(leader_name(1), "CD");
  EXPECT_EQ(fld::game_header().u8(66), 1);
  EXPECT_EQ(kv::test::MenuSounds(), (std::vector<int>{6, 6, 6, 1, 3, 1, 3, 2}));
  EXPECT_EQ(saved_vram(), before);
  // The recorded choice: the screen puts back the menu's pad set-up it found.
  EXPECT_EQ(kv::game::pad_state().port_mask, ports);
  EXPECT_EQ(kv::game::pad_state().repeat_delay, repeat);
  EXPECT_EQ(kv::psyq::frame_buffers().area_y[1], area1);
  EXPECT_TRUE(menu::name_entry_text().bitmap.empty()) << "the text buffers are emptied when the screen ends";
}

// The screen's frame count when the committed name first shows in the stats record (the frame of the commit).
int g_commit_frame = -1;

// After the commit the fade-out darkens by 32 a frame from 0: the frame of the commit and the one after it draw
// no fade, then levels 32 to 192 are drawn; at 224 the next level would pass 255, so that frame ends the screen
// without being drawn. Seven frames follow the commit.
TEST_F(NameEntryPageTest, TheFadeOutEndsWithoutDrawingTheFrameThatWouldPass255) {
  namespace pb = kv::game::pad_button;
  g_commit_frame = -1;
  kv::runtime::Runtime& rt = kv::runtime::runtime_instance();
  rt.vblank_observer = [] {
    if (g_commit_frame < 0 && text_of(fld::current_stats().bytes.subspan(36, 20)) == "CD") {
      g_commit_frame = menu::name_entry_text().frame;
    }
  };
  script(40, {0x20, 0x20, 0x20, pb::kDown, 0x40, pb::kRight, 0x40, pb::kStart});
  const bool ran = h.run_pages(200);
  rt.vblank_observer = nullptr;
  ASSERT_TRUE(ran);
  ASSERT_GT(g_commit_frame, 8) << "the commit comes after the fade-in";
  EXPECT_EQ(menu::name_entry_text().frame, g_commit_frame + 7);
}

// The cancel command (right from the start column 2 to 3, 4) keeps the old name and still copies it into the
// name table.
TEST_F(NameEntryPageTest, CancelKeepsTheOldNameAndCopiesItIntoTheNameTable) {
  namespace pb = kv::game::pad_button;
  script(40, {0x20, pb::kRight, pb::kRight, 0x40});
  ASSERT_TRUE(h.run_pages(200));
  EXPECT_EQ(text_of(fld::current_stats().bytes.subspan(36, 20)), "Ann");
  EXPECT_EQ(leader_name(1), "Ann");
}

// A frame limit inside the screen throws QuitRequested from its vblank wait: video memory, the frame buffers,
// the pads, the packet pools and ordering tables of its windows come back as they were.
TEST_F(NameEntryPageTest, AQuitInsideTheScreenLeavesEverythingAsItWas) {
  const std::vector<std::uint16_t> before = saved_vram();
  const auto ports = kv::game::pad_state().port_mask;
  const auto repeat = kv::game::pad_state().repeat_delay;
  const std::int32_t area1 = kv::psyq::frame_buffers().area_y[1];
  int free_pools = 0;
  for (const auto& pool : kv::psyq::frame_buffers().pools) free_pools += pool.buffers[0] == nullptr ? 1 : 0;
  kv::runtime::Runtime& rt = kv::runtime::runtime_instance();
  rt.frame_limit = rt.vblank_count + 80;
  EXPECT_THROW(h.run_pages(200), kv::runtime::QuitRequested);
  rt.frame_limit = 0;
  EXPECT_GT(menu::name_entry_text().frame, 0) << "the quit came while the screen ran its frames";
  EXPECT_EQ(saved_vram(), before);
  EXPECT_EQ(kv::game::pad_state().port_mask, ports);
  EXPECT_EQ(kv::game::pad_state().repeat_delay, repeat);
  EXPECT_EQ(kv::psyq::frame_buffers().area_y[1], area1);
  int free_after = 0;
  for (const auto& pool : kv::psyq::frame_buffers().pools) free_after += pool.buffers[0] == nullptr ? 1 : 0;
  EXPECT_EQ(free_after, free_pools);
  EXPECT_TRUE(menu::name_entry_text().bitmap.empty());
  EXPECT_EQ(text_of(fld::current_stats().bytes.subspan(36, 20)), "Ann");
}

}  // namespace
