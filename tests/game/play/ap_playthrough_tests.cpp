// The Archipelago playthrough: the real korvane, headless and paced, plays the fixture game with the fixture seed
// (tests/support/game/fixture_seed.h: the talker's and the chest's checks hold Friend's items, the story battle's
// holds 500 Dren of the slot's own) against the loopback test server, with the state checked at each checkpoint
// against values worked out from the seed, the fixture game and the game's rules.
//
// The server speaks as a room does: it prints every placed item that a check sends and every connection that joins
// (with names from the data packages of the slot's game and Friend's), follows new checks with RoomUpdate, answers
// Sync with the whole item list, and while it is down it refuses connections.
//
// Four runs, each a leg of the fixture game with its own server:
//   1. From the boot opening: New Game, the town's talker and chest. The server lists two items Friend found (2
//      potions, 250 Dren). Once the talker's check has reached it, the server goes down and, while down, Friend
//      finds the sword; the chest is opened while the link is down; the server comes back once the run has passed
//      the chest. Then the town's save point writes save 1 with its sidecar.
//   2. A new run loads save 1 (the title's KV_LOAD_SAVE short cut); the server lists a fourth item (250 Dren).
//      The hero wears the received sword, the party wins the story battle, and the server then sends a DeathLink.
//   3. A new run loads save 1 on a first disc whose story battle the party cannot survive: the party is wiped.
//   4. A new run loads save 1 while the server is down; the server comes up and the game connects. Another game on
//      the slot wins the story battle (RoomUpdate), Friend finds 250 Dren, whose message is lost, and 2 potions,
//      whose message shows the gap: the game asks for the whole list (Sync). Later the server drops the link and
//      the game connects again.
// Runs 2, 3 and 4 play at the same time, each against its own server.
//
// Sections: The server and the runs / Legs / Checks / The link / Received items / DeathLink
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ap/ap_run.h"
#include "tests/support/ap/ap_test_server.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/game/fixture_game.h"
#include "tests/support/game/fixture_play.h"
#include "tests/support/game/fixture_seed.h"
#include "tests/support/menu/save_block_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using kv::ap_net::test::ApTestServer;
using kv::ap_net::test::TestServerOptions;
using kv::test::CountOf;
using kv::test::ServerItem;
using kv::test::ShellQuote;
using kv::test::StateDump;
using nlohmann::json;
using namespace kv::test::play;

constexpr std::int64_t kTalker = kv::test::kSeedTalkerLocation;
constexpr std::int64_t kChest = kv::test::kSeedChestLocation;
constexpr std::int64_t kStory = kv::test::kSeedStoryLocation;

// ---- The server and the runs ----

// The fixture seed, written once per process.
const std::filesystem::path& SeedFile() {
  static const std::filesystem::path file = [] {
    const std::filesystem::path path = RunFolder() / "fixture.apav2";
    kv::test::write_file(path, kv::test::FixtureGameSeed().text());
    return path;
  }();
  return file;
}

// Friend's game, and the places in it where Friend finds the slot's items.
constexpr const char* kFriendsGame = "Otherworld";
constexpr std::int64_t kOldMill = 201;
constexpr std::int64_t kBellTower = 202;
constexpr std::int64_t kSunkenShip = 203;
constexpr std::int64_t kLighthouse = 204;
constexpr std::int64_t kWell = 205;

// The multiworld's data packages: the names the server's messages are printed with.
json DataPackage() {
  return {{"games",
           {{"Aruvell",
             {{"item_name_to_id",
               {{"2 Potions", kv::test::kSeedPotions},
                {"250 Dren", kv::test::kSeedDren},
                {"Sword", kv::test::kSeedSword},
                {"500 Dren", kv::test::kSeedStoryItem}}},
              {"location_name_to_id", {{"Town talker", kTalker}, {"Town chest", kChest}, {"Story battle", kStory}}},
              {"checksum", "aruvell-1"}}},
            {kFriendsGame,
             {{"item_name_to_id", {{"Lantern", kv::test::kSeedLantern}, {"Hookshot", kv::test::kSeedHookshot}}},
              {"location_name_to_id",
               {{"Old Mill", kOldMill},
                {"Bell Tower", kBellTower},
                {"Sunken Ship", kSunkenShip},
                {"Lighthouse", kLighthouse},
                {"Well", kWell}}},
              {"checksum", "otherworld-1"}}}}}};
}

