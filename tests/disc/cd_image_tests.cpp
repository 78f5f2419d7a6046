// Tests of the cue-sheet parser and the CD image reader (cue sheets, raw and 2,048-byte images).
#include "disc/cd_image.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "disc/cue_sheet.h"
#include "runtime/base/text_convert.h"
#include "tests/support/disc_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::disc {
namespace {

using kv::test::SectorFormat;
using kv::test::TempDir;

// 2,048-byte sectors whose first byte is the sector number and the rest a fixed pattern.
std::vector<std::uint8_t> numbered_sectors(std::uint32_t count) {
  // Widening `count` first makes the whole product a `std::size_t`, the type the vector's size
  // takes.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(count) * kSectorUserBytes);
  // 251 does not divide 2048, so the pattern shifts by 40 from one sector to the next (2048 % 251
  // = 40). A read from the wrong sector therefore differs in the bytes after the first too.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251);
  // This must follow the fill, which would otherwise overwrite the numbers. The number is cut to a
  // byte, so it repeats every 256 sectors: sector 999 starts with 231.
  for (std::uint32_t s = 0; s < count; ++s) data[s * kSectorUserBytes] = static_cast<std::uint8_t>(s);
  return data;
}

TEST(CueSheet, FindsTheTrackOfTheFirstFileLine) {
  struct Case {
    const char* text;
    // Empty when the sheet yields no usable name, as opposed to a name that is an empty string.
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"FILE \"Track 01.bin\" BINARY\n", "Track 01.bin"},
      {"REM x\n \t FILE \"a.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n", "a.bin"},
      // The letters FILE inside another word or a comment do not make a FILE line.
      {"REM PROFILE \"x.bin\"\nFILE \"b.bin\" BINARY\n", "b.bin"},
      {"REM \"FILE\" \"x.bin\"\nFILE \"b.bin\" BINARY\n", "b.bin"},
      {"FILENAME \"x.bin\"\nFILE \"c.bin\" BINARY\n", "c.bin"},
      {"FILE \"one.bin\" BINARY\nFILE \"two.bin\" BINARY\n", "one.bin"},
      {"FILE \"sub/dir/t.bin\" BINARY", "sub/dir/t.bin"},
      {"\xEF\xBB\xBF"
       "FILE \"bom.bin\" BINARY\r\n",
       "bom.bin"},
      {"FILE \"C:\\Users\\PROFILE\\g.bin\" BINARY\n", "C:\\Users\\PROFILE\\g.bin"},
      // The first FILE line decides, also when it names nothing usable.
      {"FILE track.bin BINARY\nFILE \"later.bin\" BINARY\n", std::nullopt},
      {"FILE \"\" BINARY\nFILE \"later.bin\" BINARY\n", std::nullopt},
      {"FILE \"open.bin BINARY\n", std::nullopt},
      {"FILE \"", std::nullopt},
      {"file \"lower.bin\" BINARY\n", std::nullopt},
      {"", std::nullopt},
      {"TRACK 01 MODE1/2352\n", std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing the optionals checks both whether a name was found and its exact text, with
    // separators and backslashes unchanged.
    EXPECT_EQ(cue_track_name(c.text), c.name) << c.text;
  }
}

// Only the last extension counts: "game.cue.bin" ends in .bin, and "cue" without a dot is a bare
// file name.
TEST(CueSheet, RecognisesTheExtensionInAnyCase) {
  EXPECT_TRUE(is_cue_sheet_path("Game.CUE"));
  EXPECT_TRUE(is_cue_sheet_path("dir/game.Cue"));
  EXPECT_FALSE(is_cue_sheet_path("game.cue.bin"));
  EXPECT_FALSE(is_cue_sheet_path("cue"));
}

TEST(CdImage, OpensCueSheetsAndReadsTheFirstTrack) {
  TempDir dir;
  const auto raw = kv::test::BuildSectorImage(numbered_sectors(4), SectorFormat::kRawMode2Form1);
  kv::test::write_file(dir / "Track 01.bin", raw);
  // The second track differs in length (9 sectors) and in mode, so picking it by mistake would
  // show in the sector count and data offset checked below.
  kv::test::write_file(dir / "Track 02.bin", kv::test::BuildSectorImage(numbered_sectors(9), SectorFormat::kRawMode1));
  kv::test::write_file(dir / "Game.CUE",
                       "FILE \"Track 01.bin\" BINARY\n  TRACK 01 MODE2/2352\nFILE \"Track 02.bin\" BINARY\n");
  // A marker text, to show that a successful open leaves the caller's error string alone.
  std::string error = "untouched";
  auto image = open_cd_image(dir / "Game.CUE", &error);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_EQ(error, "untouched");
  // The image reports the track file it reads, not the cue sheet it was opened through.
  EXPECT_EQ(image->path(), dir / "Track 01.bin");
  EXPECT_EQ(image->sector_size(), 2352u);
  EXPECT_EQ(image->data_offset(), 24u);
  EXPECT_EQ(image->sector_count(), 4u);
  std::vector<std::uint8_t> sector(kSectorUserBytes);
  ASSERT_TRUE(image->read_sector(0, sector));
  EXPECT_EQ(sector[0], 0);
  ASSERT_TRUE(image->read_sector(3, sector));
  EXPECT_EQ(sector[0], 3);
  // Byte 1 of sector 3 is byte 6145 of the numbered data, and 6145 % 251 = 121. Unlike byte 0 it
  // comes from the running pattern, so it also ties the read to its place in the data.
  EXPECT_EQ(sector[1], (3 * 2048 + 1) % 251);
}

TEST(CdImage, FollowsSubFoldersNamedByTheCueSheet) {
  TempDir dir;
  kv::test::write_file(dir / "tracks" / "t.iso", numbered_sectors(2));
  // The name is relative to the folder of the cue sheet, not to the working directory.
  kv::test::write_file(dir / "g.cue", "FILE \"tracks/t.iso\" BINARY\n");
  auto image = open_cd_image(dir / "g.cue");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->sector_count(), 2u);
  EXPECT_EQ(image->data_offset(), 0u);
}

