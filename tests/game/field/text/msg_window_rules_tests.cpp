// Message windows worked by hand from their rules: the state the script's window wait sees, through a text shown
// whole, a text still queued, a close asked twice and windows freed.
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

}  // namespace
}  // namespace kv::game::field
