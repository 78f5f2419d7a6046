// Tests of the discs the start-up opens, at the library level: the file images read through the game context's
// loader, following a disc swap.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "disc/boot_exe.h"
#include "disc/file_image.h"
#include "disc/release.h"
#include "runtime/base/log.h"
#include "runtime/host/disc_loader.h"
#include "runtime/host/program_loop.h"
#include "runtime/startup/startup_state.h"
#include "tests/runtime/host/runtime_parts_reset.h"
#include "tests/support/disc_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace kv::runtime {
namespace {

class StartupDiscImages : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    kv::test::ResetRuntimeParts();
    disc::file_image_reset();
    disc::release_reset();
    disc::boot_executable_reset();
    warn_once_reset();
  }

  // A fixture disc of the first release whose title program image (archive file 1) starts with `first`.
  std::string disc_with_title(int number, std::uint8_t first) {
    kv::test::DiscRecipe fixture = kv::test::MakeGameDiscRecipe(0, number);
    fixture.entries[game::kProgramTitle] = kv::test::ConsoleImageBuilder(disc::kProgramImageBase, 16, first).entry();
    const std::string base = "Disc " + std::to_string(number);
    return kv::test::WriteCdImage(fixture, dir.path(), base).image.string();
  }

  kv::test::TempDir dir;
};

TEST_F(StartupDiscImages, OpenedDiscsServeProgramImagesThroughTheLoaderAcrossASwap) {
  StartupState state;
  state.explicit_disc1 = true;
  state.options.disc2_given = true;
  settings::settings_set(state.run_copy, "disc1", disc_with_title(1, 0x11));
  settings::settings_set(state.run_copy, "disc2", disc_with_title(2, 0x22));
  ASSERT_EQ(choose_and_open_discs(state), kContinue);

  // Before the program loop gives the loader its disc, nothing resolves (and nothing is cached).
  EXPECT_EQ(disc::program_image_ptr(game::kProgramTitle, disc::kProgramImageBase), nullptr);
  game::new_game_context(false, &state.archive1);
  const std::uint8_t* title = disc::program_image_ptr(game::kProgramTitle, disc::kProgramImageBase);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(*title, 0x11);
  EXPECT_TRUE(game::check_program_image(game::kProgramTitle));

  // A swap to Disc 2 reads Disc 2's image; back on Disc 1 the first image again.
  ASSERT_TRUE(game::game_context()->loader.insert_disc(2));
  const std::uint8_t* swapped = disc::program_image_ptr(game::kProgramTitle, disc::kProgramImageBase);
  ASSERT_NE(swapped, nullptr);
  EXPECT_EQ(*swapped, 0x22);
  ASSERT_TRUE(game::game_context()->loader.insert_disc(1));
  EXPECT_EQ(disc::program_image_ptr(game::kProgramTitle, disc::kProgramImageBase), title);
}

using kv::test::capture_log;
using kv::test::captured_log;

TEST_F(StartupDiscImages, AMissingProgramImageIsReportedOncePerDiscAndFile) {
  captured_log().clear();
  log_set_sink(capture_log);
  StartupState state;
  state.explicit_disc1 = true;
  state.options.disc2_given = true;
  settings::settings_set(state.run_copy, "disc1", disc_with_title(1, 0x11));
  settings::settings_set(
      state.run_copy, "disc2",
      kv::test::WriteCdImage(kv::test::MakeGameDiscRecipe(0, 2), dir.path(), "Plain 2").image.string());
  ASSERT_EQ(choose_and_open_discs(state), kContinue);
  game::new_game_context(false, &state.archive1);

  EXPECT_TRUE(game::check_program_image(game::kProgramTitle));
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(game::check_program_image(game::kProgramField));
  ASSERT_TRUE(game::game_context()->loader.insert_disc(2));
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(game::check_program_image(game::kProgramTitle));
  log_set_sink(nullptr);

  const std::string text = captured_log();
  const auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  const std::string tail = " gives no program image; the tables read from it are missing\n";
  EXPECT_EQ(count("[port] loader: archive file 3100 of disc 1" + tail), 1u) << text;
  EXPECT_EQ(count("[port] loader: archive file 1 of disc 2" + tail), 1u) << text;
  EXPECT_EQ(count("gives no program image"), 2u) << text;
}

// A Disc 1 of a release whose address tables the build lacks is still opened, and the start says once which
// release it is and that it does not play; a North American disc says nothing of the kind.
TEST_F(StartupDiscImages, ADiscWithoutAddressTablesIsOpenedAndReportedOnce) {
  struct Case {
    int release;
    std::string line;  // empty: no region line
  };
  const Case cases[] = {
      {disc::kReleaseGermany,
       "[port] region: Disc 1 is of the German release. The German release's address tables are not included in "
       "this build, so Korvane can't play it yet. It plays the North American (SXUS-10101 / SXUS-10102) release "
       "today.\n"},
      {disc::kReleaseNorthAmerica, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.release);
    reset();
    captured_log().clear();
    log_set_sink(capture_log);
    StartupState state;
    state.explicit_disc1 = true;
    const std::string base = "Release " + std::to_string(c.release);
    settings::settings_set(
        state.run_copy, "disc1",
        kv::test::WriteCdImage(kv::test::MakeGameDiscRecipe(c.release, 1), dir.path(), base).image.string());
    EXPECT_EQ(choose_and_open_discs(state), kContinue);
    log_set_sink(nullptr);
    EXPECT_EQ(disc::current_release().index, c.release);
    const std::string text = captured_log();
    const std::size_t first = text.find("[port] region: ");
    if (c.line.empty()) {
      EXPECT_EQ(first, std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(c.line), std::string::npos) << text;
      EXPECT_EQ(text.find("[port] region: ", first + 1), std::string::npos) << "one line: " << text;
    }
  }
}

}  // namespace
}  // namespace kv::runtime
