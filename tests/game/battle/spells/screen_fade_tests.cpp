// Tests of the battle screen fade: its colour timing frame by frame (holding, rising, falling, deletion at
// black), the rectangle and draw mode it draws, the pause that keeps the colour, and its place in the window
// slots and the fade list.
#include "game/battle/spells/screen_fade.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_scene.h"

namespace kv::game::battle {
namespace {

class ScreenFadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene_ = kv::test::MakeBattleScene(62000, 1569);
    battle_globals().state = kStateFight;
  }
  void TearDown() override {
    destroy_all_screen_fades();
    kv::test::ResetBattleScene();
  }
  static bool in_tasks(const Task* t) { return kv::test::TaskRegistered(t); }
  kv::test::BattleScene scene_;
};

std::uint32_t grey(std::uint32_t c) { return c | (c << 8) | (c << 16); }

struct TimingCase {
  const char* name;
  std::uint32_t colour;
  std::int32_t step;
  std::int32_t hold;
  std::int32_t ticks;
  std::vector<std::pair<int, std::uint32_t>> colour_after;  // (frame, colour after that frame's update)
  int last_frame;                                           // the frame whose update deletes the fade
};

TEST_F(ScreenFadeTest, ColourHoldsRisesAndFallsFrameByFrameUntilBlack) {
  const std::vector<TimingCase> cases = {
      // Hold 10 frames white, then 255 - 4k: 64 falling frames reach 0 in the 64th.
      {"white flash", 0xFFFFFF, 4, 10, 1, {{1, 0xFFFFFF}, {10, 0xFFFFFF}, {11, grey(251)}, {73, grey(3)}}, 74},
      // Rising 8 per frame: 31 frames to 248, white in the 32nd; 16 held, then 32 falling (255 - 8 x 32 < 0).
      {"rise and fall",
       0,
       -8,
       16,
       1,
       {{1, grey(8)}, {31, grey(248)}, {32, 0xFFFFFF}, {48, 0xFFFFFF}, {49, grey(247)}, {79, grey(7)}},
       80},
      // Two ticks a frame: the hold of 10 lasts 5 frames, the fall is 8 per frame (32 frames).
      {"two ticks", 0xFFFFFF, 4, 10, 2, {{5, 0xFFFFFF}, {6, grey(247)}, {36, grey(7)}}, 37},
      // Channels fall separately and stop at 0; a start of black is deleted in its first update.
      {"one channel", 0x0000FF, 16, 0, 1, {{1, 0x0000EF}, {15, 0x00000F}}, 16},
      {"black start", 0, 4, 0, 1, {}, 1},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenFade* fade = create_screen_fade(c.colour, 32, c.step, c.hold);
    std::size_t next = 0;
    int frame = 0;
    while (!screen_fades().empty() && frame < 1000) {
      ++frame;
      kv::test::RunTaskFrame(c.ticks);
      if (screen_fades().empty()) break;
      if (next < c.colour_after.size() && c.colour_after[next].first == frame) {
        EXPECT_EQ(fade->colour, c.colour_after[next].second) << "frame " << frame;
        ++next;
      }
    }
    EXPECT_EQ(next, c.colour_after.size());
    EXPECT_EQ(frame, c.last_frame);
    EXPECT_FALSE(in_tasks(fade));
  }
}

TEST_F(ScreenFadeTest, DrawsTheModeThenA320By232RectangleAndKeepsItsColourWhilePaused) {
  ScreenFade* fade = create_screen_fade(0x123456, 64, 4, 0);
  battle_globals().flags = kFlagPaused;
  for (int f = 0; f < 3; ++f) {
    kv::test::RunTaskFrame(1);
    const auto packets = kv::test::ReadBattleOt(fade->list);
    ASSERT_EQ(packets.size(), 2u);
    // The draw-mode packet is drawn first: E1 with dithering (bit 9) and the subtractive blend bits.
    EXPECT_EQ(packets[0].words.at(0) >> 24, 0xE1u);
    EXPECT_EQ(packets[0].words.at(0) & 0x260u, 0x240u);
    EXPECT_EQ(packets[1].words, (std::vector<std::uint32_t>{0x62123456u, 0u, (232u << 16) | 320u}));
  }
  EXPECT_EQ(fade->colour, 0x123456u);
  battle_globals().flags = 0;
  kv::test::RunTaskFrame(1);
  EXPECT_EQ(fade->colour, 0x0E3052u);
}

TEST_F(ScreenFadeTest, StepZeroLastsUntilAllFadesAreDestroyed) {
  BattleGlobals& g = battle_globals();
  DrawList* overlay = draw_list_new();
  g.overlay_list = overlay;
  window_add(overlay);
  ScreenFade* a = create_screen_fade(0x808080, 32, 0, 0);
  ScreenFade* b = create_screen_fade(0xFFFFFF, 32, 4, 5);
  // Each new fade goes to the front, then the overlay list is moved in front of it again.
  EXPECT_EQ(g.window_slots[0], overlay);
  EXPECT_EQ(g.window_slots[1], &b->list);
  EXPECT_EQ(g.window_slots[2], &a->list);
  EXPECT_EQ(screen_fades(), (std::vector<ScreenFade*>{a, b}));
  for (int f = 0; f < 200; ++f) kv::test::RunTaskFrame(1);
  ASSERT_EQ(screen_fades(), (std::vector<ScreenFade*>{a}));
  EXPECT_EQ(a->colour, 0x808080u);
  const DrawList* a_list = &a->list;
  destroy_all_screen_fades();
  EXPECT_TRUE(screen_fades().empty());
  EXPECT_FALSE(in_tasks(a));
  for (const DrawList* slot : g.window_slots) EXPECT_NE(slot, a_list);
}

// The fade's pool (argument 64: 128 bytes a frame buffer) holds two updates' rectangle (32) and draw mode (24): a
// third update in the same frame finds no room for its rectangle and leaves the colour as it is; the next frame's
// buffer has room again.
TEST_F(ScreenFadeTest, AnExhaustedPacketPoolSkipsTheDrawAndTheColourStep) {
  ScreenFade* fade = create_screen_fade(0xFFFFFF, 32, 4, 0);
  battle_globals().ticks = 1;
  fade->update();
  fade->update();
  EXPECT_EQ(fade->colour, 0xF7F7F7u);
  fade->update();
  EXPECT_EQ(fade->colour, 0xF7F7F7u);
  kv::test::RunTaskFrame(1);
  EXPECT_EQ(fade->colour, 0xF3F3F3u);
}

}  // namespace
}  // namespace kv::game::battle
