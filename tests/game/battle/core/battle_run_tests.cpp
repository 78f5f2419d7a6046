// Whole-program runs of the battle: korvane started with --battle on a fixture disc enters the battle program,
// runs its frames to the end of the fight and switches back to the field.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

// One "[bunits]" line: battle frames, vertical blanks, and per unit ("p0", "e1", ...) x, y, z and HP.
struct VblankUnitsLine {
  long long b = 0;
  long long v = 0;
  std::map<std::string, std::array<long long, 4>> units;
};

std::vector<VblankUnitsLine> ReadVblankUnitsLines(const std::string& out) {
  std::vector<VblankUnitsLine> lines;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    if (text.rfind("[bunits] b ", 0) != 0) continue;
    VblankUnitsLine line;
    if (std::sscanf(text.c_str(), "[bunits] b %lld v %lld", &line.b, &line.v) != 2) continue;
    std::size_t at = text.find("; ");
    while (at != std::string::npos) {
      at += 2;
      const std::size_t end = text.find(" | ", at);
      const std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      char name[8] = {};
      std::array<long long, 4> u{};
      if (std::sscanf(item.c_str(), "%7s %lld,%lld,%lld hp %lld", name, &u[0], &u[1], &u[2], &u[3]) == 5) {
        line.units[name] = u;
      }
      at = end == std::string::npos ? end : end + 1;
    }
    lines.push_back(line);
  }
  return lines;
}

kv::test::DataBytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return kv::test::DataBytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

using kv::test::Occurrences;

class BattleDataRun : public ::testing::Test {
 protected:
  kv::test::ShellRun run(const kv::test::BattleRunDisc& disc, const std::string& args, const std::string& env) {
    const auto cue = disc.write(dir.path() / "disc");
    return kv::test::RunKorvaneOnDisc(dir.path(), cue, args, env);
  }

  kv::test::TempDir dir;
};

class BattleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::test::FieldDiscOptions options;
    options.maps[5] = kv::test::MapEntryBuilder().script(kv::test::ScriptBuilder().ret()).bytes();
    // The opening camera (mode 1 for every placement mode) releases the members into their entry fade.
    options.entries[2129] = kv::test::BattleProgramImage().math_tables().opening_camera_modes({1, 1, 1, 1}).entry();
    // Of the data kinds only the enemy roster (one enemy) is on the disc, so that the fight does not end in a
    // victory at once.
    kv::test::EnemyRosterBuilder roster;
    roster.place({5, 0, 0, 0, 0, 0}).stats(0, 500, 0, 10);
    options.entries[static_cast<std::uint32_t>(kv::test::EncounterKindEntries(1, 3)[7])] =
        kv::test::BattleDataBuilder().enemies(roster).kind(7);
    cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
  }

  kv::test::ShellRun run(const std::string& args, const std::string& env = "") {
    return kv::test::RunKorvaneOnDisc(dir.path(), cue, args, env);
  }

  kv::test::TempDir dir;
  std::filesystem::path cue;
};

std::size_t at(const std::string& text, const std::string& what) { return text.find(what); }

