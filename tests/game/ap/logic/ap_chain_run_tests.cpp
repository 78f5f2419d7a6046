// The whole Archipelago chain in korvane against the loopback test server: the server's items received and given
// in free play, the game saved through the camp menu with its sidecar, the save loaded in a new run, the server's
// list sent again from its start, and only the item the save had not taken in given.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "disc/release.h"
#include "game/field/core/field_context.h"
#include "runtime/base/bytes.h"
#include "tests/support/ap/ap_run.h"
#include "tests/support/ap/ap_test_server.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/card_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/menu/camp_builder.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/title/title_builder.h"

namespace kv::game::ap::logic {
namespace {

using Bytes = std::vector<std::uint8_t>;
using kv::ap_net::test::ApTestServer;
using kv::ap_net::test::TestServerOptions;
using kv::test::CountOf;
using kv::test::ServerItem;
using kv::test::ShellQuote;

using kv::test::kCampRunMap;
// The typical seed's items: 3 Healing Leaves (game item 1) and 500 Dren.
constexpr std::int64_t kLeaves = 7340001;
constexpr std::int64_t kDren = 7340002;
constexpr int kLeafItem = 1;
// The save goes to the card's first row: save number 1, whose sidecar is "<card>.slot01.ap.json".
constexpr int kSaveNumber = 1;

// The money in a game header (block 2).
std::int32_t money_of(const Bytes& header) {
  return static_cast<std::int32_t>(kv::runtime::load_u32le(header, kv::game::field::header::kMoney).value_or(0));
}

class ApChainRun : public ::testing::Test {
 protected:
  // A title disc holding the camp menu's files and the game's save identity in both programs, so that the camp
  // menu saves and the title loads; map 5's script hands the leader to the player and ends, so the field is in
  // free play.
  void SetUp() override {
    kv::test::CampMenuDisc camp;
    kv::test::ScriptBuilder script;
    script.ext(0x84, {}).ret();
    camp.field.maps[kCampRunMap] = kv::test::MapEntryBuilder().script(script).bytes();
    cue = kv::test::WriteCampTitleDisc(camp, dir.path() / "disc");

    card = dir.path() / "card1.mcd";
    kv::test::write_file(card, kv::test::BuildCardImage());
    // The typical seed in story mode, without a start hand-out: every notice of the runs is a server item's.
    kv::test::SeedBuilder builder(2);
    builder.typical().remove("start").option("world_mode", kv::game::ap::Json::from_string("story"));
    builder.option("party_rules", kv::game::ap::Json::from_string("story"));
    seed = dir.path() / "game.apav2";
    kv::test::write_file(seed, builder.text());
  }

  static TestServerOptions server_options(nlohmann::json items) {
    TestServerOptions o;
    o.slot = "Player1";
    o.seed = "48151623";
    o.slot_number = 1;
    o.items = std::move(items);
    return o;
  }

  // A paced headless run (the network has time) of `frames` frames with card 1, against the server.
  std::future<kv::test::ShellRun> start(const ApTestServer& server, const std::string& args, const std::string& env) {
    const std::string all_args =
        "--ap-seed " + ShellQuote(seed.string()) + " --memcard1 " + ShellQuote(card.string()) + " " + args;
    const std::string all_env = kv::test::ApServerEnv(server) + " KV_TRACE=1 " + env;
    const std::filesystem::path home = dir.path();
    const std::filesystem::path disc = cue;
    return std::async(std::launch::async, [home, disc, all_args, all_env] {
      return kv::test::RunKorvaneOnDisc(home, disc, all_args, all_env);
    });
  }

  // The save block of save `kSaveNumber` on the card; empty when there is none.
  Bytes saved_block() const {
    const std::string code(kv::disc::current_release().card_code);
    return kv::test::ReadCardFile(kv::test::read_file(card), kv::test::CardSaveName(code, kSaveNumber));
  }
  std::filesystem::path sidecar() const { return dir.path() / "card1.slot01.ap.json"; }

