// Whole-program runs of the field event sweep: korvane on a fixture map with KV_EVENT_SWEEP (and the playback
// variables), checking the harness's lines and the end of the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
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
// The archive entry whose presence marks a disc as Disc 2.
constexpr std::uint32_t kDisc2Marker = 7;

class EventSweepRun : public ::testing::Test {
 protected:
  /// Map 5: the leader under control, a talking actor whose script opens a window, and a walk-in trigger far from
  /// the leader whose script sets the story chapter. Map 6: the leader only (no entries). With `disc2` the disc
  /// also carries Disc 2's marker entry, so that it stands in for Disc 2 as well.
  std::filesystem::path write_disc(bool disc2 = false) {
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
    if (disc2) options.entries[kDisc2Marker] = std::vector<std::uint8_t>(2048, 2);
    return kv::test::MakeFieldDisc(options, dir.path() / (disc2 ? "disc2" : "disc")).cue;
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

// The party, header and flag variables act on the first field frame, before the map settles; a playback step on
// a map the game never reaches ends the playback at once, and its dump shows them. The party: every member dropped
// (0-11), then members 3, 4 and 5 added into slots 0-2 (words 4, 5, 6) and member 4 set aside (word -5). The
// header: the money bytes 0x18-0x1b set to 57, 0x30, 0, 0 (12,345 Dren) and the disc byte to Disc 2. The flags:
// 7 set and cleared again, 16 and 2943 set. Disc 2 is asked for; a disc without its marker is not Disc 2, one with
// it is.
TEST_F(EventSweepRun, StateVariablesAreInTheGameWhenThePlaybackEnds) {
  for (const bool disc2 : {false, true}) {
    SCOPED_TRACE(disc2);
    const auto cue = write_disc(disc2);
    const auto dump = dir.path() / (disc2 ? "with_disc2.bin" : "without_disc2.bin");
    const auto r = run(cue, kEmptyMap,
                       "KV_EVENT_SWEEP=1 KV_EVENT_SWEEP_DISC=2 KV_SWEEP_PARTY_DROP=0,1,2,3,4,5,6,7,8,9,10,11 "
                       "KV_SWEEP_PARTY=3,4,5 KV_SWEEP_PARTY_ASIDE=4 KV_SWEEP_CONFIG=18=57,19=0x30,1a=0,1b=0 "
                       "KV_SWEEP_FLAGS=7,!7,0x10,2943 KV_SWEEP_PLAY=99:T0 KV_SWEEP_PLAY_STOP=1 KV_SWEEP_PLAY_DUMP=" +
                           ShellQuote(dump.string()));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const auto lines = sweep_messages(r.output);
    EXPECT_TRUE(has_prefix(lines, "start (frame limit 3600, skip 0, disc 2)")) << r.output;
    EXPECT_EQ(has_prefix(lines, "disc 2 is not available (set KV_DISC2)"), !disc2) << r.output;
    EXPECT_TRUE(has_prefix(lines, "play: control on map 6 after 0 of 1 steps; done")) << r.output;

    const std::vector<std::uint8_t> bytes = kv::test::read_file(dump);
    ASSERT_EQ(bytes.size(), 8840u) << r.output;
    // The dump: block 9 (2,624 bytes), the header (672), the status records (8 x 96), the stats, the inventory.
    const std::size_t header = kv::test::kStateDumpField;
    const std::size_t status = header + kv::test::kStateDumpHeader;
    const auto u16 = [&bytes](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
    const std::vector<std::uint16_t> words = {4, 0xFFFB, 6, 0, 0, 0, 0, 0};
    for (std::size_t slot = 0; slot < 8; ++slot) EXPECT_EQ(u16(status + 96 * slot), words[slot]) << slot;
    EXPECT_EQ(u16(header + 0x18) | (u16(header + 0x1a) << 16), 12345);
    EXPECT_EQ(bytes[header + kv::game::field::header::kDisc], 1);
    const auto flag = [&bytes](int n) {
      return (bytes[kv::game::field::kFlagBitsOffset + static_cast<std::size_t>(n / 8)] >> (n % 8)) & 1;
    };
    EXPECT_EQ(flag(7), 0);
    EXPECT_EQ(flag(16), 1);
    EXPECT_EQ(flag(2943), 1);
  }
}

// KV_SWEEP_PLAY_SWEEP: the playback's trigger step runs, and then the map where it stopped is swept as a sweep
// would: its two entries, each after a reload, and the run ends with the sweep.
TEST_F(EventSweepRun, PlaybackHandsTheMapWhereItStoppedToTheSweep) {
  const auto cue = write_disc();
  const auto r = run(cue, kMap, "KV_EVENT_SWEEP=1 KV_SWEEP_PLAY=5:T0 KV_SWEEP_PLAY_SWEEP=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto lines = sweep_messages(r.output);
  const auto position = [&lines](const std::string& prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    }
    return -1L;
  };
  const long done = position("play: control on map 5 after 1 of 1 steps; done");
  const long entries = position("entries 2: T0@");
  const long swept = position("done entries 2");
  ASSERT_GE(done, 0) << r.output;
  EXPECT_GT(entries, done) << r.output;
  EXPECT_GT(position("entry 1 K20 end ok "), entries) << r.output;
  EXPECT_GT(swept, entries) << r.output;
  // The sweep ends the run, well before the frame limit.
  EXPECT_NE(r.output.find("stopped after "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("stopped after 4000 vblanks"), std::string::npos) << r.output;
}

// KV_ROUTE_GOTO: once the route has synced on its first map, the game is sent to the goto map.
TEST_F(EventSweepRun, RouteGotoLoadsItsMapAfterTheSync) {
  const auto cue = write_disc();
  const auto r =
      kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 300 --map " + std::to_string(kMap),
                                 "KV_EVENT_SWEEP=1 KV_ROUTE=5:left KV_ROUTE_GOTO=" + std::to_string(kEmptyMap));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const auto lines = sweep_messages(r.output);
  long sync = -1;
  long moved = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (sync < 0 && lines[i].rfind("route: sync t 0 on map 5; ", 0) == 0) sync = static_cast<long>(i);
    if (moved < 0 && lines[i] == "now on map 6") moved = static_cast<long>(i);
  }
  ASSERT_GE(sync, 0) << r.output;
  EXPECT_GT(moved, sync) << r.output;
}

}  // namespace
