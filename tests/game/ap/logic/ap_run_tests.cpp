// Whole korvane runs with an Archipelago seed: the seed applied at start-up with its summary line, its patch lines
// in the mods table, offline play without a server, and the start ended by a seed that does not read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/ap/seed_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace kv::game::ap::logic {
namespace {

using kv::test::ShellQuote;

class ApRun : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::test::ScriptBuilder s;
    s.ret();
    kv::test::FieldDiscOptions options;
    options.maps[kMap] = kv::test::MapEntryBuilder().script(s).bytes();
    cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
  }

  // A headless run of 30 frames on the fixture map with the seed text as the seed file.
  kv::test::ShellRun run(const std::string& seed_text) {
    const std::filesystem::path seed = dir.path() / "game.apav2";
    kv::test::write_file(seed, seed_text);
    return kv::test::RunKorvaneOnDisc(
        dir.path(), cue, "--ap-seed " + ShellQuote(seed.string()) + " --map " + std::to_string(kMap) + " --frames 30",
        "KV_AP_SERVER= KV_HEROSLOT_ORDER= KV_BENCH=");
  }

  static constexpr int kMap = 7;
  kv::test::TempDir dir;
  std::filesystem::path cue;
};

TEST_F(ApRun, SeedIsAppliedAndPlaysOfflineWithItsPatchLines) {
  // Version 2's typical seed: four locations, four item types, two patch lines of its own; with the teleporter
  // option the three built-in lines follow them.
  kv::test::SeedBuilder seed(2);
  seed.typical().option("orvath_teleporter", kv::game::ap::Json::from_bool(true));
  seed.option("world_mode", kv::game::ap::Json::from_string("story"));
  const kv::test::ShellRun result = run(seed.text());
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("[ap] seed 48151623 slot Player1: 4 locations, 4 item types, 5 patch lines\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("connecting"), std::string::npos) << result.output;
  // The mods table holds the seed's lines: its own item and shop lines and the three built-in script lines.
  EXPECT_NE(result.output.find("[mods] 3 script, 1 item, 1 shop, 0 enemy patch(es) from the seed"), std::string::npos)
      << result.output;
}

TEST_F(ApRun, SeedThatDoesNotReadEndsTheStart) {
  const kv::test::ShellRun result = run("{\"format\": \"apav2\"");
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(result.output.find("Archipelago seed: "), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("[ap] seed "), std::string::npos) << result.output;
}

}  // namespace
}  // namespace kv::game::ap::logic