TEST(CdImage, ReportsEachOpeningProblemWithItsPath) {
  TempDir dir;
  kv::test::write_file(dir / "noquote.cue", "FILE track.bin BINARY\nFILE \"x.bin\" BINARY\n");
  kv::test::write_file(dir / "missing.cue", "FILE \"Track 01.bin\" BINARY\n");
  // 23,520 bytes are ten whole raw sectors but no multiple of 2,048, and the 0x11 filling has no
  // sync pattern. The size alone must not make it a raw image.
  kv::test::write_file(dir / "odd.bin", std::vector<std::uint8_t>(2352 * 10, 0x11));
  std::vector<std::uint8_t> partial = kv::test::BuildSectorImage(numbered_sectors(3), SectorFormat::kRawMode1);
  // The reverse case: the file starts with a proper raw sector, but 3 * 2352 + 100 = 7,156 bytes
  // are not a whole number of sectors of either size.
  partial.resize(partial.size() + 100);
  kv::test::write_file(dir / "partial.bin", partial);
  const auto text = [](const std::filesystem::path& p) { return kv::runtime::path_to_utf8(p); };
  struct Case {
    std::filesystem::path path;
    // The full expected text. For a missing track it names the track file, while an absent cue
    // sheet gives the same message as one without a FILE line.
    std::string error;
  };
  const Case cases[] = {
      {dir / "noquote.cue", "cue sheet has no FILE line: " + text(dir / "noquote.cue")},
      {dir / "absent.cue", "cue sheet has no FILE line: " + text(dir / "absent.cue")},
      {dir / "missing.cue", "cannot open " + text(dir / "Track 01.bin")},
      {dir / "absent.bin", "cannot open " + text(dir / "absent.bin")},
      {dir / "odd.bin", "unrecognised CD image layout: " + text(dir / "odd.bin")},
      {dir / "partial.bin", "unrecognised CD image layout: " + text(dir / "partial.bin")},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(open_cd_image(c.path, &error), nullptr) << c.path;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(open_cd_image(c.path), nullptr);  // no error text asked for
  }
}

