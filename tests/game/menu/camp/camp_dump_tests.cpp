// Tests of the camp menu's developer aids as a developer meets them: the block and generator dumps with their
// files, the pokes of KV_MENU_POKE on the first menu button press, the numbers they are written in, the
// KV_MENU_RNG preset, and the moments the dump is written (a menu frame count, a countdown of field frames, a
// menu's opening and its closing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_program.h"
#include "game/menu/camp/camp_dump.h"
#include "game/menu/camp/camp_menu.h"
#include "game/menu/camp/event_timer.h"
#include "runtime/host/game_context.h"
#include "runtime/host/rng.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/korvane_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/camp_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace kv::game::menu::camp_dump_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The dump's block sections in the order they are written (the generator's file comes after them).
const char* const kSections[] = {"config", "inventory", "party", "records", "game_state", "field_flags"};
constexpr std::size_t kLeaderOffset = 544;  // the leader record in the field state block
constexpr std::size_t kLeaderBytes = 672;
constexpr std::size_t kGlobalsOffset = 384;  // the script globals in the field state block
constexpr std::size_t kGlobalsBytes = 160;
constexpr std::size_t kFlagBytes = 368;

const char* const kDumpVariables[] = {"KV_MENU_DUMP",      "KV_MENU_DUMP_DELAY", "KV_MENU_DUMP_FRAME",
                                      "KV_MENU_DUMP_OPEN", "KV_MENU_RNG",        "KV_MENU_POKE"};

// A byte pattern that differs per block and per offset, so a section cut from the wrong place shows.
void fill(field::BlockView view, std::uint8_t seed) {
  for (std::size_t i = 0; i < view.bytes.size(); ++i) view.bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
}

Bytes slice(field::BlockView view, std::size_t from, std::size_t count) {
  return Bytes(view.bytes.begin() + static_cast<std::ptrdiff_t>(from),
               view.bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// A generator state file: the index, then the 56 table words, little-endian (the host's order here).
Bytes rng_file(std::int32_t index, std::uint32_t first_word, std::size_t words = 56) {
  Bytes out;
  auto put = [&out](std::uint32_t w) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
  };
  put(static_cast<std::uint32_t>(index));
  for (std::size_t i = 0; i < words; ++i) put(first_word + 0x01010101u * static_cast<std::uint32_t>(i));
  return out;
}

class CampDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kDumpVariables) unsetenv(v);
    camp_menu_state_reset();
    event_timer_state_reset();
    h_ = std::make_unique<test::FieldHarness>();
    fill(test::FieldHarness::header(), 1);
    fill(test::FieldHarness::inventory(), 2);
    fill(test::FieldHarness::member_status(), 3);
    fill(test::FieldHarness::member_stats(), 4);
    fill(test::FieldHarness::state(), 5);
    // A generator state of our own: index 23, table words 0x11223344 + 0x01010101 i.
    std::uint32_t words[56];
    for (std::uint32_t i = 0; i < 56; ++i) words[i] = 0x11223344u + 0x01010101u * i;
    runtime::rng_restore(words, 23);
  }
  void TearDown() override {
    for (const char* v : kDumpVariables) unsetenv(v);
    h_.reset();
    camp_menu_state_reset();
    event_timer_state_reset();
  }

  std::string prefix(const std::string& name) const { return (dir_ / name).string(); }
  Bytes section(const std::string& name, const std::string& part) const {
    return test::read_file(prefix(name) + "_" + part + ".bin");
  }
  bool any_dump_file(const std::string& name) const {
    for (const char* part : kSections) {
      if (std::filesystem::exists(prefix(name) + "_" + part + ".bin")) return true;
    }
    return std::filesystem::exists(prefix(name) + "_rng.bin");
  }
  void remove_dump(const std::string& name) const {
    for (const char* part : kSections) std::filesystem::remove(prefix(name) + "_" + part + ".bin");
    std::filesystem::remove(prefix(name) + "_rng.bin");
  }

  test::TempDir dir_;
  std::unique_ptr<test::FieldHarness> h_;
};

// ---- The dump ----

