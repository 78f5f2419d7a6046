// Whole korvane runs with --debug: commands scripted through KV_DEBUG_INPUT on a fixture map (with and without an
// Archipelago seed) and on the title, each "[debug] " reply checked in the run's output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ap/seed_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title/title_builder.h"

namespace kv::tools {
namespace {

using kv::test::ShellQuote;

constexpr int kMap = 7;
constexpr int kOtherMap = 9;
// A map whose script hands the leader to the player, so the field reaches free play.
constexpr int kFreePlayMap = 11;
// The map is loaded and in free play well before this vblank.
constexpr int kFirst = 60;

class DebugConsoleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::test::ScriptBuilder s;
    s.ret();
    kv::test::TitleDiscOptions options;
    options.field.maps[kMap] = kv::test::MapEntryBuilder().script(s).bytes();
    options.field.maps[kOtherMap] = kv::test::MapEntryBuilder().script(s).bytes();
    kv::test::ScriptBuilder control;
    control.store(kv::test::ScriptType::kS16, kv::test::ScriptGlobal(0x10), 0).ret();
    options.field.maps[kFreePlayMap] = kv::test::MapEntryBuilder().script(control).bytes();
    cue = kv::test::MakeTitleDisc(options, dir.path() / "disc").cue;
  }

  // A headless --debug run with the scripted commands ("N:command;..."); `args` adds options.
  kv::test::ShellRun run(const std::string& input, const std::string& args) {
    return kv::test::RunKorvaneOnDisc(dir.path(), cue, "--debug " + args,
                                      "KV_AP_SERVER= KV_LOAD_SAVE= KV_DEBUG_INPUT=" + ShellQuote(input));
  }

  // The "[debug] " lines of the output, without the prefix.
  static std::vector<std::string> replies(const std::string& output) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < output.size()) {
      std::size_t end = output.find('\n', at);
      if (end == std::string::npos) end = output.size();
      const std::string line = output.substr(at, end - at);
      if (line.starts_with("[debug] ") && !line.starts_with("[debug] console on")) out.push_back(line.substr(8));
      at = end + 1;
    }
    return out;
  }

  static std::string at(int vblank, const std::string& command) { return std::to_string(vblank) + ":" + command + ";"; }

  kv::test::TempDir dir;
  std::filesystem::path cue;
};

TEST_F(DebugConsoleRun, FieldCommandsReplyAndWarpLoadsTheOtherMap) {
  std::string input;
  input += at(kFirst, "where");
  // The big count ends at the full stack within this vblank: the where of the same vblank follows at once.
  input += at(kFirst + 1, "item 1 2000000000");
  input += at(kFirst + 1, "item 3 25");
  input += at(kFirst + 1, "dren 5000000000");
  input += at(kFirst + 2, "heal");
  input += at(kFirst + 2, "flag 010 1");
  input += at(kFirst + 2, "flag 8");
  input += at(kFirst + 2, "global 1853");
  input += at(kFirst + 2, "global 0xa0 -7");
  input += at(kFirst + 3, "noclip");
  input += at(kFirst + 3, "noclip");
  input += at(kFirst + 3, "warp 827");
  input += at(kFirst + 4, "warp " + std::to_string(kOtherMap));
  input += at(kFirst + 90, "where");
  input += at(kFirst + 91, "help");
  input += at(kFirst + 92, "ap_check 1");
  input += at(kFirst + 92, "ap_deathlink");
  input += at(kFirst + 93, "battle 3");
  const kv::test::ShellRun r = run(input, "--map " + std::to_string(kMap) + " --frames " + std::to_string(kFirst + 95));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::vector<std::string> got = replies(r.output);
  ASSERT_EQ(got.size(), 33u) << r.output;
  EXPECT_TRUE(got[0].starts_with("map 7 | state 0 | ")) << got[0];
  EXPECT_NE(got[0].find(" | Dren 0 | view "), std::string::npos) << got[0];
  EXPECT_TRUE(got[0].ends_with(" G[0xa4]=0")) << got[0];
  const std::vector<std::string> want = {
      "item 1: added 20",     "item 3: added 20",           "Dren 999999999", "party healed", "flag 010 = 1",
      "flag 8 = 1",           "global offset out of range", "G[0xa0] = -7",   "noclip on",    "walls on",
      "field maps are 0-826", "warping to map 9",
  };
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.begin() + 13), want) << r.output;
  // The later where shows the other map, the money and the story global set above.
  EXPECT_TRUE(got[13].starts_with("map 9 | state 0 | ")) << got[13];
  EXPECT_NE(got[13].find(" | Dren 999999999 | view "), std::string::npos) << got[13];
  EXPECT_TRUE(got[13].ends_with(" | G[0xa0]=-7 G[0xa4]=0")) << got[13];
  EXPECT_EQ(got[14], "commands (numbers in decimal or 0x hex):");
  EXPECT_EQ(got[30], "Archipelago is off (start with --ap-seed FILE)");
  EXPECT_EQ(got[31], "Archipelago is off (start with --ap-seed FILE)");
  EXPECT_EQ(got[32], "starting encounter 3");
}

