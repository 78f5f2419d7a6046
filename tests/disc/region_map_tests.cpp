// Tests of the address mapping between releases, with a mapping table injected by the tests.
#include "disc/region_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "disc/hash.h"
#include "disc/release.h"
#include "runtime/base/bytes.h"
#include "runtime/base/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace kv::disc {
namespace {

// Checks how NA addresses and offsets are translated to a release whose image has bytes inserted
// and removed, and back again. The mapping tests call install, which builds a two-row table around
// kTitleRanges, registers it for Europe and makes Europe the running release. Its rows then drive
// offset lookups, region_ptr and region_fix_image on the bytes of release_image. The table, the
// running release, the once-only warnings and the log sink are shared by the whole process, so the
// fixture resets them around each test.
constexpr std::uint32_t kNaBase = 0x8002F810u;
constexpr std::uint32_t kReleaseBase = 0x8002F9C0u;

// A title-program layout like the European one: 4 bytes inserted at NA 0x878, 12 removed at NA 0xB80.
constexpr ImageRange kTitleRanges[] = {{0x0, 0x878, 0}, {0x878, 0x308, 4}, {0xB8C, 0x1C, -8}};
constexpr std::uint32_t kNaSize = 0xBA8;
// Follows from the ranges: 0xBA8 bytes plus 4 inserted less 12 removed gives 0xBA0.
constexpr std::uint32_t kReleaseSize = 0xBA0;

using test::capture_log;
using test::captured_log;

class RegionMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    region_reset();
    release_reset();
    // A warning given once per key would stay silent here if an earlier test had already raised
    // the same key.
    kv::runtime::warn_once_reset();
    captured_log().clear();
    kv::runtime::log_set_sink(capture_log);
  }
  void TearDown() override {
    kv::runtime::log_set_sink(nullptr);
    unsetenv("KV_REGION_READ_LOG");
    // Runs while rows_ still exists, because gtest destroys the fixture only after TearDown.
    region_reset();
    release_reset();
    kv::runtime::warn_once_reset();
  }

  // The release image: each byte is its release offset's low byte, with three pointer words.
  static std::vector<std::uint8_t> release_image() {
    std::vector<std::uint8_t> bytes(kReleaseSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    kv::runtime::store_u32le(bytes, 0xC0, kReleaseBase + 0x87C);  // points at NA offset 0x878
    kv::runtime::store_u32le(bytes, 0xC4, 0x80012345u);           // fix-up into a row past the table
    kv::runtime::store_u32le(bytes, 0xC8, 0);                     // a null pointer
    kv::runtime::store_u32le(bytes, 0x904, 0x12345678u);          // NA 0x900: points outside the image
    return bytes;
  }

  // Tests that call region_fix_image pass the hash of the image before its pointers are rewritten;
  // the others pass 0.
  void install(std::uint64_t release_hash) {
    // The first field is an NA offset and the last is the row the pointer leads into. The 0x900
    // entry therefore concerns the word at release offset 0x904, and the 0xB80 entry lies in the
    // removed bytes, so the release image has no word for it.
    fixups_ = {{0xC0, 1, 0}, {0xC4, 1, 200}, {0xC8, 1, 0}, {0x900, 1, 0}, {0xB80, 1, 0}};
    rows_ = {
        ImageMapping{kMappingFileImage, 1, 0, kNaBase, kReleaseBase, kNaSize, kReleaseSize, 0x1111, release_hash, 0,
                     kTitleRanges, fixups_},
        ImageMapping{kMappingBoot, -1, 0, 0x80010000u, 0x80010000u, 16, 16, 0, 0, 0, {}, {}},
    };
    region_set_mapping_table(kReleaseEurope, rows_);
    // Rows are looked up for the running release, so the table has no effect until Europe is
    // selected.
    set_current_release(kReleaseEurope);
  }

  std::vector<ImageFixup> fixups_;
  // Lookups hand out the addresses of these elements, so the vector must not be changed or
  // destroyed while its table is in use.
  std::vector<ImageMapping> rows_;
};

