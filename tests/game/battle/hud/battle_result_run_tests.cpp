// Whole-program runs of a won battle's ending: korvane started with --battle on the fixture disc, two members
// beat the two enemies by pad orders, the result screen shares the EXP, heals and raises levels from the disc's
// tables, its pages turn by themselves, and the closing fade ends the battle loop; the opening burst ran first.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "game/battle/core/battle_debug.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_run_disc.h"
#include "tests/support/battle/result_tables_builder.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace {

// The program's start seed of the shared generator (the program loop seeds it once at start).
constexpr std::uint32_t kStartSeed = 0x4E421714u;

// One frame of the run: its "[bunits]" line (battle frames, generator position and table hash, draws counted, HP
// of each unit) and the state and result fields of its "[battle] cam" line.
struct Frame {
  long long b = 0;
  int rng_index = 0;
  std::uint32_t rng_hash = 0;
  long long draws = 0;
  std::map<std::string, long long> hp;
  int state = -1;
  int screen = -1;  // 1 while a result screen exists
  int fade = -1;    // 1 once the closing fade was started
};

std::vector<Frame> ReadFrames(const std::string& out) {
  std::vector<Frame> frames;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    if (text.rfind("[bunits] b ", 0) == 0) {
      Frame f;
      unsigned hash = 0;
      if (std::sscanf(text.c_str(), "[bunits] b %lld v %*u rng %d %x draws %lld", &f.b, &f.rng_index, &hash,
                      &f.draws) != 4) {
        continue;
      }
      f.rng_hash = hash;
      for (std::size_t at = text.find("; "); at != std::string::npos;) {
        at += 2;
        const std::size_t end = text.find(" | ", at);
        const std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        char name[8] = {};
        long long hp = 0;
        if (std::sscanf(item.c_str(), "%7s %*d,%*d,%*d hp %lld", name, &hp) == 2) f.hp[name] = hp;
        at = end == std::string::npos ? end : end + 1;
      }
      frames.push_back(f);
    } else if (text.rfind("[battle] cam v", 0) == 0 && !frames.empty()) {
      const std::size_t st = text.find(" st ");
      const std::size_t res = text.find(" res ");
      if (st == std::string::npos || res == std::string::npos) continue;
      std::sscanf(text.c_str() + st, " st %d", &frames.back().state);
      std::sscanf(text.c_str() + res, " res %d %d", &frames.back().screen, &frames.back().fade);
    }
  }
  return frames;
}

// The vblank of a "[trace] <name> at vblank N" line, or -1.
long long TraceVblank(const std::string& out, const std::string& name) {
  const std::size_t at = out.find("[trace] " + name + " at vblank ");
  if (at == std::string::npos) return -1;
  long long v = -1;
  std::sscanf(out.c_str() + at + name.size() + 8, " at vblank %lld", &v);
  return v;
}

std::string Poke(int block, std::size_t offset, long long value, int width) {
  return std::to_string(block) + ":" + std::to_string(offset) + "=" + std::to_string(value) + "/" +
         std::to_string(width);
}

std::int32_t S32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(b.at(at)) | static_cast<std::uint32_t>(b.at(at + 1)) << 8 |
      static_cast<std::uint32_t>(b.at(at + 2)) << 16 | static_cast<std::uint32_t>(b.at(at + 3)) << 24);
}
std::int16_t S16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::int16_t>(b.at(at) | b.at(at + 1) << 8);
}

