// Test fixtures for the menus: menu file images, offset-table blocks, TIMs, resource sets and the menu test disc.
#include "tests/support/menu/menu_builder.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "disc/file_image.h"
#include "runtime/base/font5x7.h"
#include "runtime/host/game_context.h"
#include "tests/support/byte_writer.h"
#include "tests/support/field/field_font_builder.h"
#include "tests/support/slz_encoder.h"

namespace kv::test {
namespace {

// Seeded 16-bit values (an LCG), so a fixture's pixels are varied but repeatable.
std::uint16_t seeded_word(std::uint32_t seed, std::size_t i) {
  // Unsigned arithmetic wraps modulo 2^32, so the same seed and index give the same word on every
  // platform.
  std::uint32_t x = seed * 2654435761u + static_cast<std::uint32_t>(i) * 40503u + 12345u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return static_cast<std::uint16_t>(x);
}

// The one archive record shared by the disc fixture's constructor, its destructor and the source
// function below.
kv::disc::CurrentArchive& menu_disc_archive() {
  static kv::disc::CurrentArchive current;
  return current;
}

// Reads the shared record at each call, so the source follows whichever disc is registered. It
// stays installed after a disc is destroyed and then returns the cleared record.
kv::disc::CurrentArchive menu_disc_source() { return menu_disc_archive(); }

// A sector number far past any fixture image's end.
constexpr std::uint32_t kBrokenLba = 0x00F00000u;

}  // namespace

// ---- Menu file images ----

MenuFileImage::MenuFileImage(std::uint32_t base, std::size_t size, std::uint8_t fill)
    : ConsoleImageBuilder(base, size, fill) {}

// A size that fills the program area exactly is accepted; one byte more throws.
MenuFileImage MenuFileImage::Program(std::size_t size) {
  if (size > kMenuProgramAreaEnd - kMenuProgramBase) throw std::invalid_argument("menu program past its area");
  return MenuFileImage(kMenuProgramBase, size);
}

MenuFileImage MenuFileImage::Common() { return MenuFileImage(kMenuCommonBase, kMenuCommonSize); }

MenuFileImage MenuFileImage::LoadedProgram(std::size_t size) { return MenuFileImage(kMenuLoadAddress, size); }

// Writes a terminating zero after the characters, so a text of n characters takes n + 1 bytes.
MenuFileImage& MenuFileImage::text(std::uint32_t address, std::string_view value) {
  put_text(address, value);
  put_u8(address + static_cast<std::uint32_t>(value.size()), 0);
  return *this;
}

MenuFileImage& MenuFileImage::u16s(std::uint32_t address, std::initializer_list<std::uint16_t> values) {
  for (const std::uint16_t v : values) {
    put_u16(address, v);
    address += 2;
  }
  return *this;
}

MenuFileImage& MenuFileImage::u32s(std::uint32_t address, std::initializer_list<std::uint32_t> values) {
  for (const std::uint32_t v : values) {
    put_u32(address, v);
    address += 4;
  }
  return *this;
}

MenuFileImage& MenuFileImage::bytes_at(std::uint32_t address, std::span<const std::uint8_t> value) {
  put(address, value);
  return *this;
}

// The address of the last byte inside the image, not one past it: 16 bytes at base give base + 15.
std::uint32_t MenuFileImage::last() const { return base() + static_cast<std::uint32_t>(bytes().size()) - 1; }

// ---- Offset-table blocks ----

MenuOffsetBlock::MenuOffsetBlock(std::size_t entries) : bytes_(entries * 4, 0) {}

// Pads before taking the offset, so each record starts 4-aligned, but nothing is padded after the
// last one. In a two-entry table a 5-byte record goes to 8 and the next to 16. Recording the same
// entry again redirects its offset and leaves the earlier bytes in place.
std::uint32_t MenuOffsetBlock::record(std::size_t n, std::span<const std::uint8_t> bytes) {
  if (n * 4 + 4 > bytes_.size()) throw std::out_of_range("record past the offset table");
  bytes::pad_to_4(bytes_);
  const auto offset = static_cast<std::uint32_t>(bytes_.size());
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  bytes::put32(bytes_, n * 4, offset);
  return offset;
}

// Stores a raw number in the table slot without adding data, for entries that are not to hold a
// record's offset.
MenuOffsetBlock& MenuOffsetBlock::value(std::size_t n, std::uint32_t v) {
  if (n * 4 + 4 > bytes_.size()) throw std::out_of_range("value past the offset table");
  bytes::put32(bytes_, n * 4, v);
  return *this;
}

// Table and records are packed together, so the offsets count from the start of the unpacked
// block.
std::vector<std::uint8_t> MenuOffsetBlock::entry(std::uint8_t slz_type) const {
  return BuildSlzBlock(slz_type, bytes_);
}

std::vector<std::uint8_t> BuildMenuDataBlock(const std::map<std::size_t, std::vector<std::uint8_t>>& records,
                                             std::span<const std::uint8_t> tim, std::size_t entries) {
  if (entries <= kMenuDataTimEntry) throw std::invalid_argument("the menu data block needs 8 table entries");
  MenuOffsetBlock block(entries);
  // The map iterates in ascending key order, so the records lie in the order of their table
  // entries.
  for (const auto& [n, bytes] : records) {
    if (n == kMenuDataCutEntry || n == kMenuDataTimEntry) throw std::invalid_argument("entries 6 and 7 are the header");
    block.record(n, bytes);
  }
  std::vector<std::uint8_t> out = block.bytes();
  bytes::pad_to_4(out);
  // The cut entry holds the aligned end of the records. With a TIM, both header entries hold this
  // same offset, since writing into the table does not lengthen the block. With an empty TIM, its
  // entry stays zero.
  bytes::put32(out, kMenuDataCutEntry * 4, static_cast<std::uint32_t>(out.size()));
  if (!tim.empty()) {
    bytes::put32(out, kMenuDataTimEntry * 4, static_cast<std::uint32_t>(out.size()));
    const std::vector<std::uint8_t> packed = BuildSlzBlock(1, tim);
    out.insert(out.end(), packed.begin(), packed.end());
  }
  return out;
}

// ---- TIM images and window-art packs ----

MenuTimSpec MakeMenuTim(std::uint16_t width_words, std::uint16_t height, std::uint16_t clut_rows, std::uint32_t seed) {
  MenuTimSpec tim;
  tim.width_words = width_words;
  tim.height = height;
  tim.colours.resize(static_cast<std::size_t>(clut_rows) * 16);
  for (std::size_t i = 0; i < tim.colours.size(); ++i) tim.colours[i] = seeded_word(seed, i);
  tim.pixels.resize(static_cast<std::size_t>(width_words) * height);
  // The shifted seed gives the pixels their own sequence; with the plain seed, pixel i would
  // repeat colour i.
  for (std::size_t i = 0; i < tim.pixels.size(); ++i) tim.pixels[i] = seeded_word(seed + 0x9e37u, i);
  return tim;
}

std::vector<std::uint8_t> BuildMenuTim(const MenuTimSpec& tim) {
  std::vector<std::uint8_t> out;
  bytes::put32(out, 0, 0x10);
  bytes::put32(out, 4, 0x08);  // 4-bit pixels with colour tables
  // The colour list must hold whole rows of 16, since the header states only complete rows. For
  // 256 colours that is 16 rows and a block length of 12 + 512 = 524.
  const std::size_t rows = tim.colours.size() / 16;
  bytes::put32(out, 8, static_cast<std::uint32_t>(12 + rows * 32));
  bytes::put16(out, 12, tim.clut_x);
  bytes::put16(out, 14, tim.clut_y);
  bytes::put16(out, 16, 16);
  bytes::put16(out, 18, static_cast<std::uint32_t>(rows));
  for (const std::uint16_t c : tim.colours) bytes::append16(out, c);
  const std::size_t pixel_block = out.size();
  // The length covers the 12-byte block header and two bytes per word, so 64 x 128 words give
  // 16,396. The width is stated in 16-bit words of four pixels each, not in pixels.
  bytes::put32(out, pixel_block, static_cast<std::uint32_t>(12 + tim.pixels.size() * 2));
  bytes::put16(out, pixel_block + 4, tim.pixel_x);
  bytes::put16(out, pixel_block + 6, tim.pixel_y);
  bytes::put16(out, pixel_block + 8, tim.width_words);
  bytes::put16(out, pixel_block + 10, tim.height);
  for (const std::uint16_t p : tim.pixels) bytes::append16(out, p);
  return out;
}

std::vector<std::uint8_t> BuildWindowArtPack(const std::vector<std::vector<std::uint8_t>>& tims) {
  MenuOffsetBlock pack(tims.size());
  for (std::size_t i = 0; i < tims.size(); ++i) pack.record(i, tims[i]);
  return pack.bytes();
}

// ---- Resource sets and discs ----

void MenuResourceSet::add_to(std::map<std::uint32_t, std::vector<std::uint8_t>>& entries, std::uint32_t base) const {
  // Fills four consecutive entries from the base, each packed as its own SLZ block, and replaces
  // what the map already holds there.
  entries[base] = BuildSlzBlock(1, window_art);
  entries[base + 1] = BuildSlzBlock(1, unused);
  entries[base + 2] = BuildSlzBlock(1, program);
  entries[base + 3] = BuildSlzBlock(1, page_graphics);
}

MenuTestDisc::MenuTestDisc(const std::map<std::uint32_t, std::vector<std::uint8_t>>& entries,
                           std::initializer_list<std::uint32_t> broken) {
  kv::disc::file_image_reset();
  DiscRecipe fixture;
  fixture.entries = entries;
  // Overrides the table row of a broken entry, so the entry keeps its number but points at a
  // sector outside the image.
  for (const std::uint32_t n : broken) fixture.table_rows[n] = kv::disc::ArchiveEntry{kBrokenLba, 1};
  disc_ = OpenBuiltDisc(fixture);
  // The record points into disc_, so the registration must not outlive this object; the destructor
  // clears it.
  menu_disc_archive() = {&disc_->archive, 1};
  kv::disc::set_current_archive_source(menu_disc_source);
  kv::game::DiscLoader& loader = kv::game::game_context()->loader;
  // The loader's earlier archive is saved before it is replaced, so that the destructor can put it
  // back.
  previous_loader_archive_ = loader.archive;
  loader.archive = &disc_->archive;
}

MenuTestDisc::~MenuTestDisc() {
  kv::game::DiscLoader& loader = kv::game::game_context()->loader;
  // Restores the loader only while it still points at this disc. If another archive has been set
  // since, that one stays.
  if (loader.archive == &disc_->archive) loader.archive = previous_loader_archive_;
  // If a later disc has registered itself, the shared record belongs to it and must not be cleared
  // here.
  if (menu_disc_archive().archive != &disc_->archive) return;
  kv::disc::file_image_reset();
  menu_disc_archive() = {};
}

// ---- Text sprites and menu font codes (helper "text") ----

MenuGlyphSet MenuGlyphsFromFieldFont(const FieldFontSpec& font) {
  MenuGlyphSet set;
  // A height below 16 makes BuildMenuGlyphTable store each row in 16 bits.
  set.height = 12;
  for (const FontGlyph& g : font.glyphs) {
    set.advances.push_back(g.width);
    set.rows.emplace_back(g.rows.begin(), g.rows.end());
  }
  return set;
}

// Layout: glyph count, height, one advance byte per glyph, then all rows glyph by glyph. Nothing
// is aligned after the advances, so the rows start at 8 + count; with 127 glyphs that is byte 135.
std::vector<std::uint8_t> BuildMenuGlyphTable(const MenuGlyphSet& glyphs) {
  std::vector<std::uint8_t> out;
  bytes::put32(out, 0, static_cast<std::uint32_t>(glyphs.advances.size()));
  bytes::put32(out, 4, static_cast<std::uint32_t>(glyphs.height));
  out.insert(out.end(), glyphs.advances.begin(), glyphs.advances.end());
  // The row size depends on the height alone: 16 rows or more take 32 bits each, fewer take 16.
  const bool wide = glyphs.height >= 16;
  for (std::size_t g = 0; g < glyphs.advances.size(); ++g) {
    for (int r = 0; r < glyphs.height; ++r) {
      // Missing rows, or a glyph with no row list, are written as zeros, and rows beyond the
      // height are dropped. This keeps each glyph the same size, so its place can be computed from
      // its number.
      const std::uint32_t row = g < glyphs.rows.size() && static_cast<std::size_t>(r) < glyphs.rows[g].size()
                                    ? glyphs.rows[g][static_cast<std::size_t>(r)]
                                    : 0;
      if (wide) {
        bytes::put32(out, out.size(), row);
      } else {
        bytes::append16(out, row);
      }
    }
  }
  return out;
}

// Only lists have offsets; a string within a list is reached by counting terminators, so a string
// must not contain a zero byte. The lists {"A", "BC"} and {"D"} get offsets 8 and 13. An empty
// list shares its offset with the next.
std::vector<std::uint8_t> BuildMenuStringTable(const std::vector<std::vector<std::vector<std::uint8_t>>>& lists) {
  std::vector<std::uint8_t> out(lists.size() * 4, 0);
  for (std::size_t k = 0; k < lists.size(); ++k) {
    bytes::put32(out, 4 * k, static_cast<std::uint32_t>(out.size()));
    for (const auto& string : lists[k]) {
      out.insert(out.end(), string.begin(), string.end());
      out.push_back(0);
    }
  }
  return out;
}

std::vector<std::uint8_t> BuildMenuFontCodeTable(const std::vector<std::pair<std::uint8_t, std::uint8_t>>& entries) {
  if (entries.size() > 255) throw std::invalid_argument("BuildMenuFontCodeTable: more than 255 entries");
  // The table has a fixed size of 255 two-byte pairs, whatever the number of entries; unused pairs
  // stay zero.
  std::vector<std::uint8_t> out(510, 0);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    out[2 * k] = entries[k].first;
    out[2 * k + 1] = entries[k].second;
  }
  return out;
}

