// Whole korvane runs with an Archipelago seed: the seed applied at start-up with its summary line, its patch lines
// in the mods table, offline play without a server, the start ended by a seed that does not read, a Dren gift at
// its cap, and a member's join with skillsanity's specials on and off.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "game/field/core/field_context.h"
#include "runtime/base/bytes.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title/title_builder.h"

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

// ---- Runs in free play with the debug console ----

// Map 7 hands the leader to the player, so the field reaches free play; map 8 makes Dufrey (character 3, member 4)
// join the party and then hands the leader over. The debug console's commands drive each run from map 7.
class ApConsoleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::test::ScriptBuilder control;
    control.ext(kControlToLeader, {}).ret();
    kv::test::ScriptBuilder join;
    join.ext(kJoinParty, {kDufrey - 1}).ext(kControlToLeader, {}).ret();
    kv::test::TitleDiscOptions options;
    options.field.maps[kStartMap] = kv::test::MapEntryBuilder().script(control).bytes();
    options.field.maps[kJoinMap] = kv::test::MapEntryBuilder().script(join).bytes();
    cue = kv::test::MakeTitleDisc(options, dir.path() / "disc").cue;
  }

  // The typical seed in story mode with the story's party rules and without a start hand-out.
  static kv::test::SeedBuilder story_seed() {
    kv::test::SeedBuilder seed(2);
    seed.typical().remove("start").option("world_mode", kv::game::ap::Json::from_string("story"));
    seed.option("party_rules", kv::game::ap::Json::from_string("story"));
    return seed;
  }

  // A headless --debug run of `frames` frames from map 7 with the seed, the console's commands ("N:command;...")
  // and the field's state dumped at `dump_at` into `dump`.
  kv::test::ShellRun run(const kv::test::SeedBuilder& seed, const std::string& input, int frames, int dump_at,
                         const std::filesystem::path& dump) {
    const std::filesystem::path seed_file = dir.path() / "game.apav2";
    kv::test::write_file(seed_file, seed.text());
    return kv::test::RunKorvaneOnDisc(dir.path(), cue,
                                      "--debug --ap-seed " + ShellQuote(seed_file.string()) + " --map " +
                                          std::to_string(kStartMap) + " --frames " + std::to_string(frames),
                                      "KV_AP_SERVER= KV_LOAD_SAVE= KV_HEROSLOT_ORDER= KV_BENCH= KV_DEBUG_INPUT=" +
                                          ShellQuote(input) + " KV_STATE_DUMP=" +
                                          ShellQuote(std::to_string(dump_at) + ":" + dump.string()));
  }

  static constexpr int kStartMap = 7;
  static constexpr int kJoinMap = 8;
  static constexpr std::uint8_t kControlToLeader = 0x84;
  static constexpr std::uint8_t kJoinParty = 0xAE;
  static constexpr int kDufrey = 4;
  static constexpr int kMove = 2;
  kv::test::TempDir dir;
  std::filesystem::path cue;
};

// ---- A Dren gift ----

// The console sets the party's money and then receives the typical seed's 500 Dren (AP item 7340002), which the
// next free play gives. The gift adds up to 99,999,999; a party that holds more (a battle's money goes up to
// 999,999,999) keeps its money, the recorded mend: the gift's cap would otherwise take 400,000,001 Dren away.
TEST_F(ApConsoleRun, ADrenGiftStopsAtItsCapAndLeavesARicherPartysMoney) {
  struct Case {
    std::int32_t money, expected;
  };
  for (const Case& c : {Case{1'000, 1'500}, Case{99'999'990, 99'999'999}, Case{500'000'000, 500'000'000}}) {
    SCOPED_TRACE(c.money);
    const std::filesystem::path dump = dir.path() / (std::to_string(c.money) + ".dump");
    const kv::test::ShellRun r =
        run(story_seed(), "40:dren " + std::to_string(c.money) + ";41:ap_give 7340002;", 160, 150, dump);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("[ap] given 500 Dren"), std::string::npos) << r.output;
    const kv::test::StateDump state = kv::test::ReadStateDump(dump);
    ASSERT_EQ(state.header.size(), kv::test::kStateDumpHeader) << r.output;
    EXPECT_EQ(static_cast<std::int32_t>(
                  kv::runtime::load_u32le(state.header, kv::game::field::header::kMoney).value_or(0)),
              c.expected);
  }
}

// ---- Skillsanity at a member's join ----

// The console gives a received move of Dufrey's (move 2) on map 7, where Dufrey is not in the party, and then
// warps to map 8, where he joins.
// The move waits for Dufrey's join whatever the option. With the specials on (special_only, insanity) the join
// puts his moves in order and the received move is known after it; with them off (none, skills_only) the join
// leaves his moves as they were.
TEST_F(ApConsoleRun, TheJoinTeachesReceivedMovesOnlyWithTheSpecialsOn) {
  struct Case {
    const char* skillsanity;
    bool specials;
  };
  for (const Case& c :
       {Case{"none", false}, Case{"skills_only", false}, Case{"special_only", true}, Case{"insanity", true}}) {
    SCOPED_TRACE(c.skillsanity);
    kv::test::SeedBuilder seed = story_seed();
    seed.option("skillsanity", kv::game::ap::Json::from_string(c.skillsanity));
    seed.item("7340010", kv::test::J(R"({"kind": "move", "character": "Dufrey", "index": 2})"));
    const std::filesystem::path dump = dir.path() / (std::string(c.skillsanity) + ".dump");
    const kv::test::ShellRun r =
        run(seed, "40:ap_give 7340010;120:warp " + std::to_string(kJoinMap) + ";", 260, 250, dump);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::size_t waits = r.output.find("[ap] skillsanity: Dufrey's move 2 waits for their join\n");
    const std::size_t warped = r.output.find("[debug] warping to map 8\n");
    ASSERT_NE(waits, std::string::npos) << r.output;
    ASSERT_NE(warped, std::string::npos) << r.output;
    EXPECT_LT(waits, warped) << r.output;
    // The story rules leave the level alone: Dufrey's own level is in the line, and the level list of the battle's
    // tables is not loaded on the field, so only the received move counts.
    const std::size_t synced = r.output.find("[ap] skillsanity: Dufrey at level ");
    EXPECT_EQ(synced != std::string::npos, c.specials) << r.output;
    if (c.specials) {
      EXPECT_NE(r.output.find(": 0 learn points checked, 0 moves to find, 1 received known\n", synced),
                std::string::npos)
          << r.output;
    }

    const kv::test::StateDump state = kv::test::ReadStateDump(dump);
    ASSERT_EQ(state.status.size(), kv::test::kStateDumpStatus) << r.output;
    ASSERT_EQ(state.stats.size(), kv::test::kStateDumpStats) << r.output;
    int slot = -1;
    for (int s = 0; s < 8 && slot < 0; ++s) {
      if ((state.status[96 * s] | (state.status[96 * s + 1] << 8)) == kDufrey) slot = s;
    }
    ASSERT_GE(slot, 0) << "Dufrey joined" << r.output;
    // The stats record's known-move bytes begin at 60.
    EXPECT_EQ(state.stats[208 * static_cast<std::size_t>(slot) + 60 + kMove] != 0, c.specials) << r.output;
  }
}

}  // namespace
}  // namespace kv::game::ap::logic
