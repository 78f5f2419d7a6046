// Tests of ISO 9660 root-directory lookups, SYSTEM.CNF's boot id and the boot executable.
#include "disc/iso9660.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/boot_exe.h"
#include "disc/cd_image.h"
#include "disc/hash.h"
#include "disc/region_map.h"
#include "disc/release.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "tests/support/disc_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::disc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the recipe's disc in memory and opens it under a fixed name, so a test states only the
// fields that matter to it and needs no file on the host. A default recipe already boots: it
// carries a SYSTEM.CNF naming SXUS_101.01 and an executable of that name.
std::unique_ptr<CdImage> open_spec(const kv::test::DiscRecipe& fixture) {
  return open_cd_image_bytes(kv::test::BuildCdImage(fixture), "disc.bin");
}

class BootExeTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // The loaded executable, mapping table, current release and warn-once marks outlive a single
  // test. Clearing them both before and after keeps a test from seeing another's state, even when
  // the earlier one stopped at a failed ASSERT.
  static void reset() {
    boot_executable_reset();
    region_reset();
    release_reset();
    kv::runtime::warn_once_reset();
  }
};

TEST(SystemCnf, BootIdIsTheNameAfterTheDevice) {
  struct Case {
    const char* text;
    const char* id;
  };
  // The id starts after the device and any run of backslashes and ends at the semicolon or line
  // end, so a trailing space and tab stay in it. The key is case-sensitive, and a missing device
  // or name gives an empty id.
  const Case cases[] = {
      {"BOOT = cdrom:\\SXUS_101.01;1\r\nTCB = 4\r\n", "SXUS_101.01"},
      {"BOOT = cdrom:\\SXES_201.01", "SXES_201.01"},
      {"BOOT=cdrom:\\\\\\SXES_202.02;1", "SXES_202.02"},
      {"TCB = 4\nBOOT = cdrom:SXPM_301.01\n", "SXPM_301.01"},
      {"BOOT = cdrom:\\SXUS_101.02 \t\r\n", "SXUS_101.02 \t"},
      {"boot = cdrom:\\SXUS_101.01;1\r\n", ""},
      {"BOOT = SXUS_101.01\r\n", ""},
      {"BOOT = cdrom:\\", ""},
      {"BOO", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(boot_id_from_system_cnf(c.text), c.id) << c.text;
}

TEST(Iso9660, FindsRootFilesIgnoringCaseAndVersion) {
  kv::test::DiscRecipe fixture;
  // 5000 bytes fill two 2048-byte sectors and 904 bytes of a third, so the read has to cross
  // sectors and drop the unused tail.
  fixture.files.push_back({"DATA.BIN", Bytes(5000, 0xD1)});
  auto image = open_spec(fixture);
  ASSERT_NE(image, nullptr);
  for (const char* name : {"SYSTEM.CNF", "system.cnf", "data.bin"}) {
    EXPECT_TRUE(iso_find_file(*image, name).has_value()) << name;
  }
  // The caller passes the bare name: a version in the query finds nothing, and neither does a mere
  // prefix.
  EXPECT_FALSE(iso_find_file(*image, "SYSTEM.CNF;1").has_value());
  EXPECT_FALSE(iso_find_file(*image, "SYSTEM").has_value());

  auto data = iso_find_file(*image, "DATA.BIN");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->size, 5000u);
  auto bytes = iso_read_file(*image, *data);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, Bytes(5000, 0xD1));
  // A limit one byte below the size refuses the file outright instead of returning a shortened
  // copy.
  EXPECT_FALSE(iso_read_file(*image, *data, 4999).has_value());
  // 4096 bytes need two sectors, but this location starts on the last one.
  EXPECT_FALSE(iso_read_file(*image, IsoFileLocation{image->sector_count() - 1, 4096}).has_value());
  EXPECT_EQ(read_boot_id(*image), "SXUS_101.01");
}

TEST(Iso9660, ContinuesWithTheNextSectorsRecords) {
  kv::test::DiscRecipe fixture;
  // A record takes 33 bytes plus its name, padded to an even length: 44 for the ten one-digit
  // names and 46 for the other fifty. That is 2,740 bytes, more than one sector, and as records
  // never straddle sectors the search must skip the first one's unused end.
  for (int i = 0; i < 60; ++i)
    fixture.files.push_back({"FILE" + std::to_string(i) + ".DAT;1", Bytes(1, static_cast<std::uint8_t>(i))});
  auto image = open_spec(fixture);
  auto last = iso_find_file(*image, "FILE59.DAT");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(iso_read_file(*image, *last), Bytes(1, 59));
}

