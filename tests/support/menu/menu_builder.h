// Test fixtures for the menus: console images of the menu files and programs (texts and tables at their console
// addresses), blocks that begin with a u32 offset table (page graphics, the menu data block of entry 3000), the
// TIM images of the window-art packs, the four-entry resource sets, and an in-memory disc that the file images
// and the game context's disc loader both read (with entries whose reads fail, for damaged discs).
//
// Typical use:
//   auto program = kv::test::MenuFileImage::Program();
//   program.text(0x8007e100, "Items");                       // read with menu_file_text(2982, 0x8007e100)
//   kv::test::MenuOffsetBlock graphics(4);
//   graphics.record(1, some_string_table);
//   kv::test::InstalledDiscEntries entries;
//   entries[2982] = program.entry();
//   entries[2983] = graphics.entry();
//   kv::test::MenuTestDisc disc(entries);                    // now menu_file_text and bgload_* read it
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"

namespace kv::test {

// ---- Menu file images ----

/// Where a menu program (the current menu file) lies, and the end of the menu program area (exclusive).
inline constexpr std::uint32_t kMenuProgramBase = 0x8007E000u;
inline constexpr std::uint32_t kMenuProgramAreaEnd = 0x800D1B28u;
/// The common menu data file 2981 and its size.
inline constexpr std::uint32_t kMenuCommonFileNumber = 2981;
inline constexpr std::uint32_t kMenuCommonBase = 0x800D1B28u;
inline constexpr std::size_t kMenuCommonSize = 63912;
/// The load address of the title program (file 1) and the field program (file 3100).
inline constexpr std::uint32_t kMenuLoadAddress = 0x8002F810u;

/// A menu file or program image laid out by console address.
class MenuFileImage : public ConsoleImageBuilder {
 public:
  MenuFileImage(std::uint32_t base, std::size_t size, std::uint8_t fill = 0);

  /// A menu program based at 0x8007e000 (a current menu file); throws std::invalid_argument past the area.
  [[nodiscard]] static MenuFileImage Program(std::size_t size = 0x4000);
  /// The common menu data file 2981: 63,912 bytes at 0x800d1b28.
  [[nodiscard]] static MenuFileImage Common();
  /// A program image at the load address 0x8002f810 (the title program 1 or the field program 3100).
  [[nodiscard]] static MenuFileImage LoadedProgram(std::size_t size);

  /// The text's bytes and a terminating zero.
  MenuFileImage& text(std::uint32_t address, std::string_view value);
  /// Consecutive u16 values from the address.
  MenuFileImage& u16s(std::uint32_t address, std::initializer_list<std::uint16_t> values);
  /// Consecutive u32 values from the address.
  MenuFileImage& u32s(std::uint32_t address, std::initializer_list<std::uint32_t> values);
  /// Raw bytes at the address.
  MenuFileImage& bytes_at(std::uint32_t address, std::span<const std::uint8_t> value);
  /// The last console address of the image.
  [[nodiscard]] std::uint32_t last() const;
};

// ---- Offset-table blocks ----

/// A block that begins with a table of u32 offsets measured from its own start, each leading to a record
/// (page graphics, the menu data block, string tables). Records are appended 4-aligned in the order given.
class MenuOffsetBlock {
 public:
  explicit MenuOffsetBlock(std::size_t entries);

  /// Appends the record and points table entry n at it; returns its offset. Throws std::out_of_range for n
  /// past the table.
  std::uint32_t record(std::size_t n, std::span<const std::uint8_t> bytes);
  /// Sets table entry n to a plain value (a length, not an offset).
  MenuOffsetBlock& value(std::size_t n, std::uint32_t v);
  /// The block's length so far.
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }

  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  /// The block as an archive entry: one SLZ block of the given type.
  [[nodiscard]] std::vector<std::uint8_t> entry(std::uint8_t slz_type = 1) const;

 private:
  std::vector<std::uint8_t> bytes_;
};

/// Table entries of the menu data block (entry 3000 unpacked): the length the block is cut to, and the offset
/// of its SLZ-packed icon TIM.
inline constexpr std::size_t kMenuDataCutEntry = 6;
inline constexpr std::size_t kMenuDataTimEntry = 7;

/// The menu data block: an offset table of `entries` words (at least 8) with the records at their indexes
/// (records must not use entries 6 and 7), then the SLZ-packed `tim` (when not empty); entry 6 holds the length
/// before the TIM (what the block is cut to) and entry 7 the TIM's offset. Throws std::invalid_argument for
/// fewer than 8 entries or a record at 6 or 7.
[[nodiscard]] std::vector<std::uint8_t> BuildMenuDataBlock(
    const std::map<std::size_t, std::vector<std::uint8_t>>& records, std::span<const std::uint8_t> tim,
    std::size_t entries = 8);

// ---- TIM images and window-art packs ----

