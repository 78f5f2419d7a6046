// Tests of the opening burst and the closing fade: their packets read back through the ordering-table reader,
// their timing at one and several ticks per frame, and the end of the battle loop that the fade sets.
#include "game/battle/effects/burst_fade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "psyq/frame_buffers.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_scene.h"

namespace kv::game::battle {
namespace {

using test::BattleOtPacket;

using test::PacketCode;
using test::PackXy;

class BurstFade : public ::testing::Test {
 protected:
  void SetUp() override { h.set_up_party_and_math(); }
  // One battle frame of the parts these tasks use: new packet buffers, cleared window lists, the task table.
  static void frame(std::int32_t ticks) { test::RunTaskFrame(ticks); }
  static bool in_window_slots(const DrawList* list) {
    const auto& slots = battle_globals().window_slots;
    return std::find(slots.begin(), slots.end(), list) != slots.end();
  }
  test::BattleHarness h;
};

std::vector<BattleOtPacket> of_code(const std::vector<BattleOtPacket>& all, std::uint32_t c) {
  std::vector<BattleOtPacket> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out),
               [c](const BattleOtPacket& p) { return PacketCode(p) == c; });
  return out;
}

TEST_F(BurstFade, BurstFirstFrameIsEightWhiteSegmentsEachSide) {
  BurstFx* burst = create_burst_fx();
  frame(1);
  const auto packets = test::ReadBattleOt(burst->list);
  ASSERT_FALSE(packets.empty());
  EXPECT_NE(PacketCode(packets.front()), 0x32u) << "the draw mode is drawn before the fan";
  const auto tris = of_code(packets, 0x32);
  ASSERT_EQ(tris.size(), 16u);
  for (const auto& t : tris) {
    EXPECT_EQ(t.words[0], 0x32FFFFFFu);
    EXPECT_EQ(t.words[2], 0xFFFFFFu);
    EXPECT_EQ(t.words[4], 0xFFFFFFu);
  }
  // The first segment: angles 3072 and 2816, so P0 = (0, -300) and P1 = (300 x -1567 / 4096, 300 x -3784 / 4096)
  // truncated = (-114, -277); the other side mirrors them through the centre.
  const std::vector<std::uint32_t> one{0x32FFFFFFu,       PackXy(160, 120), 0xFFFFFFu,
                                       PackXy(160, -180), 0xFFFFFFu,        PackXy(46, -157)};
  const std::vector<std::uint32_t> two{0x32FFFFFFu,      PackXy(160, 120), 0xFFFFFFu,
                                       PackXy(160, 420), 0xFFFFFFu,        PackXy(274, 397)};
  EXPECT_TRUE(std::any_of(tris.begin(), tris.end(), [&](const auto& t) { return t.words == one; }));
  EXPECT_TRUE(std::any_of(tris.begin(), tris.end(), [&](const auto& t) { return t.words == two; }));
  EXPECT_EQ(burst->colour, 0xEFEFEF);
  EXPECT_EQ(burst->extent, 2048);
  EXPECT_EQ(burst->centre_cap, 0xFBFBFB);
}

TEST_F(BurstFade, BurstFineSegmentThenCentreCap) {
  BurstFx* burst = create_burst_fx();
  frame(1);
  frame(1);
  // Colour 0xEFEFEF: one segment of 32 in that colour, then 2016 / 256 -> 8 white segments of 256 (the last cut
  // at 0); the centre takes min(colour, 0xFBFBFB).
  const auto tris = of_code(test::ReadBattleOt(burst->list), 0x32);
  ASSERT_EQ(tris.size(), 18u);
  const auto count_first = [&](std::uint32_t word0, std::uint32_t outer) {
    return std::count_if(tris.begin(), tris.end(),
                         [&](const auto& t) { return t.words[0] == word0 && t.words[2] == outer; });
  };
  EXPECT_EQ(count_first(0x32EFEFEFu, 0xEFEFEFu), 2);
  EXPECT_EQ(count_first(0x32FBFBFBu, 0xFFFFFFu), 16);
}

TEST_F(BurstFade, BurstEndsWhenTheFanIsGone) {
  struct Case {
    std::int32_t ticks;
    int last_frame;  // colour at 0 after ceil(0xFFFFFF / (0x101010 t)) frames, then 2048 / 15 t more
  };
  for (const Case c : {Case{1, 152}, Case{4, 38}}) {
    BurstFx* burst = create_burst_fx();
    DrawList* list = &burst->list;
    for (int f = 1; f < c.last_frame; ++f) frame(c.ticks);
    ASSERT_EQ(current_burst_fx(), burst) << "ticks " << c.ticks;
    EXPECT_GT(burst->extent, 0);
    frame(c.ticks);
    EXPECT_EQ(current_burst_fx(), nullptr) << "ticks " << c.ticks;
    EXPECT_FALSE(in_window_slots(list));
    EXPECT_TRUE(std::none_of(battle_globals().tasks.begin(), battle_globals().tasks.end(),
                             [&](const Task* t) { return t != nullptr; }));
  }
}

TEST_F(BurstFade, FadeBandOpensThenDarkensAndEndsTheLoop) {
  BattleGlobals& g = battle_globals();
  g.state = kStateResult;
  BattleFadeTask* fade = create_battle_fade();
  for (int f = 0; f < 10; ++f) frame(2);
  ASSERT_EQ(fade->half_height, 40);
  frame(2);
  const auto packets = test::ReadBattleOt(fade->list);
  const auto quads = of_code(packets, 0x3A);
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_NE(PacketCode(packets.front()), 0x3Au) << "the draw mode is drawn before the band";
  // Linked lower band first, so the upper one is drawn first.
  EXPECT_EQ(quads[0].words, (std::vector<std::uint32_t>{0x3AFFFFFFu, PackXy(0, 120), 0xFFFFFFu, PackXy(320, 120), 0u,
                                                        PackXy(0, 80), 0u, PackXy(320, 80)}));
  EXPECT_EQ(quads[1].words, (std::vector<std::uint32_t>{0x3AFFFFFFu, PackXy(0, 120), 0xFFFFFFu, PackXy(320, 120), 0u,
                                                        PackXy(0, 160), 0u, PackXy(320, 160)}));
  // 30 frames of 4 pixels cover the screen; 32 more of 0x080808 pass white.
  for (int f = 11; f < 30; ++f) frame(2);
  EXPECT_EQ(fade->half_height, 120);
  EXPECT_EQ(fade->edge_colour, 0);
  for (int f = 30; f < 61; ++f) frame(2);
  ASSERT_EQ(current_battle_fade(), fade);
  EXPECT_EQ(fade->edge_colour, 0xF8F8F8);
  EXPECT_EQ(g.state, kStateResult);
  frame(2);
  EXPECT_EQ(g.state, kStateLeave);
  EXPECT_EQ(current_battle_fade(), nullptr);
}

TEST_F(BurstFade, FadeWithoutPacketMemoryStillAdvances) {
  BattleFadeTask* fade = create_battle_fade();
  frame(1);
  // Use up the frame's packet memory before the task runs: the band is skipped, its counters advance.
  battle_globals().ticks = 1;
  psyq::frame_flip();
  fade->list.ot = psyq::ot_clear(fade->list.ot_slot);
  while (psyq::packet_alloc(fade->list.pool_slot, 8) != nullptr) {
  }
  run_battle_tasks();
  EXPECT_TRUE(of_code(test::ReadBattleOt(fade->list), 0x3A).empty());
  EXPECT_EQ(fade->half_height, 4);
}

}  // namespace
}  // namespace kv::game::battle
