/*
 * Fills menu-file images and builds packed menu blocks with chosen values, so that a test can set
 * up exactly the tables a menu page reads. The setters turn an id or row into a console address, a
 * base plus a stride times the index, and write through the MenuFileImage they are given. They
 * keep no state of their own, so where two ranges overlap, the later call decides the bytes. The
 * builders touch no image: they return byte vectors with multi-byte values stored low byte first.
 * Range checks are few, so callers must keep ids and list lengths within the gaps between tables.
 */
#include "tests/support/menu/camp_tables_builder.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>

#include "tests/support/menu/menu_builder.h"
#include "tests/support/slz_encoder.h"

namespace kv::test {

// ---- Specialty tables ----

namespace {
// Gives the position of a caster in the count bytes and list addresses of SetCasterSpells. The
// order is that of the tables, not of the ids: character 8 comes before 3. Other ids throw.
int specialty_caster_index(int character) {
  switch (character) {
    case 2:
      return 0;
    case 8:
      return 1;
    case 3:
      return 2;
    case 11:
      return 3;
    default:
      throw std::invalid_argument("SetCasterSpells: not a spell caster");
  }
}
}  // namespace

// The base lies one byte before the first entry because ids count from 1. Ids 1 to 12 fill
// 0x80084058 to 0x80084063, right up to the castable list at 0x80084064.
void SetSpecialtyPageKind(MenuFileImage& image, int character, unsigned char kind) {
  image.put_u8(0x80084057u + static_cast<std::uint32_t>(character), kind);
}

// The two tables adjoin: with ids from 1, the name group of character 12 is at 0x80084173 and the
// text group of character 1 at 0x80084174. An id of 13 would write its name group over the latter.
void SetKillerMoveGroups(MenuFileImage& image, int character, unsigned char names, unsigned char texts) {
  image.put_u8(0x80084167u + static_cast<std::uint32_t>(character), names);
  image.put_u8(0x80084173u + static_cast<std::uint32_t>(character), texts);
}

void SetKillerMovePointer(MenuFileImage& image, int character, unsigned address) {
  image.put_u32(0x800841acu + 4u * static_cast<std::uint32_t>(character), address);
}

// Stores the console address itself, not an offset, as the pointer. Characters given the same
// address share one run of bytes, so a second call there changes the moves of both.
void SetKillerMoveBytes(MenuFileImage& image, int character, unsigned address, const std::vector<unsigned char>& bytes) {
  image.bytes_at(address, bytes);
  SetKillerMovePointer(image, character, address);
}

void SetSpellByte(MenuFileImage& image, int spell, unsigned char byte) {
  image.put_u8(0x8008406fu + static_cast<std::uint32_t>(spell), byte);
}

void SetCastableSpellBytes(MenuFileImage& image, const std::vector<unsigned char>& bytes) {
  image.bytes_at(0x80084064u, bytes);
}

// The count and the list are written separately, so a test can announce more or fewer spells than
// it stores. The list gets no terminator. The first three lists have room for 24, 20 and 24 bytes
// before the next one starts.
void SetCasterSpells(MenuFileImage& image, int character, const std::vector<unsigned char>& spells, int count) {
  static constexpr std::uint32_t kLists[4] = {0x800840b4u, 0x800840ccu, 0x800840e0u, 0x800840f8u};
  // Looked up before the first write, so a wrong character throws with the image unchanged.
  const int i = specialty_caster_index(character);
  image.put_u8(0x800840b0u + static_cast<std::uint32_t>(i),
               static_cast<std::uint8_t>(count < 0 ? static_cast<int>(spells.size()) : count));
  image.bytes_at(kLists[i], spells);
}

void SetSpecialtyTalentMask(MenuFileImage& image, int specialty, unsigned short mask) {
  image.u16s(0x80084032u + 2u * static_cast<std::uint32_t>(specialty), {mask});
}

// Rows of ten bytes, one row per character with ids from 1. Character 12, talent 9 gives 9 + 120 =
// 129, so 0x80084033, the last byte before the mask of specialty 1 at 0x80084034.
void SetTalentChance(MenuFileImage& image, int character, int talent, unsigned char chance) {
  image.put_u8(0x80083fb2u + static_cast<std::uint32_t>(talent + 10 * character), chance);
}

// Songs count from 1: song 1 is at 0x800841e0, directly after the move pointer of character 12 at
// 0x800841dc.
void SetSongFile(MenuFileImage& image, int song, unsigned short file) {
  image.u16s(0x800841deu + 2u * static_cast<std::uint32_t>(song), {file});
}

// ---- Tactics and party order ----

void SetPartyPlaceTable(MenuFileImage& image, const unsigned char (&slots)[8]) {
  image.bytes_at(0x800808e0u, std::span<const std::uint8_t>(slots, 8));
}

// Ids count from 1 here too. Id 0 would land on 0x800808e7, which is the last slot of the place
// table.
void SetOrderNameSet(MenuFileImage& image, int character_id, unsigned char set) {
  image.put_u8(0x800808e7u + static_cast<std::uint32_t>(character_id), set);
}

// The texts sit close together: 4 bytes for lead, 8 for level, 4 for level_format, then 8, 4 and 8
// for the first three of second. The default "%2d" with its end byte fills its 4 exactly, so
// longer texts need care.
void SetPartyOrderTexts(MenuFileImage& image, const PartyOrderTexts& texts) {
  image.text(0x80080488u, texts.lead);
  image.text(0x8008048cu, texts.level);
  image.text(0x80080494u, texts.level_format);
  const std::uint32_t second[4] = {0x80080498u, 0x800804a0u, 0x800804a4u, 0x800804acu};
  for (int i = 0; i < 4; ++i) image.text(second[i], texts.second[i]);
}

// ---- Formation and killer moves ----

void SetFormationPlaces(MenuFileImage& image, int formation, const FormationPlaceValue (&places)[4]) {
  for (std::uint32_t i = 0; i < 4; ++i) {
    // A place takes 8 bytes and a formation 32. Formation 2, place 3 is 64 + 24 = 88 bytes in, at
    // 0x8008094c, with y at 0x80080950. The two bytes between x and y are not set here.
    const std::uint32_t at = 0x800808f4u + 32u * static_cast<std::uint32_t>(formation) + 8u * i;
    image.u16s(at, {static_cast<std::uint16_t>(places[i].x)});
    image.u32s(at + 4, {static_cast<std::uint32_t>(places[i].y)});
  }
}

// Eight lines of 8 bytes fit before the floor rectangle at 0x80080ad4, so n runs from 0 to 7. The
// casts keep the bit pattern of negative coordinates: -1 is stored as 0xFFFF.
void SetFormationFloorLine(MenuFileImage& image, int n, short x0, short y0, short x1, short y1) {
  image.u16s(0x80080a94u + 8u * static_cast<std::uint32_t>(n),
             {static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0), static_cast<std::uint16_t>(x1),
              static_cast<std::uint16_t>(y1)});
}

