// Test fixtures for the party members' battle files (main sprite and killer-move files) and the program image's
// party tables.
#include "tests/support/battle/party_sprite_builder.h"

#include <cstddef>

#include "tests/support/battle/byte_padding.h"
#include "tests/support/slz_encoder.h"

namespace kv::test {

namespace {

// Low byte first. The buffer grows with zeros when the value would end past it, which lets callers
// append a field by writing at the current size.
void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  if (out.size() < at + 2) out.resize(at + 2, 0);
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  put_u16(out, at, v & 0xFFFFu);
  put_u16(out, at + 2, v >> 16);
}

// An image section: the 18-byte header, the records, the palette block, the image block.
std::vector<std::uint8_t> image_section(const PartySpriteImage& image) {
  // Header fields are filled as their values become known: the palette offset goes to byte 0 and
  // the image offset to byte 4, both counted from the section's start. With two 8-byte records, 18
  // + 16 = 34 is padded to 36 for the palette; two colours take 8 bytes more, so the image block
  // starts at 44.
  std::vector<std::uint8_t> s(18, 0);
  s[8] = image.flags;
  put_u16(s, 10, static_cast<std::uint32_t>(image.coords.size()));
  s[12] = image.left;
  s[13] = image.top;
  for (const auto& record : image.coords) s.insert(s.end(), record.begin(), record.end());
  align4(s);
  put_u32(s, 0, static_cast<std::uint32_t>(s.size()));
  // A colour_count of 0 or more replaces only the count that is written; the colours that follow
  // still come from the vector, so a test can make the two disagree.
  const std::int32_t count =
      image.colour_count >= 0 ? image.colour_count : static_cast<std::int32_t>(image.colours.size());
  const std::size_t palette = s.size();
  put_u32(s, palette, static_cast<std::uint32_t>(count));
  for (std::size_t i = 0; i < image.colours.size(); ++i) put_u16(s, palette + 4 + 2 * i, image.colours[i]);
  align4(s);
  put_u32(s, 4, static_cast<std::uint32_t>(s.size()));
  const std::size_t block = s.size();
  put_u16(s, block, image.width);
  put_u16(s, block + 2, image.height);
  // A row takes width / 2 bytes, so an 8 by 4 image needs 16. Shorter pixel data is filled up with
  // zeros, longer data is kept whole.
  const std::size_t pixel_bytes = static_cast<std::size_t>(image.width / 2) * image.height;
  std::vector<std::uint8_t> pixels = image.pixels;
  if (pixels.size() < pixel_bytes) pixels.resize(pixel_bytes, 0);
  s.insert(s.end(), pixels.begin(), pixels.end());
  align4(s);
  return s;
}

std::vector<std::uint8_t> section_bytes(const PartySpriteSection& section) {
  // An image takes precedence: when one is set, the raw bytes are ignored.
  return section.image ? image_section(*section.image) : section.raw;
}

// Repeatable filler, cut to 8 bits. Seed 1 with salt 5 starts at 7 + 155 + 1 = 163 and goes on
// with 166, 169. For one salt, seeds that differ modulo 256 give different bytes, so a test can
// tell whose data it reads.
std::vector<std::uint8_t> seeded(std::uint16_t seed, int salt, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed * 7 + salt * 31 + i * 3 + 1);
  return out;
}

}  // namespace

PartySpriteFile MakePartySpriteFile(std::uint16_t seed) {
  PartySpriteFile file;
  // Sections 5 and 7 are left out because they are filled with images below.
  for (int k : {0, 1, 2, 3, 4, 6}) file.sections[static_cast<std::size_t>(k)].raw = seeded(seed, k, 16);
  PartySpriteImage first;
  first.colours = {static_cast<std::uint16_t>(0x0421 + seed), 0x0000, static_cast<std::uint16_t>(0x7C00 + seed),
                   0x03E0};
  first.width = 8;
  first.height = 4;
  first.pixels = seeded(seed, 5, 16);
  first.left = 2;
  first.top = 3;
  file.sections[5].image = first;
  PartySpriteImage second;
  second.colours = {static_cast<std::uint16_t>(0x001F + seed), 0x7FFF};
  second.width = 8;
  second.height = 2;
  second.pixels = seeded(seed, 7, 8);
  // The second record holds values close to 255, next to a plain one that matches the 8 by 2 size
  // of the image.
  second.coords = {{{0, 0, 8, 2, 0xAA, 0xBB, 0xCC, 0xDD}}, {{250, 254, 255, 10, 1, 2, 3, 4}}};
  file.sections[7].image = second;
  return file;
}