/// A 4-bit TIM as the menus read it: colour tables of 16 colours per row at +20, the pixel block header after
/// them and (with 16 rows) the pixels at +544.
struct MenuTimSpec {
  std::uint16_t clut_x = 0, clut_y = 0;
  std::uint16_t pixel_x = 0, pixel_y = 0;
  std::uint16_t width_words = 0;  // pixel block width in 16-bit words
  std::uint16_t height = 0;
  std::vector<std::uint16_t> colours;  // rows x 16
  std::vector<std::uint16_t> pixels;   // width_words x height
};

/// A TIM of the size with `clut_rows` rows of colours and seeded colour and pixel words.
[[nodiscard]] MenuTimSpec MakeMenuTim(std::uint16_t width_words, std::uint16_t height, std::uint16_t clut_rows,
                                      std::uint32_t seed);
/// The TIM's bytes: magic 0x10, flags 8, the colour block (length, x, y, 16, rows, colours), the pixel block
/// (length, x, y, width, height, pixels).
[[nodiscard]] std::vector<std::uint8_t> BuildMenuTim(const MenuTimSpec& tim);

/// A window-art pack (unpacked): a table of one u32 offset per TIM, then the TIMs 4-aligned.
[[nodiscard]] std::vector<std::uint8_t> BuildWindowArtPack(const std::vector<std::vector<std::uint8_t>>& tims);

// ---- Resource sets and discs ----

/// A menu's resource set, four consecutive archive entries: base the window-art pack, base + 1 read along and
/// unused, base + 2 the menu program, base + 3 the first page's graphics (each unpacked bytes; packed on add).
struct MenuResourceSet {
  std::vector<std::uint8_t> window_art;
  std::vector<std::uint8_t> unused = std::vector<std::uint8_t>(16, 0);
  std::vector<std::uint8_t> program;
  std::vector<std::uint8_t> page_graphics;

  /// Puts the four entries, each as one SLZ block, at base to base + 3.
  void add_to(std::map<std::uint32_t, std::vector<std::uint8_t>>& entries, std::uint32_t base) const;
};

/// Archive entries opened in memory as disc 1 and installed both as the file images' current archive and as the
/// game context's disc loader's archive (both put back when it goes). Each `broken` entry gets a table row of
/// one sector past the image's end, so every read of it fails; its size still reads as 2,048.
class MenuTestDisc {
 public:
  explicit MenuTestDisc(const std::map<std::uint32_t, std::vector<std::uint8_t>>& entries,
                        std::initializer_list<std::uint32_t> broken = {});
  ~MenuTestDisc();
  MenuTestDisc(const MenuTestDisc&) = delete;
  MenuTestDisc& operator=(const MenuTestDisc&) = delete;

  [[nodiscard]] BuiltDisc& built() { return *disc_; }

 private:
  std::unique_ptr<BuiltDisc> disc_;
  kv::disc::Archive* previous_loader_archive_ = nullptr;
};

// ---- Added by other menu fixtures (keep additions small and say what they are for) ----

// Text sprites and menu font codes (helper "text"): menu glyph tables, string tables and the font code table.

struct FieldFontSpec;

/// A menu glyph table: H, and per glyph its advance and H rows (16-bit rows below H 16, else 32-bit rows;
/// the highest bit the leftmost pixel).
struct MenuGlyphSet {
  int height = 12;
  std::vector<std::uint8_t> advances;
  std::vector<std::vector<std::uint32_t>> rows;  // rows[glyph][row]
};

/// The field font's glyphs as a 12-line menu font: glyph g is code g + 1 of the field font, advance its width.
[[nodiscard]] MenuGlyphSet MenuGlyphsFromFieldFont(const FieldFontSpec& font);
/// The block: u32 L (the number of glyphs), u32 H, the advances, then each glyph's rows little-endian.
[[nodiscard]] std::vector<std::uint8_t> BuildMenuGlyphTable(const MenuGlyphSet& glyphs);
/// A string table: one u32 offset per list, then each list's strings, each zero-terminated.
[[nodiscard]] std::vector<std::uint8_t> BuildMenuStringTable(
    const std::vector<std::vector<std::vector<std::uint8_t>>>& lists);
/// The 510-byte menu font code table: the given (character, modifier) pairs as entries 0, 1, ..., the rest 0.
[[nodiscard]] std::vector<std::uint8_t> BuildMenuFontCodeTable(
    const std::vector<std::pair<std::uint8_t, std::uint8_t>>& entries);

// Numbers read back from drawn text (helper "digits"): a font whose digit glyphs each light one pixel, so a test
// reads a drawn number from a text item's texels (MenuHarness::drawn_digits).