// The loopback server of the fixture seed's multiworld (the slot and Friend), listing `items` for the slot and
// knowing `checked` as the slot's checked locations; its locations hold the seed's items.
TestServerOptions ServerOptions(json items, std::vector<std::int64_t> checked = {}) {
  TestServerOptions o;
  o.slot = kv::test::kSeedSlotName;
  o.seed = kv::test::kSeedName;
  o.slot_number = kv::test::kSeedSlot;
  o.players = json::array({{{"team", 0}, {"slot", kv::test::kSeedSlot}, {"alias", kv::test::kSeedSlotName},
                            {"name", kv::test::kSeedSlotName}},
                           {{"team", 0}, {"slot", kv::test::kSeedFriendSlot}, {"alias", kv::test::kSeedFriendName},
                            {"name", kv::test::kSeedFriendName}}});
  o.slot_info = {
      {std::to_string(kv::test::kSeedSlot), {{"name", kv::test::kSeedSlotName}, {"game", "Aruvell"}}},
      {std::to_string(kv::test::kSeedFriendSlot), {{"name", kv::test::kSeedFriendName}, {"game", kFriendsGame}}}};
  o.data_package = DataPackage();
  constexpr std::int32_t kProgression = 1;
  o.placements = {{kTalker, {kv::test::kSeedLantern, kv::test::kSeedFriendSlot, kProgression}},
                  {kChest, {kv::test::kSeedHookshot, kv::test::kSeedFriendSlot, kProgression}},
                  {kStory, {kv::test::kSeedStoryItem, kv::test::kSeedSlot, 0}}};
  o.items = std::move(items);
  o.checked = std::move(checked);
  return o;
}

// An item Friend found for the slot at a place of Friend's world.
json FromFriend(std::int64_t item, std::int64_t place) { return ServerItem(item, kv::test::kSeedFriendSlot, place); }

// The items Friend found before runs 2 to 4: the two of run 1's start and the sword found while the server was
// down.
json ItemsOfSave1() {
  return json::array({FromFriend(kv::test::kSeedPotions, kOldMill), FromFriend(kv::test::kSeedDren, kBellTower),
                      FromFriend(kv::test::kSeedSword, kSunkenShip)});
}

// Starts a leg of the seed against the server in the background; the result comes when the run ends.
std::future<LegRun> PlayAgainst(const ApTestServer& server, Leg leg) {
  leg.args += " --ap-seed " + ShellQuote(SeedFile().string());
  leg.env += " " + kv::test::ApServerEnv(server);
  return std::async(std::launch::async, [leg] { return Play(leg); });
}

