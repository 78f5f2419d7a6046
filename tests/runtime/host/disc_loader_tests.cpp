// Tests of the disc-entry loader on built disc images: reads, failed reads, the disc swap, the insert-disc
// screen driven by a button script, and image blocks with sizes that do not fit video memory.
#include "runtime/host/disc_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psyq/gpu_library.h"
#include "runtime/host/game_context.h"
#include "runtime/host/program_loop.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/disc_builder.h"
#include "tests/support/slz_encoder.h"

namespace kv::game {
namespace {

using kv::test::DiscRecipe;
using kv::test::RuntimePartsTest;

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

DiscRecipe disc_spec(int number) {
  DiscRecipe fixture;
  fixture.entries[static_cast<std::uint32_t>(kDiscMarkerBase + number)] = std::vector<std::uint8_t>(2048, 1);
  fixture.entries[40] = counting_bytes(3 * 2048);
  return fixture;
}

using DiscLoaderTest = RuntimePartsTest;

disc::Archive* g_disc2 = nullptr;
std::uint64_t g_register_at = 0;

TEST_F(DiscLoaderTest, ReadsWholeEntriesOrTheirStart) {
  auto disc = kv::test::OpenBuiltDisc(disc_spec(1));
  ASSERT_TRUE(disc->archive_open);
  DiscLoader loader;
  loader.archive = &disc->archive;
  const std::uint32_t lba = disc->archive.entries()[40].lba;
  EXPECT_EQ(loader.entry_size(40), 3u * 2048);
  EXPECT_EQ(loader.entry_size(-1), 0u);
  EXPECT_EQ(loader.entry_size(5000), 0u);

  std::vector<std::uint8_t> whole(3 * 2048);
  ASSERT_TRUE(loader.read_entry(whole, 40, 0));
  EXPECT_EQ(whole, counting_bytes(3 * 2048));
  EXPECT_EQ(loader.next_sector, lba + 3);

  std::vector<std::uint8_t> part(100);
  ASSERT_TRUE(loader.read(part, 100));
  EXPECT_EQ(part, counting_bytes(100));
  EXPECT_EQ(loader.next_sector, lba + 1);
}

TEST_F(DiscLoaderTest, FailedReadsAreReportedAndLeaveTheSectorAlone) {
  DiscRecipe fixture = disc_spec(1);
  fixture.table_rows[41] = {900000, 2};  // past the end of the image
  auto disc = kv::test::OpenBuiltDisc(fixture);
  DiscLoader loader;
  std::vector<std::uint8_t> buffer(4096);
  EXPECT_FALSE(loader.read(buffer, 0));  // no archive: silent
  loader.archive = &disc->archive;
  EXPECT_FALSE(loader.read(buffer, 0));  // no entry selected: silent
  loader.next_sector = 77;
  const struct {
    std::int32_t id;
    std::uint32_t length;
    std::size_t buffer;
    const char* line;
  } cases[] = {
      {5, 0, 4096, "[loader] read of entry 5 (0 bytes) failed\n"},
      {41, 0, 4096, "[loader] read of entry 41 (4096 bytes) failed\n"},
      {40, 0, 100, "[loader] read of entry 40 (6144 bytes) failed\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> destination(c.buffer);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(loader.read_entry(destination, c.id, c.length)) << c.id;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(loader.next_sector, 77u);
  }

  // The whole-entry helper hands out nothing, not zeros, when the read fails.
  game_context()->loader.archive = &disc->archive;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(load_entry_bytes(41).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[loader] read of entry 41 (4096 bytes) failed\n");
  EXPECT_TRUE(load_entry_bytes(5).empty());
  EXPECT_EQ(load_entry_bytes(40), counting_bytes(3 * 2048));
}

TEST_F(DiscLoaderTest, InsertDiscSwitchesToARegisteredArchiveWithTheMarker) {
  auto disc1 = kv::test::OpenBuiltDisc(disc_spec(1));
  auto disc2 = kv::test::OpenBuiltDisc(disc_spec(2));
  DiscLoader loader;
  loader.archive = &disc1->archive;
  loader.current = 40;
  set_disc_archive(1, &disc1->archive);
  EXPECT_FALSE(loader.insert_disc(2));  // only Disc 1 configured
  EXPECT_EQ(loader.archive, &disc1->archive);

  set_disc_archive(2, &disc2->archive);
  set_disc_archive(3, &disc1->archive);  // ignored
  EXPECT_EQ(disc_archive(3), nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(loader.insert_disc(2));
  EXPECT_TRUE(loader.insert_disc(2));  // already current: silent
  EXPECT_TRUE(loader.insert_disc(1));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[loader] disc 2 inserted\n[loader] disc 1 inserted\n");
  EXPECT_EQ(loader.archive, &disc1->archive);
  EXPECT_EQ(loader.current, 40);
}

// An image block of the insert-disc screen: 16 unread bytes, width in units and height, then the words.
std::vector<std::uint8_t> screen_image_block(std::int16_t w, std::int16_t h, std::uint16_t word, std::size_t words) {
  std::vector<std::uint8_t> block(20 + 2 * words, 0);
  block[16] = static_cast<std::uint8_t>(w);
  block[17] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(w) >> 8);
  block[18] = static_cast<std::uint8_t>(h);
  block[19] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(h) >> 8);
  for (std::size_t i = 0; i < words; ++i) {
    block[20 + 2 * i] = static_cast<std::uint8_t>(word);
    block[21 + 2 * i] = static_cast<std::uint8_t>(word >> 8);
  }
  return block;
}

TEST_F(DiscLoaderTest, ScreenImagesLandWhereTheyShouldAndBadSizesDrawNothing) {
  psyq::GpuState& gpu = psyq::gpu_state();
  const auto vram = [&gpu](int x, int y) { return gpu.vram[static_cast<std::size_t>(y) * 1024 + x]; };
  const std::vector<std::uint8_t> pack = kv::test::BuildSlzChain({
      kv::test::BuildSlzBlock(1, screen_image_block(3, 2, 0x1234, 6)),       // 0: 3 units = 2 pixels wide
      kv::test::BuildSlzBlock(0, screen_image_block(3, 2, 0x5678, 2)),       // 1: short: the missing words are zeros
      kv::test::BuildSlzBlock(0, screen_image_block(0x7FFF, 0x7FFF, 1, 4)),  // 2: larger than video memory
      kv::test::BuildSlzBlock(0, screen_image_block(-3, 2, 1, 4)),           // 3: negative width
      kv::test::BuildSlzBlock(0, std::vector<std::uint8_t>(19, 0)),          // 4: too short for a header
  });
  disc_screen_image(pack, 0, 10, 20, false);
  EXPECT_EQ(vram(15, 20), 0x1234);  // x 10 -> video-memory x 15
  EXPECT_EQ(vram(17, 21), 0x1234);
  EXPECT_EQ(vram(18, 21), 0);
  disc_screen_image(pack, 1, 100, 50, true);  // bottom-right at (100, 50): x 3 * 98 / 2 = 147, y 48
  EXPECT_EQ(vram(147, 48), 0x5678);
  EXPECT_EQ(vram(148, 48), 0x5678);
  EXPECT_EQ(vram(149, 48), 0);
  EXPECT_EQ(vram(147, 49), 0);
  const std::vector<std::uint16_t> before = gpu.vram;
  for (std::uint32_t block : {2u, 3u, 4u, 9u}) disc_screen_image(pack, block, 0, 0, false);
  EXPECT_EQ(gpu.vram, before);
}

TEST_F(DiscLoaderTest, InsertDiscScreenCarriesOnWithSelectOrSwapsWithCross) {
  auto disc1 = kv::test::OpenBuiltDisc(disc_spec(1));
  auto disc2 = kv::test::OpenBuiltDisc(disc_spec(2));
  runtime::Runtime& rt = runtime::runtime_instance();
  new_game_context(false, &disc1->archive);
  set_disc_archive(1, &disc1->archive);

  // Cross held from before the screen opened does nothing; Select pressed later carries on.
  rt.scripted_pad = {{0, 0x0040}, {5, 0x0140}};
  ::testing::internal::CaptureStderr();
  disc_swap_screen(2);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(disc_carried_on(2));
  EXPECT_FALSE(disc_carried_on(1));
  EXPECT_FALSE(psyq::display_enabled());
  EXPECT_NE(log.find("[port] insert disc 2: the action button tries the configured images, Select goes on\n"),
            std::string::npos);
  EXPECT_NE(log.find("[port] insert disc: carrying on with the disc in the drive (Select)\n"), std::string::npos);

  // Cross with no image holding Disc 2 shows the failure and waits; Disc 2 is configured at a later vblank and
  // the next cross swaps.
  g_disc2 = &disc2->archive;
  g_register_at = rt.vblank_count + 7;
  rt.ap_poll = [] {
    if (runtime::runtime_instance().vblank_count == g_register_at) set_disc_archive(2, g_disc2);
  };
  const std::uint64_t start = rt.vblank_count;
  rt.scripted_pad = {{0, 0}, {start + 3, 0x0040}, {start + 12, 0}, {start + 15, 0x0040}};
  ::testing::internal::CaptureStderr();
  disc_swap_screen(2);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(game_context()->loader.archive, &disc2->archive);
  EXPECT_GT(rt.vblank_count, start + 15);
  EXPECT_EQ(log.find("insert disc 2:"), std::string::npos);  // reported once per run
  EXPECT_NE(log.find("[loader] disc 2 inserted\n"), std::string::npos);
}

}  // namespace
}  // namespace kv::game
