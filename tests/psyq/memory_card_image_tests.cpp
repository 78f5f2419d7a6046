// Tests of memory-card images: card files, format, directory, file chains, raw frames and damaged cards.
#include "psyq/memory_card_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "tests/support/card_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::psyq {
namespace {

using kv::test::BuildCardImage;
using kv::test::CardFileSpec;
using kv::test::TempDir;

// Byte i is (seed + 7 * i) mod 256. As 7 is odd, 256 bytes in a row are all different, so data
// that lands a few bytes off fails a comparison. A length of 0 gives an empty vector.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// Reads a little-endian 32-bit word from a 128-byte frame: frame 1, offset 4 starts at byte 132,
// and bytes 00 60 00 00 give 24576. The top byte is widened to unsigned first, because a value of
// 0x80 or more shifted left by 24 does not fit a signed int. The caller keeps frame and offset
// inside the card.
std::uint32_t frame_word(const std::vector<std::uint8_t>& card, int frame, int offset) {
  const std::size_t at = static_cast<std::size_t>(frame) * 128 + static_cast<std::size_t>(offset);
  return card[at] | (card[at + 1] << 8) | (card[at + 2] << 16) | (static_cast<std::uint32_t>(card[at + 3]) << 24);
}
// The link is the 16 bits at offset 8, so the upper half of the word is cut off. It counts data
// blocks from 0: link 1 leads to block 2, and 0xFFFF ends a chain.
std::uint16_t frame_link(const std::vector<std::uint8_t>& card, int frame) {
  return static_cast<std::uint16_t>(frame_word(card, frame, 8));
}

// Leaves the path empty, so the operations under test change memory only and do not fail for want
// of a file. The size is not checked here; callers pass a whole card.
CardImage image_of(std::vector<std::uint8_t> bytes) {
  CardImage image;
  image.bytes = std::move(bytes);
  return image;
}

TEST(CardImage, CreatingAMissingFileWritesAFormattedCard) {
  TempDir dir;
  CardImage image;
  // Neither "cards" nor "deep" exists yet, so the load has to make the folders as well as the
  // file.
  const auto path = dir / "cards" / "deep" / "slot1.mcd";
  ASSERT_TRUE(card_load(image, path, true));
  EXPECT_EQ(image.path, path);
  const std::vector<std::uint8_t> file = kv::test::read_file(path);
  ASSERT_EQ(file.size(), kCardSize);
  // Saving goes through a file with ".tmp" added to the name; none may be left once the load has
  // returned.
  EXPECT_FALSE(std::filesystem::exists(dir / "cards" / "deep" / "slot1.mcd.tmp"));
  // Byte for byte what a freshly formatted console card holds.
  EXPECT_EQ(file, BuildCardImage());
  EXPECT_EQ(file[127], 0x0E);             // 'M' ^ 'C'
  EXPECT_EQ(file[128 + 127], 0xA0);       // a free directory frame
  EXPECT_EQ(file[16 * 128 + 127], 0x00);  // a fill frame
  // Frame 63 is the last of the 64 frames in block 0 (8192 / 128) and repeats the header frame.
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 128, file.begin() + 63 * 128));
  // The card has 16 blocks of 8192 bytes; block 0 holds the header and directory, which leaves 15
  // for files.
  EXPECT_EQ(card_count_free_blocks(image), 15);
  EXPECT_TRUE(card_check_directory(image).empty());
}