void SetFormationFloorRect(MenuFileImage& image, short x0, short y0, short x1, short y1) {
  image.u16s(0x80080ad4u, {static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(y0),
                           static_cast<std::uint16_t>(x1), static_cast<std::uint16_t>(y1)});
}

void SetFormationView(MenuFileImage& image, const short (&angles)[3], const int (&translation)[3]) {
  image.u16s(0x80080adcu, {static_cast<std::uint16_t>(angles[0]), static_cast<std::uint16_t>(angles[1]),
                           static_cast<std::uint16_t>(angles[2])});
  image.u32s(0x80080ae4u, {static_cast<std::uint32_t>(translation[0]), static_cast<std::uint32_t>(translation[1]),
                           static_cast<std::uint32_t>(translation[2])});
}

void SetCastableSpells(MenuFileImage& image, const std::vector<unsigned char>& spells) {
  // Ten spells and the closing 0 take 0x80084064 to 0x8008406e. One more would push the 0 onto
  // 0x8008406f, where the spell bytes of SetSpellByte begin.
  if (spells.size() > 10) throw std::invalid_argument("SetCastableSpells: more than 10 spells");
  std::vector<std::uint8_t> list(spells.begin(), spells.end());
  list.push_back(0);
  image.bytes_at(0x80084064u, list);
}

// ---- Item creation ----

void SetCreationTalentMask(MenuFileImage& image, unsigned masks, int specialty, unsigned short mask) {
  image.u16s(masks + 2u * static_cast<std::uint32_t>(specialty), {mask});
}

void SetCreationLearnChances(MenuFileImage& image, unsigned chances, int character, const unsigned char (&bytes)[10]) {
  image.bytes_at(chances + 10u * static_cast<std::uint32_t>(character), std::span<const std::uint8_t>(bytes, 10));
}