TEST_F(RegionMapTest, MapsOffsetsThroughTheRanges) {
  install(0);
  const ImageMapping* row = image_mapping_row(1, 0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(image_mapping_row(1, 1), nullptr);
  // Compares addresses, not contents: the lookup returns the caller's own row.
  EXPECT_EQ(boot_mapping_row(), &rows_[1]);

  struct Case {
    std::uint32_t na;
    std::int64_t release;
  };
  // Probes both sides of each range edge. 0x878 gains 4 and becomes 0x87C, 0xB80 to 0xB8B were
  // removed and give -1, and 0xB8C loses 8 and becomes 0xB84. The offset just past the image still
  // maps, so an end pointer can be translated; one further gives -1.
  for (const Case& c : {Case{0x0, 0x0}, Case{0x877, 0x877}, Case{0x878, 0x87C}, Case{0xB7F, 0xB83}, Case{0xB80, -1},
                        Case{0xB8B, -1}, Case{0xB8C, 0xB84}, Case{kNaSize, kReleaseSize}, Case{kNaSize + 1, -1}}) {
    EXPECT_EQ(mapping_na_to_release(row, c.na), c.release) << std::hex << c.na;
  }
  // Without a row the offset comes back unchanged, as for an image that is the same in both
  // releases.
  EXPECT_EQ(mapping_na_to_release(nullptr, 0x1234), 0x1234);

  struct Back {
    std::uint32_t release_address;
    std::uint32_t na_address;
  };
  // Going back, 0 means no counterpart: release offset 0x878 is the first inserted byte. The
  // removed bytes leave no gap on this side, since 0xB83 and 0xB84 are neighbours. The end address
  // maps here too.
  for (const Back& b :
       {Back{kReleaseBase, kNaBase}, Back{kReleaseBase + 0x878, 0}, Back{kReleaseBase + 0x87C, kNaBase + 0x878},
        Back{kReleaseBase + 0xB84, kNaBase + 0xB8C}, Back{kReleaseBase + kReleaseSize, kNaBase + kNaSize},
        Back{kReleaseBase + kReleaseSize + 1, 0}, Back{kReleaseBase - 1, 0}}) {
    EXPECT_EQ(mapping_release_to_na(row, b.release_address), b.na_address) << std::hex << b.release_address;
  }
  EXPECT_EQ(mapping_release_to_na(nullptr, 0x80055555u), 0x80055555u);
}

TEST_F(RegionMapTest, NorthAmericanAndJapaneseReleasesHaveNoRows) {
  install(0);
  for (int release : {kReleaseNorthAmerica, kReleaseJapan}) {
    set_current_release(release);
    EXPECT_EQ(image_mapping_row(1, 0), nullptr);
    EXPECT_EQ(boot_mapping_row(), nullptr);
  }
  // install registers rows for Europe alone, so France still shows its shipped table.
  EXPECT_TRUE(region_mapping_table(kReleaseFrance).empty());  // shipped tables are empty
}

TEST_F(RegionMapTest, UnmappedImagesResolveByOffset) {
  std::vector<std::uint8_t> bytes(100, 0);
  bytes[99] = 0x42;
  // The buffer has 100 bytes, so its last one is at 0x8002F810 + 99 = 0x8002F873.
  const std::uint8_t* last = region_ptr(nullptr, bytes, kNaBase, 0x8002F873u, "title");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(*last, 0x42);
  EXPECT_EQ(region_ptr(nullptr, bytes, kNaBase, 0x8002F874u, "title"), nullptr);
  EXPECT_EQ(region_ptr(nullptr, bytes, kNaBase, kNaBase - 1, "title"), nullptr);  // wraps past the end
  EXPECT_EQ(captured_log(), "");
}

TEST_F(RegionMapTest, ReportsMissingCounterpartsEightTimesPerImage) {
  install(0);
  const std::vector<std::uint8_t> bytes = release_image();
  const ImageMapping* row = &rows_[0];
  EXPECT_EQ(region_ptr(row, bytes, kNaBase, kNaBase + 0x878, "title"), bytes.data() + 0x87C);
  EXPECT_EQ(region_ptr(row, bytes, kNaBase, kNaBase + 0xB8C, "title"), bytes.data() + 0xB84);
  EXPECT_EQ(region_ptr(row, bytes, kNaBase, kNaBase + kNaSize + 4, "title"), nullptr);  // outside: quiet
  EXPECT_EQ(captured_log(), "");

  EXPECT_EQ(region_ptr(row, bytes, kNaBase, kNaBase + 0xB80, "title"), nullptr);
  EXPECT_EQ(captured_log(), "[port] region: NA address 80030390 of image title has no counterpart\n");
  captured_log().clear();
  // A repeated address is neither reported nor counted; if it were counted, the loop below would
  // log six lines instead of seven.
  EXPECT_EQ(region_ptr(row, bytes, kNaBase, kNaBase + 0xB80, "title"), nullptr);
  EXPECT_EQ(captured_log(), "");  // reported before

  // These seven addresses and 0xB80 make up the eight that are listed by address.
  for (std::uint32_t a = 0xB81; a <= 0xB87; ++a) (void)region_ptr(row, bytes, kNaBase, kNaBase + a, "title");
  EXPECT_EQ(std::count(captured_log().begin(), captured_log().end(), '\n'), 7);
  captured_log().clear();
  (void)region_ptr(row, bytes, kNaBase, kNaBase + 0xB88, "title");  // the ninth
  EXPECT_EQ(captured_log(), "[port] region: more NA addresses of image title have no counterpart (not listed)\n");
  captured_log().clear();
  (void)region_ptr(row, bytes, kNaBase, kNaBase + 0xB89, "title");  // the tenth
  EXPECT_EQ(captured_log(), "");
  // Another image keeps its own count; no name is reported as "?".
  (void)region_ptr(row, bytes, kNaBase, kNaBase + 0xB89, nullptr);
  EXPECT_EQ(captured_log(), "[port] region: NA address 80030399 of image ? has no counterpart\n");
}

TEST_F(RegionMapTest, FixImageRewritesPointerWords) {
  std::vector<std::uint8_t> bytes = release_image();
  // The hash must be taken before the fix, which changes the bytes it covers.
  install(bytes_fnv1a(bytes));
  ASSERT_TRUE(region_fix_image(&rows_[0], bytes));
  // Release address 0x8003023C is offset 0x87C, which maps back to NA offset 0x878, so the word
  // becomes 0x80030088.
  EXPECT_EQ(kv::runtime::load_u32le(bytes, 0xC0), kNaBase + 0x878);
  EXPECT_EQ(kv::runtime::load_u32le(bytes, 0xC4), 0x80012345u);  // no target row: unchanged
  EXPECT_EQ(kv::runtime::load_u32le(bytes, 0xC8), 0u);
  EXPECT_EQ(kv::runtime::load_u32le(bytes, 0x904), 0x12345678u);
  EXPECT_EQ(captured_log(), "");
  std::vector<std::uint8_t> untouched = {1, 2, 3};
  // An image without a row counts as fixed and keeps its bytes.
  EXPECT_TRUE(region_fix_image(nullptr, untouched));
  EXPECT_EQ(untouched.size(), 3u);
}

TEST_F(RegionMapTest, FixImageEmptiesAnotherRevisionAndReportsOnce) {
  std::vector<std::uint8_t> bytes = release_image();
  install(bytes_fnv1a(bytes));
  // The first copy has the wrong size; the second has the right size and differs in one bit, so
  // only the hash can tell. Both fail, but the message is logged once.
  for (std::vector<std::uint8_t> wrong : {std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1), bytes}) {
    wrong.back() ^= 1;
    EXPECT_FALSE(region_fix_image(&rows_[0], wrong));
    EXPECT_TRUE(wrong.empty());
  }
  EXPECT_EQ(captured_log(),
            "[port] region: the European disc's image of entry 1 is not the one the address map was made from "
            "(another revision of the disc?); its tables can't be read\n");
  // The key is made of the row's file and sub numbers, so another image would get its own warning.
  EXPECT_EQ(kv::runtime::warned_keys().count("region-image-1-0"), 1u);
}