// Waits until a leg's dump exists: the run has reached the dump's vblank. False when `timeout` passed first.
bool WaitForDump(const Leg& leg, const std::string& name, std::chrono::seconds timeout = std::chrono::seconds(180)) {
  const std::filesystem::path file = RunFolder() / (leg.name + "_" + name);
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A run against a server: the leg's result, what the server received, and what it had received at the run's
// turning point (run 1: before the server came back; run 2: when the server sent its DeathLink); the server's
// address and how many connections it opened.
struct ApRun {
  LegRun leg;
  std::vector<json> commands;
  std::vector<json> snapshot;
  std::string url;
  int connections = 0;
};

// A run's output up to the first `marker` after `from` (all of it when there is none).
std::string OutputUntil(const std::string& output, const std::string& marker, std::size_t from = 0) {
  return output.substr(0, output.find(marker, from));
}

// The line of a run's output that starts at `at`.
std::string LineAt(const std::string& output, std::size_t at) {
  return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
}

// The commands with "cmd" `cmd`.
std::vector<json> Commands(const std::vector<json>& commands, const std::string& cmd) {
  std::vector<json> out;
  for (const json& c : commands) {
    if (c.value("cmd", std::string()) == cmd) out.push_back(c);
  }
  return out;
}

// How many LocationChecks commands hold the location.
int ChecksHolding(const std::vector<json>& commands, std::int64_t location) {
  int n = 0;
  for (const json& c : Commands(commands, "LocationChecks")) {
    const json& ids = c["locations"];
    n += std::count(ids.begin(), ids.end(), json(location)) > 0 ? 1 : 0;
  }
  return n;
}

// ---- Legs ----

// New Game from the title with its defaults but the hero's name ("Rowan": the naming screen's Circle deletes the
// default name's last letter, its accept key takes the rest), the prologue skipped: the town from vblank 912.
void NewGame(Pad& pad) {
  for (const int frame : {620, 660, 700, 740}) pad.press(frame, "start", 2);
  pad.press(770, "circle", 2).press(782, "cross", 2).press(794, "right", 2).press(806, "cross", 2);
  pad.press(818, "start", 2).press(900, "start", 2);
}

// The town's save point (a step left faces it), card 1, the first free row, yes; then back out of the list and
// the card choice. From vblank `first`; the menu has closed 530 vblanks later.
void SaveAtTheTownsSavePoint(Pad& pad, int first) {
  pad.press(first, "left").press(first + 20, "cross", 2);
  for (const int at : {220, 280, 340}) pad.press(first + at, "cross", 2);
  for (const int at : {470, 510}) pad.press(first + at, "circle", 2);
}

// Run 1. The notices come one at a time, each shown for about 211 vblanks: "Sent Lantern to Friend" (the talk,
// vblank 940), "Sent Hookshot to Friend" (the chest, 1030), "Archipelago: connected" (the server is back), then
// the gives of server items 0, 1 and 2, each with its notice; so the third give has come by about vblank 2050.
// The save starts at vblank 2300.
const ApRun& NewGameRun() {
  static const ApRun result = [] {
    ApRun r;
    ApTestServer server(
        ServerOptions(json::array({ItemsOfSave1()[0], ItemsOfSave1()[1]})));
    Leg leg;
    leg.name = "ap_new_game";
    leg.frames = 2840;
    NewGame(leg.pad);
    // A step up faces the talker, confirm talks; a step right faces the chest, confirm opens it.
    leg.pad.press(920, "up").press(940, "cross", 2);
    leg.pad.press(1010, "right").press(1030, "cross", 2);
    SaveAtTheTownsSavePoint(leg.pad, 2300);
    leg.dumps = {{1100, "chest"}, {2290, "given"}};
    r.url = server.url();
    std::future<LegRun> pending = PlayAgainst(server, leg);
    EXPECT_TRUE(server.wait_for("LocationChecks", 1, std::chrono::seconds(180)));
    EXPECT_TRUE(server.go_offline());
    server.add_items(json::array({ItemsOfSave1()[2]}));
    EXPECT_TRUE(WaitForDump(leg, "chest"));
    r.snapshot = server.received();
    EXPECT_TRUE(server.come_online());
    r.leg = pending.get();
    r.commands = server.received();
    r.connections = server.connections_opened();
    return r;
  }();
  return result;
}

// Runs 2, 3 and 4, started together.
struct LaterRuns {
  ApRun story;
  ApRun wipe;
  ApRun resync;
};

// Run 3's first disc: the story battle's three enemies have 30,000 HP and an attack of 60,000, so the party falls.
std::filesystem::path DeadlyStoryDisc() {
  kv::test::FixtureGame game;
  std::vector<kv::test::BattleRunDisc::RunEnemy> enemies;
  for (const kv::test::GameEnemy& e : kv::test::kGameStoryEnemies) {
    enemies.push_back({e.type, e.x, e.z, 30000, {e.exp, e.money}, 60000});
  }
  constexpr std::int16_t kNoEscape = 1;
  game.battle.formation_roster(kv::test::kGameStoryFormation, enemies, kNoEscape);
  return kv::test::WriteCdImage(game.recipe(1), RunFolder() / "deadly", "Game Disc 1", true).cue;
}

// From a loaded save 1 (in the town): through the town's door (up and right), across the field map to its door to
// the story map (left) and up into the story battle's region, which starts the battle 430 to 460 vblanks after
// `first`.
void WalkToTheStoryBattleFrom(Pad& pad, int first) {
  pad.press(first + 30, "up+right", 150).press(first + 200, "left", 95).press(first + 320, "up", 80);
}

const LaterRuns& Later() {
  static const LaterRuns result = [] {
    LaterRuns r;
    const std::filesystem::path card = NewGameRun().leg.card;
    const std::vector<std::int64_t> checked = {kTalker, kChest};

    // Run 3: the walk into the story battle, where the party is wiped (the battle from vblank 430; the loss
    // ends it at about 1750) and the game over follows.
    ApTestServer wipe_server(ServerOptions(ItemsOfSave1(), checked));
    Leg wipe;
    wipe.name = "ap_wipe";
    wipe.start_card = card;
    wipe.frames = 1900;
    wipe.env = "KV_LOAD_SAVE=0";
    wipe.disc1 = DeadlyStoryDisc();
    WalkToTheStoryBattleFrom(wipe.pad, 0);
    std::future<LegRun> wiped = PlayAgainst(wipe_server, wipe);

    // Run 4, standing in the town. The server is down when the run starts and comes up after vblank 240; the game
    // connects at its next try, by vblank 720 (its tries are 1, 2, 4 and 8 seconds apart). Once its checks have come
    // in (it has joined the slot), the server's steps follow at once; the notices of the connection and of the two
    // gifts take about 730 vblanks, so both gifts are given by vblank 1450. The server drops the link after vblank
    // 1500, which the game makes good a second later.
    ApTestServer resync_server(ServerOptions(ItemsOfSave1(), checked));
    EXPECT_TRUE(resync_server.go_offline());
    Leg resync;
    resync.name = "ap_resync";
    resync.start_card = card;
    resync.frames = 2450;
    resync.env = "KV_LOAD_SAVE=0";
    resync.dumps = {{240, "refused"}, {1500, "resynced"}, {2400, "after"}};
    r.resync.url = resync_server.url();
    std::future<LegRun> resynced = PlayAgainst(resync_server, resync);
    std::future<void> resync_steps = std::async(std::launch::async, [&] {
      EXPECT_TRUE(WaitForDump(resync, "refused"));
      EXPECT_TRUE(resync_server.come_online());
      EXPECT_TRUE(resync_server.wait_for("LocationChecks", 1, std::chrono::seconds(180)));
      resync_server.check_elsewhere({kStory});
      resync_server.add_items(json::array({FromFriend(kv::test::kSeedDren, kLighthouse)}), false);
      resync_server.add_items(json::array({FromFriend(kv::test::kSeedPotions, kWell)}));
      EXPECT_TRUE(resync_server.wait_for("Sync", 1, std::chrono::seconds(180)));
      EXPECT_TRUE(WaitForDump(resync, "resynced"));
      resync_server.drop_connections();
    });

    // Run 2. The main menu's Equipment page: the hero, equipment slot 0, the sword (the second row), then out
    // of the menu. Then the walk into the story battle (from vblank 910). There (the members take orders from
    // about vblank 1170) circle starts choosing the controlled member, right moves to Mira, circle ends the
    // choice; triangle opens her command ring on Spell, cross opens the list on the bolt, takes it and orders it
    // at the enemies; back to the hero the same way (left), whose attacks finish the enemies. The field is back
    // on the story map at vblank 2576; the story battle's item is given at once.
    json items = ItemsOfSave1();
    items.push_back(FromFriend(kv::test::kSeedDren, kLighthouse));
    ApTestServer story_server(ServerOptions(items, checked));
    Leg story;
    story.name = "ap_story";
    story.start_card = card;
    story.frames = 3150;
    story.env = "KV_LOAD_SAVE=0 KV_SPELL_TRACE=1";
    Pad& pad = story.pad;
    for (const auto& [frame, button] : std::vector<std::pair<int, const char*>>{{30, "triangle"},
                                                                                {100, "down"},
                                                                                {120, "down"},
                                                                                {140, "cross"},
                                                                                {170, "cross"},
                                                                                {250, "cross"},
                                                                                {280, "down"},
                                                                                {310, "cross"},
                                                                                {350, "circle"},
                                                                                {410, "circle"}}) {
      pad.press(frame, button, 2);
    }
    WalkToTheStoryBattleFrom(pad, 450);
    Presses(pad, {{1173, "circle"},
                  {1203, "right"},
                  {1233, "circle"},
                  {1263, "triangle"},
                  {1293, "cross"},
                  {1323, "cross"},
                  {1353, "cross"},
                  {1413, "circle"},
                  {1443, "left"},
                  {1473, "circle"}});
    pad.repeat(1513, 2613, 16, "cross");
    story.dumps = {{440, "equipped"}, {2700, "after_story"}};
    std::future<LegRun> played = PlayAgainst(story_server, story);
    // Once the story battle's item has been given, the server sends a DeathLink of another player's.
    EXPECT_TRUE(WaitForDump(story, "after_story"));
    r.story.snapshot = story_server.received();
    story_server.send_all(json::array(
        {{{"cmd", "Bounced"},
          {"tags", {"DeathLink"}},
          {"data", {{"time", 1700000000.5}, {"source", "Rival"}, {"cause", "Rival fell"}}}}}));
    r.story.leg = played.get();
    r.story.commands = story_server.received();
    r.wipe.leg = wiped.get();
    r.wipe.commands = wipe_server.received();
    resync_steps.get();
    r.resync.leg = resynced.get();
    r.resync.commands = resync_server.received();
    r.resync.connections = resync_server.connections_opened();
    return r;
  }();
  return result;
}

// Run 2's output until the title that follows the party's fall. After that the title's KV_LOAD_SAVE short cut
// loads save 1 again, which by the sidecar's rules sends every check again and gives the older state what this
// run found after that save (the story battle's item).
std::string StoryRunUntilTheTitle() {
  const std::string& out = Later().story.leg.shell.output;
  return OutputUntil(out, "[ap] the title at vblank ", out.find("the party falls"));
}

}  // namespace