// Values go in low byte first, so the list {0x0123} becomes the bytes 23 01 00 00.
std::vector<unsigned char> BuildCreationMenuData(const std::vector<unsigned short>& list_a,
                                                 const std::vector<unsigned short>& list_b,
                                                 const std::vector<unsigned short>& list_c) {
  std::map<std::size_t, std::vector<std::uint8_t>> records;
  const auto put = [&](std::size_t n, const std::vector<unsigned short>& list) {
    // Leaves the record number out of the map altogether, which differs from a record holding only
    // the terminator.
    if (list.empty()) return;
    std::vector<std::uint8_t> bytes;
    for (const unsigned short v : list) {
      bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    records[n] = bytes;
  };
  put(3, list_a);
  put(4, list_b);
  put(5, list_c);
  return BuildMenuDataBlock(records, {});
}

// ---- Creation variants and super specialties ----

void SetCreationWords(MenuFileImage& image, unsigned address, const std::vector<unsigned short>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) image.u16s(address + 2u * static_cast<std::uint32_t>(i), {words[i]});
}

// Copies the list to add the closing 0, so an empty list still writes one 0 word, whereas
// SetCreationWords writes nothing for it.
void SetCreationList(MenuFileImage& image, unsigned address, const std::vector<unsigned short>& list) {
  std::vector<unsigned short> terminated = list;
  terminated.push_back(0);
  SetCreationWords(image, address, terminated);
}

void SetCreationBytes(MenuFileImage& image, unsigned address, const std::vector<unsigned char>& bytes) {
  image.bytes_at(address, bytes);
}

void SetCreation6CharacterMask(MenuFileImage& image, int character, unsigned short mask) {
  image.u16s(0x80083c62u + 2u * static_cast<std::uint32_t>(character), {mask});
}

void SetCreation6Row(MenuFileImage& image, int row, const std::vector<unsigned short>& products,
                     const std::vector<unsigned short>& masks) {
  // A row is 16 bytes, eight words, in both tables. A ninth word would be the first of the next
  // row, which is also why no terminator is added. Shorter lists leave the rest of the row as it
  // was.
  if (products.size() > 8 || masks.size() > 8) throw std::invalid_argument("SetCreation6Row: more than 8 values");
  SetCreationWords(image, 0x80083d60u + 16u * static_cast<std::uint32_t>(row), products);
  SetCreationWords(image, 0x80083c7cu + 16u * static_cast<std::uint32_t>(row), masks);
}

void SetCreation6Chances(MenuFileImage& image, const std::vector<unsigned char>& divisors,
                         const std::vector<unsigned short>& failures) {
  // The eight divisors end at 0x80083d60, where the products of row 0 begin.
  if (divisors.size() > 8) throw std::invalid_argument("SetCreation6Chances: more than 8 divisors");
  image.bytes_at(0x80083d58u, divisors);
  SetCreationList(image, 0x80083e20u, failures);
}

// Lays the three lists one after another from `area` and then points the row's table entries at
// them. Rows need areas that don't overlap, and `area` must be even to keep the words aligned. The
// pointer tables are 64 bytes apart, so rows 0 to 15 fit; row 16 would overwrite the next table's
// row 0.
void SetCookingRow(MenuFileImage& image, int row, unsigned area, const std::vector<unsigned short>& products,
                   const std::vector<unsigned char>& flags, const std::vector<unsigned short>& failures) {
  const std::uint32_t r = 4u * static_cast<std::uint32_t>(row);
  const std::uint32_t products_at = area;
  const std::uint32_t flags_at = products_at + 2u * static_cast<std::uint32_t>(products.size() + 1);
  // Rounds up to an even address for the u16 failures. With 3 products the flags start at area +
  // 8; 3 flags end at area + 11, so the failures start at area + 12. With 2 flags they start at
  // area + 10, without a gap.
  const std::uint32_t failures_at = (flags_at + static_cast<std::uint32_t>(flags.size()) + 1u) & ~1u;
  SetCreationList(image, products_at, products);
  image.bytes_at(flags_at, flags);
  SetCreationList(image, failures_at, failures);
  image.u32s(0x80082b64u + r, {products_at});
  image.u32s(0x80082be4u + r, {flags_at});
  image.u32s(0x80082ba4u + r, {failures_at});
}