// Works out the same layout as BuildPartySpriteBytes without writing it, so the two must change
// together. An absent section keeps offset 0 and takes no space.
std::array<std::uint32_t, 8> PartySpriteSectionOffsets(const PartySpriteFile& file) {
  std::array<std::uint32_t, 8> offsets{};
  // The first section follows the table of eight 4-byte offsets, so 16-byte sections 0 and 1 start
  // at 32 and 48.
  std::uint32_t at = 32;
  for (std::size_t k = 0; k < 8; ++k) {
    if (file.sections[k].absent) continue;
    offsets[k] = at;
    const std::size_t n = section_bytes(file.sections[k]).size();
    at += static_cast<std::uint32_t>((n + 3) / 4 * 4);
  }
  return offsets;
}

std::vector<std::uint8_t> BuildPartySpriteBytes(const PartySpriteFile& file) {
  std::vector<std::uint8_t> out(32, 0);
  for (std::size_t k = 0; k < 8; ++k) {
    if (file.sections[k].absent) continue;
    // The offset is taken before the section is appended; the padding after each section keeps the
    // next offset a multiple of 4.
    put_u32(out, 4 * k, static_cast<std::uint32_t>(out.size()));
    const std::vector<std::uint8_t> bytes = section_bytes(file.sections[k]);
    out.insert(out.end(), bytes.begin(), bytes.end());
    align4(out);
  }
  return out;
}

std::vector<std::uint8_t> BuildPartySpriteFile(const PartySpriteFile& file) {
  return BuildSlzBlock(1, BuildPartySpriteBytes(file));
}

// Salts 10 to 13 and 20 to 23 give each section and extra block its own bytes, and the three
// parameter arrays start 0x40 apart: seed 0x11 gives 0x11, 0x51 and 0x91.
KillerMoveFile MakeKillerMoveFile(std::uint16_t seed) {
  KillerMoveFile file;
  for (std::size_t k = 0; k < 4; ++k) {
    file.sections[k] = seeded(seed, static_cast<int>(k) + 10, 8);
    file.extra[k] = seeded(seed, static_cast<int>(k) + 20, 4);
  }
  file.colours = {static_cast<std::uint16_t>(0x1111 + seed), 0x0000, 0x2222};
  for (std::size_t i = 0; i < 8; ++i) {
    file.params_a[i] = static_cast<std::uint8_t>(seed + i);
    file.params_b[i] = static_cast<std::uint8_t>(seed + 0x40 + i);
    file.growth[i] = static_cast<std::uint8_t>(seed + 0x80 + i);
  }
  return file;
}

namespace {

// The first word holds the palette's offset within the section, written once the data is padded.
// Eight data bytes put the palette at 12; three colours then end at 22, padded to 24.
std::vector<std::uint8_t> move_section3(const KillerMoveFile& file) {
  std::vector<std::uint8_t> s(4, 0);
  s.insert(s.end(), file.sections[3].begin(), file.sections[3].end());
  align4(s);
  put_u32(s, 0, static_cast<std::uint32_t>(s.size()));
  const std::size_t palette = s.size();
  put_u32(s, palette, static_cast<std::uint32_t>(file.colours.size()));
  for (std::size_t i = 0; i < file.colours.size(); ++i) put_u16(s, palette + 4 + 2 * i, file.colours[i]);
  align4(s);
  return s;
}

// The order here is the file order, and both KillerMoveSectionOffsets and BuildKillerMoveBytes go
// by it.
std::array<std::vector<std::uint8_t>, 8> move_parts(const KillerMoveFile& file) {
  return {file.sections[0], file.sections[1], file.sections[2], move_section3(file),
          file.extra[0],    file.extra[1],    file.extra[2],    file.extra[3]};
}

}  // namespace

