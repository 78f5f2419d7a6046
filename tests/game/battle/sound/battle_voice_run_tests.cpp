// Whole-program runs of the battle's voice lines: korvane started with --battle on the fixture disc, two members
// (characters 1 and 2) win the fight by the pad, and the member that ends it says its victory line, stored on the
// disc (or named but unreadable). Watched through the voice-stream trace (KV_VOICE_TRACE) and the frame lines of
// the camera trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using Line = kv::test::BattleRunDisc::VoiceLine;

constexpr int kLoaded = 1;
constexpr int kWanted = 2;
constexpr int kPlaying = 4;

// One "[voice]" trace line.
struct VoiceTrace {
  unsigned long long vblank = 0;
  int slot = 0;
  int entry = 0;
  int flags = 0;
};

std::vector<VoiceTrace> ReadVoiceTrace(const std::string& out) {
  std::vector<VoiceTrace> lines;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    VoiceTrace v;
    if (std::sscanf(text.c_str(), "[voice] vblank %llu slot %d entry %d flags %d", &v.vblank, &v.slot, &v.entry,
                    &v.flags) == 4) {
      lines.push_back(v);
    }
  }
  return lines;
}

// The vblank counts of the battle's frames, from the camera trace's frame lines.
std::vector<unsigned long long> ReadFrameVblanks(const std::string& out) {
  std::vector<unsigned long long> frames;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    unsigned long long v = 0;
    if (std::sscanf(text.c_str(), "[battle] cam v%llu ", &v) == 1) frames.push_back(v);
  }
  return frames;
}

using kv::test::Occurrences;

// The trace lines of stream slot 0 (the first speaker's), in order.
std::vector<VoiceTrace> StreamSteps(const std::vector<VoiceTrace>& trace) {
  std::vector<VoiceTrace> steps;
  for (const VoiceTrace& v : trace) {
    if (v.slot == 0) steps.push_back(v);
  }
  return steps;
}

class BattleVoiceRun : public ::testing::Test {
 protected:
  // The fight of BattleFightRun.HandWalkAndAttackOrdersWinTheFight: member 0 walks up and knocks out both enemies
  // (it ends the fight, so it speaks first); member 1 is knocked out on the way and says nothing.
  kv::test::ShellRun run(const Line& line, const std::string& env) {
    kv::test::BattleRunDisc disc;
    disc.party = {{0, 1, {}}, {1, 2, {}}};
    disc.fight({10, 10}).sound_effects().voices({line});
    cue = disc.write(dir.path() / "disc");
    std::string input = "350:square+right,400:none";
    for (int f = 420; f < 1400; f += 16) input += "," + std::to_string(f) + ":cross," + std::to_string(f + 4) + ":none";
    return kv::test::RunKorvaneOnDisc(
        dir.path(), cue, "--frames 2500 --battle 1:3 --input " + input,
        "KV_BATTLE_PARTY=1,2 KV_BATTLE_CAM=1 KV_BATTLE_QUIT_AT_EXIT=1 KV_VOICE_TRACE=1 " + env);
  }

  kv::test::TempDir dir;
  std::filesystem::path cue;
};

