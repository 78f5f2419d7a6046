// The name-entry screen's own windows and text: the window base (Window) with its software text renderer into
// one shared 4-bit text bitmap, the on-screen keyboard (Keyboard), the name cells (NameBox), the conversion of
// names to the screen font's glyph codes, the screen background and the screen's end of frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "disc/glyphs.h"
#include "game/menu/framework/menu_session.h"

namespace kv::game::menu {

class NameBox;

// ---- Numbers ----

/// The name-entry page's menu program (key texts, tables, glyph table) and its graphics file.
inline constexpr std::int32_t kNameEntryProgramFile = 3022;
inline constexpr std::int32_t kNameEntryGraphicsFile = 3023;

/// Console addresses in file 3022.
inline constexpr std::uint32_t kNameRowCounts = 0x800824D8u;         // i32 R per keyboard page
inline constexpr std::uint32_t kNameKeysPage0 = 0x800824E0u;         // key texts of page 0
inline constexpr std::uint32_t kNameKeysPage1 = 0x8008260Cu;         // key texts of page 1 (with the page switch)
inline constexpr std::uint32_t kNameColumnTable = 0x80082B70u;       // i32 command column above each column
inline constexpr std::uint32_t kNamePortraitWidths = 0x800822FCu;    // u8 portrait width per character 0-11
inline constexpr std::uint32_t kNameGlyphTable = 0x80082B78u;        // byte table D of name_to_glyphs
inline constexpr std::uint32_t kNameUnderlineColours = 0x800824C4u;  // u32 colour word per palette

/// Keyboard geometry: ten keys a row of 6-byte key texts.
inline constexpr int kNameKeyColumns = 10;
inline constexpr int kNameKeyTextBytes = 6;
inline constexpr int kNameKeyRowBytes = kNameKeyColumns * kNameKeyTextBytes;
/// Most character rows a keyboard page may have; a larger count from the disc is cut to it.
inline constexpr int kNameMaxRows = 8;
/// Name cells: seven, each a zero-terminated piece of text of at most 6 bytes.
inline constexpr int kNameCells = 7;
inline constexpr int kNameCellBytes = 6;
/// The kept old name (at most 23 characters and a zero).
inline constexpr int kNameOldBytes = 24;
/// Characters with a portrait width byte (K = 0 to 11).
inline constexpr int kNamePortraits = 12;

/// Name character set: the kana half toggle, the kana range and the two voicing marks.
inline constexpr std::uint8_t kNameKanaToggle = '@';
inline constexpr std::uint8_t kNameKanaFirst = 166;
inline constexpr std::uint8_t kNameKanaLast = 221;
inline constexpr std::uint8_t kNameVoiced = 222;
inline constexpr std::uint8_t kNameHalfVoiced = 223;

/// Label text ids: the suffix after character K + 1's name, and command key k.
inline constexpr int kNameLabelSuffix = 100;
inline constexpr int kNameLabelCommand = 120;

/// The text bitmap: 256 rows of 128 bytes, two 4-bit pixels a byte (the left one in the low half).
inline constexpr int kTextBitmapRows = 256;
inline constexpr int kTextBitmapRowBytes = 128;
inline constexpr std::size_t kTextBitmapBytes = 32768;
/// Rows the renderer clears and writes per band; the last band row and the last uploaded row.
inline constexpr int kTextBandRows = 12;
inline constexpr int kTextLastBand = 215;
inline constexpr int kTextUploadRows = 216;
/// Where the bitmap lies in video memory (64 words wide) and the colour-table row of its palettes.
inline constexpr int kTextBitmapX = 320;
inline constexpr int kTextBitmapY = 40;
inline constexpr int kTextClutRow = 481;
/// Text colour indices.
inline constexpr std::uint8_t kTextInk = 1;
inline constexpr std::uint8_t kTextShadow = 2;
/// Style bit of an underlined text.
inline constexpr int kTextUnderline = 0x8000;

/// The cycling colours: ten at (135, 480), the first nine rotated every fourth frame.
inline constexpr int kCycleColoursX = 135;
inline constexpr int kCycleColoursY = 480;
inline constexpr int kCycleColours = 10;

/// Window sizes and packet pools of the two windows and of the screen background.
inline constexpr int kKeyboardX = 80, kKeyboardY = 110, kKeyboardW = 232, kKeyboardH = 100;
inline constexpr int kNameBoxX = 160, kNameBoxY = 48, kNameBoxW = 172, kNameBoxH = 24;
inline constexpr int kKeyboardPoolBytes = 40960;
inline constexpr int kNameBoxPoolBytes = 10240;
inline constexpr int kBackgroundPoolBytes = 11520;

// ---- Tables of file 3022 and the language ----

/// What the screen reads from file 3022 and the language tables, each value bounded once when read.
struct NameEntryTables {
  std::array<std::int32_t, 2> rows{};                   // R of each keyboard page, 0 to kNameMaxRows (0 when missing)
  std::array<bool, 2> rows_present{};                   // whether R of the page was in the file
  std::array<std::int32_t, kNameKeyColumns> columns{};  // T: command column above each column, 0 to n - 1
  disc::KeyboardLayout layout{5, 42, 2, 2, 1};          // command keys n, spacing, start and end key columns
  int language = 0;
  // Language screen values.
  int keyboard_cursor_u = 128;
  int name_cursor_u = 160;
  int empty_mark_u = 144;
  int title_width = 128;
  int bar_x = 136;
  int bar_width = 128;
  int bar_u = 128;
  int bar_tpage = 37;
};

/// Reads the tables from file 3022 (through menu_file_span) and the running release's language.
[[nodiscard]] NameEntryTables load_name_entry_tables();

/// The command of command column c (0 none, 1 and 2 keyboard pages 0 and 1, 3 end, 4 delete, 5 cancel).
[[nodiscard]] int name_entry_command(const NameEntryTables& tables, int column);

/// The 6-byte key text at (row r >= 1, column c) of keyboard page p (page 1 reads its own texts only with the
/// page switch); zeros where the file has none.
[[nodiscard]] std::array<std::uint8_t, kNameKeyTextBytes> name_key_text(const NameEntryTables& tables, int page, int r,
                                                                        int c);

// ---- Unit-level text buffers ----

/// The label text list, the font and the text bitmap with its pen: filled when the screen starts, emptied (not
/// freed) when it ends.
struct NameEntryText {
  std::vector<std::uint8_t> labels;  // records (u16 id, u16 offset) ended by id 0xFFFF
  std::vector<std::uint8_t> font;    // u32 L, u32 H, L advances, then the glyph rows
  std::vector<std::uint8_t> bitmap;  // kTextBitmapBytes
  std::int16_t pen_x = 0;
  std::int16_t band = 0;  // the top row of the current band
  std::array<std::uint16_t, kCycleColours> cycle{};
  std::int32_t frame = 0;  // frames since the screen started (cycles the colours)
};

/// The unit-level text buffers.
NameEntryText& name_entry_text();
/// Frees the text buffers and puts the pen and counters back to 0 (program exit and tests).
void name_entry_text_reset();

/// The label text `id` (zero-terminated name-character text inside the list), or empty when the list has none.
[[nodiscard]] std::span<const std::uint8_t> name_label(int id);

/// The font's glyph count L (0 without a font).
[[nodiscard]] int name_font_glyphs();
/// The font's glyph height H (0 without a font).
[[nodiscard]] int name_font_height();
/// The advance of glyph code `code` (code 1 is the first glyph); 0 for a code beyond the font's glyphs.
[[nodiscard]] int name_font_advance(int code);

/// Splits glyph-code text into codes: 1-127 one byte, 128 or more a two-byte code (second << 7) | (b & 0x7F).
/// Stops at a 0 or at the text's end.
[[nodiscard]] std::vector<int> name_glyph_codes(std::span<const std::uint8_t> glyphs);

/// Converts a name text (name character set) to glyph codes of the screen font, zero-terminated, with the byte
/// table D at 0x80082b78 of file 3022.
[[nodiscard]] std::vector<std::uint8_t> name_to_glyphs(std::span<const std::uint8_t> text);
/// The same with the byte table given (its length is N).
[[nodiscard]] std::vector<std::uint8_t> name_to_glyphs(std::span<const std::uint8_t> text,
                                                       std::span<const std::uint8_t> table);

/// The start of a frame: the text pen back to (0, 0).
void name_text_frame_start();
/// The end of a frame: the bitmap's used rows uploaded, the cycling colours rotated every fourth frame and
/// uploaded, a wait for drawing and one vblank, the current buffer's environments applied.
void name_text_frame_end();

// ---- Windows ----

/// A window of the name-entry screen: its rectangle on the 320 x 240 screen and its own packet pool with a
/// one-cell ordering table, released with the window.
class Window {
 public:
  /// Claims a pool of `pool_bytes` and a one-cell ordering table (a one-time report when none is free).
  Window(int x, int y, int w, int h, int pool_bytes);
  /// Releases the pool and the ordering table.
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  /// Slot 2: this frame's drawing into the window's table.
  virtual void draw() = 0;

