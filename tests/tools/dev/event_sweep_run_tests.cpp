// Whole-program runs of the field event sweep: korvane on a fixture map with KV_EVENT_SWEEP (and the playback
// variables), checking the harness's lines and the end of the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "game/field/fx/screen_fade.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/dev/sweep_log_lines.h"

namespace {

using kv::test::has_prefix;
using kv::test::ScriptArg;
using kv::test::ScriptBuilder;
using kv::test::ScriptGlobal;
using kv::test::ScriptType;
using kv::test::ShellQuote;
using kv::test::sweep_messages;

constexpr int kMap = 5;
constexpr int kEmptyMap = 6;
// Script operations and globals the fixture maps use.
constexpr std::uint8_t kCreateActor = 0x70;
constexpr std::uint8_t kFade = 0x7C;
constexpr std::uint8_t kOpenWindow = 0x67;  // default place, own window number
constexpr int kControlSlot = 0x10;
constexpr int kChapter = 0xA0;
constexpr int kLeader = 0;
constexpr int kTalker = 20;

class EventSweepRun : public ::testing::Test {
 protected:
  /// Map 5: the leader under control, a talking actor whose script opens a window, and a walk-in trigger far from
  /// the leader whose script sets the story chapter. Map 6: the leader only (no entries).
  std::filesystem::path write_disc() {
    ScriptBuilder s;
    const int message = s.message("Hello");
    s.ext(kFade, {kv::game::field::kFadeInFromBlack, 4})
        .ext(kCreateActor, {kLeader, 0, 0, -1000, 0, 0, 1, 0, 0})
        .ext(kCreateActor, {kTalker, 0, 100, -1000, 0, 0, 1, ScriptArg::code("talk")})
        .trigger(kv::test::SquareTrigger(2000, 2000, 2100, 2100), "door")
        .store(ScriptType::kS16, ScriptGlobal(kControlSlot), kLeader)
        .ret();
    s.label("talk").ext(kOpenWindow, {0, ScriptArg::wide(static_cast<std::uint32_t>(message)), 0}).ret();
    s.label("door").store(ScriptType::kS32, ScriptGlobal(kChapter), 7).ret();
    ScriptBuilder empty;
    empty.ext(kFade, {kv::game::field::kFadeInFromBlack, 4})
        .ext(kCreateActor, {kLeader, 0, 0, -1000, 0, 0, 1, 0, 0})
        .store(ScriptType::kS16, ScriptGlobal(kControlSlot), kLeader)
        .ret();
    kv::test::FieldDiscOptions options;
    options.maps[kMap] = kv::test::MapEntryBuilder().script(s).bytes();
    options.maps[kEmptyMap] = kv::test::MapEntryBuilder().script(empty).bytes();
    return kv::test::MakeFieldDisc(options, dir.path() / "disc").cue;
  }

  kv::test::ShellRun run(const std::filesystem::path& cue, int map, const std::string& env) {
    return kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 4000 --map " + std::to_string(map), env);
  }

  kv::test::TempDir dir;
};

// The sweep settles, lists the entries, runs each after a reload (the talk's window answered by a confirm) with
// one outcome line each, and ends the run; a map without entries ends right after settling.
TEST_F(EventSweepRun, SweepsEveryEntryOfAMapAndEndsTheRun) {
  const auto cue = write_disc();
  const auto r = run(cue, kMap, "KV_EVENT_SWEEP=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto lines = sweep_messages(r.output);
  EXPECT_TRUE(has_prefix(lines, "start (frame limit 3600, skip 0, disc 1)")) << r.output;
  EXPECT_TRUE(has_prefix(lines, "entries 2: T0@")) << r.output;
  EXPECT_TRUE(has_prefix(lines, "entry 0 T0 end ok ")) << r.output;
  EXPECT_TRUE(has_prefix(lines, "entry 1 K20 end ok ")) << r.output;
  EXPECT_TRUE(has_prefix(lines, "done entries 2")) << r.output;

  const auto empty = run(cue, kEmptyMap, "KV_EVENT_SWEEP=");
  ASSERT_EQ(empty.exit_code, 0) << empty.output;
  const auto empty_lines = sweep_messages(empty.output);
  EXPECT_TRUE(has_prefix(empty_lines, "entries 0:")) << empty.output;
  EXPECT_TRUE(has_prefix(empty_lines, "done entries 0")) << empty.output;
}

// Playback: the trigger step runs, the end reports the chapter it set, writes the 8,840-byte dump and stops.
TEST_F(EventSweepRun, PlaybackRunsItsStepsDumpsAndStops) {
  const auto cue = write_disc();
  const auto dump = dir.path() / "play.bin";
  const auto r =
      run(cue, kMap,
          "KV_EVENT_SWEEP=1 KV_SWEEP_PLAY=5:T0 KV_SWEEP_PLAY_STOP=1 KV_SWEEP_PLAY_DUMP=" + ShellQuote(dump.string()));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto lines = sweep_messages(r.output);
  EXPECT_TRUE(has_prefix(lines, "play: step 0 on map 5: T0")) << r.output;
  EXPECT_TRUE(has_prefix(lines, "play: control on map 5 after 1 of 1 steps; done")) << r.output;
  EXPECT_TRUE(has_prefix(lines, "play: story chapter 7 step 0; rng ")) << r.output;
  ASSERT_TRUE(std::filesystem::exists(dump)) << r.output;
  EXPECT_EQ(std::filesystem::file_size(dump), 8840u);
}

}  // namespace