TEST(Iso9660, StaysInsideDamagedDirectories) {
  kv::test::DiscRecipe fixture;
  const Bytes good = kv::test::BuildDiscSectors(fixture);
  // The primary volume descriptor sits in sector 16. Its root directory record starts at byte 156,
  // which puts the extent at 158 and the length at 166.
  constexpr std::size_t kPvd = 16 * 2048;
  constexpr std::size_t kRoot = 18 * 2048;
  struct Case {
    const char* name;
    std::size_t at;
    std::uint32_t value;
    int width;
  };
  const Case cases[] = {
      {"root length past the image", kPvd + 166, 0x7FFFFFF0u, 4},
      {"root extent past the image", kPvd + 158, 0x00FFFFFFu, 4},
      {"root length of zero", kPvd + 166, 0, 4},
      {"not a primary descriptor", kPvd, 2, 1},
      {"root length cuts a record's name", kPvd + 166, 80, 4},
      {"record length that lands inside a record", kRoot, 1, 1},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so no fault carries over into the next.
    Bytes bytes = good;
    if (c.width == 4) {
      kv::runtime::store_u32le(bytes, c.at, c.value);
    } else {
      bytes[c.at] = static_cast<std::uint8_t>(c.value);
    }
    auto image = open_cd_image_bytes(bytes, "bad.iso");
    // Opening still succeeds, since the damage must show up only as an empty id and a failed
    // lookup.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(read_boot_id(*image), "") << c.name;
    EXPECT_FALSE(iso_find_file(*image, "SXUS_101.01").has_value()) << c.name;
  }
}

TEST(Iso9660, ReadsRawDiscsThroughTheirCueSheet) {
  kv::test::TempDir dir;
  kv::test::DiscRecipe fixture;
  fixture.format = kv::test::SectorFormat::kRawMode2Form1;
  // Differs from the default id, so the match below proves this disc's own SYSTEM.CNF was read.
  fixture.boot_id = "SXES_203.02";
  const auto files = kv::test::WriteCdImage(fixture, dir.path(), "Disc 2");
  auto image = open_cd_image(files.image);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(read_boot_id(*image), "SXES_203.02");
}