// Mirrors the layout of BuildKillerMoveBytes: each part starts at a multiple of 4 after the
// header, and an empty part shares its offset with the next one.
std::array<std::uint32_t, 8> KillerMoveSectionOffsets(const KillerMoveFile& file) {
  std::array<std::uint32_t, 8> offsets{};
  std::uint32_t at = kKillerMoveHeaderBytes;
  const auto parts = move_parts(file);
  for (std::size_t k = 0; k < 8; ++k) {
    offsets[k] = at;
    at += static_cast<std::uint32_t>((parts[k].size() + 3) / 4 * 4);
  }
  return offsets;
}

std::vector<std::uint8_t> BuildKillerMoveBytes(const KillerMoveFile& file) {
  std::vector<std::uint8_t> out(kKillerMoveHeaderBytes, 0);
  for (std::size_t i = 0; i < 8; ++i) {
    out[16 + i] = file.params_a[i];
    out[24 + i] = file.params_b[i];
    out[32 + i] = file.growth[i];
  }
  const auto parts = move_parts(file);
  for (std::size_t k = 0; k < 8; ++k) {
    // The offset table is split around the 24 parameter bytes at 16 to 39: parts 0 to 3 go to
    // bytes 0 to 12, parts 4 to 7 to bytes 40 to 52.
    put_u32(out, k < 4 ? 4 * k : 40 + 4 * (k - 4), static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), parts[k].begin(), parts[k].end());
    align4(out);
  }
  return out;
}

std::vector<std::uint8_t> BuildKillerMoveFile(const KillerMoveFile& file) {
  return BuildSlzBlock(1, BuildKillerMoveBytes(file));
}

void PutMainSpriteEntry(ConsoleImageBuilder& image, int id, int variant, std::uint16_t entry) {
  // Each id has two 16-bit entries side by side, one per variant: id 1 with variant 1 is written
  // at 0x80084EAE.
  image.put_u16(static_cast<std::uint32_t>(0x80084EA8 + 4 * id + 2 * variant), entry);
}

void PutBaseKeepDistance(ConsoleImageBuilder& image, int id, bool second, std::uint16_t value) {
  image.put_u16(static_cast<std::uint32_t>(0x80084ED8 + 4 * id + (second ? 2 : 0)), value);
}

void PutPartyImagePlaces(ConsoleImageBuilder& image, int slot, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2,
                         std::uint16_t y2) {
  // Four tables of four 16-bit values lie back to back, 8 bytes each, so a slot above 3 would
  // write into the table after it.
  const auto a = static_cast<std::uint32_t>(2 * slot);
  image.put_u16(0x80084FB8u + a, x1);
  image.put_u16(0x80084FC0u + a, y1);
  image.put_u16(0x80084FC8u + a, x2);
  image.put_u16(0x80084FD0u + a, y2);
}

void PutPlacementFactors(ConsoleImageBuilder& image, int slot, int formation, std::int32_t fx, std::int32_t fz) {
  // A formation takes 32 bytes, four slots of two 32-bit factors. Slot 1 of formation 2 is 8 + 64
  // = 72 bytes in, at 0x80085020.
  const auto at = static_cast<std::uint32_t>(8 * slot + 32 * formation);
  image.put_u32(0x80084FD8u + at, static_cast<std::uint32_t>(fx));
  image.put_u32(0x80084FDCu + at, static_cast<std::uint32_t>(fz));
}

