// Tests of the seed's own memory card at start-up: whole headless runs of korvane that copy the seed's saves.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ap/seed_builder.h"
#include "tests/support/card_builder.h"
#include "tests/support/disc_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace kv::runtime {
namespace {

using kv::test::CardFileSpec;
using kv::test::TempDir;

// What the seed builder's seed is called and who plays it, and the card product code of the fixture disc.
constexpr const char* kSeedId = "48151623";
constexpr const char* kSlotName = "Player1";
constexpr const char* kProductCode = "BASXUS-10101";

using kv::test::ShellQuote;

// A save block of this game; the used length at offset 538.
CardFileSpec save_file(int number) {
  std::vector<std::uint8_t> block(8192, static_cast<std::uint8_t>(number));
  block[538] = 0x40;
  block[539] = 0;
  const std::string digits = {static_cast<char>('0' + number / 10), static_cast<char>('0' + number % 10)};
  return CardFileSpec{std::string(kProductCode) + "AV2-A" + digits, 1, block};
}

std::string sidecar() {
  return std::string("{\n \"format\": \"apav2-save\",\n \"seed\": \"") + kSeedId + "\",\n \"slot_name\": \"" +
         kSlotName + "\"\n}\n";
}

// A configuration folder holding the player's card 1, a fixture Disc 1 and a seed, run headless with the seed
// on its own card.
class SeedCardStart : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX-only: runs korvane through a POSIX shell (cd, env -u, redirections)";
#endif
    config = dir.path() / "config";
    disc1 = kv::test::WriteCdImage(kv::test::MakeGameDiscRecipe(0, 1), dir.path() / "images", "Game Disc 1").image;
    seed = dir.path() / "game.apav2";
    kv::test::write_file(seed, kv::test::SeedBuilder(4).text());
  }

  std::filesystem::path player_card() const { return config / "korvane" / "memcard1.mcd"; }
  std::filesystem::path seed_card() const {
    return config / "korvane" / "archipelago" / (std::string(kSeedId) + "_" + kSlotName) / "memcard1.mcd";
  }
  // The sidecar of save `number` beside a card file.
  static std::filesystem::path sidecar_of(const std::filesystem::path& card, int number) {
    std::filesystem::path path = card;
    path.replace_extension();
    path += ".slot" + std::string(number < 10 ? "0" : "") + std::to_string(number) + ".ap.json";
    return path;
  }

  // One headless start; both streams of the run.
  std::string start() {
    const std::filesystem::path suppressions = dir.path() / "lsan.supp";
    if (!std::filesystem::exists(suppressions)) kv::test::write_file(suppressions, "leak:libdbus-1.so\n");
    const std::string command = "cd " + ShellQuote(dir.path().string()) +
                                " && env -u KV_DISC1 -u KV_DISC2 -u KV_MEMCARD1 -u KV_MEMCARD2 SDL_AUDIO_DRIVER=dummy" +
                                " XDG_CONFIG_HOME=" + ShellQuote(config.string()) +
                                " LSAN_OPTIONS=suppressions=" + ShellQuote(suppressions.string()) +
                                " KV_AP_SEED_CARD=1 " + ShellQuote(kv::test::built_program_path("korvane").string()) +
                                " --headless --frames 3 --disc1 " + ShellQuote(disc1.string()) + " --ap-seed " +
                                ShellQuote(seed.string()) + " 2>&1 </dev/null";
    const kv::test::ShellRun run = kv::test::RunShell(command);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
  }

  TempDir dir;
  std::filesystem::path config;
  std::filesystem::path disc1;
  std::filesystem::path seed;
};

TEST_F(SeedCardStart, AFailedSidecarWriteIsRetriedByTheNextStart) {
  kv::test::write_file(player_card(), kv::test::BuildCardImage({save_file(1)}));
  kv::test::write_file(sidecar_of(player_card(), 1), sidecar());
  // Something in the way of the sidecar beside the seed's card.
  const std::filesystem::path blocker = sidecar_of(seed_card(), 1) / "blocker";
  std::filesystem::create_directories(blocker);

  const std::string first = start();
  EXPECT_NE(first.find("[ap] this seed's saves could not be copied from your memory card: the sidecar of save 01 "
                       "can't be written"),
            std::string::npos)
      << first;
  EXPECT_FALSE(std::filesystem::exists(seed_card())) << first;
  // This run plays without a card in slot 1, so no empty seed card is made in its place to stop the next copy.
  EXPECT_NE(first.find("[ap] this run has no memory card in slot 1; the next start copies the saves again\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("[ap] the seed plays on its own memory card"), std::string::npos) << first;

  std::filesystem::remove(blocker);
  std::filesystem::remove(blocker.parent_path());
  const std::string second = start();
  EXPECT_NE(second.find("[ap] 1 save(s) of this seed copied from your memory card to " + seed_card().string() + "\n"),
            std::string::npos)
      << second;
  EXPECT_EQ(second.find("could not be copied"), std::string::npos) << second;
  EXPECT_TRUE(std::filesystem::is_regular_file(seed_card()));
  EXPECT_NE(kv::test::read_text_file(sidecar_of(seed_card(), 1)).find("\"save_hash\": \"sha256:"), std::string::npos);
}

TEST_F(SeedCardStart, ASaveCopiedWithoutItsSidecarIsNamedBesideTheCount) {
  kv::test::write_file(player_card(), kv::test::BuildCardImage({save_file(1), save_file(2)}));
  kv::test::write_file(sidecar_of(player_card(), 1), sidecar());
  kv::test::write_file(sidecar_of(player_card(), 2), std::string("{\"seed\": \"") + kSeedId + "\", \"slot_name\": \"" +
                                                         kSlotName + "\", \"save_hash\": \"unclosed");

  const std::string output = start();
  // Both saves are on the seed card, but only save 01 came with its sidecar: the count is of those.
  EXPECT_NE(output.find("[ap] 1 save(s) of this seed copied from your memory card to " + seed_card().string() + "\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("\n[ap] copied without its sidecar: save 02 (its sidecar on your card is not usable)\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("could not be copied"), std::string::npos) << output;
  EXPECT_TRUE(std::filesystem::is_regular_file(sidecar_of(seed_card(), 1)));
  EXPECT_FALSE(std::filesystem::exists(sidecar_of(seed_card(), 2)));
}

}  // namespace
}  // namespace kv::runtime