TEST_F(RegionMapTest, NamesImages) {
  struct Case {
    std::int32_t file;
    std::uint32_t sub;
    const char* name;
  };
  // Images without a name of their own get their file number in hexadecimal, 1981 being 7bd, and a
  // sub number other than 0 is added after a dot.
  for (const Case& c : {Case{1, 0, "title"}, Case{3100, 0, "field"}, Case{2129, 0, "battle"}, Case{3107, 0, "credits"},
                        Case{-1, 0, "boot"}, Case{1981, 0, "7bd"}, Case{1984, 3, "7c0.3"}, Case{2981, 0, "ba5"},
                        Case{3101, 0, "c1d"}}) {
    EXPECT_EQ(image_name(c.file, c.sub), c.name);
  }
}

TEST_F(RegionMapTest, ReadLogWritesDistinctPairsIntoTheFolder) {
  kv::test::TempDir dir;
  const std::string folder = dir.path().string() + "/";
  setenv("KV_REGION_READ_LOG", folder.c_str(), 1);
  std::vector<std::uint8_t> bytes(16, 0);
  (void)region_ptr(nullptr, bytes, 0x80010000u, 0x80010004u, "title");
  (void)region_ptr(nullptr, bytes, 0x80010000u, 0x80010004u, "title");
  (void)region_ptr(nullptr, bytes, 0x80010000u, 0x80010002u, "title");
  (void)region_ptr(nullptr, bytes, 0x80010000u, 0x80010001u, "boot");
  (void)region_ptr(nullptr, bytes, 0x80010000u, 0x80010009u, nullptr);  // no name: not recorded
  region_read_log_write();
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("reads.", 0), 0u);
  EXPECT_EQ(files[0].extension(), ".txt");
  // Five reads leave three lines: the duplicate and the nameless read are gone, and the rest are
  // sorted by image name and then by address, not in the order read.
  EXPECT_EQ(kv::test::read_text_file(files[0]), "boot 80010001\ntitle 80010002\ntitle 80010004\n");
}

// The first region_ptr call finds no variable and settles the matter for the run, so setting it
// afterwards must produce no file.
TEST_F(RegionMapTest, ReadLogIsOffWithoutTheVariable) {
  kv::test::TempDir dir;
  std::vector<std::uint8_t> bytes(16, 0);
  (void)region_ptr(nullptr, bytes, 0x80010000u, 0x80010004u, "title");
  setenv("KV_REGION_READ_LOG", (dir.path().string() + "/").c_str(), 1);  // read once, on the first read
  (void)region_ptr(nullptr, bytes, 0x80010000u, 0x80010004u, "title");
  region_read_log_write();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace kv::disc
