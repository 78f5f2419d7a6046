// Whole-program runs of the battle's voice lines: korvane started with --battle on the fixture disc, two members
// that win the fight, each with one victory line stored on the disc (or named but unreadable), watched through the
// voice-stream trace (KV_VOICE_TRACE) and the frame lines of the camera trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/battle_run_disc.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

using Line = kv::test::BattleRunDisc::VoiceLine;

// One "[voice]" trace line.
struct VoiceLine {
  unsigned long long vblank = 0;
  int slot = 0;
  int entry = 0;
  int flags = 0;
};

std::vector<VoiceLine> ReadVoiceLines(const std::string& out) {
  std::vector<VoiceLine> lines;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    VoiceLine v;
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

TEST(BattleVoiceRun, Explore) {
  kv::test::TempDir dir;
  kv::test::BattleRunDisc disc;
  disc.party = {{0, 1, {}}, {1, 2, {}}};
  disc.fight({10, 10}).sound_effects().voices(
      {{1, 1300, Line::Clip::kLong, 300}, {2, 1302, Line::Clip::kUnreadable, 0}});
  const auto cue = disc.write(dir.path() / "disc");
  std::string input = "350:square+right,400:none";
  for (int f = 420; f < 1400; f += 16) input += "," + std::to_string(f) + ":cross," + std::to_string(f + 4) + ":none";
  const auto r = kv::test::RunKorvaneOnDisc(dir.path(), cue, "--frames 2500 --battle 1:3 --input " + input,
                                            "KV_BATTLE_PARTY=1,2 KV_BATTLE_CAM=1 KV_BATTLE_QUIT_AT_EXIT=1 "
                                            "KV_VOICE_TRACE=1 KV_BLOAD_DRIVE_TIME=1");
  std::istringstream in(r.output);
  for (std::string text; std::getline(in, text);) {
    if (text.find("[battle] view") != std::string::npos) continue;
    if (text.find("[battle] cam") != std::string::npos && text.find(" st 2 ") != std::string::npos) continue;
    std::printf("%s\n", text.c_str());
  }
  std::printf("exit %d\n", r.exit_code);
  (void)ReadVoiceLines;
  (void)ReadFrameVblanks;
}

}  // namespace