TEST(CardImage, LoadTakesTheLastCardSizedPartOfTheFile) {
  TempDir dir;
  struct Case {
    std::size_t prefix;
    bool loads;
  };
  // A bare card, a card behind a 3904-byte header, and a card behind a single stray byte: the card
  // is found by counting back from the end of the file, so the length of what precedes it does not
  // matter.
  const Case cases[] = {{0, true}, {3904, true}, {1, true}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> file = pattern(c.prefix, 9);
    const std::vector<std::uint8_t> card = BuildCardImage({{"A", 1, {1, 2, 3}}});
    file.insert(file.end(), card.begin(), card.end());
    kv::test::write_file(dir / "c.mcd", file);
    CardImage image;
    ASSERT_EQ(card_load(image, dir / "c.mcd", false), c.loads);
    EXPECT_EQ(image.bytes, card);
    // The leading bytes are kept apart from the card, so block offsets in image.bytes stay the
    // same whatever the file starts with.
    EXPECT_EQ(image.file_prefix, pattern(c.prefix, 9));
  }
  // One byte short of a card: not loaded, the image keeps its bytes and path.
  kv::test::write_file(dir / "short.mcd", std::vector<std::uint8_t>(kCardSize - 1, 0x55));
  CardImage image;
  image.path = "before";
  std::string error;
  // The create flag is on, yet a file that exists but is too short is refused; the flag only helps
  // when the file is missing.
  EXPECT_FALSE(card_load(image, dir / "short.mcd", true, &error));
  EXPECT_EQ(image.path, "before");
  // A default image already holds a full card of zero bytes, so this shows that none of the 0x55
  // bytes got in.
  EXPECT_EQ(image.bytes, std::vector<std::uint8_t>(kCardSize, 0));
  EXPECT_NE(error.find("shorter"), std::string::npos);
  // A missing file without the create flag: false, nothing made.
  EXPECT_FALSE(card_load(image, dir / "missing.mcd", false));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.mcd"));
}

TEST(CardImage, SavingKeepsTheHeaderInFrontOfTheCard) {
  TempDir dir;
  std::vector<std::uint8_t> file = pattern(3904, 1);
  const std::vector<std::uint8_t> card = BuildCardImage();
  file.insert(file.end(), card.begin(), card.end());
  kv::test::write_file(dir / "c.gme", file);
  CardImage image;
  ASSERT_TRUE(card_load(image, dir / "c.gme", false));
  // No card_save call follows: creating a file on an image that has a path writes the card to disk
  // by itself.
  ASSERT_TRUE(card_create_file(image, "SAVE", 1));
  const std::vector<std::uint8_t> saved = kv::test::read_file(dir / "c.gme");
  ASSERT_EQ(saved.size(), 3904 + kCardSize);
  EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + 3904, file.begin()));
  EXPECT_TRUE(std::equal(saved.begin() + 3904, saved.end(), image.bytes.begin()));
}

TEST(CardImage, ANewCardAfterAnEarlierLoadStartsEmpty) {
  TempDir dir;
  // 9000 bytes overrun the first 8192-byte block by 808, so both blocks of OLD hold data that
  // could leak into the new card.
  std::vector<std::uint8_t> card = BuildCardImage({{"OLD", 2, pattern(9000, 3)}});
  kv::test::write_file(dir / "old.mcd", card);
  CardImage image;
  ASSERT_TRUE(card_load(image, dir / "old.mcd", false));
  ASSERT_EQ(card_list_files(image).size(), 1u);
  // The same image object is used again while it still holds OLD; the load must format it before
  // writing, not save what is in memory.
  ASSERT_TRUE(card_load(image, dir / "new.mcd", true));
  EXPECT_EQ(kv::test::read_file(dir / "new.mcd"), BuildCardImage());
  EXPECT_TRUE(card_list_files(image).empty());
  // The first file must stay as it was: the new card goes to the new path only.
  EXPECT_EQ(kv::test::read_file(dir / "old.mcd"), card);
}

TEST(CardImage, AnExistingFileThatCannotBeReadIsNotReplaced) {
  TempDir dir;
  std::filesystem::create_directories(dir / "card.mcd");  // a folder where the card file should be
  CardImage image;
  std::string error;
  // The path exists but cannot be read as a file. Treating every failed read as "missing" would
  // let the create flag replace something that is there.
  EXPECT_FALSE(card_load(image, dir / "card.mcd", true, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "card.mcd"));
  EXPECT_TRUE(image.path.empty());
}

TEST(CardImage, OnlyAFileThatIsCertainlyAbsentIsCreated) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so on Windows the rest is compiled but not run.
  GTEST_SKIP() << "POSIX-only: makes a symbolic link loop, which the Windows build's std::filesystem cannot create";