// ---- The title's load screen (helper "menuintegrate") ----

namespace {

// Leaves out the terminator, because BuildMenuStringTable adds one to each string.
std::vector<std::uint8_t> fixture_text(const std::string& text) { return {text.begin(), text.end()}; }

// Glyph code c is glyph c - 1: printable characters are solid blocks, a space is narrow and empty.
std::vector<std::uint8_t> load_screen_glyphs() {
  MenuGlyphSet set;
  set.height = 12;
  for (int code = 1; code < 0x80; ++code) {
    const bool block = code >= 0x21 && code <= 0x7E;
    set.advances.push_back(static_cast<std::uint8_t>(code == 0x20 ? 4 : kLoadScreenGlyphAdvance));
    std::vector<std::uint32_t> rows(12, 0);
    if (block) {
      // Bit 15 is the leftmost pixel, so the mask sets the glyph width's worth of bits from the
      // top. A width of 6, for example, would give 0xFC00.
      const auto row = static_cast<std::uint32_t>((0xFFFFu << (16 - kLoadScreenGlyphWidth)) & 0xFFFFu);
      for (int r = 0; r < kLoadScreenGlyphHeight; ++r) rows[static_cast<std::size_t>(kLoadScreenGlyphTop + r)] = row;
    }
    set.rows.push_back(rows);
  }
  return BuildMenuGlyphTable(set);
}

}  // namespace

