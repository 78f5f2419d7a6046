// fixture_disc_writer: writes the fixture discs of the first release ("Game Disc 1" and "Game Disc 2", cue sheet
// and raw track each) into a folder, for whole-program checks run outside the test programs (under Wine, say).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/base/text_convert.h"
#include "tests/support/disc_builder.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = kv::runtime::utf8_argv(argc, argv).strings;
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: fixture_disc_writer FOLDER\n");
    return 2;
  }
  try {
    const std::filesystem::path folder = kv::runtime::utf8_to_path(args[1]);
    for (int disc = 1; disc <= 2; ++disc) {
      const auto files = kv::test::WriteCdImage(kv::test::MakeGameDiscRecipe(0, disc), folder,
                                                "Game Disc " + std::to_string(disc));
      std::printf("%s\n", kv::runtime::path_to_utf8(files.image).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fixture_disc_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