#endif
  // Status errors other than "no such file" that the system gives even to the superuser.
  struct Case {
    const char* what;
    const char* card;  // inside the test folder
  };
  const Case cases[] = {
      {"a link loop in the card's place", "loop.mcd"},
      {"a file where a folder of the path should be", "plain/card.mcd"},
  };
  TempDir dir;
  // The link names itself, so following it never reaches a file and the status call fails with a
  // loop error. The second case fails because "plain" is not a folder.
  std::filesystem::create_symlink("loop.mcd", dir / "loop.mcd");
  kv::test::write_file(dir / "plain", std::string_view("not a folder"));
  for (const Case& c : cases) {
    CardImage image;
    std::string error;
    EXPECT_FALSE(card_load(image, dir / c.card, true, &error)) << c.what;
    // rfind with position 0 tests for a prefix. The system's own reason follows the colon and is
    // left out of the comparison, since its wording differs between platforms.
    EXPECT_EQ(error.rfind("cannot check card file " + (dir / c.card).string() + ": ", 0), 0u) << error;
    EXPECT_TRUE(image.path.empty()) << c.what;
  }
  // Nothing was replaced or made.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "loop.mcd"));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "loop.mcd"), "loop.mcd");
  EXPECT_EQ(kv::test::read_text_file(dir / "plain"), "not a folder");
  // symlink_status looks at the entry itself without following it, so even a dangling link left at
  // the temporary path would be noticed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "loop.mcd.tmp")));
}

TEST(CardImage, AFolderThatCannotBeMadeIsAFileSystemError) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: makes a symbolic link, which the Windows build's std::filesystem cannot create";
#endif
  // The card's folder is a link to nowhere: the card file is certainly absent, but its folder cannot be made.
  TempDir dir;
  // A relative target is resolved from the folder holding the link, so this points to
  // "nowhere/at/all" inside the test folder, which does not exist.
  std::filesystem::create_symlink("nowhere/at/all", dir / "cards");
  CardImage image;
  // This failure is thrown, not returned as false with an error text, so a caller that passes the
  // create flag has to be ready for both.
  EXPECT_THROW(card_load(image, dir / "cards" / "slot1.mcd", true), std::filesystem::filesystem_error);
  EXPECT_TRUE(image.path.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(CardImage, ARewrittenCardKeepsItsPermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only: sets POSIX permission bits, which Windows files do not keep (only a read-only flag)";
#endif
  using std::filesystem::perms;
  TempDir dir;
  // The two modes catch opposite mistakes. A replacement file made with default permissions would
  // usually be wider than 0600, while a common umask of 022 would cut 0666 down to 0644.
  for (const perms mode :
       {perms::owner_read | perms::owner_write, perms::owner_read | perms::owner_write | perms::group_read |
                                                    perms::group_write | perms::others_read | perms::others_write}) {
    const auto path = dir / "card.mcd";
    kv::test::write_file(path, BuildCardImage());
    // Set explicitly because the umask has already narrowed the mode given at creation.
    std::filesystem::permissions(path, mode);
    CardImage image;
    ASSERT_TRUE(card_load(image, path, false));
    ASSERT_TRUE(card_create_file(image, "SAVE", 1));
    EXPECT_EQ(kv::test::read_file(path), image.bytes);
    EXPECT_EQ(std::filesystem::status(path).permissions() & perms::all, mode);
  }
}

TEST(CardImage, CreateUsesTheLowestFreeBlocksAsAChain) {
  CardImage image = image_of(BuildCardImage());
  // Fills blocks 1 to 15 only. The directory in block 0 is untouched and still calls them free, so
  // the create proceeds over dirty data.
  std::fill(image.bytes.begin() + 8192, image.bytes.end(), 0xEE);  // stale data the create must clear
  ASSERT_TRUE(card_create_file(image, "BASLUS-00000GAME", 3));
  // States 0x51, 0x52 and 0x53 mark the first, middle and last block of a file. Only the first
  // frame's size is checked here: 3 * 8192 = 24576 bytes.
  EXPECT_EQ(frame_word(image.bytes, 1, 0), 0x51u);
  EXPECT_EQ(frame_word(image.bytes, 1, 4), 24576u);
  EXPECT_EQ(frame_link(image.bytes, 1), 1);
  EXPECT_EQ(frame_word(image.bytes, 2, 0), 0x52u);
  EXPECT_EQ(frame_link(image.bytes, 2), 2);
  EXPECT_EQ(frame_word(image.bytes, 3, 0), 0x53u);
  EXPECT_EQ(frame_link(image.bytes, 3), 0xFFFF);
  // Each changed frame needs its check byte renewed, or the directory check would report it.
  for (int f = 1; f <= 3; ++f)
    EXPECT_EQ(image.bytes[static_cast<std::size_t>(f) * 128 + 127], kv::test::CardFrameCheck(image.bytes, f));
  EXPECT_TRUE(std::all_of(image.bytes.begin() + 8192, image.bytes.begin() + 4 * 8192, [](auto b) { return b == 0; }));
  EXPECT_EQ(image.bytes[4 * 8192], 0xEE);  // block 4 untouched
  EXPECT_EQ(card_count_free_blocks(image), 12);

  const auto files = card_list_files(image);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "BASLUS-00000GAME");
  EXPECT_EQ(files[0].first_block, 1);
  EXPECT_EQ(files[0].size, 24576);

  // Refusals: the same name, no blocks, more blocks than are free.
  EXPECT_FALSE(card_create_file(image, "BASLUS-00000GAME", 1));
  EXPECT_FALSE(card_create_file(image, "X", 0));
  EXPECT_FALSE(card_create_file(image, "X", -1));
  EXPECT_FALSE(card_create_file(image, "X", 13));
  // Exactly the 12 blocks left (15 - 3). It also shows that the refused calls above took none.
  EXPECT_TRUE(card_create_file(image, "X", 12));
  EXPECT_EQ(card_count_free_blocks(image), 0);
}