// The developer start builds the blocks and enters the battle; the disc check names the first kind's missing
// entry. The debug end 0:2 ends the fight at its first tick with outcome 2; the exit writes it into the game
// header's word 376 (poked to 9 at the start) after the result page has turned and the closing fade has run,
// hands back and switches to the field, whose first frame dumps the header.
TEST_F(BattleRun, DebugStartRunsTheBattleAndReturnsToTheField) {
  const auto dump = dir.path() / "field_after_battle.bin";
  const auto r = run("--frames 1000 --battle 1:3 --battle-end 0:2",
                     "KV_TRACE=1 KV_BATTLE_POKE=2:376=9/2 KV_STATE_DUMP=1:" + kv::test::ShellQuote(dump.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_NE(at(out, "battle debug start"), std::string::npos) << out;
  ASSERT_NE(at(out, "battle main loop"), std::string::npos) << out;
  const std::size_t exit_line = at(out, "battle exit to field, outcome 2");
  ASSERT_NE(exit_line, std::string::npos) << out;
  EXPECT_LT(at(out, "battle main loop"), exit_line);
  EXPECT_NE(at(out, "[battle] entry 1977 is not on this disc: disc "), std::string::npos) << out;
  EXPECT_LT(at(out, "battle debug end"), exit_line) << out;
  EXPECT_EQ(out.find("battle stub"), std::string::npos) << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  // After the exit the field program runs.
  EXPECT_NE(out.find("program image of archive file 3100", exit_line), std::string::npos) << out;
  const kv::test::StateDump d = kv::test::ReadStateDump(dump);
  ASSERT_EQ(d.header.size(), kv::test::kStateDumpHeader) << out;
  EXPECT_EQ(d.header[376], 2);
  EXPECT_EQ(d.header[377], 0);
}

// A field script asks for an encounter (ext 0xB7): the field hands block 5 over and the battle program (not the
// stub) takes it, loads the kinds its record names, fights until the debug end and hands the outcome and the
// preloads back; the field program starts again after the battle.
TEST(BattleRoundTrip, FieldEncounterRunsTheBattleAndReturns) {
  kv::test::ScriptBuilder s;
  s.store(kv::test::ScriptType::kS32, kv::test::ScriptGlobal(0), 1234)
      .sleep(20)
      .ext(0xB7, {42, 2, 0})  // prepare formation 42 on stage 2 and leave for the battle
      .ret();
  // The battle's data kinds at the entries the field names for formation 42 on stage 2.
  kv::test::BattleRunDisc disc(42, 2);
  disc.options.maps[kv::test::BattleRunDisc::kFieldMap] = kv::test::MapEntryBuilder().script(s).bytes();
  kv::test::TempDir dir;
  const auto cue = disc.write(dir.path() / "disc");
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 900 --map 5 --battle-end 0:1",
                                            "KV_TRACE=1 KV_BATTLE_UNITS=0");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  const std::size_t main_loop = out.find("battle main loop");
  ASSERT_NE(main_loop, std::string::npos) << out;
  // --battle-end without --battle ends the field's fight too.
  const std::size_t exit_line = out.find("battle exit to field, outcome 1", main_loop);
  ASSERT_NE(exit_line, std::string::npos) << out;
  EXPECT_EQ(out.find("battle stub"), std::string::npos) << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  // The result screen's time preloaded the field's entries (the list of block 12, the bytes of block 10) before
  // the exit handed them back; the field program then starts again.
  const std::size_t preloads = out.find("battle field preloads: ", main_loop);
  ASSERT_LT(preloads, exit_line) << out;
  // The list names the field map's entry (3207 + 5) and the kept bytes (block 10) are not empty.
  const std::string preload_line = out.substr(preloads, out.find('\n', preloads) - preloads);
  EXPECT_NE(preload_line.find("3212"), std::string::npos) << preload_line;
  EXPECT_EQ(preload_line.find(", 0 bytes kept"), std::string::npos) << preload_line;
  // Block 5 carried the field's record: the enemies come from the roster at entry 1405 + 42, and the exit reports
  // encounter 42.
  const std::vector<VblankUnitsLine> units = ReadVblankUnitsLines(out);
  ASSERT_EQ(units.size(), 1u) << out;
  EXPECT_EQ(units[0].units.count("e0"), 1u) << out;
  EXPECT_EQ(units[0].units.count("e1"), 1u) << out;
  EXPECT_NE(out.find("[battle] exit: encounter 42 outcome ", main_loop), std::string::npos) << out;
  EXPECT_EQ(out.find("is not handed back to the field"), std::string::npos) << out;
  EXPECT_NE(out.find("program image of archive file 3100", exit_line), std::string::npos) << out;
}

// ---- Runs on the fixture disc with every data kind ----

// The debug start builds the blocks and the encounter of formation 1 on stage 3; the battle loads every data kind
// from the disc entries the encounter names, places the two enemies of the roster, traces units and camera every
// frame, makes every enemy's HP 1 from battle frame 6 on, ends the fight at its first tick with outcome 2 and at its
// exit dumps the blocks before writing the outcome into the game header.
TEST_F(BattleDataRun, DebugStartLoadsTheKindsTracesTheFrameAndDumpsAtTheExit) {
  const kv::test::BattleRunDisc disc;
  const auto battle_dump = dir.path() / "battle_blocks.bin";
  const auto field_dump = dir.path() / "field_after_battle.bin";
  const auto r = run(disc, "--frames 1000 --battle 1:3 --battle-end 0:2",
                     "KV_TRACE=1 KV_BATTLE_UNITS=100000 KV_BATTLE_CAM=1 KV_BATTLE_HP1=6 KV_BATTLE_DUMP=" +
                         kv::test::ShellQuote(battle_dump.string()) +
                         " KV_STATE_DUMP=1:" + kv::test::ShellQuote(field_dump.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  const std::size_t main_loop = out.find("battle main loop");
  ASSERT_NE(main_loop, std::string::npos) << out;
  // Every kind is on the disc and loads, and the battle draws it, without a refusal.
  const std::string battle_part = out.substr(0, out.find("battle exit to field"));
  for (const char* refusal : {"is not on this disc", "refused", "does not fit", "unknown stage op", "reaches past",
                              "an image header", "an image of ", "failed", "past its data"}) {
    EXPECT_EQ(battle_part.find(refusal), std::string::npos) << refusal << "\n" << out;
  }
  EXPECT_LT(out.find("battle debug start"), main_loop) << out;

  // Placement: x = (entry x * 800 / 4100 + 0) * 4096 over the area -400..400, z likewise over -300..300.
  const std::vector<VblankUnitsLine> units = ReadVblankUnitsLines(out);
  ASSERT_GE(units.size(), 8u) << out;
  const std::map<std::string, std::array<long long, 2>> placed{{"e0", {200 * 4096, 150 * 4096}},
                                                               {"e1", {-240 * 4096, -60 * 4096}}};
  for (const auto& [name, xz] : placed) {
    SCOPED_TRACE(name);
    ASSERT_EQ(units.front().units.count(name), 1u) << out;
    EXPECT_EQ(units.front().units.at(name)[0], xz[0]);
    EXPECT_EQ(units.front().units.at(name)[2], xz[1]);
  }
  EXPECT_EQ(units.front().units.at("e0")[3], kv::test::BattleRunDisc::kEnemyHp[0]);
  EXPECT_EQ(units.front().units.at("e1")[3], kv::test::BattleRunDisc::kEnemyHp[1]);
  // KV_BATTLE_HP1: the line is printed before the cheat of its frame, so HP 1 shows from the line after the first
  // frame at 6 or more.
  bool cheated = false;
  for (std::size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE("b " + std::to_string(units[i].b));
    cheated = cheated || (i > 0 && units[i - 1].b >= 6);
    for (const auto& [name, xz] : placed) {
      if (units[i].units.count(name) == 0) continue;
      const long long hp = units[i].units.at(name)[3];
      if (cheated) {
        EXPECT_LE(hp, 1);
      } else if (units[i].b < 6) {
        EXPECT_GT(hp, 1);
      }
    }
  }
  EXPECT_TRUE(cheated) << out;
  // Frames are counted in ticks of 2 vertical blanks.
  EXPECT_EQ(units[2].b - units[1].b, 2);
  EXPECT_EQ(units[2].v - units[1].v, 2);

  // Camera and view lines, one pair per frame.
  const std::size_t cams = Occurrences(out, "[battle] cam v");
  EXPECT_EQ(cams, Occurrences(out, "[battle] view f ")) << out;
  EXPECT_EQ(cams, units.size()) << out;
  EXPECT_NE(out.find("[battle] view f 0 m "), std::string::npos) << out;

  // The exit: trace, report, dump of the blocks, then the field.
  const std::size_t exit_line = out.find("battle exit to field, outcome 2", main_loop);
  ASSERT_NE(exit_line, std::string::npos) << out;
  EXPECT_LT(out.find("battle debug end", main_loop), exit_line) << out;  // at fight tick 0
  const std::size_t report = out.find("[battle] exit: encounter 1 outcome 2 battle frames ");
  EXPECT_GT(report, exit_line) << out;
  EXPECT_NE(out.find("[battle] handoffs 2/3/4/6 written to ", report), std::string::npos) << out;
  EXPECT_NE(out.find("program image of archive file 3100", exit_line), std::string::npos) << out;

  const kv::test::DataBytes blocks = ReadBytes(battle_dump);
  ASSERT_EQ(blocks.size(), kv::test::kStateDumpHeader + kv::test::kStateDumpStatus + kv::test::kStateDumpStats +
                               kv::test::kStateDumpInventory);
  const kv::test::StateDump d = kv::test::ReadStateDump(field_dump);
  ASSERT_EQ(d.header.size(), kv::test::kStateDumpHeader) << out;
  // Word 376 is written after the dump: 0 in the battle's dump of the new-game header, the outcome in the field's.
  EXPECT_EQ(blocks[376] | (blocks[377] << 8), 0);
  EXPECT_EQ(d.header[376] | (d.header[377] << 8), 2);
  // The dump's status block starts with the debug start's party: slot 0 holds the first hero.
  EXPECT_EQ(blocks[kv::test::kStateDumpHeader], 1);
}

// Encounter 1 is not in the KV_BATTLE_DEBUG_ENC list, so KV_BATTLE_HP1 leaves the enemies' HP alone. Frames 0-2
// wait 3, 2 (the 0 item) and 5 vertical blanks; at battle frame 11 the map asks for 1, which waits one vertical
// blank as 0 does. The unit lines stop after battle frame 20. The kind-9 entry is missing from the disc, which the
// debug start's disc check names. KV_BATTLE_QUIT_AT_EXIT ends the run after the exit report.
TEST_F(BattleDataRun, EncounterFilterPacingAndQuitAtExit) {
  kv::test::BattleRunDisc disc;
  disc.data.raw(9, {});
  const auto r = run(disc, "--frames 1000 --battle 1:3 --battle-end 0:1",
                     "KV_TRACE=1 KV_BATTLE_UNITS=20 KV_BATTLE_HP1=0 KV_BATTLE_DEBUG_ENC=0x7,9 "
                     "KV_BATTLE_TICKS=3,0,5 KV_BATTLE_TICK_MAP=11:1,bad KV_BATTLE_QUIT_AT_EXIT=1");
  const std::string& out = r.output;
  EXPECT_NE(out.find("[battle] entry 1984 is not on this disc: disc "), std::string::npos) << out;
  EXPECT_NE(out.find("[battle] KV_BATTLE_TICK_MAP item \"bad\" refused"), std::string::npos) << out;

  const std::vector<VblankUnitsLine> units = ReadVblankUnitsLines(out);
  ASSERT_GE(units.size(), 6u) << out;
  // Frame n's line is printed before its wait: blanks waited 3, 2, 5, 2, 1; ticks the same, clamped to 4.
  const std::array<long long, 5> waited{3, 2, 5, 2, 1};
  const std::array<long long, 5> ticks{3, 2, 4, 2, 1};
  for (std::size_t n = 0; n < waited.size(); ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    EXPECT_EQ(units[n + 1].v - units[n].v, waited[n]);
    EXPECT_EQ(units[n + 1].b - units[n].b, ticks[n]);
  }
  EXPECT_EQ(units[4].b, 11);
  for (const VblankUnitsLine& line : units) {
    SCOPED_TRACE("b " + std::to_string(line.b));
    EXPECT_LE(line.b, 20);
    for (std::size_t e = 0; e < 2; ++e) {
      const std::string name = "e" + std::to_string(e);
      if (line.units.count(name) != 0) {
        EXPECT_EQ(line.units.at(name)[3], kv::test::BattleRunDisc::kEnemyHp[e]);
      }
    }
  }
  EXPECT_GT(units.back().b + 2, 20) << out;  // the lines ran up to the limit

  const std::size_t report = out.find("[battle] exit: encounter 1 outcome ");
  ASSERT_NE(report, std::string::npos) << out;
  EXPECT_EQ(out.find("program image of archive file 3100", report), std::string::npos) << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
}

// With the party built (its extra random draws added once, its member kept at 3 HP) the fight lasts until the
// debug end at fight tick 30: "battle debug end" is traced, the fight stops counting within one frame of it and the
// battle leaves with the debug end's outcome, which the exit rule keeps (it only turns a won fight of an absent
// party into a loss) and the field's header shows.
TEST_F(BattleDataRun, DebugEndStopsTheFightAtItsTick) {
  const kv::test::BattleRunDisc disc;
  const auto field_dump = dir.path() / "field_after_battle.bin";
  const auto r = run(disc, "--frames 600 --battle 1:3 --battle-end 30:1",
                     "KV_TRACE=1 KV_BATTLE_UNITS=100000 KV_BATTLE_RNG_SKIP=5 KV_BATTLE_GOD=3 KV_STATE_DUMP=1:" +
                         kv::test::ShellQuote(field_dump.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  // The party loader adds the extra draws once, when the party is built.
  EXPECT_EQ(Occurrences(out, "[battle] loaded: 5 extra rng draws (KV_BATTLE_RNG_SKIP)"), 1u) << out;
  // KV_BATTLE_GOD=3 sets the living member's HP and max HP to 3 after each line.
  const std::vector<VblankUnitsLine> units = ReadVblankUnitsLines(out);
  ASSERT_GE(units.size(), 2u) << out;
  ASSERT_EQ(units[1].units.count("p0"), 1u) << out;
  EXPECT_EQ(units[1].units.at("p0")[3], 3);
  const std::size_t end_line = out.find("battle debug end");
  ASSERT_NE(end_line, std::string::npos) << out;
  EXPECT_LT(end_line, out.find("battle exit to field, outcome 1")) << out;
  int fight_frames = -1;
  const std::size_t report = out.find("[battle] exit: encounter 1 outcome 1 battle frames ");
  ASSERT_NE(report, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("fight frames ", report), "fight frames %d", &fight_frames), 1);
  EXPECT_GE(fight_frames, 30);
  EXPECT_LT(fight_frames, 34);  // a frame adds at most 4 ticks
  const kv::test::StateDump d = kv::test::ReadStateDump(field_dump);
  ASSERT_EQ(d.header.size(), kv::test::kStateDumpHeader) << out;
  EXPECT_EQ(d.header[376] | (d.header[377] << 8), 1);
}

}  // namespace
