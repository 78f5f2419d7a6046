// Tests of the battle message window: its slide in and out, the queue of a later message, a message of no width,
// and the early slide-out when the fight ends, read back through the window's rectangle and packets.
#include "game/battle/hud/message_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "game/battle/hud/battle_hud.h"
#include "psyq/frame_buffers.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"

namespace kv::game::battle {
namespace {

class MessageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.put_party_blocks();
    harness_.install_program_image(test::BattleProgramImage());
    BattleGlobals& g = battle_globals();
    g.game_header = harness_.header();
    g.state = kStateFight;
    g.ticks = 2;
    // Glyph widths 5, 6, 7: message 9 is 11 pixels wide (window 35), 17 is 19 (window 43), 20 has no width.
    g.glyph_block = test::BuildBattleFont({12, {5, 6, 7}, {}});
    g.message_block = test::BuildBattleMessages({{9, {1, 2}}, {17, {3, 3, 1}}, {18, {1}}, {19, {2}}, {20, {}}});
  }
  void TearDown() override { destroy_message_window(); }

  // One frame of the task table: clears the window lists and runs the window bodies.
  static void frame() {
    psyq::frame_flip();
    text_buffer_frame_start();
    test::ClearWindowLists();
    run_battle_tasks();
  }
  // Frames until the current window is gone (at most limit); the number run.
  static int run_out(int limit) {
    int n = 0;
    while (message_window() != nullptr && n < limit) {
      frame();
      ++n;
    }
    return n;
  }

  test::BattleHarness harness_;
};

// With 2 ticks per frame the window rises 6 pixels a frame from 232 and stops on 192 on the 7th frame; it stays
// while its shown ticks reach 62 (31 frames), then sinks back and is gone once y passes 231.
TEST_F(MessageWindowTest, SlidesInStaysAndSlidesOut) {
  show_battle_message(17);
  MessageWindow* w = message_window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->x, 160 - 43 / 2);
  EXPECT_EQ(w->y, 232);
  EXPECT_EQ(w->width, 43);
  EXPECT_EQ(w->height, 28);
  std::vector<int> ys;
  for (int i = 0; i < 7; ++i) {
    frame();
    ys.push_back(w->y);
  }
  EXPECT_EQ(ys, (std::vector<int>{226, 220, 214, 208, 202, 196, 192}));
  EXPECT_EQ(w->phase, 1);
  // Drawn while shown: the message text (0x65 from the text buffer) inside the frame.
  bool text = false;
  for (const auto& p : test::ReadBattleOt(w->list))
    text |= !p.words.empty() && (p.words[0] >> 24) == 0x65 &&
            p.words[1] == ((static_cast<std::uint32_t>(192 + 8) << 16) | (w->x + 12));
  EXPECT_TRUE(text);
  for (int i = 0; i < 30; ++i) frame();
  EXPECT_EQ(w->phase, 1);  // 60 ticks shown: not past 60 yet
  frame();
  EXPECT_EQ(w->phase, 2);
  // 192 -> 198 ... 228, 234: seven frames down, the last one deletes the window.
  EXPECT_EQ(run_out(20), 7);
  EXPECT_EQ(message_window(), nullptr);
  EXPECT_TRUE(std::all_of(battle_globals().window_slots.begin(), battle_globals().window_slots.end(),
                          [](DrawList* l) { return l == nullptr; }));
}

// A later call while a message shows queues itself and starts the slide-out; of several, the last queued follows.
TEST_F(MessageWindowTest, LaterMessagesQueueAndOnlyTheLastFollows) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> later;
    std::int32_t follows;
  };
  const Case cases[] = {{"two calls in one frame", {18}, 18}, {"three calls", {18, 19, 9}, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show_battle_message(17);
    MessageWindow* first = message_window();
    for (std::int32_t n : c.later) show_battle_message(n);
    ASSERT_EQ(message_window(), first);
    EXPECT_EQ(first->message, 17);
    EXPECT_EQ(first->phase, 2);
    EXPECT_EQ(first->queued, c.follows);
    // Sliding out from 232 at once: gone on the first frame, the queued message opens in its place.
    frame();
    ASSERT_NE(message_window(), nullptr);
    EXPECT_EQ(message_window()->message, c.follows);
    EXPECT_EQ(message_window()->phase, 0);
    EXPECT_EQ(message_window()->queued, 0);
    EXPECT_EQ(message_window()->y, 232);
    destroy_message_window();
  }
}

// A message of no width (or id 0) leaves no window and no pointer; the fight ending cuts a shown message short.
TEST_F(MessageWindowTest, EmptyMessagesLeaveNoWindowAndTheFightEndCutsTheWait) {
  show_battle_message(0);
  EXPECT_EQ(message_window(), nullptr);
  show_battle_message(20);
  EXPECT_EQ(message_window(), nullptr);
  show_battle_message(99);  // not in the block
  EXPECT_EQ(message_window(), nullptr);
  EXPECT_EQ(battle_globals().task_count, 0);

  show_battle_message(9);
  for (int i = 0; i < 8; ++i) frame();
  ASSERT_NE(message_window(), nullptr);
  EXPECT_EQ(message_window()->phase, 1);
  battle_globals().state = kStateOver;
  frame();
  EXPECT_EQ(message_window()->phase, 2);
}

// While paused the window neither moves nor counts, but is still drawn.
TEST_F(MessageWindowTest, PauseHoldsTheWindow) {
  show_battle_message(9);
  battle_globals().flags = kFlagPaused;
  frame();
  MessageWindow* w = message_window();
  EXPECT_EQ(w->y, 232);
  EXPECT_FALSE(test::ReadBattleOt(w->list).empty());
}

// The HUD's creation and deletion delete the message window too.
TEST_F(MessageWindowTest, HudCreationAndDeletionTakeTheWindow) {
  show_battle_message(9);
  create_battle_hud();
  EXPECT_EQ(message_window(), nullptr);
  show_battle_message(9);
  destroy_battle_hud();
  EXPECT_EQ(message_window(), nullptr);
  EXPECT_EQ(battle_hud(), nullptr);
  EXPECT_EQ(debug_window(), nullptr);
}

}  // namespace
}  // namespace kv::game::battle