TEST(CardImage, NamesAreStoredWithAtMostTwentyCharacters) {
  CardImage image = image_of(BuildCardImage());
  const std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25
  ASSERT_TRUE(card_create_file(image, long_name, 1));
  EXPECT_EQ(card_list_files(image)[0].name, long_name.substr(0, 20));
  // Lookup compares the whole name and does not cut it to 20 characters, so a caller that created
  // a file with a longer name must look for the stored form.
  EXPECT_FALSE(card_find_file(image, long_name));
  EXPECT_TRUE(card_find_file(image, long_name.substr(0, 20)));
  EXPECT_FALSE(card_find_file(image, long_name.substr(0, 19)));  // same prefix, other length

  // A name field whose 21 bytes are all non-zero lists as 21 characters.
  std::fill_n(image.bytes.begin() + 128 + 10, 21, 'Z');
  EXPECT_EQ(card_list_files(image)[0].name, std::string(21, 'Z'));
}

TEST(CardImage, ReadAndWriteFollowTheChain) {
  const std::vector<std::uint8_t> data = pattern(2 * 8192, 5);
  // ONE takes block 1, so TWO lies on blocks 2 and 3 and its file offsets differ from its card
  // offsets.
  CardImage image = image_of(BuildCardImage({{"ONE", 1, {}}, {"TWO", 2, data}}));
  const auto two = card_find_file(image, "TWO");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->first_block, 2);

  // 100 bytes at 8,150: 42 from the first block, 58 from the second.
  std::vector<std::uint8_t> out(100);
  ASSERT_TRUE(card_read_file(image, *two, 8150, out, 100));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 8150));
  // Offset 8191 is the last byte of the first block and 8192 the first of the next; 16384 is one
  // past the end of a two-block file and has no block.
  EXPECT_EQ(card_block_of_offset(image, *two, 8191), 2);
  EXPECT_EQ(card_block_of_offset(image, *two, 8192), 3);
  EXPECT_EQ(card_block_of_offset(image, *two, 16384), -1);

  const auto one = card_find_file(image, "ONE");
  // ONE has a single block, so offset 8192 is already past its end and even one byte is refused.
  EXPECT_FALSE(card_read_file(image, *one, 8192, out, 1));
  EXPECT_TRUE(card_read_file(image, *one, 8192, out, 0));  // nothing to move succeeds

  const std::vector<std::uint8_t> fresh = pattern(300, 77);
  ASSERT_TRUE(card_write_file(image, *two, 8000, fresh, 300));
  // 192 bytes fit before the end of block 2 (8192 - 8000); the other 108 go to the start of block
  // 3.
  EXPECT_TRUE(std::equal(fresh.begin(), fresh.begin() + 192, image.bytes.begin() + 2 * 8192 + 8000));
  EXPECT_TRUE(std::equal(fresh.begin() + 192, fresh.end(), image.bytes.begin() + 3 * 8192));

  // Lengths that are negative or longer than the caller's buffer are refused before anything moves.
  EXPECT_FALSE(card_read_file(image, *two, 0, out, -1));
  EXPECT_FALSE(card_read_file(image, *two, 0, out, 101));
  EXPECT_FALSE(card_write_file(image, *two, 0, fresh, 301));
  // A file record that does not name a data block reads nothing.
  CardFileInfo bogus{"B", 16, 8192};
  EXPECT_FALSE(card_read_file(image, bogus, 0, out, 1));
  bogus.first_block = 0;
  EXPECT_FALSE(card_read_file(image, bogus, 0, out, 1));
}