// Two members (characters 1 and 2) against the two enemies of the roster, worth 60 EXP and 7 money and 40 EXP and
// 5 money. The disc's tables (data kind 5): character 1 learns killer move 3 at level 2, 5 at level 3 and 6 at
// level 9, and grows by the pairs (range, minimum) (4,1) (0,2) (3,0) (0,0) (0,1) (2,5); character 2 learns spell
// 22 (slot 1 of its spell table 21, 22) at level 4 and grows by (0,1) (5,0) and nothing else.
class BattleResultRun : public ::testing::Test {
 protected:
  kv::test::ShellRun run(const std::string& extra_env) {
    kv::test::BattleRunDisc disc;
    disc.party = {{0, 1, {}}, {1, 2, {}}};
    disc.fight({10, 10}, {{{60, 7}, {40, 5}}});
    kv::test::ResultTablesBuilder tables;
    tables.level_list(1, {{2, 3}, {3, 5}, {9, 6}})
        .growth(1, {{{4, 1}, {0, 2}, {3, 0}, {0, 0}, {0, 1}, {2, 5}}})
        .level_list(2, {{4, 22}})
        .growth(2, {{{0, 1}, {5, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}});
    disc.result_tables(tables);
    disc.image.spell_table(0x8006B1B8u, {21, 22}).spell_count(9, 2);
    const auto cue = disc.write(dir.path() / "disc");

    // The members' records (block 3 status, 96 bytes a slot; block 4 stats, 208 bytes a slot) and the money.
    std::vector<std::string> pokes{Poke(2, 24, 1000, 4)};
    const auto status = [&](int slot, std::size_t at, long long v, int w) {
      pokes.push_back(Poke(3, 96 * slot + at, v, w));
    };
    const auto stats = [&](int slot, std::size_t at, long long v, int w) {
      pokes.push_back(Poke(4, 208 * slot + at, v, w));
    };
    struct Member {
      int level;
      std::int32_t exp, hp, mp, mp_now;
      std::int16_t stat42, pair48, pair60, pair66, pair72, pair6, recovery, sp, exp_bonus;
    };
    const std::array<Member, 2> members{{{1, 0, 300, 40, 20, 10, 5, 10, 6, 254, 100, 80, 0, 10},
                                         {3, 40, 3000, 50, 50, 20, 8, 9, 7, 30, 200, 40, 998, 20}}};
    for (int s = 0; s < 2; ++s) {
      const Member& m = members[static_cast<std::size_t>(s)];
      status(s, 16, m.exp, 4);
      for (std::size_t at : {20u, 24u, 28u}) status(s, at, m.hp, 4);
      status(s, 32, m.mp, 2);
      status(s, 34, m.mp, 2);
      status(s, 36, m.mp_now, 2);
      status(s, 38, m.level, 2);
      status(s, 40, m.level, 2);
      status(s, 42, m.stat42, 2);
      for (const auto& [at, v] : {std::pair{48u, m.pair48}, {60u, m.pair60}, {66u, m.pair66}, {72u, m.pair72}}) {
        status(s, at, v, 2);
        status(s, at + 2, v, 2);
      }
      stats(s, 6, m.pair6, 2);
      stats(s, 8, m.pair6, 2);
      stats(s, 10, m.recovery, 2);
      stats(s, 26, m.sp, 2);
      stats(s, 28, m.exp_bonus, 2);
      stats(s, 56, 5, 1);  // tactics setting 5: the member stands by unless the pad moves it
      for (std::size_t d = 0; d < 6; ++d) {
        stats(s, 60 + d, 0, 1);
        stats(s, 140 + 2 * d, 7, 2);
      }
    }
    std::string poke_list;
    for (const std::string& p : pokes) poke_list += (poke_list.empty() ? "" : ",") + p;

    // Cross orders the attack again and again until vblank 600 (the last enemy falls near 520, the screen opens
    // near 690); after that the pad stays still, so only time turns the result pages.
    std::string input = "350:square+right,400:none";
    for (int f = 420; f < 600; f += 16) input += "," + std::to_string(f) + ":cross," + std::to_string(f + 4) + ":none";
    return kv::test::RunKorvaneOnDisc(
        dir.path(), cue, "--frames 3000 --battle 1:3 --input " + input,
        "KV_TRACE=1 KV_BATTLE_PARTY=1,2 KV_BATTLE_UNITS=100000 KV_BATTLE_CAM=1 KV_BATTLE_QUIT_AT_EXIT=1 "
        "KV_BATTLE_POKE=" +
            poke_list + " KV_BATTLE_DUMP=" + kv::test::ShellQuote(dump().string()) + " " + extra_env);
  }

  std::filesystem::path dump() const { return dir.path() / "battle_blocks.bin"; }

  kv::test::TempDir dir;
};

// The generator values that follow the position of a "[bunits]" line: the program's seeded generator is run
// from its start until its position and table hash equal the line's, then `n` values are drawn.
std::vector<std::uint32_t> DrawsAfter(const Frame& line, int n) {
  kv::runtime::rng_reset();
  kv::runtime::rng_seed(kStartSeed);
  std::vector<std::uint32_t> values;
  for (int step = 0; step < 200000; ++step) {
    const kv::runtime::RngSnapshot at = kv::runtime::rng_save();
    if (at.index == line.rng_index && kv::game::battle::rng_table_hash(at.words) == line.rng_hash) {
      for (int i = 0; i < n; ++i) values.push_back(kv::runtime::rng_next());
      break;
    }
    kv::runtime::rng_next();
  }
  kv::runtime::rng_reset();
  return values;
}

// The first frame line after which the counted draws grew by `n` while a result screen exists (the line printed
// at the start of that frame), or nullptr.
const Frame* FrameBeforeDraws(const std::vector<Frame>& frames, long long n, std::size_t from = 0) {
  for (std::size_t i = std::max<std::size_t>(from, 1); i < frames.size(); ++i) {
    if (frames[i - 1].screen == 1 && frames[i].draws - frames[i - 1].draws == n) return &frames[i - 1];
  }
  return nullptr;
}

// The battle frames (ticks) between the two level-up lines after the level step: each is drawn (rng_below(1),
// one draw and nothing else in its frame) when a member's first level page opens.
long long LevelPageTicks(const std::vector<Frame>& frames, const Frame& level_step) {
  std::vector<long long> at;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i - 1].b <= level_step.b) continue;
    if (frames[i - 1].screen == 1 && frames[i].draws - frames[i - 1].draws == 1) at.push_back(frames[i - 1].b);
  }
  return at.size() == 2 ? at[1] - at[0] : -1;
}

