// Tests of file images: loading through the current archive, caching per disc, and NA address lookups.
#include "disc/file_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "disc/hash.h"
#include "disc/region_map.h"
#include "disc/release.h"
#include "runtime/base/log.h"
#include "tests/support/disc_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/slz_encoder.h"

namespace kv::disc {
namespace {

// Builds discs in the test and requests unpacked file images from them through an installed
// archive source. The source answers with the archive and disc number held in current(), which a
// test can change at will to imitate a disc swap. The images, the source, the release, the mapping
// table and the log sink are shared by the whole process, so the fixture resets them around each
// test. The tests then check address lookups, how long an image stays cached, when the generation
// stamp moves, and how a mapping row translates North American addresses for other releases.
CurrentArchive& current() {
  static CurrentArchive value;
  return value;
}

// Returns a copy of current() at the time of the call, so assigning to current() changes the
// answer without installing the source again.
CurrentArchive current_source() { return current(); }

using test::capture_log;
using test::captured_log;

// Resets before and after a test, so neither state left by earlier tests nor the log sink of this
// one leaks across.
class FileImageTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    file_image_reset();
    region_reset();
    release_reset();
    kv::runtime::warn_once_reset();
    kv::runtime::log_set_sink(nullptr);
    current() = {};
    captured_log().clear();
  }

  // Stores a pointer to the disc's archive, so the disc must outlive the requests made through it.
  // It also installs the source again, which by itself moves the generation stamp.
  static void use(const kv::test::BuiltDisc& disc, int number) {
    current() = {&disc.archive, number};
    set_current_archive_source(current_source);
  }

  // A 64-byte program image whose bytes count up from `first`.
  static kv::test::ConsoleImageBuilder program(std::uint8_t first) {
    kv::test::ConsoleImageBuilder image(kProgramImageBase, 64);
    for (std::uint32_t i = 0; i < 64; ++i) image.put_u8(kProgramImageBase + i, static_cast<std::uint8_t>(first + i));
    return image;
  }
};

TEST_F(FileImageTest, ResolvesNorthAmericanAddresses) {
  kv::test::DiscRecipe fixture;
  fixture.entries[1] = program(0x10).entry(1);
  fixture.entries[40] = kv::test::ConsoleImageBuilder(0x80100000u, 8).put_u32(0x80100004u, 0xCAFEF00D).entry(2);
  auto disc = kv::test::OpenBuiltDisc(fixture);
  use(*disc, 1);

  const std::uint8_t* first = program_image_ptr(1, kProgramImageBase);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, 0x10);
  // An address below the load base gives null, not a pointer before the image.
  EXPECT_EQ(program_image_ptr(1, kProgramImageBase - 1), nullptr);
  // The second argument is the load base and the third the address wanted; the span runs from
  // there to the end of the image. Offset 63 of 64 leaves one byte.
  EXPECT_EQ(image_span(1, kProgramImageBase, kProgramImageBase + 63).size(), 1u);
  const auto past = image_span(1, kProgramImageBase, kProgramImageBase + 64);
  EXPECT_EQ(past.data(), nullptr);
  EXPECT_EQ(past.size(), 0u);

  // Offset 4 of an 8-byte image leaves the four bytes of the word, stored low byte first: 0D F0 FE
  // CA.
  const auto word = image_span(40, 0x80100000u, 0x80100004u);
  ASSERT_EQ(word.size(), 4u);
  EXPECT_EQ(word[0], 0x0D);
  EXPECT_EQ(word[3], 0xCA);
  // File 40 is named by its number in hexadecimal, 0x28, while file 1 has a name of its own.
  EXPECT_EQ(file_image(40).name, "28");
  EXPECT_EQ(file_image(1).name, "title");
}