// ---- Checks ----

// The talker's check (its flag) reaches the server once, as the talk sets it; the server then goes down, and the
// chest's check, made while the link is down, does not reach it. When the server is back, the game connects
// again and sends every check it holds: the talker's again and the chest's.
TEST(ApPlaythrough, ChecksAreSentOnceWhenFoundAndAgainAfterTheServerDroppedTheLink) {
  const ApRun& run = NewGameRun();
  const std::string& out = run.leg.shell.output;
  ASSERT_EQ(run.leg.shell.exit_code, 0) << out;
  ExpectClean(out);
  EXPECT_EQ(CountOf(out, "[ap] check " + std::to_string(kTalker) + " (Town talker): Lantern for Friend\n"), 1) << out;
  EXPECT_EQ(CountOf(out, "[ap] check " + std::to_string(kChest) + " (Town chest): Hookshot for Friend\n"), 1) << out;

  const std::vector<json> before = Commands(run.snapshot, "LocationChecks");
  ASSERT_EQ(before.size(), 1u) << out;
  EXPECT_EQ(before[0]["locations"], json::array({kTalker}));

  const std::vector<json> after(run.commands.begin() + static_cast<std::ptrdiff_t>(run.snapshot.size()),
                                run.commands.end());
  EXPECT_GE(ChecksHolding(after, kTalker), 1) << out;
  EXPECT_GE(ChecksHolding(after, kChest), 1) << out;
  EXPECT_EQ(CountOf(out, "[ap] connected (slot 1): sent 0 checks, 0 checked elsewhere\n"), 1) << out;
  EXPECT_EQ(CountOf(out, "[ap] connected (slot 1): sent 2 checks, 0 checked elsewhere\n"), 1) << out;
}