// The won fight, its result screen and the fades, without and with the auto-advance option.
//
// Tally (by hand): EXP 60 + 40 = 100, money 7 + 5 = 12 (header 1000 -> 1012); no reward flags and no header
// bonus; both members stand, so the share is 100 / 2 = 50; member 0 (EXP bonus 10 %) makes it 50 + 50 x 10 / 100
// = 55 and receives 55; member 1 (20 %) raises that share to 55 + 55 x 20 / 100 = 66 and receives 66.
// EXP table: entry 1 = 5 x 2 = 10, entry 2 = 10 + 5 x 5 = 35, entry 3 = 35 + 5 x 10 = 85, entry 4 = 85 + 5 x 17
// = 170. Member 0: level 1, EXP 55 >= 10 and >= 35, < 85: two levels (from 1 and from 2), level 3. Member 1:
// level 3, EXP 40 + 66 = 106 >= 85, < 170: one level (from 3), level 4.
// Recovery: member 0 rate 80 -> k = 10: HP +300 x 10 / 100 = 30 (up to its max 300), MP +40 x 10 / 100 = 4 (20
// -> 24); member 1 rate 40 -> k = 5: HP +3000 x 5 / 100 = 150 (up to 3000), MP +50 x 5 / 100 = 2 (held at its
// max 50; its MP starts full because the hits it takes in the fight give it MP).
// Draws of the level step, in order, v1..v13 (rng_below(n) = v % n):
//   member 0 from level 1: h = 8 (v1 % 3) + 1 x 3 / 2 + 24, m = v2 % 3 + 4, SP c = 3 / 10 = 0 (3 is not above
//   29: no draw), s = 1 + 0 - 3 / 20 = 1; growth: pair 0 v3 % 4 + 1 -> 42; pair 1 range 0: 2 -> 66/68 (no draw);
//   pair 2 v4 % 3 -> 60/62; pair 3 adds 0; pair 4 range 0: 1 -> 72/74 (254 -> 255); pair 5 v5 % 2 + 5 -> stats 6/8.
//   member 0 from level 2: h = 8 (v6 % 3) + 3 + 24, m = v7 % 3 + 4, s = 2 + 0 - 6 / 20 = 2; v8 % 4 + 1 -> 42;
//   2 -> 66/68; v9 % 3 -> 60/62; 1 -> 72/74 (held at 255); v10 % 2 + 5 -> 6/8.
//   member 1 from level 3: h = 8 (v11 % 3) + 9 / 2 + 24, m = v12 % 3 + 4, s = 3 + 0 - 9 / 20 = 3 (998 -> 999
//   cap); growth pair 0 range 0: 1 -> 42; pair 1 v13 % 5 -> 66/68; the rest add 0.
// Learned: member 0 at level 3 takes moves 3 and 5 (bytes 62, 64 set, words 144, 148 cleared), not move 6 (level
// 9); member 1 at level 4 takes spell 22, slot 1 (byte 61, word 142).
// Pages: the totals page and two level pages a member (member 0: name, SP and 2 moves; member 1: name, SP and 1
// spell; two lines a page), no drop page: 5 pages. Without the option a page turns when its wait passes 360:
// at 2 ticks a frame after 181 frames (362 ticks), then scrolls 8 rows a frame past 27 in 4 frames: 185 frames,
// 370 ticks. With KV_AUTO_ADVANCE=1 (the headless delay of 1000 ms = 60 ticks) it turns after 30 frames: 34
// frames, 68 ticks. So member 0's two pages last 740 or 136 ticks, and the whole screen 5 x (185 - 34) = 755
// frames (1510 vblanks) less with the option.
TEST_F(BattleResultRun, WonFightSharesExpLevelsUpAndFadesOut) {
  std::array<std::vector<std::uint8_t>, 2> blocks;
  std::array<long long, 2> exit_vblank{};
  for (int with_option = 0; with_option < 2; ++with_option) {
    SCOPED_TRACE(with_option != 0 ? "KV_AUTO_ADVANCE=1" : "no auto-advance");
    const auto r = run(with_option != 0 ? "KV_AUTO_ADVANCE=1" : "");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string& out = r.output;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    EXPECT_EQ(out.find("refused"), std::string::npos) << out;
    ASSERT_NE(out.find("[battle] exit: encounter 1 outcome 0 battle frames "), std::string::npos) << out;
    ASSERT_NE(out.find("[battle] handoffs 2/3/4/6 written to "), std::string::npos) << out;
    const std::vector<Frame> frames = ReadFrames(out);
    ASSERT_GE(frames.size(), 400u) << out;

    // The opening burst: its colour falls by 0x202020 a frame and passes 0 in the 8th update (16 ticks), which
    // also takes 30 from the extent; 2048 needs 69 such steps, so it ends in the 76th update, the frame at vblank
    // 2 x 75 = 150.
    EXPECT_EQ(TraceVblank(out, "battle opening burst done"), 150) << out;

    // The level step: 13 draws in one frame of the screen, the members' records as worked out above.
    const Frame* before_levels = FrameBeforeDraws(frames, 13);
    ASSERT_NE(before_levels, nullptr) << out;
    const std::vector<std::uint32_t> v = DrawsAfter(*before_levels, 13);
    ASSERT_EQ(v.size(), 13u);
    const auto d = [&](int i, std::uint32_t n) {
      return static_cast<std::int32_t>(v[static_cast<std::size_t>(i - 1)] % n);
    };
    // HP of the members when the screen opened (after the fight's hits).
    const Frame* opened = nullptr;
    for (const Frame& f : frames) {
      if (f.screen == 1) {
        opened = &f;
        break;
      }
    }
    ASSERT_NE(opened, nullptr) << out;
    const std::int32_t hp0 = std::min<std::int32_t>(static_cast<std::int32_t>(opened->hp.at("p0")) + 30, 300);
    const std::int32_t hp1 = std::min<std::int32_t>(static_cast<std::int32_t>(opened->hp.at("p1")) + 150, 3000);
    EXPECT_GT(opened->hp.at("p1"), 0);

    const auto path = dump();
    blocks[static_cast<std::size_t>(with_option)] = kv::test::read_file(path);
    const std::vector<std::uint8_t>& b = blocks[static_cast<std::size_t>(with_option)];
    ASSERT_EQ(b.size(), kv::test::kStateDumpHeader + kv::test::kStateDumpStatus + kv::test::kStateDumpStats +
                            kv::test::kStateDumpInventory);
    EXPECT_EQ(S32(b, 24), 1012);
    const std::size_t st0 = kv::test::kStateDumpHeader;
    const std::size_t st1 = st0 + 96;
    const std::size_t ms0 = kv::test::kStateDumpHeader + kv::test::kStateDumpStatus;
    const std::size_t ms1 = ms0 + 208;
    {
      SCOPED_TRACE("member 0");
      const std::int32_t h = (8 * d(1, 3) + 25) + (8 * d(6, 3) + 27);
      const std::int32_t m = (d(2, 3) + 4) + (d(7, 3) + 4);
      EXPECT_EQ(S32(b, st0 + 16), 55);
      EXPECT_EQ(S16(b, st0 + 38), 3);
      EXPECT_EQ(S16(b, st0 + 40), 3);
      EXPECT_EQ(S32(b, st0 + 20), 300 + h);
      EXPECT_EQ(S32(b, st0 + 24), 300 + h);
      EXPECT_EQ(S32(b, st0 + 28), hp0 + h);
      EXPECT_EQ(S16(b, st0 + 32), 40 + m);
      EXPECT_EQ(S16(b, st0 + 34), 40 + m);
      EXPECT_EQ(S16(b, st0 + 36), 24 + m);
      EXPECT_EQ(S16(b, ms0 + 26), 0 + 1 + 2);
      EXPECT_EQ(S16(b, st0 + 42), 10 + (d(3, 4) + 1) + (d(8, 4) + 1));
      for (std::size_t at : {66u, 68u}) EXPECT_EQ(S16(b, st0 + at), 6 + 2 + 2);
      for (std::size_t at : {60u, 62u}) EXPECT_EQ(S16(b, st0 + at), 10 + d(4, 3) + d(9, 3));
      for (std::size_t at : {48u, 50u}) EXPECT_EQ(S16(b, st0 + at), 5);
      for (std::size_t at : {72u, 74u}) EXPECT_EQ(S16(b, st0 + at), 255);
      for (std::size_t at : {6u, 8u}) EXPECT_EQ(S16(b, ms0 + at), 100 + (d(5, 2) + 5) + (d(10, 2) + 5));
      const std::array<std::uint8_t, 6> learned{0, 0, 1, 0, 1, 0};
      const std::array<std::int16_t, 6> words{7, 7, 0, 7, 0, 7};
      for (std::size_t slot = 0; slot < 6; ++slot) {
        EXPECT_EQ(b[ms0 + 60 + slot], learned[slot]) << "slot " << slot;
        EXPECT_EQ(S16(b, ms0 + 140 + 2 * slot), words[slot]) << "slot " << slot;
      }
    }
    {
      SCOPED_TRACE("member 1");
      const std::int32_t h = 8 * d(11, 3) + 28;
      const std::int32_t m = d(12, 3) + 4;
      EXPECT_EQ(S32(b, st1 + 16), 106);
      EXPECT_EQ(S16(b, st1 + 38), 4);
      EXPECT_EQ(S16(b, st1 + 40), 4);
      EXPECT_EQ(S32(b, st1 + 24), 3000 + h);
      EXPECT_EQ(S32(b, st1 + 28), hp1 + h);
      EXPECT_EQ(S16(b, st1 + 34), 50 + m);
      EXPECT_EQ(S16(b, st1 + 36), 50 + m);
      EXPECT_EQ(S16(b, ms1 + 26), 999);
      EXPECT_EQ(S16(b, st1 + 42), 21);
      for (std::size_t at : {66u, 68u}) EXPECT_EQ(S16(b, st1 + at), 7 + d(13, 5));
      for (std::size_t at : {60u, 62u}) EXPECT_EQ(S16(b, st1 + at), 9);
      for (std::size_t at : {6u, 8u}) EXPECT_EQ(S16(b, ms1 + at), 200);
      EXPECT_EQ(b[ms1 + 60], 0);
      EXPECT_EQ(b[ms1 + 61], 1);
      EXPECT_EQ(S16(b, ms1 + 140), 7);
      EXPECT_EQ(S16(b, ms1 + 142), 0);
    }

    // The pages turn by themselves: member 0's two level pages.
    EXPECT_EQ(LevelPageTicks(frames, *before_levels), with_option != 0 ? 136 : 740) << out;

    // The closing fade starts in the first frame without a screen; its band opens 4 rows a frame (30 frames) and
    // its edge colour then rises 0x080808 a frame, passing white in the 32nd: the 62nd update, 2 x 61 vblanks
    // after the first, sets state 5, and the loop leaves after that frame.
    long long fade_start = -1;
    for (std::size_t i = 1; i < frames.size(); ++i) {
      if (frames[i].fade == 1 && frames[i - 1].fade == 0) {
        fade_start = frames[i - 1].b;
        EXPECT_EQ(frames[i - 1].screen, 0);
        break;
      }
    }
    ASSERT_NE(fade_start, -1) << out;
    const long long fade_done = TraceVblank(out, "battle closing fade done");
    EXPECT_EQ(fade_done, fade_start + 2 + 2 * 61) << out;
    EXPECT_EQ(frames.back().state, 5);
    EXPECT_EQ(frames.back().b, fade_done);
    exit_vblank[static_cast<std::size_t>(with_option)] = TraceVblank(out, "battle exit to field, outcome 0");
    EXPECT_EQ(exit_vblank[static_cast<std::size_t>(with_option)], fade_done + 2) << out;
  }
  // Same fight, same draws, same records; the option only shortens the 5 pages by 151 frames each.
  EXPECT_EQ(blocks[0], blocks[1]);
  EXPECT_EQ(exit_vblank[0] - exit_vblank[1], 5 * 151 * 2);
}