TEST_F(FileImageTest, UnreadableEntriesGiveCachedEmptyImages) {
  kv::test::DiscRecipe fixture;
  fixture.entries[3] = std::vector<std::uint8_t>(100, 0x55);  // not SLZ data
  auto disc = kv::test::OpenBuiltDisc(fixture);
  use(*disc, 1);
  // File 2 is absent from the recipe, file 3 does not unpack, and -5 and 5000 are numbers the
  // recipe does not hold. They share one outcome: an empty image and null lookups.
  for (std::int32_t file : {2, 3, -5, 5000}) {
    EXPECT_TRUE(file_image(file).bytes.empty()) << file;
    EXPECT_EQ(program_image_ptr(file, kProgramImageBase), nullptr);
  }

  // The first request decides for the run on this disc: a disc that has the file now is not read again.
  const FileImage* cached = &file_image(2);
  kv::test::DiscRecipe with_file;
  with_file.entries[2] = program(0).entry(1);
  auto other = kv::test::OpenBuiltDisc(with_file);
  // The disc number stays 1 while the archive changes. The cached image is found by number, so the
  // empty one is returned again.
  use(*other, 1);
  EXPECT_EQ(&file_image(2), cached);
  EXPECT_TRUE(file_image(2).bytes.empty());
}

// Unlike a file that cannot be read, a request made with no archive must leave nothing behind. If
// either early request cached an empty image, the last lookup would still give null once the disc
// is in.
TEST_F(FileImageTest, NothingIsCachedWithoutAnOpenArchive) {
  EXPECT_EQ(program_image_ptr(1, kProgramImageBase), nullptr);  // no source installed
  set_current_archive_source(current_source);
  EXPECT_EQ(program_image_ptr(1, kProgramImageBase), nullptr);  // the source has no archive
  kv::test::DiscRecipe fixture;
  fixture.entries[1] = program(0x20).entry(0);
  auto disc = kv::test::OpenBuiltDisc(fixture);
  use(*disc, 1);
  const std::uint8_t* first = program_image_ptr(1, kProgramImageBase);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, 0x20);
}

TEST_F(FileImageTest, DiscSwapNeverServesTheOtherDiscsImage) {
  kv::test::DiscRecipe one;
  one.entries[3100] = program(0x01).entry(1);
  kv::test::DiscRecipe two;
  two.entries[3100] = program(0x80).entry(2);
  auto disc1 = kv::test::OpenBuiltDisc(one);
  auto disc2 = kv::test::OpenBuiltDisc(two);

  use(*disc1, 1);
  // This reference is held across two swaps. Images of both discs live side by side, and loading
  // the second must not move or free the first.
  const FileImage& from1 = file_image(3100);
  EXPECT_EQ(*program_image_ptr(3100, kProgramImageBase), 0x01);
  use(*disc2, 2);
  EXPECT_EQ(*program_image_ptr(3100, kProgramImageBase), 0x80);
  use(*disc1, 1);
  EXPECT_EQ(&file_image(3100), &from1);  // kept for the run
  EXPECT_EQ(from1.bytes[0], 0x01);
}

TEST_F(FileImageTest, TheStampMovesWheneverTheImagesMayChange) {
  kv::test::DiscRecipe one;
  one.entries[3100] = program(0x01).entry(1);
  auto disc1 = kv::test::OpenBuiltDisc(one);
  // Both discs come from the same recipe, so their bytes are equal. The stamp has to move on a
  // change of archive, whatever the contents.
  auto disc2 = kv::test::OpenBuiltDisc(one);

  use(*disc1, 1);
  std::uint64_t stamp = file_image_generation();
  EXPECT_EQ(file_image_generation(), stamp) << "nothing changed";
  (void)file_image(3100);
  EXPECT_EQ(file_image_generation(), stamp) << "loading an image changes no image already given";

  // Reads the stamp twice: the first reading must differ from the last one kept, the second must
  // repeat it. A stamp that simply counted its own calls would fail here. The new value is then
  // kept for the next step.
  const auto expect_moved = [&stamp](const char* what) {
    const std::uint64_t now = file_image_generation();
    EXPECT_NE(now, stamp) << what;
    EXPECT_EQ(file_image_generation(), now) << what << ", asked again";
    stamp = now;
  };
  // The source's answer changes with no request in between: the stamp sees it by itself.
  current() = {&disc2->archive, 2};
  expect_moved("another disc");
  // The number stays 2 and just the archive pointer differs, so comparing disc numbers would miss
  // this change.
  current() = {&disc1->archive, 2};
  expect_moved("the same disc number from another archive");
  current() = {};
  expect_moved("no archive");
  current() = {&disc1->archive, 1};
  expect_moved("a disc again");
  // The same function with the same answer still counts as a change.
  set_current_archive_source(current_source);
  expect_moved("the source installed again");
  file_image_reset();
  expect_moved("the images dropped");
}

