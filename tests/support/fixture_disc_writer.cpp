// fixture_disc_writer: writes the fixture discs of the first release ("Game Disc 1" and "Game Disc 2", cue sheet
// and raw track each) into a folder, for whole-program checks run outside the test programs (under Wine, say);
// with --game, the fixture game instead (both discs and a blank memory card), where the build has its builders.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/base/text_convert.h"
#include "tests/support/disc_builder.h"
#if defined(KV_FIXTURE_GAME)
#include "tests/support/game/fixture_game.h"
#endif

namespace {

constexpr const char* kUsage = "usage: fixture_disc_writer [--game] FOLDER\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = kv::runtime::utf8_argv(argc, argv).strings;
  const bool game = args.size() == 3 && args[1] == "--game";
  if (game) args.erase(args.begin() + 1);
  if (args.size() != 2) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  try {
    const std::filesystem::path folder = kv::runtime::utf8_to_path(args[1]);
    if (game) {
#if defined(KV_FIXTURE_GAME)
      const kv::test::FixtureGameFiles files = kv::test::MakeFixtureGame(folder);
      for (const auto& path : {files.disc1, files.disc2, files.card1})
        std::printf("%s\n", kv::runtime::path_to_utf8(path).c_str());
      return 0;
#else
      std::fprintf(stderr, "fixture_disc_writer: this build has no fixture game\n");
      return 2;
#endif
    }
    for (int disc = 1; disc <= 2; ++disc) {
      const auto files =
          kv::test::WriteCdImage(kv::test::MakeGameDiscRecipe(0, disc), folder, "Game Disc " + std::to_string(disc));
      std::printf("%s\n", kv::runtime::path_to_utf8(files.image).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fixture_disc_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