// The story battle's check goes out once, when the battle is won, and its own item (500 Dren) is given once; the
// battle is the seed's goal, so the goal is flagged on the server. A lost story battle sends no check.
TEST(ApPlaythrough, TheStoryBattleSendsItsCheckOnceAndGivesItsOwnItemOnce) {
  const ApRun& run = Later().story;
  ASSERT_EQ(run.leg.shell.exit_code, 0) << run.leg.shell.output;
  ExpectClean(run.leg.shell.output);
  const std::string out = StoryRunUntilTheTitle();
  ASSERT_NE(out.find("[battle] exit: encounter " + std::to_string(kv::test::kGameStoryFormation) + " outcome 0 "),
            std::string::npos)
      << out;
  EXPECT_EQ(CountOf(out, "[ap] check " + std::to_string(kStory) + " (Story battle): 500 Dren\n"), 1) << out;
  EXPECT_EQ(ChecksHolding(run.snapshot, kStory), 1) << out;
  EXPECT_EQ(CountOf(out, "[ap] given 500 Dren\n"), 1) << out;
  const std::vector<json> status = Commands(run.snapshot, "StatusUpdate");
  ASSERT_FALSE(status.empty()) << out;
  EXPECT_EQ(status.back()["status"], 30);  // the goal

  const ApRun& wipe = Later().wipe;
  ASSERT_NE(wipe.leg.shell.output.find("outcome 2"), std::string::npos) << wipe.leg.shell.output;
  EXPECT_EQ(ChecksHolding(wipe.commands, kStory), 0) << wipe.leg.shell.output;
  EXPECT_TRUE(Commands(wipe.commands, "StatusUpdate").empty()) << wipe.leg.shell.output;
}

// ---- The link ----

// Run 1: while the server is down it refuses the game's tries. The game says so once ("Connection error", for
// every try refused alike), keeps trying, and connects by itself once the server is back: the server opened two
// connections in all, none while down. The new connection sends the town's map value again (the tracker values
// go out afresh after every connection). Run 4 starts while the server is down: the game plays on offline (the
// save loads) and connects once the server is up.
TEST(ApPlaythrough, AServerThatIsDownRefusesTheLinkAndTheGameConnectsByItselfWhenItIsBack) {
  const ApRun& run = NewGameRun();
  const std::string& out = run.leg.shell.output;
  ASSERT_EQ(run.leg.shell.exit_code, 0) << out;
  EXPECT_EQ(run.connections, 2) << out;
  EXPECT_EQ(CountOf(out, "[ap] server: Connected to " + run.url + "\n"), 2) << out;
  EXPECT_EQ(CountOf(out, "[ap] server: Disconnected from " + run.url + "; trying again\n"), 1) << out;
  EXPECT_EQ(CountOf(out, "[ap] server: Connection error: "), 1) << out;
  const std::size_t down = out.find("[ap] server: Disconnected from ");
  const std::size_t refused = out.find("[ap] server: Connection error: ");
  const std::size_t back = out.find("[ap] server: Connected to ", down);
  ASSERT_NE(back, std::string::npos) << out;
  EXPECT_LT(down, refused);
  EXPECT_LT(refused, back);
  EXPECT_NE(LineAt(out, refused).find("refused"), std::string::npos) << LineAt(out, refused);
  EXPECT_EQ(CountOf(out, "[ap] connected (slot 1): "), 2) << out;
  EXPECT_EQ(CountOf(out, "[ap] tracker: av2_map_0_1 {\"map\":" + std::to_string(kv::test::kGameTownMap) + "}\n"),
            2)
      << out;

  const ApRun& late = Later().resync;
  const std::string& late_out = late.leg.shell.output;
  ASSERT_EQ(late.leg.shell.exit_code, 0) << late_out;
  ExpectClean(late_out);
  const std::size_t late_refused = late_out.find("[ap] server: Connection error: ");
  ASSERT_NE(late_refused, std::string::npos) << late_out;
  EXPECT_NE(LineAt(late_out, late_refused).find("refused"), std::string::npos) << LineAt(late_out, late_refused);
  EXPECT_EQ(CountOf(late_out, "[ap] server: Connection error: "), 1) << late_out;
  EXPECT_LT(late_out.find("[ap] loaded "), late_out.find("[ap] connected (slot 1): ")) << late_out;
  EXPECT_LT(late_refused, late_out.find("[ap] server: Connected to " + late.url + "\n")) << late_out;
  // The connection after the server came up and the one after it dropped the link.
  EXPECT_EQ(late.connections, 2) << late_out;
}

