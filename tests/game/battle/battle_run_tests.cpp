// Whole-program runs of the battle: korvane started with --battle on a fixture disc enters the battle program,
// runs its frames to the end of the fight and switches back to the field.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/battle_data_builder.h"
#include "tests/support/battle_program_image.h"
#include "tests/support/field_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

class BattleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::test::FieldDiscOptions options;
    options.maps[5] = kv::test::MapEntryBuilder().script(kv::test::ScriptBuilder().ret()).bytes();
    options.entries[2129] = kv::test::BattleProgramImage().math_tables().entry();
    cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
  }

  kv::test::ShellRun run(const std::string& args, const std::string& env = "") {
    return kv::test::RunKorvaneOnDisc(dir.path(), cue, args, env);
  }

  kv::test::TempDir dir;
  std::filesystem::path cue;
};

std::size_t at(const std::string& text, const std::string& what) { return text.find(what); }

// The developer start builds the blocks and enters the battle. The party loader builds no member yet, so the
// first fight frame finds no member in action and ends the fight with outcome 2; the exit writes it into the game
// header's word 376, hands back and switches to the field, whose first frame dumps the header.
TEST_F(BattleRun, DebugStartRunsTheBattleAndReturnsToTheField) {
  const auto dump = dir.path() / "field_after_battle.bin";
  const auto r = run("--frames 400 --battle 1:3 --battle-end 2000:1",
                     "KV_TRACE=1 KV_STATE_DUMP=1:" + kv::test::ShellQuote(dump.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_NE(at(out, "battle debug start"), std::string::npos) << out;
  ASSERT_NE(at(out, "battle main loop"), std::string::npos) << out;
  const std::size_t exit_line = at(out, "battle exit to field, outcome 2");
  ASSERT_NE(exit_line, std::string::npos) << out;
  EXPECT_LT(at(out, "battle main loop"), exit_line);
  EXPECT_EQ(out.find("battle debug end"), std::string::npos) << out;  // tick 2000 is never reached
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
// stub) takes it, fights and hands the outcome back; the field program starts again after the battle.
TEST(BattleRoundTrip, FieldEncounterRunsTheBattleAndReturns) {
  kv::test::ScriptBuilder s;
  s.store(kv::test::ScriptType::kS32, kv::test::ScriptGlobal(0), 1234)
      .sleep(20)
      .ext(0xB7, {42, 2, 0})  // prepare formation 42 on stage 2 and leave for the battle
      .ret();
  kv::test::FieldDiscOptions options;
  options.maps[5] = kv::test::MapEntryBuilder().script(s).bytes();
  options.entries[2129] = kv::test::BattleProgramImage().math_tables().entry();
  // The entries the field reads for the encounter, each a short packed block of zeros.
  for (const std::uint32_t e : {1349u, 1350u, 1406u, 1447u, 1977u, 1978u, 1979u, 1980u, 1981u, 1982u, 1983u, 1984u}) {
    options.entries[e] = kv::test::PackBlock(kv::test::DataBytes(64, 0));
  }
  kv::test::TempDir dir;
  const auto cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 900 --map 5", "KV_TRACE=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  const std::size_t main_loop = out.find("battle main loop");
  ASSERT_NE(main_loop, std::string::npos) << out;
  const std::size_t exit_line = out.find("battle exit to field, outcome ", main_loop);
  ASSERT_NE(exit_line, std::string::npos) << out;
  EXPECT_EQ(out.find("battle stub"), std::string::npos) << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  // The result screen's time preloaded the field's entries (the list of block 12, the bytes of block 10) before
  // the exit handed them back; the field program then starts again.
  const std::size_t preloads = out.find("battle field preloads: ", main_loop);
  EXPECT_LT(preloads, exit_line) << out;
  EXPECT_EQ(out.find("is not handed back to the field"), std::string::npos) << out;
  EXPECT_NE(out.find("program image of archive file 3100", exit_line), std::string::npos) << out;
}

}  // namespace