// Between the two addresses are 24 bytes, room for 11 products and the closing 0. The divisors are
// written second, so they would replace the tail of a longer list.
void SetSuper8Tables(MenuFileImage& image, const std::vector<unsigned short>& products,
                     const std::vector<unsigned char>& divisors) {
  SetCreationList(image, 0x80083e4cu, products);
  image.bytes_at(0x80083e64u, divisors);
}

void SetSuper1Pair(MenuFileImage& image, int pair, unsigned char divisor, unsigned char kind) {
  image.put_u8(0x80083cf4u + static_cast<std::uint32_t>(pair), divisor);
  image.put_u8(0x80083c78u + static_cast<std::uint32_t>(pair), kind);
}

// Kinds count from 1. Kind 0 would put its failure word at 0x80083c9a, on the kind bytes of pairs
// 34 and 35. The product of kind 22, at 0x80083cf2, is the last word before the divisors of
// SetSuper1Pair.
void SetSuper1Kind(MenuFileImage& image, int kind, unsigned short product, unsigned short failure) {
  image.u16s(0x80083cc6u + 2u * static_cast<std::uint32_t>(kind), {product});
  image.u16s(0x80083c9au + 2u * static_cast<std::uint32_t>(kind), {failure});
}

// ---- Options and pictures ----

std::vector<unsigned char> BuildOptionsPageGraphics(const std::vector<unsigned char>& image) {
  std::vector<std::vector<std::vector<std::uint8_t>>> lists(17);
  for (auto& list : lists) {
    // String n repeats code 1 n + 1 times, so with an advance of 4 string 0 is 4 pixels wide and
    // string 11 is 48.
    for (int n = 0; n < 12; ++n) list.push_back(std::vector<std::uint8_t>(static_cast<std::size_t>(n + 1), 1));
  }
  MenuGlyphSet font;
  font.height = 12;
  font.advances = {static_cast<std::uint8_t>(kOptionsFixtureAdvance)};
  // Twelve rows to match the height, with the top four of 16 bits set to match the advance of 4.
  font.rows = {std::vector<std::uint32_t>(12, 0xF000u)};
  MenuOffsetBlock block(4);
  block.record(0, BuildMenuStringTable(lists));
  block.record(1, BuildMenuGlyphTable(font));
  const std::vector<std::uint8_t> packed = BuildSlzBlock(1, image);
  // The picture has to be placed first: the inner call's result is the value stored in entry 2.
  block.value(2, block.record(3, packed));
  return block.bytes();
}