// What the server prints reaches the game's log, each message once, with the ids in it named from the data
// packages: an item in its receiver's game, a location in its finder's, a player by alias. Run 1: the room greets
// each of the two connections; the talk sends the Lantern and, after the reconnection, the chest the Hookshot.
// Run 2: winning the story battle finds the slot's own 500 Dren. Run 4: another game on the slot finds the same;
// of Friend's two finds only the one whose message arrived is printed. No run drops a server command as damaged.
TEST(ApPlaythrough, TheServersMessagesReachTheLogOnceWithTheirNames) {
  const std::string& first = NewGameRun().leg.shell.output;
  EXPECT_EQ(CountOf(first, "[ap] server says: Player1 has joined the room, playing Aruvell\n"), 2) << first;
  EXPECT_EQ(CountOf(first, "[ap] server says: Player1 sent Lantern to Friend (Town talker)\n"), 1) << first;
  EXPECT_EQ(CountOf(first, "[ap] server says: Player1 sent Hookshot to Friend (Town chest)\n"), 1) << first;

  const std::string story = StoryRunUntilTheTitle();
  EXPECT_EQ(CountOf(story, "[ap] server says: Player1 found their 500 Dren (Story battle)\n"), 1) << story;

  const std::string& resync = Later().resync.leg.shell.output;
  EXPECT_EQ(CountOf(resync, "[ap] server says: Player1 found their 500 Dren (Story battle)\n"), 1) << resync;
  EXPECT_EQ(CountOf(resync, "[ap] server says: Friend sent 2 Potions to Player1 (Well)\n"), 1) << resync;
  EXPECT_EQ(CountOf(resync, "Lighthouse"), 0) << resync;

  for (const std::string* out : {&first, &Later().story.leg.shell.output, &Later().wipe.leg.shell.output, &resync}) {
    EXPECT_EQ(CountOf(*out, "[ap] dropped"), 0) << *out;
  }
}

// Run 4: the story battle won by another game on the slot reaches this one only as RoomUpdate, which gives
// nothing. The client keeps it with the slot's checks: when it asks for the whole item list again it repeats every
// check the server named, the talker's and the chest's from the connection and the story battle's from RoomUpdate.
// At the next connection the server lists it among the slot's checks: the game counts it as checked elsewhere and
// gives its own item, 500 Dren, as found.
TEST(ApPlaythrough, ACheckMadeElsewhereReachesTheGameWithItsNextConnection) {
  const ApRun& run = Later().resync;
  const std::string& out = run.leg.shell.output;
  ASSERT_EQ(run.leg.shell.exit_code, 0) << out;
  const auto sync = std::find_if(run.commands.begin(), run.commands.end(),
                                 [](const json& c) { return c.value("cmd", std::string()) == "Sync"; });
  ASSERT_NE(sync, run.commands.end()) << out;
  const std::vector<json> after_sync(sync, run.commands.end());
  const std::vector<json> repeated = Commands(after_sync, "LocationChecks");
  ASSERT_FALSE(repeated.empty()) << out;
  EXPECT_EQ(repeated[0]["locations"], json::array({kTalker, kChest, kStory}));

  EXPECT_EQ(CountOf(out, "[ap] connected (slot 1): sent 2 checks, 0 checked elsewhere\n"), 1) << out;
  const std::size_t second = out.find("[ap] connected (slot 1): sent 3 checks, 1 checked elsewhere\n");
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_EQ(CountOf(out, "[ap] given 500 Dren\n"), 1) << out;
  EXPECT_GT(out.find("[ap] given 500 Dren\n"), second) << out;
  EXPECT_EQ(CountOf(out, "[ap] check "), 0) << out;
}

// ---- Received items ----

