// Tests of the shared disc fixture builder: every format opens, and what the description asks for is on the disc.
#include "tests/support/disc_builder.h"

#include <gtest/gtest.h>

#include "disc/cd_image.h"
#include "disc/iso9660.h"
#include "disc/slz.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/temp_dir.h"

namespace kv::test {
namespace {

// Builds disc images from recipes, opens them with the disc reading code and checks that sector
// layout, boot id and archive entries come back as asked. The first test writes files to a
// temporary directory in three sector formats, then once without a cue sheet; later ones use
// OpenBuiltDisc and look at entry positions and sizes. ConsoleImageBuilder is tested apart: it
// fills a buffer by console address, and its packed entry must unpack to the same bytes.
TEST(DiscBuilder, WritesEveryFormatAsFilesThatOpen) {
  TempDir dir;
  struct Case {
    SectorFormat format;
    std::uint32_t sector_size;
    std::uint32_t data_offset;
  };
  for (const Case& c : {Case{SectorFormat::kPlain2048, 2048, 0}, Case{SectorFormat::kRawMode1, 2352, 16},
                        Case{SectorFormat::kRawMode2Form1, 2352, 24}}) {
    DiscRecipe fixture;
    fixture.format = c.format;
    fixture.boot_id = "SXES_202.01";
    fixture.entries[6] = BuildSlzBlock(2, std::vector<std::uint8_t>(9000, 0x61));
    const std::string base = "Game " + std::to_string(static_cast<int>(c.format));
    const CdImageFiles files = WriteCdImage(fixture, dir.path(), base);
    EXPECT_EQ(files.image, files.cue);
    auto image = kv::disc::open_cd_image(files.image);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->sector_size(), c.sector_size);
    EXPECT_EQ(image->data_offset(), c.data_offset);
    EXPECT_EQ(kv::disc::read_boot_id(*image), "SXES_202.01");
    kv::disc::Archive archive;
    ASSERT_TRUE(archive.open(*image));
    EXPECT_EQ(archive.key_word(), kv::disc::kArchiveKeyWord);
    auto entry = archive.read_entry(6);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(kv::disc::slz_load_entry(*entry, 0, 0), std::vector<std::uint8_t>(9000, 0x61));
  }
  // With the last argument false no cue path is returned, so the track itself is the image to
  // open.
  const CdImageFiles plain = WriteCdImage(DiscRecipe{}, dir.path(), "bare", false);
  EXPECT_TRUE(plain.cue.empty());
  EXPECT_EQ(plain.image, plain.track);
  EXPECT_NE(kv::disc::open_cd_image(plain.image), nullptr);
}

TEST(DiscBuilder, PlacesEntriesAfterTheTableInNumberOrder) {
  DiscRecipe fixture;
  fixture.entries[9] = std::vector<std::uint8_t>(1, 9);
  fixture.entries[2] = std::vector<std::uint8_t>(4097, 2);
  fixture.min_sectors = 400;
  auto disc = OpenBuiltDisc(fixture);
  ASSERT_TRUE(disc->archive_open);
  // Entry 2 was added last but is placed first. Its 4097 bytes need three 2048-byte sectors, 312
  // to 314, so entry 9 starts at 315.
  EXPECT_EQ(disc->archive.entries()[2], (kv::disc::ArchiveEntry{312, 3}));
  EXPECT_EQ(disc->archive.entries()[9], (kv::disc::ArchiveEntry{315, 1}));
  // The entries end at sector 315, so min_sectors pads the disc to 400.
  EXPECT_EQ(disc->image->sector_count(), 400u);
}

TEST(DiscBuilder, MakesDiscsOfEachRelease) {
  const DiscRecipe fr2 = MakeGameDiscRecipe(2, 2);
  EXPECT_EQ(fr2.boot_id, "SXES_202.02");
  auto disc = OpenBuiltDisc(fr2);
  EXPECT_EQ(kv::disc::read_boot_id(*disc->image), "SXES_202.02");
  EXPECT_EQ(disc->archive.entries()[7].sectors, 1u);
  EXPECT_EQ(disc->archive.entries()[6].sectors, 0u);
  EXPECT_EQ(MakeGameDiscRecipe(0, 1).boot_id, "SXUS_101.01");
  EXPECT_EQ(MakeGameDiscRecipe(0, 1).entries.count(6), 1u);
}

TEST(ConsoleImageBuilder, PlacesValuesByConsoleAddress) {
  ConsoleImageBuilder image(0x80100000u, 12, 0xFF);
  image.put_u32(0x80100000u, 0x11223344u)
      .put_u16(0x80100004u, 0x5566)
      .put_text(0x80100006u, "ab")
      .put_u8(0x8010000Bu, 7);
  // Numbers are stored low byte first. The text gets no terminator: offset 8, right after "ab",
  // keeps the 0xFF fill.
  EXPECT_EQ(image.bytes(),
            (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 'a', 'b', 0xFF, 0xFF, 0xFF, 7}));
  // Offset 10 is inside the 12-byte image, but four bytes from there would end at offset 13.
  EXPECT_THROW(image.put_u32(0x8010000Au, 0), std::out_of_range);
  EXPECT_THROW(image.put_u8(0x800FFFFFu, 0), std::out_of_range);
  EXPECT_EQ(kv::disc::slz_load_entry(image.entry(1), 0, 0), image.bytes());
}

}  // namespace
}  // namespace kv::test