// Character 1's victory line is a long clip (streamed by the driver) followed by 300 zero sectors, read with the
// drive-time model on. At the victory the line is prepared (flags 0) and its read begins in the frame of that trace
// line; once the result state begins the member takes its pose and asks for the line (play wanted, 2); the stream
// sees the read done only when the modelled drive is free, then hands the clip to the driver at once (loaded and
// playing, 5); it frees itself when the driver is no longer busy, the clip streamed to its end.
//
// The read: 1,440 ADPCM blocks of 16 bytes = 23,040 bytes plus the effect file's header lie in 12 sectors; with
// the padding 312 sectors. Drive time = floor((d x 0.000003 + 0.031) x 59.94006 + 312 x 0.7992008)
// = floor(1.85814 + 249.35065 + 0.00017982 d) = 251 vblanks for any head distance d below 4,400 sectors (the
// whole fixture disc is smaller, checked below). The service of the first frame at or after V0 + 251 finds the
// drive free and forgets the read; the stream sees that in the next frame's update, and the trace (printed before
// the update) shows it one frame later again.
TEST_F(BattleVoiceRun, VictoryLineWaitsForTheModelledDriveAndStreamsToItsEnd) {
  constexpr int kEntry = 1300;
  constexpr unsigned long long kDriveVblanks = 251;
  const auto r = run({1, kEntry, Line::Clip::kLong, 300}, "KV_BLOAD_DRIVE_TIME=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
  EXPECT_EQ(out.find("[loader] read of entry"), std::string::npos) << out;
  ASSERT_NE(out.find("[battle] exit: encounter 1 outcome 0 battle frames "), std::string::npos) << out;
  std::uintmax_t disc_bytes = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir.path() / "disc")) {
    if (file.path().extension() != ".cue") disc_bytes = std::max(disc_bytes, file.file_size());
  }
  ASSERT_LT(disc_bytes / 2048, 4400u);

  const std::vector<VoiceTrace> trace = ReadVoiceTrace(out);
  const std::vector<VoiceTrace> steps = StreamSteps(trace);
  ASSERT_EQ(steps.size(), 4u) << out;
  // Prepared, requested, loaded and playing, free.
  EXPECT_EQ(steps[0].entry, kEntry);
  EXPECT_EQ(steps[0].flags, 0);
  EXPECT_EQ(steps[1].entry, kEntry);
  EXPECT_EQ(steps[1].flags, kWanted);
  EXPECT_EQ(steps[2].entry, kEntry);
  EXPECT_EQ(steps[2].flags, kLoaded | kPlaying);
  EXPECT_EQ(steps[3].entry, 0);
  EXPECT_EQ(steps[3].flags, 0);
  for (const VoiceTrace& v : trace) EXPECT_EQ(v.slot, 0) << "only member 0 is standing to speak";

  // The line was asked for while the drive still read it, and became loaded exactly when the model lets it.
  const unsigned long long ready = steps[0].vblank + kDriveVblanks;
  EXPECT_LT(steps[1].vblank, ready);
  const std::vector<unsigned long long> frames = ReadFrameVblanks(out);
  const auto free_frame = std::find_if(frames.begin(), frames.end(), [&](unsigned long long v) { return v >= ready; });
  ASSERT_LT(free_frame + 2, frames.end());
  EXPECT_EQ(steps[2].vblank, *(free_frame + 2));

  // The stream is freed only once the clip has streamed: 1,440 blocks of 28 samples = 40,320 samples at the
  // clip's 44,100 a second last 0.914 s = 54 vblanks.
  EXPECT_GE(steps[3].vblank - steps[2].vblank, 54u);
}

// Character 1's victory line names an entry whose table row lies past the disc's end: the entry has a size, so the
// line is prepared and requested as usual, but its read fails (the loader says so once); the stream frees itself
// without ever playing and reports that once. Without the drive model the line becomes free one frame after the
// request.
TEST_F(BattleVoiceRun, UnreadableVictoryLineIsNeverPlayed) {
  constexpr int kEntry = 1302;
  const auto r = run({1, kEntry, Line::Clip::kUnreadable, 0}, "");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  ASSERT_NE(out.find("[battle] exit: encounter 1 outcome 0 battle frames "), std::string::npos) << out;
  EXPECT_EQ(Occurrences(out, "[loader] read of entry 1302 "), 1u) << out;
  EXPECT_EQ(Occurrences(out, "voice line of entry 1302 could not be read; not played"), 1u) << out;

  const std::vector<VoiceTrace> steps = StreamSteps(ReadVoiceTrace(out));
  ASSERT_EQ(steps.size(), 3u) << out;
  EXPECT_EQ(steps[0].entry, kEntry);
  EXPECT_EQ(steps[0].flags, 0);
  EXPECT_EQ(steps[1].entry, kEntry);
  EXPECT_EQ(steps[1].flags, kWanted);
  EXPECT_EQ(steps[2].entry, 0);
  EXPECT_EQ(steps[2].flags, 0);
  const std::vector<unsigned long long> frames = ReadFrameVblanks(out);
  const auto requested = std::find(frames.begin(), frames.end(), steps[1].vblank);
  ASSERT_LT(requested + 1, frames.end());
  EXPECT_EQ(steps[2].vblank, *(requested + 1));
}

}  // namespace