// Run 1: the server's first two items arrive as the run connects, the sword with the list the server sends again
// when it is back; each is logged once as it arrives and given once. Before the save the town has given 1,000
// money (the talker) and the chest an antidote and three potions, the server two potions, 250 Dren and the sword:
// 1,250 money, five potions, one antidote, one sword. The save holds them, and its sidecar the two checks and the
// received index 3.
TEST(ApPlaythrough, EveryReceivedItemIsGivenOnceAcrossTheReconnectAndTheSaveHoldsThem) {
  const ApRun& run = NewGameRun();
  const std::string& out = run.leg.shell.output;
  ASSERT_EQ(run.leg.shell.exit_code, 0) << out;
  for (const char* line : {"[ap] server item 0: 2 x Potion from Friend\n", "[ap] server item 1: 250 Dren from Friend\n",
                           "[ap] server item 2: Sword from Friend\n", "[ap] given 2 x Potion (server item 0)\n",
                           "[ap] given 250 Dren (server item 1)\n", "[ap] given Sword (server item 2)\n"}) {
    EXPECT_EQ(CountOf(out, line), 1) << line << out;
  }
  EXPECT_EQ(CountOf(out, "[ap] given "), 3) << out;

  const StateDump& d = run.leg.dumps.at("given");
  ASSERT_FALSE(d.field.empty()) << out;
  const std::int32_t money = kv::test::kGameTalkerMoney + kv::test::kSeedDrenAmount;
  EXPECT_EQ(MoneyOf(d), money);
  EXPECT_EQ(ItemCount(d.inventory, kv::test::kGamePotion), kv::test::kGameChestPotions + kv::test::kSeedPotionCount);
  EXPECT_EQ(ItemCount(d.inventory, kv::test::kGameAntidote), 1);
  EXPECT_EQ(ItemCount(d.inventory, kv::test::kGameSword), 1);

  const std::optional<kv::test::SaveBlockContents> save = NewestSave(run.leg.card);
  ASSERT_TRUE(save.has_value()) << out;
  ASSERT_EQ(save->error, "");
  EXPECT_EQ(S32(save->header, kMoney), money);
  EXPECT_EQ(ItemCount(save->game_state, kv::test::kGamePotion), kv::test::kGameChestPotions + kv::test::kSeedPotionCount);
  EXPECT_EQ(ItemCount(save->game_state, kv::test::kGameSword), 1);
  const std::filesystem::path sidecar = RunFolder() / "ap_new_game.slot01.ap.json";
  EXPECT_EQ(CountOf(out, "[ap] saved " + sidecar.string() + "\n"), 1) << out;
  const json side = json::parse(kv::test::read_text_file(sidecar), nullptr, false);
  ASSERT_TRUE(side.is_object()) << kv::test::read_text_file(sidecar);
  EXPECT_EQ(side["received_index"], 3);
  EXPECT_EQ(side["checked"], json::array({kTalker, kChest}));
  EXPECT_EQ(side["seed"], kv::test::kSeedName);
  EXPECT_EQ(side["slot_name"], kv::test::kSeedSlotName);
}

// Run 2 loads save 1 in a new run: its sidecar brings the two checks and the received index 3. The server sends
// its whole list from index 0 with a fourth item, 250 Dren; only that item is given. The hero wears the sword the
// server gave. After the story battle (60 money) and its own item (500 Dren) the money is the save's 1,250 +
// 250 + 60 + 500 = 2,060, and the items are the save's: five potions, one antidote.
TEST(ApPlaythrough, ANewRunLoadsTheSaveAndIsGivenOnlyTheItemTheSaveLacks) {
  const ApRun& run = Later().story;
  ASSERT_EQ(run.leg.shell.exit_code, 0) << run.leg.shell.output;
  const std::string out = StoryRunUntilTheTitle();
  const std::filesystem::path sidecar = RunFolder() / "ap_story.slot01.ap.json";
  EXPECT_EQ(CountOf(out, "[ap] loaded " + sidecar.string() + ": 2 checks, received index 3"), 1) << out;
  EXPECT_EQ(CountOf(out, "[ap] server item 3: 250 Dren from Friend\n"), 1) << out;
  EXPECT_EQ(CountOf(out, "[ap] given 250 Dren (server item 3)\n"), 1) << out;
  for (const char* given : {"(server item 0)", "(server item 1)", "(server item 2)"}) {
    EXPECT_EQ(CountOf(out, given), 0) << given << out;
  }

  const StateDump& equipped = run.leg.dumps.at("equipped");
  ASSERT_FALSE(equipped.field.empty()) << out;
  EXPECT_EQ(MemberOf(equipped, 0).equipment[0], kv::test::kGameSword);
  EXPECT_EQ(ItemCount(equipped.inventory, kv::test::kGameSword), 0);

  const StateDump& d = run.leg.dumps.at("after_story");
  ASSERT_FALSE(d.field.empty()) << out;
  EXPECT_EQ(MapOf(d), kv::test::kGameStoryMap);
  EXPECT_EQ(MoneyOf(d), kv::test::kGameTalkerMoney + kv::test::kSeedDrenAmount + kv::test::kSeedDrenAmount +
                            kStoryMoney + kv::test::kSeedStoryDren);
  EXPECT_EQ(ItemCount(d.inventory, kv::test::kGamePotion), kv::test::kGameChestPotions + kv::test::kSeedPotionCount);
  EXPECT_EQ(ItemCount(d.inventory, kv::test::kGameAntidote), 1);
}

