// Tests of what setup judges from files: card files, the .mcd copy, seeds and the header banner.
#include "setup/file_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "settings/config_paths.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/card_builder.h"
#include "tests/support/disc_builder.h"
#include "tests/support/image_block_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace kv::setup {
namespace {

namespace fs = std::filesystem;

// The card goes at the end, behind a header as long as the two sizes differ. That header holds
// nothing but 0x11 bytes, so a .gme accepted here shows that its header's contents are not judged.
// The length follows the card given: a short card makes a short file.
std::vector<std::uint8_t> GmeOf(const std::vector<std::uint8_t>& card) {
  std::vector<std::uint8_t> gme(kGmeCardBytes - kRawCardBytes + card.size(), 0x11);
  std::copy(card.begin(), card.end(), gme.end() - static_cast<std::ptrdiff_t>(card.size()));
  return gme;
}

// Extension and size are judged together: the raw size is right for .mcd and wrong for .gme, the
// larger size the reverse. Zeros of the raw size are an unformatted card, but a .gme holding zeros
// is no card at all. A folder exists, so it is not reported as missing.
TEST(CardCheck, JudgesFilesBySizeFormatAndSaves) {
  test::TempDir dir;
  // Saves count by distinct name: BASXUS-10101AV2-00 appears twice and counts once, and
  // BASLUS-00001OTHER does not count, which leaves 2. The blocks add up as 1 + 2 + 1 + 1 = 5.
  const auto formatted = test::BuildCardImage({{"BASXUS-10101AV2-00", 1, {}},
                                               {"BASXES-20101AV2-01", 2, {}},
                                               {"BASXUS-10101AV2-00", 1, {}},
                                               {"BASLUS-00001OTHER", 1, {}}});
  test::write_file(dir / "zeros.mcd", std::vector<std::uint8_t>(kRawCardBytes, 0));
  test::write_file(dir / "raw.gme", std::vector<std::uint8_t>(kRawCardBytes, 0));
  test::write_file(dir / "long.mcd", std::vector<std::uint8_t>(kGmeCardBytes, 0));
  test::write_file(dir / "card.mcd", formatted);
  test::write_file(dir / "card.GME", GmeOf(formatted));
  test::write_file(dir / "blank.gme", GmeOf(std::vector<std::uint8_t>(kRawCardBytes, 0)));
  fs::create_directories(dir / "folder.mcd");
  struct Case {
    const char* name;
    int kind;
    int saves;
  };
  const Case cases[] = {{"missing.mcd", kCardMissing, 0}, {"zeros.mcd", kCardUnformatted, 0},
                        {"raw.gme", kCardNotCard, 0},     {"long.mcd", kCardNotCard, 0},
                        {"card.mcd", kCardRaw, 2},        {"card.GME", kCardGme, 2},
                        {"blank.gme", kCardNotCard, 0},   {"folder.mcd", kCardNotCard, 0}};
  for (const Case& c : cases) {
    const CardCheck check = check_card_file(dir / c.name);
    EXPECT_EQ(check.kind, c.kind) << c.name;
    EXPECT_EQ(check.saves, c.saves) << c.name;
  }
  // 15 data blocks, five taken by the four files above (one repeated name still takes its block).
  EXPECT_EQ(check_card_file(dir / "card.mcd").free_blocks, 10);
}

// The out folder does not exist before the first call, so the copy has to create it. The second
// call finds saves.mcd taken and moves on to saves-2.mcd instead of overwriting the first copy.
TEST(CardCheck, McdCopyTakesTheNextFreeNameAndTheCard) {
  test::TempDir dir;
  const auto card = test::BuildCardImage({{"BASXUS-10101AV2-00", 1, {}}});
  test::write_file(dir / "in" / "saves.gme", GmeOf(card));
  std::string error;
  const auto first = make_mcd_copy(dir / "in" / "saves.gme", dir / "out", error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(first->filename(), "saves.mcd");
  EXPECT_EQ(test::read_file(*first), card);
  const auto second = make_mcd_copy(dir / "in" / "saves.gme", dir / "out", error);
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(second->filename(), "saves-2.mcd");
  EXPECT_FALSE(fs::exists(dir / "out" / "saves.mcd.tmp"));
}

// The first source is 1000 bytes, too short to hold a card, so that refusal comes from the source
// and not from the target folder.
TEST(CardCheck, FailedMcdCopyLeavesNoFile) {
  test::TempDir dir;
  test::write_file(dir / "short.gme", std::vector<std::uint8_t>(1000, 0));
  std::string error;
  EXPECT_FALSE(make_mcd_copy(dir / "short.gme", dir / "out", error));
  // The message names the file that could not be made, and nothing more.
  EXPECT_EQ(error, "The copy could not be written:\n\n" + settings::path_utf8(dir / "out" / "short.mcd"));
  EXPECT_FALSE(fs::exists(dir / "out" / "short.mcd"));
  // A target folder that is a file cannot take the copy: nothing is left behind.
  test::write_file(dir / "good.gme", GmeOf(test::BuildCardImage()));
  // The source is good this time, so the failure can only come from the plain file in the folder's
  // place.
  test::write_file(dir / "blocked", "x");
  EXPECT_FALSE(make_mcd_copy(dir / "good.gme", dir / "blocked", error));
  EXPECT_EQ(error, "The copy could not be written:\n\n" + settings::path_utf8(dir / "blocked" / "good.mcd"));
  EXPECT_FALSE(fs::exists(dir / "blocked" / "good.mcd"));
}

TEST(Banner, DecodesBlocksAndCrops) {
  // 8-bit indexed, 2 words a row (4 pixels), two colours: indices 0, 1, 2 (beyond the table) and 1.
  const test::ImageBlockSpec fixture{1, {0x001F, 0x7C00}, 2, 1, {0x0100, 0x0102}};
  const auto image = decode_image_block(test::BuildImageBlock(fixture));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 4);
  ASSERT_EQ(image->height, 1);
  // Each word holds two indices, low byte first: 0x0100 gives 0 and 1, 0x0102 gives 2 and 1. A
  // colour's low five bits land in the pixel's low byte, widened from 31 to 255, so 0x001F becomes
  // 0xFF0000FF and 0x7C00 becomes 0xFFFF0000. Index 2 has no colour and comes out opaque black.
  EXPECT_EQ(image->pixels, (std::vector<std::uint32_t>{0xFF0000FFu, 0xFFFF0000u, 0xFF000000u, 0xFFFF0000u}));
  auto bytes = test::BuildImageBlock(fixture);
  bytes.pop_back();
  EXPECT_FALSE(decode_image_block(bytes));
  // A header promising far more pixels than there are allocates nothing and fails.
  EXPECT_FALSE(decode_image_block({2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(decode_image_block({2, 0, 0, 0, 0, 0, 1, 0}));

  // Each pixel stores its own place, y in the high half and x in the low one, so a cropped pixel
  // tells where it came from: the last one from x = 20 + 600 - 1 = 619.
  BannerImage big{640, 240, std::vector<std::uint32_t>(640 * 240)};
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 640; ++x)
      big.pixels[static_cast<std::size_t>(y * 640 + x)] = static_cast<std::uint32_t>(y << 16 | x);
  }
  const BannerImage cropped = crop_banner(big, 20, 106, 600, 110);
  EXPECT_EQ(cropped.width, 600);
  EXPECT_EQ(cropped.height, 110);
  EXPECT_EQ(cropped.pixels.front(), (106u << 16) | 20u);
  EXPECT_EQ(cropped.pixels.back(), (215u << 16) | 619u);
  // A source too small for the whole crop gives what is left of it: 500 - 20 = 480 wide and 200 -
  // 106 = 94 high.
  const BannerImage small =
      crop_banner(BannerImage{500, 200, std::vector<std::uint32_t>(500 * 200)}, 20, 106, 600, 110);
  EXPECT_EQ(small.width, 480);
  EXPECT_EQ(small.height, 94);
  EXPECT_EQ(crop_banner(small, 900, 900, 10, 10).pixels.size(), 0u);
}

// Entry 12 is replaced on the first disc and left as the recipe makes it on the second, so the
// same read must find a picture in one and none in the other.
TEST(Banner, ReadsEntryTwelveOfDiscOne) {
  test::TempDir dir;
  test::DiscRecipe fixture = test::MakeGameDiscRecipe(0, 1);
  fixture.entries[12] = test::BuildImageBlockEntry({test::MakeImageBlock(2, 640, 240, 0, 7)});
  const auto files = test::WriteCdImage(fixture, dir.path(), "disc1");
  const auto image = read_banner_image(files.image);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 640);
  EXPECT_EQ(image->height, 240);
  const auto plain = test::WriteCdImage(test::MakeGameDiscRecipe(0, 1), dir.path(), "plain");
  EXPECT_FALSE(read_banner_image(plain.image));
  EXPECT_FALSE(read_banner_image(dir / "none.cue"));
}

// A seed file is read at once, and so is an archive with a single seed. With several, the result
// lists them and is not ok until the caller passes the path of one entry inside the archive.
TEST(SeedInspection, FilesAndArchives) {
  test::TempDir dir;
  test::SeedBuilder builder(4);
  builder.chest(1001, 5, 10).chest(1002, 6, 11);
  test::write_file(dir / "one.apav2", builder.text());
  test::write_file(dir / "bad.apav2", "{");
  const SeedInspection one = inspect_seed_file((dir / "one.apav2").string(), "");
  EXPECT_TRUE(one.ok) << one.message;
  EXPECT_EQ(one.locations, 2);
  EXPECT_TRUE(one.entries.empty());
  EXPECT_EQ(inspect_seed_file((dir / "missing.apav2").string(), "").message,
            "File not found. Was it moved or renamed?");
  EXPECT_EQ(inspect_seed_file((dir / "bad.apav2").string(), "").message.rfind("This seed can't be used: ", 0), 0u);

  test::write_file(dir / "three.zip", test::BuildZip({test::StoredEntry("AP_1/a.apav2", builder.text()),
                                                      test::StoredEntry("AP_1/b.apav2", builder.text()),
                                                      test::StoredEntry("AP_1/c.apav2", "not json")}));
  // An entry that cannot be parsed still counts: c.apav2 is one of the 3 and is listed, and it
  // does not stop b.apav2 from being chosen.
  const SeedInspection three = inspect_seed_file((dir / "three.zip").string(), "");
  EXPECT_FALSE(three.ok);
  EXPECT_EQ(three.message, "This archive holds 3 Aruvell seeds: choose your slot below.");
  ASSERT_EQ(three.entries.size(), 3u);
  EXPECT_EQ(three.entries[2].label, "c.apav2");  // unreadable: its file name
  const SeedInspection chosen = inspect_seed_file((dir / "three.zip").string(), "AP_1/b.apav2");
  EXPECT_TRUE(chosen.ok) << chosen.message;
  EXPECT_EQ(chosen.chosen_entry, "AP_1/b.apav2");

  test::write_file(dir / "single.zip", test::BuildZip({test::StoredEntry("s.apav2", builder.text())}));
  const SeedInspection single = inspect_seed_file((dir / "single.zip").string(), "");
  EXPECT_TRUE(single.ok) << single.message;
  EXPECT_TRUE(single.entries.empty());
}

}  // namespace
}  // namespace kv::setup