  /// Clears the window's table for this frame (after the frame flip).
  void begin_frame();
  /// Draws the window's table of this frame.
  void draw_table() const;

  /// Renders glyph text into the text bitmap and adds its sprites at window + (x + 8, y + 8); style = palette
  /// (low 15 bits) | 0x8000 for an underline.
  void draw_text(int x, int y, std::span<const std::uint8_t> glyphs, int style);
  /// One semi-transparent gouraud quad (GPU code 0x3A).
  void draw_shaded_quad(const std::array<std::uint32_t, 4>& colours, const std::array<int, 4>& xs,
                        const std::array<int, 4>& ys);
  /// The drawing area of the window's inner part and a draw mode with texture page 5 (drawn in that order).
  void clip();

  /// Links one packet's command words at the head of the window's cell (it is drawn before the packets
  /// already there); false when the table or the pool has no room.
  bool emit(std::span<const std::uint32_t> words);
  /// A draw-mode packet (dither on or off) with the texture page word.
  bool emit_mode(int dither, int tpage);
  /// A drawing-area packet.
  bool emit_area(int x, int y, int w, int h);

  // Fields, in order.
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t w = 0;
  std::uint16_t h = 0;
  std::uint8_t depth = 12;
  WidgetDrawPtr draw_record;  // the window's pool and one-cell table
};

/// The on-screen keyboard: character keys of the current page and the command row, with its sliding cursor.
class Keyboard : public Window {
 public:
  /// At (80, 110), 232 x 100: page 0, command row, cursor at the layout's starting column, still.
  explicit Keyboard(const NameEntryTables& tables);