// The closing pose: once the won fight's result begins (state 4), each standing member's own control step puts
// it into the victory pose, state 7, whose step (the base class's, for characters 1 and 2) plays animation 8.
// The unit lines of KV_BATTLE_BOXES show each member's animation every frame: from some frame of state 4 on,
// both members' lines show animation 8 in every frame to the battle's exit.
TEST_F(BattleResultRun, WonFightPutsTheStandingMembersInTheirVictoryPose) {
  const auto r = run("KV_AUTO_ADVANCE=1 KV_BATTLE_BOXES=0:100000");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string& out = r.output;
  ASSERT_NE(out.find("[battle] exit: encounter 1 outcome 0 "), std::string::npos) << out;
  // Per battle frame: the state (from the frame's camera line) and each member's animation (its box line).
  std::map<long long, int> state;
  std::map<long long, std::map<std::string, int>> anim;
  std::istringstream in(out);
  for (std::string text; std::getline(in, text);) {
    long long f = 0;
    int st = 0, an = 0;
    char unit[8] = {};
    if (std::sscanf(text.c_str(), "[battle] cam v%*u f %lld ticks %*d st %d", &f, &st) == 2) state[f] = st;
    if (std::sscanf(text.c_str(), "[battle] box v%lld %7s m%*x x%*d y%*d z%*d an%d", &f, unit, &an) == 3) {
      anim[f][unit] = an;
    }
  }
  long long first_result = -1;
  for (const auto& [f, st] : state) {
    if (st == 4) {
      first_result = f;
      break;
    }
  }
  ASSERT_NE(first_result, -1) << out;
  for (const char* member : {"p0", "p1"}) {
    SCOPED_TRACE(member);
    long long posed = -1;  // the first frame from which the member shows animation 8 to the end
    for (auto it = anim.rbegin(); it != anim.rend() && it->second.count(member) != 0; ++it) {
      if (it->second.at(member) != 8) break;
      posed = it->first;
    }
    ASSERT_NE(posed, -1) << out;
    EXPECT_GE(posed, first_result);
    EXPECT_EQ(state.at(posed), 4);
  }
}

}  // namespace