TEST(CardImage, DeleteFreesTheChainAndCreateReusesIt) {
  CardImage image = image_of(BuildCardImage({{"GONE", 3, pattern(100, 1)}, {"KEEP", 1, {}}}));
  ASSERT_TRUE(card_delete_file(image, "GONE"));
  // Deleting turns the high digit from 5 into A and keeps the low one, so the frames still show
  // which was first, middle and last.
  EXPECT_EQ(frame_word(image.bytes, 1, 0), 0xA1u);
  EXPECT_EQ(frame_word(image.bytes, 2, 0), 0xA2u);
  EXPECT_EQ(frame_word(image.bytes, 3, 0), 0xA3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image.bytes[128 + 10]), 4), "GONE");  // name stays
  EXPECT_EQ(image.bytes[128 + 127], kv::test::CardFrameCheck(image.bytes, 1));
  ASSERT_EQ(card_list_files(image).size(), 1u);
  EXPECT_EQ(card_list_files(image)[0].name, "KEEP");
  EXPECT_FALSE(card_delete_file(image, "GONE"));

  // Deleted blocks count as free, and the lowest are taken first: NEW gets blocks 1 and 2. Frame
  // 2, once a middle block, becomes the last one, 0x53.
  ASSERT_TRUE(card_create_file(image, "NEW", 2));
  EXPECT_EQ(card_find_file(image, "NEW")->first_block, 1);
  EXPECT_EQ(frame_word(image.bytes, 2, 0), 0x53u);
  // The old data began with the pattern's seed, 1, so a zero here can only come from clearing.
  EXPECT_EQ(image.bytes[8192], 0);  // the old data block was cleared
}

TEST(CardImage, RawFramesAreStoredAsGiven) {
  CardImage image = image_of(BuildCardImage());
  std::vector<std::uint8_t> frame = pattern(128, 40);
  // Frame 0 is the card header. Raw access does not protect it, and the frame calls below go on
  // working without a valid header.
  ASSERT_TRUE(card_write_frame(image, 0, frame));
  std::vector<std::uint8_t> back(128);
  ASSERT_TRUE(card_read_frame(image, 0, back));
  EXPECT_EQ(back, frame);  // no check byte recomputed
  // The card has 1024 frames, numbered 0 to 1023, so 1024 is the first bad number.
  EXPECT_FALSE(card_read_frame(image, 1024, back));
  EXPECT_FALSE(card_write_frame(image, 1024, frame));
  EXPECT_FALSE(card_write_frame(image, 5, std::vector<std::uint8_t>(127)));
  EXPECT_EQ(card_frame_state(image, 1), 0xA0u);
  // A frame number off the card gives 0, which is none of the directory states used here, instead
  // of reading out of bounds.
  EXPECT_EQ(card_frame_state(image, 5000), 0u);
  image.bytes[128 + 20] = 1;
  // The check byte is an XOR over the frame, so setting one zero byte to 1 turns 0xA0 into 0xA1.
  // Code that edits bytes directly has to make this call itself.
  card_update_check(image, 1);
  EXPECT_EQ(image.bytes[128 + 127], 0xA1);
}

TEST(CardImage, ACardWithoutTheHeaderListsNothingAndRefusesCreate) {
  std::vector<std::uint8_t> bytes = BuildCardImage({{"A", 1, {}}});
  // Spoils the 'M' of the "MC" mark; the directory behind it is intact, yet it must not be used.
  bytes[0] = 'X';
  CardImage image = image_of(bytes);
  EXPECT_FALSE(card_image_valid(image));
  EXPECT_TRUE(card_list_files(image).empty());
  EXPECT_FALSE(card_create_file(image, "B", 1));
  EXPECT_FALSE(card_check_directory(image).empty());
}