  /// Slot 2: background, clip, command labels, keys, full-screen area and the cursor (back to front).
  void draw() override;

  /// One cursor move (one of dx, dy non-zero) by the keyboard's move table; sound 1 when the target differs.
  void move_cursor(int dx, int dy);
  /// The cursor slides to the end key: target (end key column, command row), slide 4.
  void slide_to_end();
  /// R of the current page.
  [[nodiscard]] int rows() const;

  // Fields after the Window part, in order.
  std::int32_t page = 0;
  std::int32_t column = 0;
  std::int32_t row = 0;
  std::int32_t target_column = 0;
  std::int32_t target_row = 0;
  std::int32_t slide = 0;

  NameEntryTables tables;
  const NameBox* box = nullptr;  // the name box whose fullness the moves read (none: never full)
};

/// The name box: seven name cells with the empty-cell marks, the pulsing highlight and the cursor.
class NameBox : public Window {
 public:
  /// At (160, 48), 172 x 24 for character index `member` (K); old_name from `name` (at most 23 bytes, cut at its
  /// first zero), then parse_name.
  NameBox(int member, std::span<const std::uint8_t> name, const NameEntryTables& tables);

  /// Slot 2: clip, name label, the name, empty-cell marks, full-screen area, highlight and cursor (back to front).
  void draw() override;

  /// Fills the cells from old_name (kana cells wrapped in '@'); count := cells filled; pulse := -255.
  void parse_name();
  /// Writes the joined cells into `destination` (the member's 20-byte name field) without '@' pairs, cut at the
  /// last whole cell that fits with the terminator; 0 when the name is empty (nothing committed), else 1 after
  /// setting game header byte 66 (K 0) or 67 (K 1).
  int commit(std::span<std::uint8_t> destination);
  /// Inserts the key (row r >= 1, column c) of the keyboard's page into the next cell (sound 3); the seventh
  /// cell slides the keyboard cursor to the end key. A full name takes nothing and plays nothing.
  void insert_key(int r, int c);
  /// Empties the last filled cell (sound 6); nothing on an empty name.
  void delete_last();

  /// The seven cells joined (no '@' pairs removed), zero-terminated.
  [[nodiscard]] std::vector<std::uint8_t> joined() const;

  // Fields after the Window part, in order.
  std::int32_t member = 0;
  std::int32_t count = 0;
  std::int32_t pulse = -255;
  std::array<std::uint8_t, kNameOldBytes> old_name{};
  std::array<std::array<std::uint8_t, kNameCellBytes>, kNameCells> cells{};

  NameEntryTables tables;
  Keyboard* keyboard = nullptr;  // slid to the end key when the name fills up (none: no slide)
};

/// The screen background into `window`'s table: shaded quad, the portrait `portrait_width` wide, the bar and
/// the title (back to front).
void draw_name_background(Window& window, int portrait_width, const NameEntryTables& tables);

/// A window of the screen background only (the page's background table).
class BackgroundWindow : public Window {
 public:
  BackgroundWindow();
  /// Nothing: the background is drawn by draw_name_background.
  void draw() override {}
};

}  // namespace kv::game::menu