  kv::test::TempDir dir;
  std::filesystem::path cue;
  std::filesystem::path card;
  std::filesystem::path seed;
};

// The camp menu's save: open (triangle), up to Data (the cursor wraps), Data, Save, card 1, its first free row,
// "yes"; then back out of the list, the card choice and the root menu. From vblank `first` on.
std::string save_presses(int first) {
  const std::vector<std::pair<int, const char*>> presses = {
      {0, "triangle"}, {70, "up"},      {100, "cross"},  {130, "cross"},  {220, "cross"}, {280, "cross"},
      {340, "cross"},  {480, "circle"}, {520, "circle"}, {560, "circle"}, {600, "circle"}};
  std::string input;
  for (const auto& [at, button] : presses) {
    input += std::to_string(first + at) + ":" + button + "," + std::to_string(first + at + 2) + ":none,";
  }
  input.pop_back();
  return input;
}

// Run 1: the server holds two items the slot received before (500 Dren, then 3 Healing Leaves). Both are given in
// free play, one notice after the other, and then the game is saved: the sidecar takes the received index 2. Run
// 2 loads that save from the title; the server, which has received a third item since (500 Dren again), sends its
// whole list from index 0 when the slot connects. Only the third item is given: the money is the saved money and
// 500, and the Healing Leaves stay as saved.
//
// Run 3: the sidecar's received index is damaged (-1), and is read as 0 at every load, as for a save without a
// sidecar. The first load gives the server's one item; a DeathLink then ends the game while it holds index 1, the
// title loads the save again, and the item is given again: the index the game held before the load is not kept.
TEST_F(ApChainRun, ReceiveSaveLoadInANewRunAndOnlyTheItemTheSaveLacksIsGiven) {
  // The gives wait for each other's notice (about 211 frames each); the save starts after both.
  constexpr int kSaveFrom = 700;
  {
    ApTestServer server(server_options(nlohmann::json::array({ServerItem(kDren), ServerItem(kLeaves)})));
    const kv::test::ShellRun run =
        start(server, "--map " + std::to_string(kCampRunMap) + " --frames 1200 --input " + save_presses(kSaveFrom),
              "KV_LOAD_SAVE= KV_SAVE_ANYWHERE=1")
            .get();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(CountOf(run.output, "[ap] given 500 Dren (server item 0)\n"), 1) << run.output;
    EXPECT_EQ(CountOf(run.output, "[ap] given 3 x Healing Leaf (server item 1)\n"), 1) << run.output;
    EXPECT_EQ(CountOf(run.output, "[ap] saved " + sidecar().string() + "\n"), 1) << run.output;
  }
  const Bytes block = saved_block();
  ASSERT_EQ(block.size(), 8192u);
  const kv::test::SaveBlockContents saved = kv::test::ReadSaveBlock(block);
  ASSERT_EQ(saved.error, "");
  std::string side = kv::test::read_text_file(sidecar());
  const std::string index_two = "\"received_index\": 2";
  const std::size_t index_at = side.find(index_two);
  ASSERT_NE(index_at, std::string::npos) << side;

  {
    ApTestServer server(
        server_options(nlohmann::json::array({ServerItem(kDren), ServerItem(kLeaves), ServerItem(kDren)})));
    const std::filesystem::path dump = dir.path() / "end.dump";
    const kv::test::ShellRun run =
        start(server, "--frames 600", "KV_LOAD_SAVE=0 KV_STATE_DUMP=" + ShellQuote("590:" + dump.string())).get();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("[ap] loaded " + sidecar().string() + ": 0 checks, received index 2"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("[ap] server item 2: 500 Dren"), std::string::npos) << run.output;
    EXPECT_EQ(CountOf(run.output, "[ap] given 500 Dren (server item 2)\n"), 1) << run.output;
    EXPECT_EQ(CountOf(run.output, "(server item 0)"), 0) << run.output;
    EXPECT_EQ(CountOf(run.output, "(server item 1)"), 0) << run.output;
    const kv::test::StateDump state = kv::test::ReadStateDump(dump);
    ASSERT_EQ(state.header.size(), kv::test::kStateDumpHeader) << run.output;
    EXPECT_EQ(money_of(state.header), money_of(saved.header) + 500);
    EXPECT_EQ(kv::test::ItemCount(state.inventory, kLeafItem), kv::test::ItemCount(saved.game_state, kLeafItem));
  }

  side.replace(index_at, index_two.size(), "\"received_index\": -1");
  kv::test::write_file(sidecar(), side);
  {
    ApTestServer server(server_options(nlohmann::json::array({ServerItem(kDren)})));
    const kv::test::ShellRun run =
        start(server, "--debug --frames 1000", "KV_LOAD_SAVE=0 KV_DEBUG_INPUT=" + ShellQuote("400:ap_deathlink;"))
            .get();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string dropped =
        "[ap] sidecar \"received_index\": -1 is not 0-2147483647; read as 0, as for a save without a sidecar: the "
        "server's items are given again\n";
    // Each load reads the sidecar in the check before it and in the load itself.
    EXPECT_GE(CountOf(run.output, dropped), 2) << run.output;
    const std::string loaded = "[ap] loaded " + sidecar().string() + ": 0 checks, received index 0";
    const std::size_t first_load = run.output.find(loaded);
    const std::size_t first_give = run.output.find("[ap] given 500 Dren (server item 0)\n");
    const std::size_t fall = run.output.find("[ap] DeathLink from the console: the party falls");
    ASSERT_NE(first_load, std::string::npos) << run.output;
    ASSERT_NE(fall, std::string::npos) << run.output;
    const std::size_t second_load = run.output.find(loaded, fall);
    ASSERT_NE(second_load, std::string::npos) << run.output;
    const std::size_t second_give = run.output.find("[ap] given 500 Dren (server item 0)\n", second_load);
    EXPECT_LT(first_load, first_give);
    EXPECT_LT(first_give, fall);
    EXPECT_NE(second_give, std::string::npos) << run.output;
    EXPECT_EQ(CountOf(run.output, "[ap] given 500 Dren (server item 0)\n"), 2) << run.output;
  }
}

}  // namespace
}  // namespace kv::game::ap::logic
