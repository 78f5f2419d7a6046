// Whole-program runs of the battle's talk: the field's encounter record names two voice clips (data kinds 10 and
// 11, the talk sound banks) for the two speakers it drew; the battle plays the opening exchange from them, and
// the developer variables trace it, silence it and make the party flee.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

// One "[talk]" line: vertical blank, draws so far, event, party slot (-1 none) and value.
struct TalkLine {
  unsigned long long vblank = 0;
  unsigned rng = 0;
  std::string event;
  int party = -1;
  std::uint32_t value = 0;
};

std::vector<TalkLine> ReadTalkLines(const std::string& out) {
  std::vector<TalkLine> lines;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    TalkLine line;
    char event[32] = {};
    if (std::sscanf(text.c_str(), "[talk] vblank %llu rng %u %31s p%d %x", &line.vblank, &line.rng, event, &line.party,
                    &line.value) != 5) {
      continue;
    }
    line.event = event;
    lines.push_back(line);
  }
  return lines;
}

// The lines of one event, in order.
std::vector<TalkLine> Events(const std::vector<TalkLine>& lines, const std::string& event) {
  std::vector<TalkLine> found;
  for (const TalkLine& line : lines) {
    if (line.event == event) found.push_back(line);
  }
  return found;
}

// The x of party unit `name` ("p0", "p1") on every "[bunits]" line, with the line's vertical blank.
std::vector<std::pair<long long, long long>> MemberX(const std::string& out, const std::string& name) {
  std::vector<std::pair<long long, long long>> xs;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    long long b = 0, v = 0, x = 0;
    if (std::sscanf(text.c_str(), "[bunits] b %lld v %lld", &b, &v) != 2) continue;
    const std::size_t at = text.find("; " + name + " ");
    const std::size_t at_bar = text.find("| " + name + " ");
    const std::size_t item = at != std::string::npos ? at : at_bar;
    if (item == std::string::npos) continue;
    if (std::sscanf(text.c_str() + item + 2 + name.size(), " %lld,", &x) == 1) xs.emplace_back(v, x);
  }
  return xs;
}

// The clips the field picks: every voice entry of character 1 is kClipShort, of character 2 kClipLong, so
// whichever member the field draws as the first speaker, kind 10 holds its clip and kind 11 the other's. The
// talk banks' lines last about kShortWait and kLongWait vertical blanks.
constexpr std::uint16_t kClipShort = 4600;
constexpr std::uint16_t kClipLong = 4601;
constexpr int kShortWait = 10;
constexpr int kLongWait = 100;

class BattleTalkRun : public ::testing::Test {
 protected:
  BattleTalkRun() {
    // Two members, characters 1 (slot 0) and 2 (slot 1), with their sprite files.
    disc.party = {{0, 1, {}}, {1, 2, {}}};
    kv::test::FieldProgramImage field;
    field.defaults();
    std::array<std::uint16_t, 12> short_clips{}, long_clips{};
    short_clips.fill(kClipShort);
    long_clips.fill(kClipLong);
    field.battle_voices(1, short_clips).battle_voices(2, long_clips);
    disc.options.field_program = field.entry();
    disc.options.entries[kClipShort] = kv::test::BuildTalkBank(60, kShortWait);
    disc.options.entries[kClipLong] = kv::test::BuildTalkBank(64, kLongWait);
  }

  kv::test::ShellRun run(const std::string& args, const std::string& env) {
    const auto cue = disc.write(dir.path() / "disc");
    return kv::test::RunKorvaneOnDisc(dir.path(), cue, args, "KV_TRACE=1 KV_BATTLE_PARTY=1,2 " + env);
  }

  kv::test::BattleRunDisc disc;
  kv::test::TempDir dir;
};