TEST_F(DebugConsoleRun, ArchipelagoCommandsWithASeed) {
  const std::filesystem::path seed = dir.path() / "game.apav2";
  kv::test::write_file(seed, kv::test::SeedBuilder(2).typical().text());
  std::string input;
  input += at(kFirst, "ap_status");
  input += at(kFirst + 1, "ap_check 7350002");
  input += at(kFirst + 1, "ap_check 7350002");
  input += at(kFirst + 1, "ap_check 999");
  input += at(kFirst + 2, "ap_give 7340001 Friend");
  input += at(kFirst + 2, "ap_give nothing-like-it");
  input += at(kFirst + 3, "ap_deathlink Rival");
  const kv::test::ShellRun r = run(input, "--ap-seed " + ShellQuote(seed.string()) + " --map " + std::to_string(kMap) +
                                              " --frames " + std::to_string(kFirst + 5));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::vector<std::string> got = replies(r.output);
  ASSERT_GE(got.size(), 7u) << r.output;
  EXPECT_TRUE(got[0].starts_with("seed 48151623 | slot Player1 | checks 0/4 | ")) << r.output;
  const std::vector<std::string> tail(got.end() - 6, got.end());
  const std::vector<std::string> want = {
      "checked 7350002 (Elder's gift)",
      "location 7350002 was already checked",
      "location 999 is not in this seed",
      tail[3],  // the waiting count depends on what the seed's start queued
      "unknown item 'nothing-like-it' (an AP item id or name of the seed, a game item id, a character, or trap:KIND)",
      "DeathLink pending: the party falls at the next safe point",
  };
  EXPECT_EQ(tail, want) << r.output;
  EXPECT_TRUE(tail[3].starts_with("queued 7340001 (")) << tail[3];
  EXPECT_TRUE(tail[3].ends_with(" waiting for free play)")) << tail[3];
  EXPECT_NE(r.output.find("[ap] DeathLink received from Rival"), std::string::npos) << r.output;
}

// Count of item `id` in a dump's inventory: entries of item id (bits 0-9) and count (bits 10-14).
int inventory_count(const std::vector<std::uint8_t>& inventory, int id) {
  int n = 0;
  for (std::size_t i = 0; i + 1 < inventory.size() && i < 2 * 1024; i += 2) {
    const int entry = inventory[i] | (inventory[i + 1] << 8);
    if ((entry & 0x3FF) == id) n += (entry >> 10) & 0x1F;
  }
  return n;
}

// ap_check of a chest whose item is the slot's own: the check stands for the find, so the item (game item 4,
// one of it) is queued and given in free play; a checked chest gives nothing when it is opened later.
TEST_F(DebugConsoleRun, ApCheckGivesTheLocationsOwnItem) {
  const std::filesystem::path seed = dir.path() / "game.apav2";
  kv::test::SeedBuilder builder(2);
  builder.typical().option("world_mode", kv::game::ap::Json::from_string("story"));
  kv::test::write_file(seed, builder.text());
  const std::filesystem::path before = dir.path() / "before.dump";
  const std::filesystem::path after = dir.path() / "after.dump";
  const kv::test::ShellRun r =
      kv::test::RunKorvaneOnDisc(dir.path(), cue,
                                 "--debug --ap-seed " + ShellQuote(seed.string()) + " --map " +
                                     std::to_string(kFreePlayMap) + " --frames " + std::to_string(kFirst + 300),
                                 "KV_AP_SERVER= KV_LOAD_SAVE= KV_HEROSLOT_ORDER= KV_BENCH= KV_DEBUG_INPUT=" +
                                     ShellQuote(at(kFirst, "ap_check 7350001")) + " KV_STATE_DUMP=" +
                                     ShellQuote(std::to_string(kFirst - 1) + ":" + before.string() + "," +
                                                std::to_string(kFirst + 290) + ":" + after.string()));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::vector<std::string> got = replies(r.output);
  ASSERT_EQ(got.size(), 1u) << r.output;
  EXPECT_EQ(got[0], "checked 7350001 (Location 7350001)");
  EXPECT_NE(r.output.find("[ap] check 7350001 (Location 7350001): item 4\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[ap] given item 4\n"), std::string::npos) << r.output;
  const kv::test::StateDump first = kv::test::ReadStateDump(before);
  const kv::test::StateDump last = kv::test::ReadStateDump(after);
  ASSERT_EQ(first.inventory.size(), kv::test::kStateDumpInventory) << r.output;
  ASSERT_EQ(last.inventory.size(), kv::test::kStateDumpInventory) << r.output;
  EXPECT_EQ(inventory_count(last.inventory, 4), inventory_count(first.inventory, 4) + 1) << r.output;
}

TEST_F(DebugConsoleRun, OnTheTitleOnlyHelpAnswers) {
  const kv::test::ShellRun r = run(at(5, "where") + at(6, "help") + at(7, "noclip"), "--frames 10");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::vector<std::string> got = replies(r.output);
  ASSERT_EQ(got.size(), 18u) << r.output;
  EXPECT_EQ(got[0], "not in the field (commands work once a map is loaded)");
  EXPECT_EQ(got[1], "commands (numbers in decimal or 0x hex):");
  EXPECT_EQ(got[17], "not in the field (commands work once a map is loaded)");
}

}  // namespace
}  // namespace kv::tools