TEST_F(FileImageTest, OtherReleasesNeedAMappingRow) {
  kv::test::DiscRecipe fixture;
  fixture.entries[3100] = program(0x30).entry(1);
  fixture.entries[1] = program(0x40).entry(1);
  auto disc = kv::test::OpenBuiltDisc(fixture);
  use(*disc, 1);
  kv::runtime::log_set_sink(capture_log);
  set_current_release(kReleaseFrance);

  // The release image of file 1 has 4 bytes inserted at NA offset 8.
  const std::vector<std::uint8_t> release_bytes = program(0x40).bytes();
  // A range holds a North American offset, a length and the shift to the release offset. The two
  // cover 8 + 52 = 60 North American bytes; release offsets 8 to 11 are the inserted ones and have
  // no North American address.
  static const ImageRange ranges[] = {{0, 8, 0}, {8, 52, 4}};
  const std::vector<ImageMapping> rows = {ImageMapping{kMappingFileImage,
                                                       1,
                                                       0,
                                                       kProgramImageBase,
                                                       kProgramImageBase,
                                                       60,
                                                       64,
                                                       0,
                                                       bytes_fnv1a(release_bytes),
                                                       0,
                                                       ranges,
                                                       {}}};
  region_set_mapping_table(kReleaseFrance, rows);

  // The entry is on the disc and would unpack, but without a row its addresses cannot be
  // translated, so it loads empty. The empty log below shows that this case is not reported.
  EXPECT_TRUE(file_image(3100).bytes.empty());  // no row for the field program
  EXPECT_EQ(file_image(3100).mapping, nullptr);
  EXPECT_EQ(program_image_ptr(3100, kProgramImageBase), nullptr);
  EXPECT_EQ(captured_log(), "");

  // The image points at the caller's row itself, not at a copy, so the rows must outlive the
  // images that use them.
  EXPECT_EQ(file_image(1).mapping, &rows[0]);
  EXPECT_EQ(*program_image_ptr(1, kProgramImageBase + 7), 0x47);
  EXPECT_EQ(*program_image_ptr(1, kProgramImageBase + 8), 0x4C);  // NA offset 8 is release offset 12
}

TEST_F(FileImageTest, AnotherRevisionLoadsEmptyWithOneReport) {
  kv::test::DiscRecipe fixture;
  fixture.entries[1] = program(0x40).entry(1);
  auto disc = kv::test::OpenBuiltDisc(fixture);
  use(*disc, 1);
  kv::runtime::log_set_sink(capture_log);
  set_current_release(kReleaseGermany);
  // The row gives the right sizes, 64 and 64, but a hash that does not match the entry's bytes, so
  // the hash alone makes the load fail. This case is reported, unlike a missing row.
  const std::vector<ImageMapping> rows = {
      ImageMapping{kMappingFileImage, 1, 0, kProgramImageBase, kProgramImageBase, 64, 64, 0, 0x1234, 0, {}, {}}};
  region_set_mapping_table(kReleaseGermany, rows);
  EXPECT_TRUE(file_image(1).bytes.empty());
  EXPECT_NE(captured_log().find("[port] region: the German disc's image of entry 1 is not the one"), std::string::npos);
}

}  // namespace
}  // namespace kv::disc