// Run 4 loads save 1 (two checks, received index 3); the server lists its three items. Friend then finds 250 Dren
// and 2 potions; the message of the first is lost, so the second comes with index 4 while the game has three:
// the game notes the gap and asks for the whole list, and the server answers with all five from index 0. Each of
// the two new items is taken and given once, the save's three never again, neither then nor when the list comes
// again with the next connection. Both are given before the server drops the link: the money is then the save's
// 1,250 + 250 = 1,500, the potions the save's five and two more; at the end the story battle's 500 found elsewhere
// is added.
TEST(ApPlaythrough, AnItemMessageLostOnTheWayComesWithTheWholeListAndEveryItemIsGivenOnce) {
  const ApRun& run = Later().resync;
  const std::string& out = run.leg.shell.output;
  ASSERT_EQ(run.leg.shell.exit_code, 0) << out;
  const std::filesystem::path sidecar = RunFolder() / "ap_resync.slot01.ap.json";
  EXPECT_EQ(CountOf(out, "[ap] loaded " + sidecar.string() + ": 2 checks, received index 3"), 1) << out;
  EXPECT_EQ(Commands(run.commands, "Sync").size(), 1u) << out;
  EXPECT_EQ(CountOf(out, "[ap] server items 3..3 missing\n"), 1) << out;
  for (const char* line : {"[ap] server item 3: 250 Dren from Friend\n", "[ap] server item 4: 2 x Potion from Friend\n",
                           "[ap] given 250 Dren (server item 3)\n", "[ap] given 2 x Potion (server item 4)\n"}) {
    EXPECT_EQ(CountOf(out, line), 1) << line << out;
  }
  EXPECT_LT(out.find("[ap] server items 3..3 missing\n"), out.find("[ap] server item 3: ")) << out;
  for (const char* given : {"(server item 0)", "(server item 1)", "(server item 2)"}) {
    EXPECT_EQ(CountOf(out, given), 0) << given << out;
  }
  EXPECT_EQ(CountOf(out, "[ap] given "), 3) << out;

  const std::int32_t save_money = kv::test::kGameTalkerMoney + kv::test::kSeedDrenAmount;
  const int potions = kv::test::kGameChestPotions + 2 * kv::test::kSeedPotionCount;
  const StateDump& resynced = run.leg.dumps.at("resynced");
  ASSERT_FALSE(resynced.field.empty()) << out;
  EXPECT_EQ(MoneyOf(resynced), save_money + kv::test::kSeedDrenAmount);
  EXPECT_EQ(ItemCount(resynced.inventory, kv::test::kGamePotion), potions);
  const StateDump& d = run.leg.dumps.at("after");
  ASSERT_FALSE(d.field.empty()) << out;
  EXPECT_EQ(MoneyOf(d), save_money + kv::test::kSeedDrenAmount + kv::test::kSeedStoryDren);
  EXPECT_EQ(ItemCount(d.inventory, kv::test::kGamePotion), potions);
}

// ---- DeathLink ----

// The server's DeathLink, sent once the story battle's item was given, makes the party fall on the story map and
// the game goes back to the title; that game over sends no DeathLink back.
TEST(ApPlaythrough, TheServersDeathLinkEndsTheGameAndNoneGoesBack) {
  const ApRun& run = Later().story;
  const std::string& out = run.leg.shell.output;
  ASSERT_EQ(run.leg.shell.exit_code, 0) << out;
  const std::size_t received = out.find("[ap] DeathLink received from Rival: Rival fell\n");
  const std::size_t falls = out.find("[ap] DeathLink from Rival: the party falls (vblank ");
  ASSERT_NE(received, std::string::npos) << out;
  ASSERT_NE(falls, std::string::npos) << out;
  EXPECT_LT(received, falls);
  EXPECT_NE(out.find("[ap] the title at vblank ", falls), std::string::npos) << out;
  EXPECT_EQ(CountOf(out, "game over: DeathLink"), 0) << out;
  EXPECT_TRUE(Commands(run.commands, "Bounce").empty()) << out;
}

// Run 3: the party is wiped in the story battle; the game over sends one DeathLink whose cause names the slot,
// and the server's echo of it does not make the party fall again.
TEST(ApPlaythrough, APartyWipedInAFightSendsOneDeathLink) {
  const ApRun& run = Later().wipe;
  const std::string& out = run.leg.shell.output;
  ASSERT_EQ(run.leg.shell.exit_code, 0) << out;
  ExpectClean(out);
  ASSERT_NE(out.find("[battle] exit: encounter " + std::to_string(kv::test::kGameStoryFormation) + " outcome 2 "),
            std::string::npos)
      << out;
  EXPECT_EQ(CountOf(out, "[ap] game over: DeathLink sent\n"), 1) << out;
  const std::vector<json> bounces = Commands(run.commands, "Bounce");
  ASSERT_EQ(bounces.size(), 1u) << out;
  EXPECT_EQ(bounces[0]["tags"], json::array({"DeathLink"}));
  EXPECT_EQ(bounces[0]["data"]["cause"], std::string(kv::test::kSeedSlotName) + "'s party fell");
  EXPECT_EQ(bounces[0]["data"]["source"], kv::test::kSeedSlotName);
  EXPECT_EQ(CountOf(out, "DeathLink received"), 0) << out;
  EXPECT_EQ(CountOf(out, "the party falls"), 0) << out;
}
