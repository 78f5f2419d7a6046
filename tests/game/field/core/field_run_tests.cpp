// Whole-program runs of the field: korvane started on a fixture disc with --map loads the map, runs its script
// and leaves the blocks its script changed in the state dump; a door loads a second map; a runaway script does
// not stop the run; the developer traces report what ran.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/base/bytes.h"
#include "tests/game/field/log_checks.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_font_builder.h"
#include "tests/support/field/window_text_builder.h"
#include "tests/support/mods_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace {

using kv::game::field::count_of;
using kv::test::ScriptArg;
using kv::test::ScriptBuilder;
using kv::test::ScriptGlobal;
using kv::test::ScriptType;
using kv::test::ShellQuote;

constexpr std::size_t kGlobals = 384;  // script globals within block 9
constexpr std::size_t kFlags = 2240;   // flag bits within block 9
constexpr std::size_t kLeader = 544;   // leader record within block 9
constexpr int kFirstMap = 5;
constexpr int kSecondMap = 6;

using Dump = kv::test::StateDump;

std::int32_t s32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int32_t>(kv::runtime::load_u32le(b, at).value_or(0xDEADBEEF));
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return kv::runtime::load_u16le(b, at).value_or(0xBEEF);
}
bool flag(const std::vector<std::uint8_t>& field, int n) {
  return field.size() > kFlags + n / 8 && ((field[kFlags + n / 8] >> (n % 8)) & 1) != 0;
}

class FieldRun : public ::testing::Test {
 protected:
  // Runs korvane headless on the fixture disc with its own configuration folders.
  kv::test::ShellRun run(const std::string& args, const std::string& env = "") {
    return kv::test::RunKorvaneOnDisc(dir.path(), cue, args, env);
  }

  void write_disc(const ScriptBuilder& first, const ScriptBuilder& second, std::vector<std::uint8_t> text_block = {}) {
    kv::test::FieldDiscOptions options;
    kv::test::MapEntryBuilder map;
    map.script(first);
    if (!text_block.empty()) map.text_block(std::move(text_block));
    options.maps[kFirstMap] = map.bytes();
    options.maps[kSecondMap] = kv::test::MapEntryBuilder().script(second).bytes();
    cue = kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
  }

  kv::test::TempDir dir;
  std::filesystem::path cue;
};

