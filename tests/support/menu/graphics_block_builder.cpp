// Test fixtures: graphics blocks of menu resource files.
#include "tests/support/menu/graphics_block_builder.h"

#include <cstddef>
#include <utility>

#include "tests/support/byte_writer.h"

namespace kv::test {

namespace {

// Next multiple of 4: 5 becomes 8, and 8 stays 8.
std::size_t round_up_4(std::size_t value) { return (value + 3) & ~std::size_t{3}; }

// Grows the buffer as needed and fills the gap with 0, so pieces can be written at computed
// positions and padding needs no code of its own.
void put8(std::vector<std::uint8_t>& out, std::size_t at, std::uint8_t value) {
  if (out.size() < at + 1) out.resize(at + 1, 0);
  out[at] = value;
}

// Writes the entry's pieces from `cursor` on (record-relative offsets into the entry words); returns the end.
std::size_t put_entry_pieces(std::vector<std::uint8_t>& rec, std::size_t entry_at, std::size_t cursor,
                             const GraphicsEntryRecipe& entry) {
  // Pattern list: a count byte, then the patterns.
  cursor = round_up_4(cursor);
  // Bytes 12, 16, 20 and 24 of the 28-byte entry receive the offsets of the four pieces, counted
  // from the record's start. The first 12 bytes are set by build_record.
  bytes::put32(rec, entry_at + 12, static_cast<std::uint32_t>(cursor));
  // The count is a single byte, so a list can hold at most 255 patterns.
  put8(rec, cursor, static_cast<std::uint8_t>(entry.patterns.size()));
  for (std::size_t i = 0; i < entry.patterns.size(); ++i) put8(rec, cursor + 1 + i, entry.patterns[i]);
  cursor += 1 + entry.patterns.size();

  // Sequence table: an unused word, one offset per sequence from the table's start, then the sequences.
  cursor = round_up_4(cursor);
  const std::size_t table = cursor;
  bytes::put32(rec, entry_at + 16, static_cast<std::uint32_t>(table));
  bytes::put32(rec, table, 0);
  // Skips the unused word and the offset words: two sequences put the first one 12 bytes into the
  // table.
  cursor = table + 4 + 4 * entry.sequences.size();
  for (std::size_t k = 0; k < entry.sequences.size(); ++k) {
    const GraphicsSequenceRecipe& sequence = entry.sequences[k];
    cursor = round_up_4(cursor);
    // Counted from the table, unlike the offsets in the entry, which count from the record.
    bytes::put32(rec, table + 4 + 4 * k, static_cast<std::uint32_t>(cursor - table));
    // A sequence is a 4-byte head (frame count, mode, loop start) and then 4 bytes per frame: u16
    // cell, a zero byte and the duration.
    bytes::put16(rec, cursor, static_cast<std::uint32_t>(sequence.frames.size()));
    put8(rec, cursor + 2, sequence.mode);
    put8(rec, cursor + 3, sequence.loop_start);
    for (std::size_t f = 0; f < sequence.frames.size(); ++f) {
      bytes::put16(rec, cursor + 4 + 4 * f, sequence.frames[f].cell);
      put8(rec, cursor + 4 + 4 * f + 2, 0);
      put8(rec, cursor + 4 + 4 * f + 3, sequence.frames[f].duration);
    }
    cursor += 4 + 4 * sequence.frames.size();
  }

  // Graphic header (byte 2 gives the cell size) and the cell table 20 bytes after it.
  cursor = round_up_4(cursor);
  const std::size_t header = cursor;
  bytes::put32(rec, entry_at + 20, static_cast<std::uint32_t>(header));
  // Must agree with cell_bytes below, since this byte tells a reader how far apart the cells are.
  put8(rec, header + 2, entry.small_cells ? 1 : 0);
  const std::size_t cell_bytes = entry.small_cells ? 4 : 8;
  cursor = header + 20;
  for (const GraphicsCellRecipe& cell : entry.cells) {
    put8(rec, cursor, cell.sprite);
    put8(rec, cursor + 1, static_cast<std::uint8_t>(cell.anchor_x));
    put8(rec, cursor + 2, static_cast<std::uint8_t>(cell.anchor_y));
    put8(rec, cursor + 3, cell.flags);
    if (cell_bytes == 8) bytes::put32(rec, cursor + 4, 0);
    cursor += cell_bytes;
  }

  // Image block: colour-table and pixel-data offsets, the sprite table, the colour table, the pixels.
  cursor = round_up_4(cursor);
  const std::size_t image = cursor;
  bytes::put32(rec, entry_at + 24, static_cast<std::uint32_t>(image));
  // Small cells also shorten the image block's head from four words to three, so the sprite table
  // moves from byte 16 to byte 12.
  const std::size_t sprite_table = image + (entry.small_cells ? 12 : 16);
  bytes::put32(rec, image + 8, 0);
  if (!entry.small_cells) bytes::put32(rec, image + 12, 0);
  const std::size_t clut = round_up_4(sprite_table + 12 * entry.sprites.size());
  // With large cells and one sprite this is 16 + 12 = 28. The pixels follow the colour table's
  // 4-byte head and its colours, so with 16 colours they would start at 28 + 4 + 32 = 64.
  bytes::put32(rec, image, static_cast<std::uint32_t>(clut - image));
  bytes::put16(rec, clut, entry.eight_bit ? 0x8000 : 0);
  bytes::put16(rec, clut + 2, 0);
  for (std::size_t i = 0; i < entry.colours.size(); ++i) bytes::put16(rec, clut + 4 + 2 * i, entry.colours[i]);
  const std::size_t pixels = clut + 4 + 2 * entry.colours.size();
  bytes::put32(rec, image + 4, static_cast<std::uint32_t>(pixels - image));
  std::size_t pixel_at = 0;
  // A 16-bit word holds two 8-bit or four 4-bit pixels, so the shift turns a width into words. A
  // 4-bit sprite of 16 x 24 takes 4 x 24 = 96 words, or 192 bytes. Widths should be multiples of 2
  // or 4, as a remainder is cut off.
  const int shift = entry.eight_bit ? 1 : 2;
  for (std::size_t s = 0; s < entry.sprites.size(); ++s) {
    const GraphicsSpriteRecipe& sprite = entry.sprites[s];
    const std::size_t at = sprite_table + 12 * s;
    put8(rec, at, 0);
    put8(rec, at + 1, sprite.width);
    put8(rec, at + 2, sprite.height);
    put8(rec, at + 3, 0);
    bytes::put16(rec, at + 4, static_cast<std::uint16_t>(sprite.offset_x));
    bytes::put16(rec, at + 6, static_cast<std::uint16_t>(sprite.offset_y));
    // A byte offset from the start of the pixel data, shared by the entry's sprites, not from the
    // image block.
    bytes::put32(rec, at + 8, static_cast<std::uint32_t>(pixel_at));
    const std::size_t words = static_cast<std::size_t>(sprite.width >> shift) * sprite.height;
    for (std::size_t w = 0; w < words; ++w) {
      // Missing pixel words become 0 and surplus ones are ignored, so the size follows from width
      // and height alone.
      bytes::put16(rec, pixels + pixel_at + 2 * w, w < sprite.pixels.size() ? sprite.pixels[w] : 0);
    }
    pixel_at += 2 * words;
  }
  // Ensures the record reaches the returned end even when the last sprite has no pixel words.
  if (rec.size() < pixels + pixel_at) rec.resize(pixels + pixel_at, 0);
  return pixels + pixel_at;
}

// Reserves the count and the 28-byte entries first, so with two entries the pieces start at byte
// 60. The cursor then passes from entry to entry, which keeps their pieces apart.
std::vector<std::uint8_t> build_record(const GraphicsRecordRecipe& record) {
  std::vector<std::uint8_t> rec;
  bytes::put32(rec, 0, static_cast<std::uint32_t>(record.size()));
  std::size_t cursor = 4 + 28 * record.size();
  rec.resize(cursor, 0);
  for (std::size_t j = 0; j < record.size(); ++j) {
    const GraphicsEntryRecipe& entry = record[j];
    const std::size_t at = 4 + 28 * j;
    bytes::put32(rec, at, static_cast<std::uint32_t>(entry.graphics_number));
    bytes::put32(rec, at + 4, entry.first_pattern);
    bytes::put32(rec, at + 8, entry.last_pattern);
    cursor = put_entry_pieces(rec, at, cursor, entry);
  }
  return rec;
}

}  // namespace

// Builds a small usable entry: one single-frame looping sequence on cell 0 per pattern, with one
// default cell and one default sprite. The last pattern is the largest of the list and
// pattern_first, so 0 with {0, 7} gives 7.
GraphicsEntryRecipe MakeGraphicsEntry(std::int32_t graphics_number, std::uint32_t pattern_first,
                                      std::vector<std::uint8_t> patterns) {
  GraphicsEntryRecipe entry;
  entry.graphics_number = graphics_number;
  entry.first_pattern = pattern_first;
  entry.last_pattern = pattern_first;
  for (std::uint8_t p : patterns) {
    if (p > entry.last_pattern) entry.last_pattern = p;
  }
  // Comes before the move below, which would leave no dependable size to read.
  entry.sequences.assign(patterns.size(), GraphicsSequenceRecipe{kLooping, 0, {{0, 0}}});
  entry.patterns = std::move(patterns);
  entry.cells = {GraphicsCellRecipe{}};
  entry.sprites = {GraphicsSpriteRecipe{}};
  for (std::size_t i = 0; i < entry.colours.size(); ++i) entry.colours[i] = static_cast<std::uint16_t>(0x100 + i);
  return entry;
}

// Record offsets count from the block's start, while offsets inside a record count from the
// record, so records can be copied in unchanged. Two records need a 12-byte table, so the first
// begins at 12.
std::vector<std::uint8_t> BuildGraphicsBlock(const std::vector<GraphicsRecordRecipe>& records) {
  std::vector<std::uint8_t> block;
  bytes::put32(block, 0, static_cast<std::uint32_t>(records.size()));
  // Makes room for the offset table before the loop, which places each record at the current end.
  block.resize(4 + 4 * records.size(), 0);
  for (std::size_t r = 0; r < records.size(); ++r) {
    const std::vector<std::uint8_t> rec = build_record(records[r]);
    const std::size_t at = round_up_4(block.size());
    // Pads to 4 bytes, so the alignment build_record set up within the record also holds in the
    // block.
    block.resize(at, 0);
    bytes::put32(block, 4 + 4 * r, static_cast<std::uint32_t>(at));
    block.insert(block.end(), rec.begin(), rec.end());
  }
  return block;
}

// ---- Member faces (helper "h5") ----

GraphicsSpriteRecipe MemberFaceSprite() {
  // Turns the text drawing into 4-bit colour indexes: 24 rows of 16 characters give the 96 words
  // that put_entry_pieces expects for this size. Its offsets are half the width and the full
  // height.
  static constexpr std::array<const char*, 24> kRows = {
      "................", "....hhhhhhhh....", "...hhhhhhhhhh...", "..hhhhhhhhhhhh..", "..hhhhhhhhhhhh..",
      "..ohhsssssshho..", "..osssssssssso..", ".ossseessseesso.", ".osseooesseooeo.", ".osseooesseooeo.",
      ".ossseessseesso.", ".osssssssssssso.", ".osssssssssssso.", ".osssmssssssmso.", "..osssmmmmmmso..",
      "..ossssmmmmsso..", "...osssssssso...", "....oossssoo....", "......oooo......", "................",
      "................", "................", "................", "................"};
  GraphicsSpriteRecipe sprite;
  sprite.width = 16;
  sprite.height = 24;
  sprite.offset_x = 8;
  sprite.offset_y = 24;
  for (const char* row : kRows) {
    // Four 4-bit pixels a word, the leftmost in the lowest bits.
    for (int word = 0; word < 4; ++word) {
      std::uint16_t w = 0;
      for (int k = 0; k < 4; ++k) {
        int index = 0;
        switch (row[word * 4 + k]) {
          case 's':
            index = 1;
            break;
          case 'o':
            index = 2;
            break;
          case 'e':
            index = 3;
            break;
          case 'm':
            index = 4;
            break;
          case 'h':
            index = 5;
            break;
          default:
            index = 0;
            break;
        }
        // The shift binds before the or. The row "..ohhsssssshho.." starts with indexes 0, 0, 2
        // and 5, so its first word is 0x5200.
        w = static_cast<std::uint16_t>(w | index << (4 * k));
      }
      sprite.pixels.push_back(w);
    }
  }
  return sprite;
}

GraphicsEntryRecipe MemberFaceEntry(int character_id, std::uint16_t hair) {
  GraphicsEntryRecipe entry = MakeGraphicsEntry(character_id - 1, 0, {0, 7});
  entry.sprites = {MemberFaceSprite()};
  // Zeroes the default colours without shrinking the table, so indexes past the end of
  // kFaceColours stay 0.
  entry.colours = {};
  for (std::size_t i = 0; i < kFaceColours.size(); ++i) entry.colours[i] = kFaceColours[i];
  // Index 5 is what MemberFaceSprite uses for 'h'. Set after the copy so that the caller's colour
  // is the one that stays.
  entry.colours[5] = hair;
  return entry;
}

}  // namespace kv::test