std::vector<unsigned char> BuildOptionsColourImage(unsigned short seed) {
  // The colour words end at byte 532, so bytes 532 to 543 stay 0, as do the first 20.
  std::vector<std::uint8_t> image(544 + 64 * 64 * 2, 0);
  const auto put16 = [&image](std::size_t at, unsigned v) {
    image[at] = static_cast<std::uint8_t>(v);
    image[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  for (unsigned i = 0; i < 16 * 16; ++i) put16(20 + 2 * i, seed + i);
  // Numbering goes on where the 256 colour words stop, so no two words of the image are equal and
  // a misplaced copy shows. Sums above 0xFFFF wrap to 16 bits.
  for (unsigned i = 0; i < 64 * 64; ++i) put16(544 + 2 * i, seed + 0x100 + i);
  return image;
}

unsigned short PictureFixturePixel(int line, int x) {
  const int strip = line / 16;
  return static_cast<unsigned short>((strip % 32) | (strip / 32) << 5 | ((x / 16) % 32) << 10);
}

// A pixel depends only on its own line and x, so a short entry equals the start of a whole one.
std::vector<unsigned char> BuildPictureEntry(int lines) {
  std::vector<std::uint8_t> entry;
  entry.reserve(static_cast<std::size_t>(lines) * 640);
  for (int y = 0; y < lines; ++y) {
    for (int x = 0; x < 320; ++x) {
      const unsigned short p = PictureFixturePixel(y, x);
      entry.push_back(static_cast<std::uint8_t>(p));
      entry.push_back(static_cast<std::uint8_t>(p >> 8));
    }
  }
  return entry;
}

// ---- Name entry ----

void SetNameKeyboardRows(MenuFileImage& image, int page, int rows) {
  image.put_u32(0x800824d8u + 4u * static_cast<std::uint32_t>(page), static_cast<std::uint32_t>(rows));
}

void SetNameKeyTexts(MenuFileImage& image, int page, const std::vector<std::string>& keys) {
  const std::uint32_t base = page == 1 ? 0x8008260cu : 0x800824e0u;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Writing the whole zero-filled slot clears what a longer earlier text left there. A text of 6
    // bytes or more fills the slot and has no end byte.
    std::vector<std::uint8_t> slot(6, 0);
    for (std::size_t b = 0; b < keys[i].size() && b < 6; ++b) slot[b] = static_cast<std::uint8_t>(keys[i][b]);
    image.bytes_at(base + 6u * static_cast<std::uint32_t>(i), slot);
  }
}

void SetNameColumnTable(MenuFileImage& image, const int (&columns)[10]) {
  for (std::uint32_t i = 0; i < 10; ++i) image.put_u32(0x80082b70u + 4u * i, static_cast<std::uint32_t>(columns[i]));
}

void SetNamePortraitWidth(MenuFileImage& image, int character_index, unsigned char width) {
  image.put_u8(0x800822fcu + static_cast<std::uint32_t>(character_index), width);
}

// The column table ends at 0x80082b98, exactly where the byte of character 32 lies, so writing the
// columns afterwards leaves the bytes from there on intact.
void SetNameGlyphTable(MenuFileImage& image, const std::vector<unsigned char>& table) {
  image.bytes_at(0x80082b78u, table);
}

void SetNameUnderlineColour(MenuFileImage& image, int palette, unsigned colour) {
  image.put_u32(0x800824c4u + 4u * static_cast<std::uint32_t>(palette), colour);
}

// The advances alone decide the glyph count; surplus rows are dropped. Five advances end at byte
// 13, padded to 16, and with height 12 glyph g then starts at 16 + 24 g.
std::vector<unsigned char> BuildNameEntryFont(const NameEntryFontLayout& font) {
  std::vector<std::uint8_t> out;
  const auto put32 = [&out](std::uint32_t v) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  };
  put32(static_cast<std::uint32_t>(font.advances.size()));
  put32(static_cast<std::uint32_t>(font.height));
  out.insert(out.end(), font.advances.begin(), font.advances.end());
  while (out.size() % 4 != 0) out.push_back(0);
  for (std::size_t g = 0; g < font.advances.size(); ++g) {
    for (int r = 0; r < font.height; ++r) {
      unsigned short v = 0;
      if (g < font.rows.size() && static_cast<std::size_t>(r) < font.rows[g].size()) v = font.rows[g][static_cast<std::size_t>(r)];
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  return out;
}

// Reserves the id table first and then appends the texts. Labels {7, "AB"} and {9, "C"} need a
// 12-byte table, so their offsets are 12 and 15 and the result is 17 bytes long. Offsets hold 16
// bits, so texts must start below 65,536.
std::vector<unsigned char> BuildNameLabelList(const std::vector<std::pair<int, std::string>>& labels) {
  std::vector<std::uint8_t> out(4 * labels.size() + 4, 0);
  const auto put16 = [&out](std::size_t at, unsigned v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  for (std::size_t i = 0; i < labels.size(); ++i) {
    put16(4 * i, static_cast<unsigned>(labels[i].first));
    // Read before the text is appended, so it is the text's starting offset.
    put16(4 * i + 2, static_cast<unsigned>(out.size()));
    out.insert(out.end(), labels[i].second.begin(), labels[i].second.end());
    out.push_back(0);
  }
  put16(4 * labels.size(), 0xFFFF);
  return out;
}

std::vector<unsigned char> BuildNameEntryGraphics(const std::vector<unsigned char>& labels,
                                                  const std::vector<unsigned char>& font,
                                                  const std::vector<unsigned char>& colours,
                                                  const std::vector<unsigned char>& image) {
  std::vector<std::vector<std::uint8_t>> blocks{BuildSlzBlock(1, labels), BuildSlzBlock(1, font)};
  // Either one being filled adds both blocks, so the image keeps block number 3 even when the
  // colours are empty.
  if (!colours.empty() || !image.empty()) {
    blocks.push_back(BuildSlzBlock(1, colours));
    blocks.push_back(BuildSlzBlock(1, image));
  }
  MenuOffsetBlock graphics(1);
  graphics.record(0, BuildSlzChain(blocks));
  return graphics.bytes();
}

}  // namespace kv::test
