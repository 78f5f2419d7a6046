// Message windows worked by hand from their rules: the state the script's window wait sees, opening a taken slot,
// queuing into an open window, giving a window's text area back and taking a new one, and where the opening
// animation starts to grow in height.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/field/text/msg_system.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::field {
namespace {

using kv::test::FieldHarness;

/// A harness whose field has its subsystems (the message system among them).
kv::test::FieldHarnessOptions MsgRulesOptions() {
  kv::test::FieldHarnessOptions o;
  o.subsystems = true;
  return o;
}

const std::vector<std::uint8_t> kMsgRulesText = {'A', 'B', 0};

TEST(MsgWindowRules, WindowStateSeenByTheScript) {
  FieldHarness h(MsgRulesOptions());
  EXPECT_EQ(msg_window_state(-1), -1);
  EXPECT_EQ(msg_window_state(3), -1);
  ASSERT_EQ(msg_window_create(msg_system(), 2, 1, 24, 4, kMsgRulesText, 3), 1);
  MsgWindow* a = msg_window(3);
  EXPECT_EQ(a->window_state, kMsgOpening);
  EXPECT_EQ(a->timer, 10);
  EXPECT_EQ(msg_window_state(-1), 2);
  // With instant text and keep-open, the text is shown after the opening and the window stays idle and empty.
  text_options().instant_text = 1;
  a->keep_open = 1;
  h.run_frames(12);
  ASSERT_EQ(a->window_state, kMsgIdle);
  ASSERT_EQ(a->queued_texts(), 0);
  EXPECT_EQ(msg_window_state(3), 1);
  EXPECT_EQ(msg_window_state(-1), -1);
  // Idle with a text queued reads as revealing, for the window and for the search over all windows.
  ASSERT_EQ(msg_window_create(msg_system(), 2, 6, 24, 4, kMsgRulesText, 5), 1);
  MsgWindow* b = msg_window(5);
  b->window_state = kMsgIdle;
  EXPECT_EQ(msg_window_state(5), 4);
  EXPECT_EQ(msg_window_state(-1), 4);
  // Closing: state 9 with timer 0; a window already closing is left as it is.
  EXPECT_EQ(msg_system()->close_window(5), b);
  EXPECT_EQ(b->window_state, kMsgClosing);
  EXPECT_EQ(b->timer, 0);
  b->timer = 4;
  msg_system()->close_window(5);
  EXPECT_EQ(b->timer, 4);
  EXPECT_EQ(msg_window_state(-1), 9);
  msg_windows_free(5);
  EXPECT_EQ(msg_window(5), nullptr);
  EXPECT_EQ(msg_window_state(-1), -1);
  msg_windows_free(-1);
  EXPECT_EQ(msg_window(3), nullptr);
}

TEST(MsgWindowRules, OpeningATakenSlotAndQueuingIntoAnOpenWindow) {
  FieldHarness h(MsgRulesOptions());
  ASSERT_EQ(msg_window_open_if_free(msg_system(), 2, 1, 24, 4, kMsgRulesText, 4), 1);
  MsgWindow* w = msg_window(4);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->queued_texts(), 1);
  // Taken: nothing happens, nothing is queued.
  EXPECT_EQ(msg_window_open_if_free(msg_system(), 1, 1, 10, 2, kMsgRulesText, 4), 0);
  EXPECT_EQ(msg_window(4), w);
  EXPECT_EQ(w->queued_texts(), 1);
  EXPECT_EQ(w->width, 192);
  // Queuing into the open window appends and keeps its rectangle; a non-zero keep sets keep-open, 0 leaves it.
  msg_window_queue_text(msg_system(), 1, 1, 10, 2, kMsgRulesText, 4, 1);
  EXPECT_EQ(w->queued_texts(), 2);
  EXPECT_EQ(w->width, 192);
  EXPECT_EQ(w->keep_open, 1);
  msg_window_queue_text(msg_system(), 1, 1, 10, 2, kMsgRulesText, 4, 0);
  EXPECT_EQ(w->keep_open, 1);
  // The queue holds 15 texts; more are dropped.
  for (int i = 0; i < 20; ++i) msg_window_queue_text(msg_system(), 1, 1, 10, 2, kMsgRulesText, 4, 0);
  EXPECT_EQ(w->queued_texts(), 15);
  // A closed slot is opened with the rectangle given.
  msg_window_queue_text(msg_system(), 1, 2, 10, 2, kMsgRulesText, 11, 0);
  ASSERT_NE(msg_window(11), nullptr);
  EXPECT_EQ(msg_window(11)->width, 80);
  EXPECT_EQ(msg_window(11)->text_height, 26);
}

TEST(MsgWindowRules, ReallocatingCellsGivesTheOldRunBackAndKeepsTheWidthWithinSixToForty) {
  FieldHarness h(MsgRulesOptions());
  ASSERT_EQ(msg_window_create(msg_system(), 2, 1, 24, 4, kMsgRulesText, 7), 1);
  MsgWindow* w = msg_window(7);
  ASSERT_NE(w->run, nullptr);
  EXPECT_EQ(w->run->cells, 96);
  struct Case {
    int w, h, cells;
  };
  // The old run is released first, so each new one starts at cell 0 again.
  for (const Case c : {Case{10, 2, 20}, Case{50, 1, 40}, Case{2, 3, 18}, Case{-100, 1, 13}}) {
    msg_system()->realloc_cells(7, c.w, c.h);
    ASSERT_NE(w->run, nullptr) << c.w;
    EXPECT_EQ(w->run->cells, c.cells) << c.w;
    EXPECT_EQ(w->run->segments[0].column, 0) << c.w;
    EXPECT_EQ(w->run->segments[0].row, 0) << c.w;
  }
  int used = 0;
  for (const MsgCellRun& run : msg_system()->cell_runs()) used += run.used != 0 ? run.cells : 0;
  EXPECT_EQ(used, 13);
}

TEST(MsgWindowRules, TheOpeningGrowsInHeightOnceFiveStepsOfTextHeightReach80) {
  FieldHarness h(MsgRulesOptions());
  // Text heights 80 and 79 pixels at timer 4: u = (5 - 4) x height is 80 (grows: 80 / 5 high, shifted up 8) or
  // 79 (still the 8-pixel bar). Centre y = (height + 16 + 16) / 2.
  ASSERT_EQ(msg_window_create(msg_system(), 2, 1, 24, -80, kMsgRulesText, 7), 1);
  ASSERT_EQ(msg_window_create(msg_system(), 2, 1, 24, -79, kMsgRulesText, 8), 1);
  msg_window(7)->frame_rect(4);
  msg_window(8)->frame_rect(4);
  EXPECT_EQ(msg_window(7)->shown, (MsgRect{16, 56 - 8, 192, 16}));
  EXPECT_EQ(msg_window(8)->shown, (MsgRect{16, 55 - 4, 192, 8}));
}

}  // namespace
}  // namespace kv::game::field