void PutKillerMoveValues(ConsoleImageBuilder& image, int id, int n, std::uint16_t near, std::uint16_t far) {
  std::uint32_t table = 0;
  switch (id) {
    case 1:
      table = 0x8006B220u;
      break;
    case 4:
      table = 0x8006B258u;
      break;
    case 5:
      table = 0x8006D4B8u;
      break;
    case 6:
      table = 0x8006B298u;
      break;
    case 7:
      table = 0x8006B2CCu;
      break;
    case 9:
      table = 0x8006B300u;
      break;
    case 10:
      table = 0x8006B330u;
      break;
    case 12:
      table = 0x8006B358u;
      break;
    // An id without a table here leaves the image unchanged.
    default:
      return;
  }
  // Moves count from 1 and take a near and far pair each: for id 1, move 3 goes to 0x8006B228 and
  // 0x8006B22A.
  image.put_u16(table + static_cast<std::uint32_t>(4 * n - 4), near);
  image.put_u16(table + static_cast<std::uint32_t>(4 * n - 2), far);
}

// Moves count from 1, so each base lies 2 bytes before its first entry. Only ids 1, 5 and 7 have a
// second table for w = 1; the other listed ids ignore w and write the same place for both values.
void PutKillerMoveEntry(ConsoleImageBuilder& image, int id, int n, int w, std::uint16_t entry) {
  std::int64_t address = 0;
  switch (id) {
    case 1:
      address = 0x8008517E + 2 * n + 24 * w;
      break;
    case 4:
      address = 0x80084F1E + 2 * n;
      break;
    case 5:
      // The second table lies before the first for this id: move 1 is at 0x80084F48 for w = 0 and
      // at 0x80084F34 for w = 1.
      address = 0x80084F46 + 2 * n - 20 * w;
      break;
    case 6:
      address = 0x80084F5A + 2 * n;
      break;
    case 7:
      address = 0x80084F6E + 2 * n + 20 * w;
      break;
    case 9:
      address = 0x80084F0A + 2 * n;
      break;
    case 10:
      address = 0x80084F96 + 2 * n;
      break;
    case 12:
      address = 0x80084FA6 + 2 * n;
      break;
    default:
      return;
  }
  image.put_u16(static_cast<std::uint32_t>(address), entry);
}

void PutPartyRunFiles(ConsoleImageBuilder& image, std::map<std::uint32_t, std::vector<std::uint8_t>>& entries,
                      const std::vector<PartyRunMember>& members, std::uint32_t first_entry) {
  for (int slot = 0; slot < 4; ++slot) {
    PutPartyImagePlaces(image, slot, static_cast<std::uint16_t>(768 + 64 * slot), 256,
                        static_cast<std::uint16_t>(512 + 16 * slot), 256);
    for (int formation = 0; formation < 4; ++formation) {
      // The z factors run -1050, -350, 350 and 1050, spreading the slots evenly about 0; all four
      // formations get the same places.
      PutPlacementFactors(image, slot, formation, -1800, -1050 + 700 * slot);
    }
  }
  for (const PartyRunMember& m : members) {
    // Each slot owns eight entry numbers: with first_entry 100, slot 1 has its main file at 108
    // and its moves at 109 to 112, so members in different slots cannot overlap.
    const auto entry = static_cast<std::uint16_t>(first_entry + 8 * static_cast<std::uint32_t>(m.slot));
    entries[entry] = BuildPartySpriteFile(MakePartySpriteFile(static_cast<std::uint16_t>(m.id)));
    // Both variants point to the same file, so either choice loads it.
    PutMainSpriteEntry(image, m.id, 0, entry);
    PutMainSpriteEntry(image, m.id, 1, entry);
    for (std::size_t k = 0; k < 4; ++k) {
      // Move 0 marks an unused place; its entry number stays free instead of being closed up.
      if (m.moves[k] == 0) continue;
      const auto move_entry = static_cast<std::uint16_t>(entry + 1 + k);
      // The seed combines id and move, 16 * 4 + 3 = 67 for move 3 of id 4, so moves below 16 get
      // seeds of their own.
      entries[move_entry] = BuildKillerMoveFile(MakeKillerMoveFile(static_cast<std::uint16_t>(16 * m.id + m.moves[k])));
      PutKillerMoveEntry(image, m.id, m.moves[k], 0, move_entry);
      // Written for both values of w, so the lookup finds the file whichever table is used.
      PutKillerMoveEntry(image, m.id, m.moves[k], 1, move_entry);
    }
  }
}

}  // namespace kv::test
