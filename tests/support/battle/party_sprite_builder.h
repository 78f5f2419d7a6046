// Test fixtures for the party members' battle files: a member's main sprite file (eight sections, the image
// sections with their palette and image blocks) and its killer-move files (four sections, parameter, growth and
// extra records), unpacked or SLZ-packed as archive entries, and the battle program image's tables that name
// those entries and the members' video-memory places.
//
// Typical use:
//   kv::test::PartySpriteFile file = kv::test::MakePartySpriteFile(0x1234);
//   fixture.entries[3000] = kv::test::BuildPartySpriteFile(file);
//   kv::test::PutMainSpriteEntry(image, 4, 0, 3000);
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tests/support/disc_builder.h"

namespace kv::test {

/// An image section of a main sprite file: its palette block, image block and header bytes.
struct PartySpriteImage {
  std::vector<std::uint16_t> colours;  // palette block: i32 count, then the colours
  std::int32_t colour_count = -1;      // the count word written; -1 = colours.size()
  std::uint16_t width = 0;             // image block: width in pixels, height, then 4-bit pixels
  std::uint16_t height = 0;
  std::vector<std::uint8_t> pixels;                 // width / 2 bytes a row; padded with zero to the full image
  std::uint8_t flags = 0;                           // byte +8; bit 1 = the section holds no image
  std::uint8_t left = 0;                            // byte +12, the left margin (first image)
  std::uint8_t top = 0;                             // byte +13, the top margin (first image)
  std::vector<std::array<std::uint8_t, 8>> coords;  // texture-coordinate records from +18 (count at +10)
};

/// One of the eight sections: raw bytes, an image section, or absent (offset word 0).
struct PartySpriteSection {
  std::vector<std::uint8_t> raw;
  std::optional<PartySpriteImage> image;
  bool absent = false;
};

/// A main sprite file: sections 0..3 are the sprite data (animations, first image table, first layout table,
/// sequences), 4..7 the image sections (5 the first image, 7 the second).
struct PartySpriteFile {
  std::array<PartySpriteSection, 8> sections;
};

/// A file with small distinct raw sections 0..4 and 6 (bytes seeded by `seed`), a first image in section 5
/// (8 x 4 pixels, four colours, margins 2 and 3) and a second image in section 7 (8 x 2 pixels, two colours, two
/// texture-coordinate records).
PartySpriteFile MakePartySpriteFile(std::uint16_t seed);

/// Where each section starts in the unpacked file (0 for an absent section).
std::array<std::uint32_t, 8> PartySpriteSectionOffsets(const PartySpriteFile& file);

/// The unpacked bytes: eight u32 section offsets, then the sections in order (each 4-byte aligned). An image
/// section: u32 palette offset, u32 image offset (from the section start), byte +8 flags, u16 +10 record count,
/// bytes +12/+13 margins, records from +18, then the palette block and the image block.
std::vector<std::uint8_t> BuildPartySpriteBytes(const PartySpriteFile& file);

/// The archive entry: the unpacked bytes in one SLZ block (type 1).
std::vector<std::uint8_t> BuildPartySpriteFile(const PartySpriteFile& file);

/// A killer-move file.
struct KillerMoveFile {
  std::array<std::vector<std::uint8_t>, 4> sections;  // sections 0..3 (section 3 after its palette word)
  std::vector<std::uint16_t> colours;                 // section 3's palette block
  std::array<std::uint8_t, 8> params_a{};             // parameter record at +16
  std::array<std::uint8_t, 8> params_b{};             // parameter record at +24
  std::array<std::uint8_t, 8> growth{};               // growth record at +32
  std::array<std::vector<std::uint8_t>, 4> extra;     // sections at header words 10..13
};

/// A file whose records and sections are seeded by `seed`, with three palette colours.
KillerMoveFile MakeKillerMoveFile(std::uint16_t seed);

/// The header of the unpacked file is 56 bytes (four offsets, three records, four offsets).
inline constexpr std::uint32_t kKillerMoveHeaderBytes = 56;

/// Where sections 0..3 and extra sections 0..3 start in the unpacked file.
std::array<std::uint32_t, 8> KillerMoveSectionOffsets(const KillerMoveFile& file);

/// The unpacked bytes: the 56-byte header, then sections 0..3 and the extra sections (each 4-byte aligned);
/// section 3 starts with the u32 offset (from the section start) of its palette block (i32 count, colours),
/// which follows the section's bytes.
std::vector<std::uint8_t> BuildKillerMoveBytes(const KillerMoveFile& file);

/// The archive entry: the unpacked bytes in one SLZ block (type 1).
std::vector<std::uint8_t> BuildKillerMoveFile(const KillerMoveFile& file);

// ---- The battle program image's party tables (North American addresses) ----

/// Main sprite file entry of character `id` for weapon variant index 0 or 1 (u16 at 0x80084EA8 + 4 id + 2 v).
void PutMainSpriteEntry(ConsoleImageBuilder& image, int id, int variant, std::uint16_t entry);
/// Base keep distance of character `id`; `second` for a weapon with a non-zero variant.
void PutBaseKeepDistance(ConsoleImageBuilder& image, int id, bool second, std::uint16_t value);
/// Video-memory places of party slot a's first image (x1, y1) and second image (x2, y2).
void PutPartyImagePlaces(ConsoleImageBuilder& image, int slot, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2,
                         std::uint16_t y2);
/// Stage placement factors of party slot a in formation f.
void PutPlacementFactors(ConsoleImageBuilder& image, int slot, int formation, std::int32_t fx, std::int32_t fz);
/// The two approach distances of killer move n (1-based) of character `id` (ids 1, 4, 5, 6, 7, 9, 10, 12; other
/// ids have no table and are ignored).
void PutKillerMoveValues(ConsoleImageBuilder& image, int id, int n, std::uint16_t near, std::uint16_t far);
/// The killer-move file entry of move n (1-based) of character `id` for w (1 = the weapon's variant is 0); ids
/// without killer-move files are ignored.
void PutKillerMoveEntry(ConsoleImageBuilder& image, int id, int n, int w, std::uint16_t entry);

/// A party member of a whole-run fixture disc: its party slot, character id and killer moves (1-based, 0 = none).
struct PartyRunMember {
  int slot = 0;
  int id = 0;
  std::array<int, 4> moves{};
};

/// Makes the members buildable on a run disc: per member a main sprite file at entry first_entry + 8 x slot
/// (named for both weapon variant indexes, so any weapon finds it) and a killer-move file for each of its moves
/// at the following entries (named for both w); for every slot 0..3 the image places (first image at
/// (768 + 64 slot, 256), second at (512 + 16 slot, 256)) and, for formations 0..3, placement factors that put
/// the party on the left of the stage (x factor -1800, z factor -1050 + 700 slot).
void PutPartyRunFiles(ConsoleImageBuilder& image, std::map<std::uint32_t, std::vector<std::uint8_t>>& entries,
                      const std::vector<PartyRunMember>& members, std::uint32_t first_entry = 4000);

}  // namespace kv::test