LoadScreenFiles BuildLoadScreenFiles(bool character_list) {
  LoadScreenFiles files;
  // Window art: the sizes the runtime uploads. Colour 0 of each row is 0 (transparent, as around the glyphs of
  // the text and shadow rows); every other colour is opaque and never 0.
  files.tims[0] = MakeMenuTim(64, 128, 16, 21);
  files.tims[1] = MakeMenuTim(64, 48, 16, 22);
  for (MenuTimSpec& tim : files.tims) {
    for (std::size_t i = 0; i < tim.colours.size(); ++i) {
      // Clears bit 15 and sets the lowest bit of each 5-bit colour component, so even a seeded
      // 0x8000 becomes 0x0421.
      tim.colours[i] = i % 16 == 0 ? 0 : static_cast<std::uint16_t>((tim.colours[i] & 0x7FFF) | 0x0421);
    }
  }
  files.window_art = BuildWindowArtPack({BuildMenuTim(files.tims[0]), BuildMenuTim(files.tims[1])});

  // Lists 0-16; list 0 holds the page titles at 17 (save) and 18 (load).
  files.strings.resize(17);
  for (std::size_t list = 0; list < files.strings.size(); ++list) {
    // Placeholder texts name their own place, so "L2S3" is string 3 of list 2. The assignments
    // below replace whole lists where the screen needs real words.
    for (int n = 0; n < 5; ++n) files.strings[list].push_back("L" + std::to_string(list) + "S" + std::to_string(n));
  }
  // Keeps the five placeholders and leaves strings 5 to 16 empty, so that the titles land on their
  // indexes.
  files.strings[0].resize(19);
  files.strings[0][17] = "SAVE";
  files.strings[0][18] = "LOAD";
  files.strings[3] = {"MEMORY CARD", "1", "22"};
  files.strings[14] = {"FREE", "BAD"};
  files.strings[16] = {"YES", "NO"};
  if (character_list) {
    // The empty string at index 0 shifts the characters by one: character c is string c - 0x1F, so
    // "A" (0x41) is string 34.
    files.strings[1] = {""};
    for (int c = 0x20; c <= 0x7E; ++c) files.strings[1].push_back(std::string(1, static_cast<char>(c)));
  }
  std::vector<std::vector<std::vector<std::uint8_t>>> lists;
  for (const auto& list : files.strings) {
    lists.emplace_back();
    for (const std::string& text : list) lists.back().push_back(fixture_text(text));
  }

  // The row-tile picture: 16 palettes of 16 colours from byte 20, 64 x 64 words of 4-bit pixels from byte 544.
  std::vector<std::uint8_t> picture(544 + 64 * 64 * 2, 0);
  // Setting bit 0 keeps every byte from 20 on non-zero, including the 12 bytes between the
  // palettes and the pixels. The first 20 bytes stay zero.
  for (std::size_t i = 20; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(seeded_word(23, i) | 1);
  MenuOffsetBlock graphics(8);
  graphics.record(0, BuildMenuStringTable(lists));
  graphics.record(1, load_screen_glyphs());
  // The picture is packed on its own inside the block, and entries() packs the whole block again,
  // so a reader has to unpack twice to reach it. Table entries without a record stay zero.
  graphics.record(6, BuildSlzBlock(1, picture));
  files.page_graphics = graphics.bytes();

  files.resources = std::vector<std::uint8_t>(64, 0);
  return files;
}

// Packs copies at the time of the call. The fields stay unpacked, so tests can change them
// beforehand or compare against them afterwards.
std::map<std::uint32_t, std::vector<std::uint8_t>> LoadScreenFiles::entries() const {
  return {{3024, BuildSlzBlock(1, window_art)},
          {3025, BuildSlzBlock(1, page_graphics)},
          {3026, BuildSlzBlock(1, resources)}};
}

// ---- Legible menus (helper "h5") ----

std::vector<std::uint8_t> BuildLegibleMenuGlyphs() {
  MenuGlyphSet set;
  set.height = 12;
  // Code c is glyph c - 1, so the loop must cover every code from 1 without gaps. Codes that are
  // not printable still get an empty glyph, which keeps the later ones in place.
  for (int code = 1; code < 0x80; ++code) {
    const bool printable = code >= 0x21 && code <= 0x7E;
    set.advances.push_back(static_cast<std::uint8_t>(code == 0x20 ? 4 : kLegibleGlyphAdvance));
    std::vector<std::uint32_t> rows(12, 0);
    if (printable) {
      for (int x = 0; x < 5; ++x) {
        const std::uint8_t column = runtime::font5x7_column(static_cast<unsigned char>(code), x);
        for (int y = 0; y < 7; ++y) {
          // Turns the font's columns into rows: bit y of column x becomes bit 15 - x of row y. Bit
          // 2 of column 0, for example, sets 0x8000 in the third row from the glyph's top.
          if (((column >> y) & 1) != 0) rows[static_cast<std::size_t>(kLegibleGlyphTop + y)] |= 0x8000u >> x;
        }
      }
    }
    set.rows.push_back(rows);
  }
  return BuildMenuGlyphTable(set);
}

std::vector<std::pair<std::uint8_t, std::uint8_t>> LegibleFontCodes() {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> codes;
  // The order matches list 1 of BuildLegibleStringTable, whose leading empty string puts it one
  // ahead: "A" is pair 33 here and string 34 there.
  for (int c = 0x20; c <= 0x7E; ++c) codes.emplace_back(static_cast<std::uint8_t>(c), 0x20);
  return codes;
}

std::vector<std::uint8_t> BuildLegibleStringTable(std::vector<std::vector<std::string>> lists) {
  // List 1 is reserved for the single characters, so the table needs at least two lists, and
  // whatever the caller passed as list 1 is replaced.
  if (lists.size() < 2) lists.resize(2);
  lists[1] = {""};
  for (int c = 0x20; c <= 0x7E; ++c) lists[1].push_back(std::string(1, static_cast<char>(c)));
  std::vector<std::vector<std::vector<std::uint8_t>>> texts;
  for (const auto& list : lists) {
    texts.emplace_back();
    for (const std::string& text : list) texts.back().push_back(fixture_text(text));
  }
  return BuildMenuStringTable(texts);
}

// ---- The status page's portrait file (helper "equip") ----

std::vector<std::uint8_t> BuildPortraitFile(std::span<const std::uint16_t> pixels) {
  constexpr std::size_t kSector = 2048;
  constexpr std::size_t kHeader = 16;
  constexpr std::size_t kFirstSkip = 36;
  std::vector<std::uint8_t> out;
  // Tracks the length of the output, so that sector bounds can be found while pixels are added.
  std::size_t at = kFirstSkip;
  out.assign(at, 0);
  for (const std::uint16_t p : pixels) {
    // Each sector after the first opens with 16 zero bytes before its pixels. The first sector
    // thus holds (2048 - 36) / 2 = 1006 pixels and later ones 1016, so pixel 1006 lies at byte
    // 2064. All the sizes are even, so no pixel is split across a bound. The header is added only
    // when another pixel follows, and the end of the file is not padded.
    if (at % kSector == 0) {
      out.resize(at + kHeader, 0);
      at += kHeader;
    }
    out.push_back(static_cast<std::uint8_t>(p & 0xFF));
    out.push_back(static_cast<std::uint8_t>(p >> 8));
    at += 2;
  }
  return out;
}

MenuGlyphSet DigitMenuFont() {
  MenuGlyphSet font;
  font.height = 12;
  for (int g = 0; g < 32; ++g) {
    const bool digit = g >= kDigitFontGlyph && g < kDigitFontGlyph + 10;
    font.advances.push_back(digit ? 6 : 4);
    std::vector<std::uint32_t> rows(12, 0);
    // Digit d is a single pixel at the left of row d, so a test can tell from the row which digit
    // was drawn.
    if (digit) rows[static_cast<std::size_t>(g - kDigitFontGlyph)] = 0x8000;
    font.rows.push_back(rows);
  }
  return font;
}

std::vector<std::vector<std::uint8_t>> DigitMenuStrings() {
  std::vector<std::vector<std::uint8_t>> digits;
  // Character codes are one above glyph numbers, hence the + 1.
  for (int d = 0; d < 10; ++d) digits.push_back({static_cast<std::uint8_t>(kDigitFontGlyph + d + 1)});
  return digits;
}

std::vector<std::vector<std::vector<std::uint8_t>>> NumberedMenuStrings(int lists, int strings) {
  // A negative list count gives an empty result instead of a huge size after the cast.
  std::vector<std::vector<std::vector<std::uint8_t>>> out(static_cast<std::size_t>(std::max(lists, 0)));
  for (int list = 0; list < lists; ++list) {
    for (int n = 0; n < strings; ++n) {
      std::vector<std::uint8_t> codes;
      // The number tells where a string came from: string 5 of list 2 reads "205", and string 7 of
      // list 0 reads "7". Numbers are unique only up to 100 strings per list, since string 100 of
      // list 0 would read like string 0 of list 1.
      for (const char c : std::to_string(100 * list + n)) {
        codes.push_back(static_cast<std::uint8_t>(kDigitFontGlyph + (c - '0') + 1));
      }
      out[static_cast<std::size_t>(list)].push_back(std::move(codes));
    }
  }
  return out;
}

}  // namespace kv::test