TEST(CdImage, ReadsUserDataAtTheModesOffset) {
  struct Case {
    SectorFormat format;
    std::uint32_t sector_size;
    std::uint32_t offset;
  };
  for (const Case& c : {Case{SectorFormat::kRawMode1, 2352, 16}, Case{SectorFormat::kRawMode2Form1, 2352, 24},
                        Case{SectorFormat::kPlain2048, 2048, 0}}) {
    auto image = open_cd_image_bytes(kv::test::BuildSectorImage(numbered_sectors(5), c.format), "x.bin");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->sector_size(), c.sector_size);
    EXPECT_EQ(image->data_offset(), c.offset);
    std::vector<std::uint8_t> two(2 * kSectorUserBytes);
    // Sectors 2 and 3 must arrive back to back, with the raw formats' headers and trailing check
    // bytes left out, so sector 3 starts at exactly byte 2048.
    ASSERT_TRUE(image->read_sectors(2, 2, two));
    EXPECT_EQ(two[0], 2);
    EXPECT_EQ(two[kSectorUserBytes], 3);
    // The last user byte of sector 2 is byte 6143 of the source data; it shows that the sector is
    // copied to its very end.
    EXPECT_EQ(two[kSectorUserBytes - 1], numbered_sectors(5)[3 * kSectorUserBytes - 1]);
  }
}

TEST(CdImage, RefusesReadsPastTheLastSector) {
  auto image = open_cd_image_bytes(numbered_sectors(1000), "iso.iso");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->sector_count(), 1000u);
  // The filler must differ from what a stray read would leave: sector 998 starts with 998 % 256 =
  // 230 (0xE6), not 0xEE.
  std::vector<std::uint8_t> buffer(3 * kSectorUserBytes, 0xEE);
  EXPECT_TRUE(image->read_sector(999, buffer));
  EXPECT_FALSE(image->read_sector(1000, buffer));
  // The successful read of sector 999 overwrote the filler, so it is restored before the next
  // check relies on it.
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  // Sectors 998 and 999 exist but 1000 does not; the range is refused as a whole rather than read
  // in part.
  EXPECT_FALSE(image->read_sectors(998, 3, buffer));
  EXPECT_EQ(buffer[0], 0xEE);  // nothing was read
  EXPECT_TRUE(image->read_sectors(998, 2, buffer));
  EXPECT_TRUE(image->read_sectors(999, 0, buffer));
  // The start must be an existing sector even when no sectors are asked for, so 999 passes with a
  // count of zero and 1000 does not.
  EXPECT_FALSE(image->read_sectors(1000, 0, buffer));
  // An output buffer too small for the sectors asked for is refused, not overrun.
  std::vector<std::uint8_t> small(kSectorUserBytes - 1);
  EXPECT_FALSE(image->read_sector(0, small));
  // The buffer itself has room for three sectors; the span's length of one sector is what must be
  // respected.
  EXPECT_FALSE(image->read_sectors(0, 2, std::span<std::uint8_t>(buffer.data(), kSectorUserBytes)));
  // A failed read does not spoil the next one.
  EXPECT_TRUE(image->read_sector(5, buffer));
  EXPECT_EQ(buffer[0], 5);
}

TEST(CdImage, TellsRawFromPlainBySyncPattern) {
  // 2352 x 2048 bytes is a multiple of both sector sizes.
  std::vector<std::uint8_t> both(2352u * 2048u, 0);
  // With no sync pattern at the start, the size is taken as 2,352 plain sectors.
  auto plain = open_cd_image_bytes(both, "both.img");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->sector_size(), 2048u);
  EXPECT_EQ(plain->sector_count(), 2352u);
  auto raw_part = kv::test::BuildSectorImage(numbered_sectors(1), SectorFormat::kRawMode1);
  // Only the sync pattern and header of the first sector are copied. The other sectors stay zero,
  // so the start of the file is enough to switch the layout to raw, and its mode gives the data
  // offset of 16.
  std::copy(raw_part.begin(), raw_part.begin() + 16, both.begin());
  auto raw = open_cd_image_bytes(both, "both.img");
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->sector_size(), 2352u);
  EXPECT_EQ(raw->data_offset(), 16u);
  EXPECT_EQ(raw->sector_count(), 2048u);
}

// An empty file counts as a valid image of zero sectors, so callers must check the sector count
// and not only the pointer. Even a read of no sectors fails, because sector 0 does not exist.
TEST(CdImage, OpensAnEmptyFileWithNoSectors) {
  TempDir dir;
  kv::test::write_file(dir / "empty.iso", std::vector<std::uint8_t>{});
  auto image = open_cd_image(dir / "empty.iso");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->sector_count(), 0u);
  std::vector<std::uint8_t> buffer(kSectorUserBytes);
  EXPECT_FALSE(image->read_sector(0, buffer));
  EXPECT_FALSE(image->read_sectors(0, 0, buffer));
}

}  // namespace
}  // namespace kv::disc