TEST(CardImage, ADamagedDirectoryIsReportedAndItsBrokenFilesAreNotTrusted) {
  struct Case {
    const char* what;
    int frame;
    std::uint16_t link;
    std::uint32_t state;  // 0: keep
  };
  // BAD is on blocks 1 and 2, OK on block 3. Links count from 0, so link 40 means block 41, link 0
  // on frame 2 returns to block 1, link 4 means the free block 5, and link 2 means block 3, where
  // OK starts.
  const Case cases[] = {
      {"link out of range", 1, 40, 0},
      {"loop back to the first block", 2, 0, 0},
      {"chain into a free block", 1, 4, 0},
      {"chain into another file's first block", 1, 2, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = BuildCardImage({{"BAD", 2, {}}, {"OK", 1, {}}});
    kv::test::SetCardLink(bytes, c.frame, c.link);
    CardImage image = image_of(bytes);
    const auto files = card_list_files(image);
    ASSERT_EQ(files.size(), 1u) << c.what;
    EXPECT_EQ(files[0].name, "OK") << c.what;
    const auto problems = card_check_directory(image);
    ASSERT_FALSE(problems.empty()) << c.what;
    EXPECT_NE(problems[0].find("block chain is broken"), std::string::npos) << problems[0];
    // A caller holding the old record still cannot walk round the loop or off the card.
    std::vector<std::uint8_t> out(200000);
    // The buffer is larger than the 131072 bytes asked for, so the refusal has to come from the
    // chain and not from the length check.
    EXPECT_FALSE(card_read_file(image, {"BAD", 1, 16384 * 8}, 0, out, 16384 * 8)) << c.what;
    // Deleting it never frees the other file's blocks.
    EXPECT_TRUE(card_delete_file(image, "BAD")) << c.what;
    EXPECT_EQ(card_frame_state(image, 3), 0x51u) << c.what;
    // card_list_directory also includes files with broken chains, which card_list_files leaves
    // out; an entry for BAD would still show up here if the delete had missed it.
    ASSERT_EQ(card_list_directory(image).size(), 1u) << c.what;
    EXPECT_EQ(card_list_directory(image)[0].name, "OK") << c.what;
  }
  // Unknown states and wrong check bytes are reported; the files still list.
  std::vector<std::uint8_t> bytes = BuildCardImage({{"A", 1, {}}});
  kv::test::SetCardState(bytes, 9, 0x77);
  // Flips one bit of frame 1's check byte and leaves the rest of the frame correct.
  bytes[128 + 127] ^= 1;
  CardImage image = image_of(bytes);
  const auto problems = card_check_directory(image);
  // Exactly two: frame 9 is reported for its state alone, so its check byte agrees with the
  // changed state. The reports come in frame order.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "directory frame 1 has a wrong check byte");
  EXPECT_EQ(problems[1], "directory frame 9 has an unknown state 0x77");
  EXPECT_EQ(card_list_files(image).size(), 1u);
}

TEST(CardImage, AFileWithABrokenChainCanBeDeletedAndIsNeverMadeTwice) {
  // BAD on blocks 1-2, OK on 3-5; each case breaks links and says which blocks a delete of BAD frees.
  struct Link {
    int frame;
    std::uint16_t link;
  };
  struct Case {
    const char* what;
    std::vector<Link> links;
    std::vector<int> freed;
  };
  // The walk frees blocks until a link is unusable. With link 40 on frame 1 it stops after block
  // 1, so block 2 stays in use. In the last case block 2 leads to block 4 and block 5 back to 4:
  // that loop never returns to BAD's first block, so a check against the start alone would not end
  // it.
  const Case cases[] = {
      {"a loop back to the first block", {{2, 0}}, {1, 2}},
      {"a loop onto itself", {{2, 1}}, {1, 2}},
      {"the last link out of range", {{2, 15}}, {1, 2}},
      {"the first link out of range", {{1, 40}}, {1}},
      {"a loop through another damaged file's middle block", {{2, 3}, {5, 3}}, {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = BuildCardImage({{"BAD", 2, {}}, {"OK", 3, {}}});
    for (const Link& l : c.links) kv::test::SetCardLink(bytes, l.frame, l.link);
    CardImage image = image_of(bytes);
    ASSERT_EQ(card_find_file(image, "BAD"), std::nullopt) << c.what;
    // Both names are in the directory even when neither chain is whole, and that list is what the
    // name check and the delete have to go by.
    ASSERT_EQ(card_list_directory(image).size(), 2u) << c.what;

    // The name check sees the damaged file: no second BAD.
    EXPECT_FALSE(card_create_file(image, "BAD", 1)) << c.what;
    // 15 blocks less the 5 in use; the refused create must not have claimed one.
    EXPECT_EQ(card_count_free_blocks(image), 10) << c.what;

    ASSERT_TRUE(card_delete_file(image, "BAD")) << c.what;
    for (int block = 1; block <= 5; ++block) {
      const bool freed = std::find(c.freed.begin(), c.freed.end(), block) != c.freed.end();
      // Deleted states start at 0xA1 and the in-use states 0x51 to 0x53 lie below, so one
      // comparison tells whether the block was released.
      EXPECT_EQ(card_frame_state(image, static_cast<std::uint32_t>(block)) >= 0xA1u, freed)
          << c.what << ", block " << block;
    }
    EXPECT_EQ(card_frame_state(image, 3), 0x51u) << c.what;
    // 12 free blocks when both of BAD's were released, 11 when only the first could be reached.
    EXPECT_EQ(card_count_free_blocks(image), 10 + static_cast<int>(c.freed.size())) << c.what;
    EXPECT_FALSE(card_delete_file(image, "BAD")) << c.what;
    // With the damaged entry gone its name is available again, so deleting is the way to recover
    // from such a file.
    EXPECT_TRUE(card_create_file(image, "BAD", 1)) << c.what;
  }
  // The name as stored is what is checked: a longer name that would be cut to a listed one is refused.
  CardImage image = image_of(BuildCardImage({{std::string(20, 'N'), 1, {}}}));
  // Unlike lookup, create cuts the 25 characters to 20 before comparing; otherwise two entries
  // with the same stored name could arise.
  EXPECT_FALSE(card_create_file(image, std::string(25, 'N'), 1));
}

TEST(CardImage, AFailedSaveIsReportedAndTheFileKeepsItsBytes) {
  TempDir dir;
  CardImage image;
  ASSERT_TRUE(card_load(image, dir / "card.mcd", true));
  ASSERT_TRUE(card_create_file(image, "SAVE", 1));
  // Taken after SAVE was created, so it is the last state that reached the disk.
  const std::vector<std::uint8_t> on_disk = kv::test::read_file(dir / "card.mcd");
  // A folder in the way of the temporary file makes every save fail.
  std::filesystem::create_directories(dir / "card.mcd.tmp");
  const auto file = card_find_file(image, "SAVE");
  const std::vector<std::uint8_t> data = pattern(256, 3);
  // False here does not mean that nothing happened: the image already has the new bytes and only
  // the file is behind. A caller that needs them to agree must save or load again.
  EXPECT_FALSE(card_write_file(image, *file, 0, data, 256));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.bytes.begin() + 8192));  // memory keeps the change
  EXPECT_FALSE(card_create_file(image, "MORE", 1));
  EXPECT_FALSE(card_delete_file(image, "SAVE"));
  EXPECT_FALSE(card_format(image));
  EXPECT_FALSE(card_write_frame(image, 100, pattern(128, 0)));
  std::string error;
  EXPECT_FALSE(card_save(image, &error));
  EXPECT_NE(error.find("card.mcd.tmp"), std::string::npos) << error;
  // The card file is not touched until the temporary file has been written, so after six failed
  // saves it still holds the earlier state.
  EXPECT_EQ(kv::test::read_file(dir / "card.mcd"), on_disk);

  // An image that was never loaded has nowhere to go: changes succeed in memory.
  CardImage loose = image_of(BuildCardImage());
  EXPECT_TRUE(card_create_file(loose, "MEM", 1));
}

TEST(CardImage, LoadBytesChecksTheSize) {
  CardImage image;
  std::string error;
  EXPECT_FALSE(card_load_bytes(image, std::vector<std::uint8_t>(100), &error));
  // One byte over the limit. The size is refused even though the last part of the data would be
  // large enough for a card.
  EXPECT_FALSE(card_load_bytes(image, std::vector<std::uint8_t>(kCardFileMaxSize + 1), &error));
  EXPECT_NE(error.find("8 MiB"), std::string::npos);
  EXPECT_TRUE(card_load_bytes(image, BuildCardImage(), &error));
  // Data of exactly one card leaves nothing in front, so the prefix is empty.
  EXPECT_TRUE(image.file_prefix.empty());
}

}  // namespace
}  // namespace kv::psyq