TEST_F(BootExeTest, LoadsTheTextNamedBySystemCnf) {
  kv::test::DiscRecipe fixture;
  fixture.exe_load_address = 0x80010000u;
  fixture.exe_text = {0xA0, 0xA1, 0xA2, 0xA3};
  auto image = open_spec(fixture);
  std::string error;
  ASSERT_TRUE(load_boot_executable(*image, &error)) << error;
  EXPECT_EQ(boot_executable().bytes, (Bytes{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(boot_executable().load_address, 0x80010000u);
  ASSERT_NE(boot_data_ptr(0x80010000u), nullptr);
  EXPECT_EQ(*boot_data_ptr(0x80010003u), 0xA3);
  // Four bytes cover 0x80010000 to 0x80010003; the address just past the end resolves to null.
  EXPECT_EQ(boot_data_ptr(0x80010004u), nullptr);
}

// Both discs yield no boot id, one through the lower-case key and one through the absent file, yet
// each holds SXUS_101.01, the name tried instead.
TEST_F(BootExeTest, FallsBackToTheNorthAmericanDiscOneName) {
  kv::test::DiscRecipe lower;
  lower.system_cnf = "boot = cdrom:\\SXES_201.01;1\r\n";
  lower.boot_id = "SXUS_101.01";
  kv::test::DiscRecipe none;
  none.no_system_cnf = true;
  for (const auto& fixture : {lower, none}) {
    auto image = open_spec(fixture);
    EXPECT_TRUE(load_boot_executable(*image));
    EXPECT_EQ(boot_executable().bytes.size(), 16u);
  }
}

TEST_F(BootExeTest, ReportsMissingAndMalformedExecutables) {
  Bytes not_exe = kv::test::BuildPsxExe(0x80010000u, Bytes(8, 1));
  not_exe[0] = 'X';
  Bytes short_exe = kv::test::BuildPsxExe(0x80010000u, {});
  // One byte less than the 2048-byte header, with the magic intact, so only the length can cause
  // the refusal.
  short_exe.resize(2047);
  struct Case {
    const char* name;
    kv::test::DiscRecipe fixture;
    const char* error;
  };
  std::vector<Case> cases;
  cases.push_back({"no executable", {}, "boot executable not found on the disc"});
  cases.back().fixture.no_exe = true;
  cases.push_back({"no volume", {}, "boot executable not found on the disc"});
  cases.back().fixture.with_iso = false;
  cases.push_back({"bad magic", {}, "boot executable is not a PS-X EXE"});
  cases.back().fixture.exe = not_exe;
  cases.push_back({"short header", {}, "boot executable is not a PS-X EXE"});
  cases.back().fixture.exe = short_exe;
  for (const Case& c : cases) {
    auto image = open_spec(c.fixture);
    // A previous load is emptied first.
    kv::test::DiscRecipe good;
    auto good_image = open_spec(good);
    // Without a successful load first, the emptiness checks below would pass even if a failed load
    // left old bytes in place.
    ASSERT_TRUE(load_boot_executable(*good_image));
    std::string error;
    EXPECT_FALSE(load_boot_executable(*image, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(boot_executable().bytes.empty());
    EXPECT_EQ(boot_data_ptr(0x80010000u), nullptr);
  }
}

TEST_F(BootExeTest, CutsTheTextAtTheFilesEnd) {
  Bytes exe = kv::test::BuildPsxExe(0x80010000u, Bytes(10, 0x77));
  // The header's text size is at 0x1C. Only the ten bytes present after the header are kept.
  kv::runtime::store_u32le(exe, 0x1C, 0x100000);  // claims a megabyte
  kv::test::DiscRecipe fixture;
  fixture.exe = exe;
  ASSERT_TRUE(load_boot_executable(*open_spec(fixture)));
  EXPECT_EQ(boot_executable().bytes, Bytes(10, 0x77));

  kv::runtime::store_u32le(exe, 0x1C, 0);
  fixture.exe = exe;
  ASSERT_TRUE(load_boot_executable(*open_spec(fixture)));
  EXPECT_TRUE(boot_executable().bytes.empty());
}

TEST_F(BootExeTest, ResolvesThroughTheBootRowOnOtherReleases) {
  // The European text is based 0x100 higher and has 4 bytes inserted at NA offset 2.
  const Bytes text = {0x10, 0x11, 0xE0, 0xE1, 0xE2, 0xE3, 0x12, 0x13};
  // Each range gives a North American offset, a length and a shift into the disc's text. Offsets 0
  // and 1 map straight across; 2 and 3 read from 6 and 7, passing over 0xE0 to 0xE3.
  static const ImageRange ranges[] = {{0, 2, 0}, {2, 2, 4}};
  // The row must outlive the load, because the loaded executable points back at it. It pairs the
  // two base addresses with sizes 4 and 8 and the hash of the European text.
  const std::vector<ImageMapping> rows = {
      ImageMapping{kMappingBoot, -1, 0, 0x80010000u, 0x80010100u, 4, 8, 0, bytes_fnv1a(text), 0, ranges, {}}};
  region_set_mapping_table(kReleaseEurope, rows);
  set_current_release(kReleaseEurope);
  kv::test::DiscRecipe fixture;
  fixture.boot_id = "SXES_201.01";
  fixture.exe_load_address = 0x80010100u;
  fixture.exe_text = text;
  ASSERT_TRUE(load_boot_executable(*open_spec(fixture)));
  EXPECT_EQ(boot_executable().mapping, &rows[0]);
  // The header says 0x80010100, but after mapping callers use North American addresses on every
  // release.
  EXPECT_EQ(boot_executable().load_address, 0x80010000u);
  EXPECT_EQ(*boot_data_ptr(0x80010001u), 0x11);
  EXPECT_EQ(*boot_data_ptr(0x80010002u), 0x12);

  // Without a row the text is emptied, and loading still succeeds.
  region_reset();
  ASSERT_TRUE(load_boot_executable(*open_spec(fixture)));
  EXPECT_TRUE(boot_executable().bytes.empty());
  EXPECT_EQ(boot_data_ptr(0x80010000u), nullptr);
}

}  // namespace
}  // namespace kv::disc