TEST_F(CampDumpTest, DumpWritesEverySectionAndTheGeneratorUnderThePrefix) {
  // An older, longer file under one of the names is replaced, not written over in part.
  test::write_file(prefix("m") + "_config.bin", Bytes(5000, 0xEE));
  setenv("KV_MENU_DUMP", prefix("m").c_str(), 1);
  const std::uint32_t draws = runtime::rng_draw_count();

  camp_menu_dump("KV_MENU_DUMP");

  EXPECT_EQ(section("m", "config"), slice(test::FieldHarness::header(), 0, 672));
  EXPECT_EQ(section("m", "inventory"), slice(test::FieldHarness::inventory(), 0, 3112));
  EXPECT_EQ(section("m", "party"), slice(test::FieldHarness::member_status(), 0, 768));
  EXPECT_EQ(section("m", "records"), slice(test::FieldHarness::member_stats(), 0, 1664));
  EXPECT_EQ(section("m", "game_state"), slice(test::FieldHarness::state(), kLeaderOffset, kLeaderBytes));
  EXPECT_EQ(section("m", "field_flags"), slice(test::FieldHarness::state(), kGlobalsOffset, kGlobalsBytes));
  EXPECT_EQ(section("m", "rng"), rng_file(23, 0x11223344u));
  // Writing the generator's state draws nothing.
  EXPECT_EQ(runtime::rng_draw_count(), draws);
}

TEST_F(CampDumpTest, DumpLeavesOutTheSectionsOfMissingBlocks) {
  // The field without an inventory block (6) and without its field state block (9: the leader record and the
  // script globals), as a field bound to a store that lacks them sees them.
  field::FieldContext& ctx = field::field_context();
  const field::BlockView inventory = ctx.inventory_block, leader = ctx.leader, globals = ctx.script_globals;
  ctx.inventory_block = {};
  ctx.leader = {};
  ctx.script_globals = {};
  setenv("KV_MENU_DUMP", prefix("m").c_str(), 1);

  camp_menu_dump("KV_MENU_DUMP");

  ctx.inventory_block = inventory;
  ctx.leader = leader;
  ctx.script_globals = globals;
  EXPECT_EQ(section("m", "config").size(), 672u);
  EXPECT_EQ(section("m", "party").size(), 768u);
  EXPECT_EQ(section("m", "records").size(), 1664u);
  EXPECT_FALSE(std::filesystem::exists(prefix("m") + "_inventory.bin"));
  EXPECT_FALSE(std::filesystem::exists(prefix("m") + "_game_state.bin"));
  EXPECT_FALSE(std::filesystem::exists(prefix("m") + "_field_flags.bin"));
  EXPECT_EQ(section("m", "rng"), rng_file(23, 0x11223344u));
}

TEST_F(CampDumpTest, DumpDoesNothingWithoutAPrefixAndSkipsFilesItCannotOpen) {
  test::LogCapture log;
  camp_menu_dump("KV_MENU_DUMP");  // unset
  setenv("KV_MENU_DUMP", "", 1);
  camp_menu_dump("KV_MENU_DUMP");  // empty
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  // A prefix inside a folder that does not exist: every file is skipped, silently.
  setenv("KV_MENU_DUMP", prefix("none/m").c_str(), 1);
  camp_menu_dump("KV_MENU_DUMP");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none"));
  EXPECT_EQ(log.text(), "");
}

// ---- Pokes ----