// The first map's script sets a global, a flag, money, an item and a member, then walks through a door to the
// second map, whose script sets another global. The dumps before and after the door show each step.
TEST_F(FieldRun, MapScriptRunsAndItsDoorLoadsTheSecondMap) {
  ScriptBuilder first;
  first.store(ScriptType::kS32, ScriptGlobal(0x200), 1234)
      .store(ScriptType::kFlag, ScriptGlobal(700), 1)
      .ext(0xD4, {0, ScriptArg::wide(5000)})  // add money
      .page(0xFF, 0x60, {17})                 // give item 17
      .sleep(30)
      .door(kSecondMap, 2, 10, 0, 20, 90)
      .ret();
  ScriptBuilder second;
  second.store(ScriptType::kS32, ScriptGlobal(0x204), 77).ret();
  write_disc(first, second);

  const auto before = dir.path() / "before.bin";
  const auto after = dir.path() / "after.bin";
  const std::string dumps = "KV_STATE_DUMP=" + ShellQuote("10:" + before.string() + ",100:" + after.string());
  const auto r = run("--frames 120 --map " + std::to_string(kFirstMap) + " --map-pos 100,0,200,1024",
                     dumps + " KV_TRACE_LEADER=5");
  ASSERT_EQ(r.exit_code, 0) << r.output;

  const Dump b = kv::test::ReadStateDump(before);
  ASSERT_FALSE(b.field.empty()) << r.output;
  EXPECT_EQ(s32(b.field, kGlobals + 0x200), 1234);
  EXPECT_TRUE(flag(b.field, 700));
  EXPECT_EQ(s32(b.header, 0x18), 5000);  // money
  // The leader record took the start placement and the map number.
  EXPECT_EQ(u16(b.field, kLeader + 0x1a), kFirstMap);
  EXPECT_EQ(s32(b.field, kLeader + 0x08), 100);
  EXPECT_EQ(s32(b.field, kLeader + 0x10), 200);
  EXPECT_EQ(u16(b.field, kLeader + 0x18), 1024);
  // Slot 0 holds the start hero; item 17 lies in the inventory with a count of 1.
  EXPECT_EQ(u16(b.status, 0), 1);
  bool found = false;
  for (std::size_t i = 0; i < 1024; ++i) {
    const std::uint16_t e = u16(b.inventory, 2 * i);
    if ((e & 0x3FF) == 17 && ((e >> 10) & 0x1F) == 1) found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(s32(b.field, kGlobals + 0x204), 0);

  const Dump a = kv::test::ReadStateDump(after);
  ASSERT_FALSE(a.field.empty()) << r.output;
  EXPECT_EQ(u16(a.field, kLeader + 0x1a), kSecondMap);
  EXPECT_EQ(s32(a.field, kGlobals + 0x204), 77);
  EXPECT_EQ(s32(a.field, kGlobals + 0x200), 1234);  // globals survive the map change

  EXPECT_NE(r.output.find("map " + std::to_string(kFirstMap) + " state"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("map " + std::to_string(kSecondMap) + " state"), std::string::npos) << r.output;
}

// The settings' mods folder keeps its own load order unless another folder is named: KV_MODS_DIR set but empty
// names none, so the settings' order stands; a folder named by KV_MODS_DIR takes its order from KV_MOD_ORDER alone.
TEST_F(FieldRun, TheSettingsModsFolderKeepsItsOrderUnlessAnotherFolderIsNamed) {
  write_disc(ScriptBuilder().sleep(1).ret(), ScriptBuilder());
  const std::filesystem::path mods = dir.path() / "mods";
  kv::test::BuildModPackage(mods, {"a", "1.0", {{"a.patch", "item 5 price 1 2\n"}}});
  const std::filesystem::path settings = dir.path() / "XDG_CONFIG_HOME" / "korvane" / "config.ini";
  std::filesystem::create_directories(settings.parent_path());
  std::ofstream(settings) << "mods=" << mods.string() << "\nmod_order=a\n";
  struct Case {
    const char* name;
    std::string env;
    const char* order_line;
  };
  const Case cases[] = {
      {"no variable", "", "[mods] load order: a 1.0\n"},
      {"KV_MODS_DIR empty", "KV_MODS_DIR=", "[mods] load order: a 1.0\n"},
      {"KV_MODS_DIR naming the folder", "KV_MODS_DIR=" + ShellQuote(mods.string()),
       "[mods] load order: (nothing enabled)\n"},
  };
  for (const Case& c : cases) {
    const auto r = run("--frames 5 --map " + std::to_string(kFirstMap), c.env);
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.output;
    EXPECT_NE(r.output.find(c.order_line), std::string::npos) << c.name << "\n" << r.output;
  }
}

// A service that cannot act yet is reported once by name; KV_VM_TRACE traces every word run.
TEST_F(FieldRun, MissingServiceIsReportedOnceAndTheVmTraceShowsTheWords) {
  ScriptBuilder first;
  // An overlay routine whose map section the map lacks, every frame.
  first.label("again").ext(0x9C, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).sleep(1).jump("again");
  write_disc(first, ScriptBuilder());
  const auto r = run("--frames 40 --map " + std::to_string(kFirstMap), "KV_VM_TRACE=0");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "field VM: service not wired yet: "), count_of(r.output, "[port] field VM"));
  EXPECT_GE(count_of(r.output, "field VM: service not wired yet: "), 1) << r.output;
  EXPECT_GE(count_of(r.output, "[vm] w"), 10) << r.output;
}

