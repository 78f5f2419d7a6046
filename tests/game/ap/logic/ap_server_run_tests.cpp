// Whole korvane runs against the loopback Archipelago test server: the slot connects and the checks go out, a map
// script's chest reaches the server, received items are given in free play, a DeathLink bounce makes the party
// fall without one going back, and a server with another seed leaves the game offline.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/ap/ap_test_server.h"
#include "tests/support/ap/seed_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace kv::game::ap::logic {
namespace {

using kv::ap_net::test::ApTestServer;
using kv::ap_net::test::TestServerOptions;
using kv::test::ScriptBuilder;
using kv::test::ScriptGlobal;
using kv::test::ScriptType;
using kv::test::ShellQuote;

using kv::test::typical_location::kChest;  // the typical seed's chest: flag 120

class ApServerRun : public ::testing::Test {
 protected:
  // The fixture map's script: opens the chest (sets its flag) when `open_chest`, hands the leader (actor slot 0)
  // to the player, so the field is in free play, and ends.
  void make_disc(bool open_chest) {
    ScriptBuilder s;
    if (open_chest) s.store(ScriptType::kFlag, ScriptGlobal(120), 1);
    s.store(ScriptType::kS16, ScriptGlobal(0x10), 0);
    s.ret();
    kv::test::FieldDiscOptions options;
    options.maps[kMap] = kv::test::MapEntryBuilder().script(s).bytes();
    cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
  }

  static TestServerOptions server_options(const std::string& seed = "48151623") {
    TestServerOptions o;
    o.slot = "Player1";
    o.seed = seed;
    o.slot_number = 1;
    return o;
  }

  // Starts a paced headless run (60 vblanks a second, so the network has time) of `frames` frames against the
  // server; the result comes when the run ends.
  std::future<kv::test::ShellRun> start(const ApTestServer& server, int frames, const std::string& extra_env = "") {
    kv::test::SeedBuilder seed(2);
    seed.typical().option("world_mode", kv::game::ap::Json::from_string("story"));
    seed.option("party_rules", kv::game::ap::Json::from_string("story"));
    const std::filesystem::path seed_file = dir.path() / "game.apav2";
    kv::test::write_file(seed_file, seed.text());
    const std::string args = "--ap-seed " + ShellQuote(seed_file.string()) + " --map " + std::to_string(kMap) +
                             " --frames " + std::to_string(frames);
    const std::string env = "KV_AP_SERVER=" + ShellQuote(server.url()) + " KV_PACE=1 KV_HEROSLOT_ORDER= KV_BENCH= " + extra_env;
    const std::filesystem::path home = dir.path();
    const std::filesystem::path disc = cue;
    return std::async(std::launch::async, [home, disc, args, env] {
      return kv::test::RunKorvaneOnDisc(home, disc, args, env);
    });
  }

  static bool has(const kv::test::ShellRun& run, const std::string& part) {
    return run.output.find(part) != std::string::npos;
  }

  static constexpr int kMap = 7;
  kv::test::TempDir dir;
  std::filesystem::path cue;
};

TEST_F(ApServerRun, ConnectsSendsTheChestAndGivesTheServersItems) {
  make_disc(/*open_chest=*/true);
  TestServerOptions options = server_options();
  // An item the slot received before this run: 500 Dren, found by another player.
  options.items = nlohmann::json::array({{{"item", 7340002}, {"location", 1}, {"player", 2}, {"flags", 0}}});
  ApTestServer server(options);
  const std::filesystem::path dump = dir.path() / "end.dump";
  const kv::test::ShellRun run = start(server, 600, "KV_STATE_DUMP=" + ShellQuote("590:" + dump.string())).get();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(has(run, "[ap] connected (slot 1): sent ")) << run.output;
  bool chest_sent = false;
  for (const nlohmann::json& command : server.received("LocationChecks")) {
    for (const auto& id : command.value("locations", nlohmann::json::array())) chest_sent |= id == kChest;
  }
  EXPECT_TRUE(chest_sent) << run.output;
  EXPECT_TRUE(has(run, "[ap] server item 0: 500 Dren")) << run.output;
  EXPECT_TRUE(has(run, "[ap] given 500 Dren (server item 0)")) << run.output;
  // The money in the game header: the seed's start hand-out (300) and the server's 500.
  const kv::test::StateDump state = kv::test::ReadStateDump(dump);
  ASSERT_GE(state.header.size(), 0x1Cu) << run.output;
  const std::int32_t money = static_cast<std::int32_t>(state.header[0x18] | (state.header[0x19] << 8) |
                                                       (state.header[0x1A] << 16) |
                                                       (static_cast<std::uint32_t>(state.header[0x1B]) << 24));
  EXPECT_EQ(money, 800) << run.output;
  // The tracker's map value went to the data storage under the team and slot.
  EXPECT_FALSE(server.stored("av2_map_0_1").is_null()) << run.output;
}

TEST_F(ApServerRun, DeathLinkBounceMakesThePartyFallAndNoneGoesBack) {
  make_disc(/*open_chest=*/false);
  ApTestServer server(server_options());
  std::future<kv::test::ShellRun> pending = start(server, 300);
  // The game's first tracker values go out once its slot is connected and the field runs (a DeathLink on the
  // title is dropped): the bounce follows them, and the party falls at its next free play. The wait ends with
  // them; its bound only guards against a run that never sends them.
  ASSERT_TRUE(server.wait_for("Set", 1, std::chrono::milliseconds(60000)));
  server.send_all(nlohmann::json::array(
      {{{"cmd", "Bounced"},
        {"tags", {"DeathLink"}},
        {"data", {{"time", 1700000000.5}, {"source", "Rival"}, {"cause", "Rival fell"}}}}}));
  const kv::test::ShellRun run = pending.get();
  EXPECT_TRUE(has(run, "[ap] DeathLink received from Rival: Rival fell")) << run.output;
  EXPECT_TRUE(has(run, "[ap] DeathLink from Rival: the party falls")) << run.output;
  EXPECT_FALSE(has(run, "game over: DeathLink sent")) << run.output;
  EXPECT_TRUE(server.received("Bounce").empty()) << run.output;
}

TEST_F(ApServerRun, AnotherSeedOnTheServerLeavesTheGameOffline) {
  make_disc(/*open_chest=*/true);
  ApTestServer server(server_options("another-seed"));
  const kv::test::ShellRun run = start(server, 150).get();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(has(run, "[ap] the server's seed is another-seed, the seed file's 48151623: staying offline"))
      << run.output;
  EXPECT_FALSE(has(run, "[ap] connected (slot")) << run.output;
  EXPECT_TRUE(server.received("LocationChecks").empty()) << run.output;
}

}  // namespace
}  // namespace kv::game::ap::logic
