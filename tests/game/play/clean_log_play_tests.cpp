// The fixture game's own data is whole: a playthrough from the boot opening through the town, the field map and a
// random battle logs no "[port]" report (a gap or a reading error of the game) and no failed read of the loader.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/game/fixture_game.h"
#include "tests/support/game/fixture_play.h"

namespace {

using namespace kv::test::play;

// The lines of `output` that report a gap of the game or a failed read of the loader.
std::vector<std::string> FaultLines(const std::string& output) {
  std::vector<std::string> faults;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const bool port = line.find("[port]") != std::string::npos;
    const bool loader = line.find("[loader]") != std::string::npos && line.find("failed") != std::string::npos;
    if (port || loader) faults.push_back(line);
  }
  return faults;
}

// The filter itself, on lines of the shapes the game writes.
TEST(CleanLog, FaultLinesPicksPortReportsAndFailedLoaderReads) {
  const std::string output =
      "[battle] exit: encounter 1 outcome 0 battle frames 900\n"
      "[port] libspu: no boot executable: reverb presets unavailable\n"
      "[loader] read of entry 3225 failed\n"
      "[loader] entry 12 read\n"
      "[port] field VM: service not wired yet: actor_get_position";
  const std::vector<std::string> expected{"[port] libspu: no boot executable: reverb presets unavailable",
                                          "[loader] read of entry 3225 failed",
                                          "[port] field VM: service not wired yet: actor_get_position"};
  EXPECT_EQ(FaultLines(output), expected);
}

// New Game with the first hero and the default name, the prologue skipped; in the town (from about vblank 912) up
// and right through the door to the field map (about vblank 1083), then up until a random encounter of its table
// (the battle from about vblank 1490), where the hero is given confirm presses until the run ends.
TEST(CleanLog, PlaythroughThroughTheFieldAndABattleLogsNoFault) {
  Leg leg;
  leg.name = "clean_log";
  leg.frames = 4200;
  Presses(leg.pad, {{620, "start"}, {648, "right"}, {660, "start"}, {700, "start"}, {750, "start"}, {800, "start"},
                    {840, "start"}, {880, "start"}});
  leg.pad.press(930, "up+right", 160).press(1150, "up", 600);
  leg.pad.repeat(1800, 4000, 16, "cross");
  const LegRun run = Play(leg);
  ASSERT_EQ(run.shell.exit_code, 0) << run.shell.output;
  ExpectClean(run.shell.output);
  // The run went where it had to: into the field map and, by its encounters, into a battle.
  const std::string field_map = "field_load_map(map=" + std::to_string(kv::test::kGameFieldMap) + " ";
  EXPECT_NE(run.shell.output.find(field_map), std::string::npos) << run.shell.output;
  EXPECT_NE(run.shell.output.find("battle main loop"), std::string::npos) << run.shell.output;
  EXPECT_EQ(FaultLines(run.shell.output), std::vector<std::string>{}) << run.shell.output;
}

}  // namespace