TEST_F(CampDumpTest, PokesApplyWithinTheirBoundsAndAreAllPrinted) {
  const field::BlockView flags = test::FieldHarness::flags();
  const field::BlockView globals = test::FieldHarness::globals();
  std::fill(flags.bytes.begin(), flags.bytes.end(), 0);
  std::fill(globals.bytes.begin(), globals.bytes.end(), 0);
  globals.set_u32(4, 0xDEADBEEF);  // overwritten by an entry whose value does not parse
  set_event_timer_start(-1);

  const std::vector<std::string> entries = {
      "flag=0",            // the first flag: byte 0 bit 0
      "flag=10",           // byte 1 bit 2
      "flag=0x1F",         // 31: byte 3 bit 7
      "flag=017",          // octal 15: byte 1 bit 7
      "flag=2943",         // the last flag: byte 367 bit 7
      "flag=2944",         // past the last flag: nothing
      "flag=-1",           // nothing
      "var=0:3",           // the first offset
      "var=8:0x12345678",  // i32 at byte 8
      "var=0x10:010",      // byte 16, octal 8
      "var=156:-2",        // the last offset: bytes 156-159
      "var=157:1",         // past the last offset: nothing
      "var=160:5",         // nothing
      "var=20",            // no ':' after the offset: nothing
      "var=4:zz",          // a value that does not parse counts as 0
      "clock=120",         // the event timer's start second
      "speed=3",           // unknown: only printed
  };
  std::string list;
  std::string printed;
  for (const std::string& e : entries) {
    list += (list.empty() ? "" : ",") + e;
    printed += "[menu] poke " + e + "\n";
  }
  test::LogCapture log;
  testing::internal::CaptureStderr();

  camp_menu_apply_pokes(list);

  // The lines go through the log, so its sink (a log file, the soak) sees them as the error stream does.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), log.text());

  Bytes want_flags(kFlagBytes, 0);
  want_flags[0] = 0x01;
  want_flags[1] = 0x04 | 0x80;
  want_flags[3] = 0x80;
  want_flags[367] = 0x80;
  EXPECT_EQ(slice(flags, 0, kFlagBytes), want_flags);
  Bytes want_globals(kGlobalsBytes, 0);
  const auto put32 = [&want_globals](std::size_t at, std::uint32_t v) {
    for (int b = 0; b < 4; ++b)
      want_globals[at + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  put32(0, 3);
  put32(8, 0x12345678);
  put32(16, 8);
  put32(156, 0xFFFFFFFEu);
  put32(4, 0);
  EXPECT_EQ(slice(globals, 0, kGlobalsBytes), want_globals);
  EXPECT_EQ(event_timer_start(), 120);
  EXPECT_EQ(log.text(), printed);
}

TEST_F(CampDumpTest, PokesApplyOnTheFirstMenuButtonPressOfTheRunOnly) {
  const field::BlockView flags = test::FieldHarness::flags();
  const field::BlockView globals = test::FieldHarness::globals();
  const field::BlockView header = test::FieldHarness::header();
  std::fill(flags.bytes.begin(), flags.bytes.end(), 0);
  std::fill(globals.bytes.begin(), globals.bytes.end(), 0);
  header.set_u16(4, 0x0800);  // the menu button word (the header's third u16)
  globals.set_u8(147, 1);     // the menu is refused right after the button is seen, so no menu opens
  field::Field& field = h_->field();
  field.state = 0;
  field::FieldContext& ctx = field::field_context();
  test::LogCapture log;

  // A press while the variable is unset applies nothing and does not use up the run's pokes.
  ctx.pad_latched[0] = 0x0800;
  camp_menu_frame(field);
  EXPECT_EQ(flags.u8(0), 0);
  setenv("KV_MENU_POKE", "flag=1", 1);
  ctx.pad_latched[0] = 0;
  camp_menu_frame(field);  // no press: nothing
  EXPECT_EQ(flags.u8(0), 0);

  ctx.pad_latched[0] = 0x0800;
  camp_menu_frame(field);
  EXPECT_EQ(flags.u8(0), 0x02);
  EXPECT_EQ(log.text(), "[menu] poke flag=1\n");

  // The second press of the run applies nothing.
  flags.set_u8(0, 0);
  camp_menu_frame(field);
  EXPECT_EQ(flags.u8(0), 0);
  EXPECT_EQ(log.text(), "[menu] poke flag=1\n");
  EXPECT_EQ(field.state, 0);
}

TEST_F(CampDumpTest, CNumbersParseLikeStrtolAndBadTextIsZero) {
  struct Case {
    const char* text;
    std::int64_t value;
  };
  for (const Case c : {Case{"42", 42}, Case{"0x2A", 42}, Case{"052", 42}, Case{"-7", -7}, Case{"+3", 3}, Case{"", 0},
                       Case{"abc", 0}, Case{"0", 0}, Case{"12abc", 12}, Case{"0X2a", 42}, Case{"08", 0}}) {
    EXPECT_EQ(camp_parse_c_number(c.text), c.value) << c.text;
  }
}

// ---- The generator preset ----

TEST_F(CampDumpTest, GeneratorPresetTakesAFileOfAtLeast57Words) {
  struct Case {
    const char* name;
    Bytes file;  // empty: no file at the path
    bool taken;
  };
  Bytes longer = rng_file(41, 0xA0B0C0D0u, 57);  // a 58th word after the state is ignored
  const Case cases[] = {
      {"57 words", rng_file(41, 0xA0B0C0D0u), true},
      {"58 words", longer, true},
      {"56 words", rng_file(41, 0xA0B0C0D0u, 55), false},
      {"no file", {}, false},
  };
  for (const Case& c : cases) {
    std::uint32_t words[56];
    for (std::uint32_t i = 0; i < 56; ++i) words[i] = 0x11223344u + 0x01010101u * i;
    runtime::rng_restore(words, 23);
    const std::filesystem::path path = dir_ / (std::string(c.name) + ".bin");
    if (!c.file.empty()) test::write_file(path, c.file);
    setenv("KV_MENU_RNG", path.string().c_str(), 1);
    const std::uint32_t draws = runtime::rng_draw_count();

    camp_menu_rng_preset();

    const runtime::RngSnapshot now = runtime::rng_save();
    EXPECT_EQ(now.index, c.taken ? 41 : 23) << c.name;
    EXPECT_EQ(now.words[0], c.taken ? 0xA0B0C0D0u : 0x11223344u) << c.name;
    EXPECT_EQ(now.words[55], c.taken ? 0xA0B0C0D0u + 55u * 0x01010101u : 0x11223344u + 55u * 0x01010101u) << c.name;
    EXPECT_EQ(runtime::rng_draw_count(), draws) << c.name;
  }
}

// ---- When the dump is written ----

TEST_F(CampDumpTest, FrameDumpIsWrittenAtTheNamedMenuFrameCountedFromTheMenuOpening) {
  setenv("KV_MENU_DUMP", prefix("f").c_str(), 1);
  setenv("KV_MENU_DUMP_FRAME", "3", 1);
  camp_menu_request().menu_frames = 0;  // as a menu's opening leaves it

  camp_menu_frame_hook();
  camp_menu_frame_hook();
  EXPECT_FALSE(any_dump_file("f"));
  camp_menu_frame_hook();
  EXPECT_EQ(section("f", "config"), slice(test::FieldHarness::header(), 0, 672));
  EXPECT_EQ(section("f", "rng"), rng_file(23, 0x11223344u));
  remove_dump("f");
  for (int i = 0; i < 5; ++i) camp_menu_frame_hook();
  EXPECT_FALSE(any_dump_file("f"));

  // The next menu counts from 1 again.
  camp_menu_request().menu_frames = 0;
  camp_menu_frame_hook();
  camp_menu_frame_hook();
  EXPECT_FALSE(any_dump_file("f"));
  camp_menu_frame_hook();
  EXPECT_TRUE(any_dump_file("f"));
}

TEST_F(CampDumpTest, DelayedDumpIsWrittenWhenTheCountdownOfFieldFramesReachesZero) {
  setenv("KV_MENU_DUMP", prefix("d").c_str(), 1);
  field::Field& field = h_->field();
  field.state = 5;  // not walking: the frame does nothing but the countdown
  camp_menu_request().dump_countdown = 3;

  camp_menu_frame(field);
  camp_menu_frame(field);
  EXPECT_FALSE(any_dump_file("d"));
  EXPECT_EQ(camp_menu_request().dump_countdown, 1);
  camp_menu_frame(field);
  EXPECT_EQ(camp_menu_request().dump_countdown, 0);
  EXPECT_EQ(section("d", "game_state"), slice(test::FieldHarness::state(), kLeaderOffset, kLeaderBytes));
  remove_dump("d");
  camp_menu_frame(field);
  EXPECT_FALSE(any_dump_file("d"));
  EXPECT_EQ(camp_menu_request().dump_countdown, 0);
}

TEST(CampDumpOpening, OpeningDumpHoldsTheGeneratorAsThePresetLeftIt) {
  for (const char* v : kDumpVariables) unsetenv(v);
  camp_menu_state_reset();
  test::TempDir dir;
  test::FieldHarnessOptions options;
  options.subsystems = true;
  test::FieldHarness h(options);
  const Bytes preset = rng_file(9, 0x5A5A0000u);
  test::write_file(dir / "preset.bin", preset);
  setenv("KV_MENU_RNG", (dir / "preset.bin").string().c_str(), 1);
  setenv("KV_MENU_DUMP_OPEN", (dir / "o").string().c_str(), 1);
  setenv("KV_MENU_DUMP", (dir / "c").string().c_str(), 1);
  set_camp_menu_kind(kCampKindSave);  // a save point's request opens whatever the field is doing
  h.field().state = 0;
  camp_menu_request().menu_frames = 7;

  camp_menu_frame(h.field());

  for (const char* v : kDumpVariables) unsetenv(v);
  ASSERT_EQ(h.field().state, 3);  // the menu is opening
  EXPECT_EQ(test::read_file(dir / "o_rng.bin"), preset);
  EXPECT_EQ(test::read_file(dir / "o_config.bin"), slice(test::FieldHarness::header(), 0, 672));
  EXPECT_EQ(camp_menu_request().menu_frames, 0);
  // The closing dump is not written at the opening.
  EXPECT_FALSE(std::filesystem::exists(dir / "c_rng.bin"));
  camp_menu_state_reset();
}

// The menu button (triangle) opens the main menu on the fixture game; cancel closes it. A delay of 0 field frames
// is no delay: the closing dump is written as the menu closes.
class CampDumpRun : public test::CampRunTest {};

TEST_F(CampDumpRun, DelayOfNoFramesWritesTheClosingDumpAtOnce) {
  write_disc(leader_script());
  const test::ShellRun r =
      run("--frames 160 --map " + std::to_string(test::kCampRunMap) + " --input 30:triangle,32:none,90:circle,94:none",
          "KV_TRACE=1 KV_MENU_DUMP_DELAY=0 KV_MENU_DUMP=" + test::ShellQuote(out("c")));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(test::CountOf(r.output, "camp_menu_closed at"), 1) << r.output;
  EXPECT_EQ(dump("c", "config").size(), 672u) << r.output;
  EXPECT_EQ(dump("c", "rng").size(), 57u * 4) << r.output;
}

}  // namespace
}  // namespace kv::game::menu::camp_dump_test