// A script that never waits does not stop the run: the VM yields each frame, reports it once, and --frames
// still ends the program normally.
TEST_F(FieldRun, RunawayScriptStillEndsWithTheFrameLimit) {
  ScriptBuilder first;
  first.label("spin").store(ScriptType::kS32, ScriptGlobal(0x200), 1).jump("spin");
  write_disc(first, ScriptBuilder());
  const auto r = run("--frames 30 --map " + std::to_string(kFirstMap));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, "words in one frame"), 1) << r.output;
}

// The map script adds triggers far from the leader until the table of 58 is full and then one more: the first
// 58 adds leave their index in the accumulator (57 after the last of them), the 59th finds no free entry and
// leaves 58 there (nothing is written past the table), with one report.
TEST_F(FieldRun, ATriggerAddedToAFullTableLeavesFiftyEightInTheAccumulator) {
  ScriptBuilder script;
  for (int i = 0; i < 58; ++i) {
    const auto x = static_cast<std::int16_t>(1000 + 20 * i);
    script.trigger(kv::test::SquareTrigger(x, 1000, static_cast<std::int16_t>(x + 10), 1010), "far");
  }
  script.sleep(30);  // a dump sees the 58th add's index
  script.trigger(kv::test::SquareTrigger(2300, 1000, 2310, 1010), "far")
      .sleep(2000)  // and then the full table's answer
      .ret()
      .label("far")
      .ret();
  write_disc(script, ScriptBuilder());
  const auto before = dir.path() / "before.bin";
  const auto after = dir.path() / "after.bin";
  const auto r = run("--frames 200 --map " + std::to_string(kFirstMap),
                     "KV_STATE_DUMP=" + ShellQuote("20:" + before.string() + ",150:" + after.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const Dump b = kv::test::ReadStateDump(before);
  const Dump a = kv::test::ReadStateDump(after);
  ASSERT_FALSE(b.field.empty()) << r.output;
  ASSERT_FALSE(a.field.empty()) << r.output;
  EXPECT_EQ(s32(b.field, kGlobals + 0), 57);
  EXPECT_EQ(s32(a.field, kGlobals + 0), 58);
  EXPECT_EQ(count_of(r.output, "all 58 entries are in use"), 1) << r.output;
}

// A window opens with three option lines of the map's font; a choice on it is answered through --input: up from
// the first option wraps to the last, down from the last wraps to the first, down again and confirm leave option
// 1 in the accumulator. KV_TEXT_LOG records the lines measured.
TEST_F(FieldRun, ChoiceAnsweredThroughThePadLeavesTheOptionInTheAccumulator) {
  const auto text = kv::test::WindowTextBuilder()
                        .glyphs({1, 2, 3})
                        .line_break()
                        .glyphs({4, 5})
                        .line_break()
                        .glyphs({6, 7, 8, 9})
                        .bytes();
  ScriptBuilder first;
  const int lines = first.message_bytes(text);
  first
      .ext(0x6A, {0, ScriptArg::wide(static_cast<std::uint32_t>(lines))})  // window 0, kept open
      .ext(0xDC, {3})                                                      // a choice of three
      .sleep(2000)
      .ret();
  write_disc(first, ScriptBuilder(), kv::test::BuildFieldFont(kv::test::PatternedFieldFont(20, 9)));

  const auto dump = dir.path() / "dump.bin";
  const auto log = dir.path() / "text.log";
  const std::string env =
      "KV_STATE_DUMP=" + ShellQuote("200:" + dump.string()) + " KV_TEXT_LOG=" + ShellQuote(log.string());
  const auto r = run("--frames 210 --map " + std::to_string(kFirstMap) +
                         " --input 100:up,102:none,120:down,122:none,140:down,142:none,160:cross,162:none",
                     env);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const Dump d = kv::test::ReadStateDump(dump);
  ASSERT_FALSE(d.field.empty()) << r.output;
  EXPECT_EQ(s32(d.field, kGlobals + 0), 1) << r.output;  // the accumulator

  std::ifstream in(log);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GE(count_of(logged, "\n"), 3) << logged;
}

}  // namespace
