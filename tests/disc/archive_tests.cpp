// Tests of the archive table decoder and of whole and partial entry reads.
#include "disc/archive.h"

#include <gtest/gtest.h>

#include <vector>

#include "disc/cd_image.h"
#include "runtime/base/bytes.h"
#include "tests/support/disc_builder.h"

namespace kv::disc {
namespace {

using kv::runtime::store_u32le;

// Keys and mask bytes of entries 0 to 4, worked out by hand from the starting key, the shift and the constant:
// entry 0 0x6D2B79F5, entry 1 0xED01B3C4 (mask 0x44), entry 2 0x68723FD5 (0x75), entry 3 0x437031E4 (0x64),
// entry 4 0x0833F9F5 (0x55).
TEST(ArchiveTable, DecodesHandScrambledWords) {
  std::vector<std::uint8_t> table(kArchiveTableBytes, 0);
  store_u32le(table, 0, 0x12345678);
  // Entry 1: 00:02:00 with high count byte 0x01 and count byte 0x20 (0x64 scrambled): LBA 0, 288 sectors.
  store_u32le(table, 4, 0xEC01B1C4);
  table[kArchiveCountBytesOffset + 1] = 0x64;
  // Entry 2: 00:01:74 lies before LBA 0, so the entry is unused.
  store_u32le(table, 8, 0x68063ED5);
  table[kArchiveCountBytesOffset + 2] = 0x10;
  // Entry 3: a word equal to the key marks an unused entry whatever its count byte.
  store_u32le(table, 12, 0x437031E4);
  table[kArchiveCountBytesOffset + 3] = 0x99;
  // Entry 4: 01:23:45 is LBA 6120; count byte 7 (0x52 scrambled).
  store_u32le(table, 16, 0x0876DAF4);
  table[kArchiveCountBytesOffset + 4] = 0x52;

  const std::vector<ArchiveEntry> entries = decode_archive_table(table);
  ASSERT_EQ(entries.size(), 4608u);
  EXPECT_EQ(entries[0], (ArchiveEntry{0, 0}));
  EXPECT_EQ(entries[1], (ArchiveEntry{0, 288}));
  EXPECT_EQ(entries[2], (ArchiveEntry{0, 0}));
  EXPECT_EQ(entries[3], (ArchiveEntry{0, 0}));
  EXPECT_EQ(entries[4], (ArchiveEntry{6120, 7}));
}

TEST(ArchiveTable, RoundTripsTheFixtureBuildersTable) {
  const std::map<std::uint32_t, ArchiveEntry> rows = {
      {0, {500, 9}}, {1, {312, 1}}, {6, {313, 65535}}, {4607, {449849, 256}}};
  const std::vector<ArchiveEntry> entries = decode_archive_table(kv::test::BuildArchiveTable(rows));
  EXPECT_EQ(entries[0], (ArchiveEntry{0, 0}));  // entry 0 is never used
  EXPECT_EQ(entries[1], (ArchiveEntry{312, 1}));
  EXPECT_EQ(entries[6], (ArchiveEntry{313, 65535}));
  EXPECT_EQ(entries[4607], (ArchiveEntry{449849, 256}));
  EXPECT_EQ(entries[2], (ArchiveEntry{0, 0}));
}

TEST(Archive, OpensTheTableAndChecksTheKeyWord) {
  kv::test::DiscRecipe fixture;
  fixture.entries[6] = std::vector<std::uint8_t>(3000, 0x66);
  auto disc = kv::test::OpenBuiltDisc(fixture);
  ASSERT_TRUE(disc->archive_open);
  EXPECT_EQ(disc->archive.key_word(), kArchiveKeyWord);
  EXPECT_EQ(disc->archive.image(), disc->image.get());
  EXPECT_EQ(disc->archive.entries()[6].sectors, 2u);

  fixture.key_word = 0xDEADBEEF;
  auto foreign = kv::test::OpenBuiltDisc(fixture);
  ASSERT_TRUE(foreign->archive_open);  // a foreign table still decodes; only the key word tells
  EXPECT_EQ(foreign->archive.key_word(), 0xDEADBEEFu);
}

TEST(Archive, NeedsAllTwelveTableSectors) {
  for (std::uint32_t sectors : {300u, 311u}) {
    auto image = open_cd_image_bytes(std::vector<std::uint8_t>(sectors * kSectorUserBytes), "short.iso");
    ASSERT_NE(image, nullptr);
    Archive archive;
    std::string error;
    EXPECT_FALSE(archive.open(*image, &error));
    EXPECT_EQ(error, "cannot read the archive table at LBA 300");
    EXPECT_EQ(archive.image(), nullptr);
    EXPECT_TRUE(archive.entries().empty());
  }
  auto exact = open_cd_image_bytes(std::vector<std::uint8_t>(312 * kSectorUserBytes), "exact.iso");
  Archive archive;
  EXPECT_TRUE(archive.open(*exact));
  EXPECT_EQ(archive.entries().size(), 4608u);
}

TEST(Archive, ReadsWholeEntries) {
  kv::test::DiscRecipe fixture;
  std::vector<std::uint8_t> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  fixture.entries[10] = data;
  auto disc = kv::test::OpenBuiltDisc(fixture);
  auto entry = disc->archive.read_entry(10);
  ASSERT_TRUE(entry.has_value());
  ASSERT_EQ(entry->size(), 3u * 2048u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), entry->begin()));
  EXPECT_EQ((*entry)[5000], 0);