/// The digit font's first digit glyph: digit d is glyph kDigitFontGlyph + d, font code kDigitFontGlyph + d + 1.
inline constexpr int kDigitFontGlyph = 20;
/// 32 glyphs of 12 lines: digit d 6 wide with one pixel in column 0 of row d; every other glyph a blank 4 wide.
[[nodiscard]] MenuGlyphSet DigitMenuFont();
/// List 0 of a string table over DigitMenuFont, the list numbers are drawn from: string d (0-9) is digit d.
[[nodiscard]] std::vector<std::vector<std::uint8_t>> DigitMenuStrings();
/// String lists over DigitMenuFont that say where each drawn text came from: string n of list L (L below
/// `lists`, n below `strings`) is the decimal digits of 100 L + n, so list 0's strings 0-9 are the digits the list
/// numbers are drawn from, and list 7's string 21 draws "721". Read back with MenuHarness::drawn_digits and
/// MenuHarness::drawn_mode.
[[nodiscard]] std::vector<std::vector<std::vector<std::uint8_t>>> NumberedMenuStrings(int lists, int strings);

// The title's load screen (helper "menuintegrate"): files 3024 (window art), 3025 (the save page's graphics) and
// 3026 (the page's resource block), so a whole-program run shows the save page and can be driven through it.

/// The fixture font of the load screen: character c (0x21-0x7e) is glyph code c, a solid block of
/// kLoadScreenGlyphWidth x kLoadScreenGlyphHeight pixels from glyph row kLoadScreenGlyphTop, advance
/// kLoadScreenGlyphAdvance; a space is empty with advance 4. Glyph rows are 12 lines.
inline constexpr int kLoadScreenGlyphWidth = 6;
inline constexpr int kLoadScreenGlyphHeight = 9;
inline constexpr int kLoadScreenGlyphTop = 1;
inline constexpr int kLoadScreenGlyphAdvance = 8;

/// The unpacked contents of the three files.
struct LoadScreenFiles {
  std::vector<std::uint8_t> window_art;           // two whole TIMs; colour 0 of each row transparent, others opaque
  std::vector<std::uint8_t> page_graphics;        // offset table: 0 strings, 1 glyphs, 6 the row-tile picture record
  std::vector<std::uint8_t> resources;            // file 3026
  std::vector<std::vector<std::string>> strings;  // lists of the string table, as characters of the fixture font

  /// The three entries 3024-3026, each one SLZ block (what the title reads back to back).
  [[nodiscard]] std::map<std::uint32_t, std::vector<std::uint8_t>> entries() const;
  /// The window-art TIM n (0 or 1) as built.
  [[nodiscard]] const MenuTimSpec& tim(int n) const { return tims[static_cast<std::size_t>(n)]; }
  std::array<MenuTimSpec, 2> tims;
};

/// The load screen's files: window-art TIMs of the sizes the menu runtime uploads (64 x 128 and 64 x 48 words,
/// 16 colour rows), the string lists 0-16 the save page names (distinct texts per list and string), the fixture
/// font, a 8,736-byte row-tile picture and a small resource block. With `character_list`, list 1 is instead the
/// character list that plain texts (the time and battle lines of a save row) map through: string n is character
/// n + 0x1f, the code LegibleFontCodes() gives it in a font code table.
[[nodiscard]] LoadScreenFiles BuildLoadScreenFiles(bool character_list = false);

// Legible menus (helper "h5"): glyphs shaped as the runtime's 5x7 font and a string table whose character list
// maps the font codes of plain text onto them, so that a capture shows the menus' texts.

/// Glyph rows of the legible font: 12 lines, the 5x7 shape from line 2.
inline constexpr int kLegibleGlyphTop = 2;
inline constexpr int kLegibleGlyphAdvance = 6;
/// A 12-line menu glyph table: glyph code c (0x21-0x7e) is the 5x7 shape of character c (glyph c - 1), advance 6;
/// a space is empty with advance 4.
[[nodiscard]] std::vector<std::uint8_t> BuildLegibleMenuGlyphs();
/// The font code table's entries for plain text: character c (0x20-0x7e, no sound mark) is code c - 0x1f.
[[nodiscard]] std::vector<std::pair<std::uint8_t, std::uint8_t>> LegibleFontCodes();
/// A string table over the legible glyphs: the lists as given (each text's characters are its glyph codes),
/// with list 1 made the character list (string n is character n + 0x1f, the glyph of code n).
[[nodiscard]] std::vector<std::uint8_t> BuildLegibleStringTable(std::vector<std::vector<std::string>> lists);

// The status page's portrait file (helper "equip"): archive entry 4464 + character id.
/// A portrait file: 160 x 160 direct-colour pixels as a stream over 2,048-byte sectors, each sector's data after
/// a 16-byte header and the first sector's after 20 more bytes (36 in all); headers and the tail zero. `pixels`
/// shorter than 25,600 gives a short file that ends with them.
[[nodiscard]] std::vector<std::uint8_t> BuildPortraitFile(std::span<const std::uint16_t> pixels);

}  // namespace kv::test