// The field draws the two speakers and names their clips as kinds 10 and 11; the battle loads them as the talk
// banks. At battle frame 130 the exchange starts: the next frame (frames are two vertical blanks) the first
// speaker plays bank 5's line, holds it until it ends, and the other member answers with bank 6's line once the
// opening line has ended and no earlier than 62 ticks after it began (the counter passes 60 in steps of 2).
// KV_TALK_FLEE=300 then starts the flight: each member says its flee line, walks off to the left and leaves, and
// the battle ends with outcome 1.
TEST_F(BattleTalkRun, OpeningExchangeFromTheFieldsClipsThenTheFlight) {
  const auto r = run("--frames 900 --battle 1:3",
                     "KV_TALK_TRACE=1 KV_TALK_FLEE=300 KV_BATTLE_UNITS=100000 KV_BATTLE_QUIT_AT_EXIT=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  const std::vector<TalkLine> talk = ReadTalkLines(out);

  // The battle start traces the four sound bank slots.
  const std::vector<TalkLine> banks = Events(talk, "bank");
  ASSERT_EQ(banks.size(), 4u) << out;
  for (std::size_t i = 0; i < banks.size(); ++i) {
    EXPECT_EQ(banks[i].party, -1);
    EXPECT_EQ(banks[i].value >> 28, i);
  }

  const std::vector<TalkLine> op1 = Events(talk, "op1");
  const std::vector<TalkLine> op2 = Events(talk, "op2");
  ASSERT_EQ(op1.size(), 1u) << out;
  ASSERT_EQ(op2.size(), 1u) << out;
  const int first = op1[0].party;
  ASSERT_TRUE(first == 0 || first == 1) << out;
  EXPECT_EQ(op2[0].party, 1 - first) << out;
  EXPECT_EQ(op1[0].vblank, 132u) << out;
  // Handles: the sound id (bank 5 or 6, index 0) with an effect channel 1..8 in bits 16..23.
  for (const auto& [line, bank] : {std::pair{op1[0], 5u}, std::pair{op2[0], 6u}}) {
    SCOPED_TRACE(line.event);
    EXPECT_EQ(line.value >> 24, bank);
    EXPECT_GE((line.value >> 16) & 0xFF, 1u);
    EXPECT_LE((line.value >> 16) & 0xFF, 8u);
    EXPECT_EQ(line.value & 0xFFFF, 0u);
  }

  // Each speaker starts talking with its line's handle and stops when that line has played out; the line is the
  // clip of its own character (slot 0: the short one, slot 1: the long one).
  const std::vector<TalkLine> starts = Events(talk, "talk");
  const std::vector<TalkLine> ends = Events(talk, "talkend");
  ASSERT_EQ(starts.size(), 2u) << out;
  ASSERT_EQ(ends.size(), 2u) << out;
  const std::array<const TalkLine*, 2> opening{&op1[0], &op2[0]};
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE("line " + std::to_string(k + 1));
    const TalkLine& op = *opening[k];
    EXPECT_EQ(starts[k].vblank, op.vblank);
    EXPECT_EQ(starts[k].party, op.party);
    EXPECT_EQ(starts[k].value, op.value);
    EXPECT_EQ(ends[k].party, op.party);
    EXPECT_EQ(ends[k].value, op.value);
    if (op.party == 0) {
      EXPECT_LT(ends[k].vblank, op.vblank + 2 * kShortWait) << out;
    } else {
      EXPECT_GT(ends[k].vblank, op.vblank + kLongWait * 9 / 10) << out;
    }
  }
  // The answer waits for the opening line's end and for the counter.
  EXPECT_GE(op2[0].vblank, ends[0].vblank);
  EXPECT_GE(op2[0].vblank, op1[0].vblank + 62);
  EXPECT_LE(op2[0].vblank, std::max(ends[0].vblank, op1[0].vblank + 62) + 2);

  // The flight: both members say their flee line on the first frame after 300, none before.
  const std::vector<TalkLine> extra = Events(talk, "extra");
  ASSERT_EQ(extra.size(), 2u) << out;
  for (const TalkLine& line : extra) {
    EXPECT_GE(line.vblank, 300u);
    EXPECT_LE(line.vblank, 304u);
  }
  EXPECT_NE(extra[0].party, extra[1].party);
  // From where they stood at the flight they walk off to the left (away from the stage's middle) before leaving.
  for (const char* name : {"p0", "p1"}) {
    SCOPED_TRACE(name);
    const auto xs = MemberX(out, name);
    ASSERT_GE(xs.size(), 2u) << out;
    long long at_flight = xs.front().second;
    for (const auto& [v, x] : xs) {
      if (v <= 300) at_flight = x;
    }
    EXPECT_LT(at_flight, 0) << out;
    EXPECT_LT(xs.back().second, at_flight - 4096 * 100) << out;
  }
  const std::size_t exit_line = out.find("battle exit to field, outcome 1");
  ASSERT_NE(exit_line, std::string::npos) << out;
  EXPECT_GT(exit_line, out.find("extra p")) << out;
  EXPECT_NE(out.find("[battle] exit: encounter 1 outcome 1 ", exit_line), std::string::npos) << out;
}

// KV_TALK_OFF: the opening exchange never starts (no line is played, nobody talks), while KV_TALK_FLEE=0 sets
// the flight on the first frame: the members flee (each saying its flee line) as soon as they are free to act, and
// the battle ends with outcome 1. The bank traces still show.
TEST_F(BattleTalkRun, TalkOffSilencesTheExchangeButNotTheFlight) {
  const auto r =
      run("--frames 900 --battle 1:3", "KV_TALK_TRACE=1 KV_TALK_OFF=1 KV_TALK_FLEE=0 KV_BATTLE_QUIT_AT_EXIT=1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  const std::vector<TalkLine> talk = ReadTalkLines(out);
  EXPECT_EQ(Events(talk, "bank").size(), 4u) << out;
  for (const char* silent : {"op1", "op2", "talk", "talkend"}) {
    EXPECT_TRUE(Events(talk, silent).empty()) << silent << "\n" << out;
  }
  const std::vector<TalkLine> extra = Events(talk, "extra");
  ASSERT_EQ(extra.size(), 2u) << out;
  EXPECT_NE(extra[0].party, extra[1].party);
  const std::size_t exit_line = out.find("battle exit to field, outcome 1");
  ASSERT_NE(exit_line, std::string::npos) << out;
  EXPECT_GT(exit_line, out.find("extra p")) << out;
  EXPECT_NE(out.find("[battle] exit: encounter 1 outcome 1 ", exit_line), std::string::npos) << out;
}

}  // namespace