  EXPECT_FALSE(disc->archive.read_entry(0).has_value());
  EXPECT_FALSE(disc->archive.read_entry(11).has_value());
  EXPECT_FALSE(disc->archive.read_entry(4608).has_value());
  EXPECT_FALSE(Archive{}.read_entry(10).has_value());
}

TEST(Archive, RefusesEntriesThatRunPastTheImage) {
  kv::test::DiscRecipe fixture;
  fixture.table_rows[5] = ArchiveEntry{320, 65535};  // far more sectors than the image holds
  fixture.table_rows[7] = ArchiveEntry{900000, 1};
  fixture.min_sectors = 330;
  auto disc = kv::test::OpenBuiltDisc(fixture);
  EXPECT_FALSE(disc->archive.read_entry(5).has_value());
  EXPECT_FALSE(disc->archive.read_entry(7).has_value());
  std::vector<std::uint8_t> out(10);
  EXPECT_FALSE(disc->archive.read_bytes(7, out));
}

TEST(Archive, ReadsByteRangesBySectorOffset) {
  kv::test::DiscRecipe fixture;
  std::vector<std::uint8_t> data(2 * 2048);
  for (std::size_t s = 0; s < 2; ++s) std::fill_n(data.begin() + s * 2048, 2048, static_cast<std::uint8_t>(0xA0 + s));
  fixture.entries[20] = data;
  // The sectors after the entry, which ranged reads may run into.
  fixture.entries[21] = std::vector<std::uint8_t>(2 * 2048, 0xB0);
  auto disc = kv::test::OpenBuiltDisc(fixture);

  // 5,000 bytes from sector offset 1: two whole sectors (entry sector 1, then entry 21's first) and 904 bytes.
  std::vector<std::uint8_t> out(5000, 0);
  ASSERT_TRUE(disc->archive.read_bytes(20, out, 1));
  EXPECT_EQ(out[0], 0xA1);
  EXPECT_EQ(out[2047], 0xA1);
  EXPECT_EQ(out[2048], 0xB0);
  EXPECT_EQ(out[4999], 0xB0);

  std::vector<std::uint8_t> none;
  EXPECT_TRUE(disc->archive.read_bytes(20, none, 0));
  // Three whole sectors of a two-sector entry read on into the next sectors of the disc.
  std::vector<std::uint8_t> three(3 * 2048);
  EXPECT_TRUE(disc->archive.read_bytes(20, three));
  EXPECT_EQ(three[2 * 2048], 0xB0);
  // Past the image's end the read fails.
  std::vector<std::uint8_t> far(2048);
  EXPECT_FALSE(disc->archive.read_bytes(20, far, 100000));
  EXPECT_FALSE(disc->archive.read_bytes(22, far));
  EXPECT_FALSE(disc->archive.read_bytes(4608, far));
}

}  // namespace
}  // namespace kv::disc
