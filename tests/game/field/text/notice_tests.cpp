// Tests of the notice: its text width, its states and the tab's position frame by frame, dismissing it in each
// state, leaving when its window is done or gone, the countdown gleam and sparkle, and the tab, cap and icon it
// draws.
#include "game/field/text/notice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/text/field_text.h"
#include "game/field/text/msg_system.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "tests/game/field/packet_words.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_font_builder.h"
#include "tests/support/field/window_text_builder.h"

namespace kv::game::field {
namespace {

// The fixture's system sprites: the tab (19), icon 2 (21) and the sparkle sheet (38).
constexpr int kTabU = 8, kTabV = 100, kTabU1 = 120, kTabV1 = 124;
constexpr int kIconU = 200, kIconV = 0, kIconU1 = 216, kIconV1 = 16;
// The sheet spans u 0 to 64 and v 128 to 200, which is exactly four columns of 16 by three rows of
// 24: the twelve cells the sparkle loop below steps through.
constexpr int kSheetU = 0, kSheetV = 128;
// The slot of the notice's own window. The tests open other windows in slots 2 and 7, so this one
// has to differ from both.
constexpr int kWindow = 5;

/// A text of `n` one-byte glyphs of code 9 (10 pixels each with the fixture font).
std::vector<std::uint8_t> glyph_text(int n) {
  std::vector<std::uint8_t> t(static_cast<std::size_t>(n), 9);
  t.push_back(0);
  return t;
}

// The notice is driven alone here. A MsgSystem exists so that windows can be created, but it is
// not updated, so a window's timer and state stay as they were at creation unless a test writes
// them. That is why the window timer can still be compared with 0 or 10 after the notice has
// opened it.
class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    field_context_reset_for_tests();
    field_tasks_reset();
    field_text_reset_for_tests();
    msg_windows_free(-1);
    header_ = std::make_unique<GameHeaderBlock>();
    state_ = std::make_unique<FieldStateBlock>();
    // The context works on blocks owned by the fixture, so both blocks must exist before the views
    // are set.
    field_context().header_block = BlockView{header_->bytes};
    bind_field_state_views(*state_);
    kv::test::FieldFontSpec font;
    // Width 9 plus the one-pixel gap gives the 10 pixels per glyph behind the expected widths and
    // positions. The range up to 300 also covers the two-byte code 208 and the letters of the
    // member name.
    for (int c = 1; c <= 300; ++c) font.set_width(c, 9);
    font_ = kv::test::BuildFieldFont(font);
    field_font_set(font_);
    field_system_graphics_install(kv::test::SystemGraphicsBuilder()
                                      .descriptor(19, kTabU, kTabV, kTabU1, kTabV1)
                                      .descriptor(21, kIconU, kIconV, kIconU1, kIconV1)
                                      .descriptor(38, kSheetU, kSheetV, 64, 200)
                                      .bytes());
    FieldRenderContext& render = field_render_context_create();
    render.init();
    new_frame();
    msg_ = std::make_unique<MsgSystem>();
    notice_ = std::make_unique<Notice>();
  }
  void TearDown() override {
    // The notice goes first, then its windows while the message system still exists, and the
    // render context after both.
    notice_.reset();
    msg_windows_free(-1);
    msg_.reset();
    field_render_context_destroy();
    field_text_reset_for_tests();
    field_context_reset_for_tests();
    runtime::warn_once_reset();
  }

  static void new_frame() {
    // The flip comes before the clear, so the tables emptied are those of the buffer about to be
    // filled. Without the clear, packets of an earlier frame would be counted again.
    field_render_context()->flip();
    field_render_context()->clear_ordering_tables();
  }
  /// One frame of the notice alone (the windows are not updated).
  void frame(int n = 1) {
    for (int i = 0; i < n; ++i) {
      new_frame();
      notice_->update();
    }
  }
  static std::vector<Packet> packets(int slot) {
    const std::vector<psyq::GpuPacket>& table = field_render_context()->current_buffer->ot_main;
    std::vector<Packet> out;
    // An entry's packets are chained between its own table element and the next one, so the walk
    // stops there; an empty entry gives an empty list. The slot must not be the last entry of the
    // table, because the element after it is addressed.
    for (const psyq::GpuPacket* p = table[static_cast<std::size_t>(slot)].next;
         p != nullptr && p != &table[static_cast<std::size_t>(slot) + 1]; p = p->next) {
      const std::uint32_t* words = psyq::packet_words(p);
      out.emplace_back(words, words + p->count);
    }
    return out;
  }
  static bool drawn() { return !packets(kOtSlotMessageWindows).empty() || !packets(kOtSlotNotices).empty(); }

  std::unique_ptr<GameHeaderBlock> header_;
  std::unique_ptr<FieldStateBlock> state_;
  std::vector<std::uint8_t> font_;
  std::unique_ptr<MsgSystem> msg_;
  std::unique_ptr<Notice> notice_;
};

TEST_F(NoticeTest, TextWidthCountsGlyphsAndNamesButNoRubyOrControls) {
  // Name slots are 20 bytes each, so this is member 2's. The name "Ab" adds two glyphs, which
  // makes the "name" case 10 + 20 = 30 pixels.
  const BlockView slot = field_context().leader.sub(leader::kNameSlots + 20 * 2, 20);
  slot.set_u8(0, 'A');
  slot.set_u8(1, 'b');
  struct Case {
    const char* name;
    std::vector<std::uint8_t> text;
    int width;
  };
  using kv::test::WindowTextBuilder;
  const Case cases[] = {
      {"glyphs", WindowTextBuilder().glyphs({1, 2, 3}).bytes(), 30},
      {"two-byte glyph", WindowTextBuilder().glyph(208).bytes(), 10},
      {"name", WindowTextBuilder().glyph(1).member(2).bytes(), 30},
      {"ruby skipped", WindowTextBuilder().ruby({1}, {0xB1, 0xB2}).glyph(2).bytes(), 20},
      // Argument bytes of 0 do not end the text.
      {"controls with arguments", WindowTextBuilder().timed_wait(44).glyph(1).colour(0).glyph(1).bytes(), 20},
      {"empty", WindowTextBuilder().bytes(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(notice_text_width(c.text), c.width) << c.name;
}

TEST_F(NoticeTest, BottomNoticeWithoutIconSitsAtTheRightEdge) {
  // Without an icon a bottom notice starts at 290 minus the text width: 290 - 100 = 190. With an
  // icon the base is 274, leaving 16 pixels for it.
  EXPECT_EQ(notice_->show(glyph_text(10), 0, kWindow, 0), 190);  // a 100-pixel text
  EXPECT_EQ(notice_->x, 190);
  EXPECT_EQ(notice_->text_width, 100);
  // The slide begins on frame 16 and takes ten more frames, so frame 26 is the first on which the
  // notice is shown and its window exists.
  frame(26);
  ASSERT_EQ(notice_->state, kNoticeShown);
  const MsgWindow* w = msg_window(kWindow);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->x, 190);
  // The window sits 2 pixels above the tab's resting y of 193, and its width below is the text
  // width plus 18.
  EXPECT_EQ(w->y, 191);
  EXPECT_EQ(w->width, 118);
  EXPECT_EQ(w->fade_in_glyphs, 1);
  EXPECT_EQ(w->prompt_arrow, 0);
  EXPECT_EQ(w->frame_flag, 0);
  EXPECT_EQ(w->background_flag, 0);
  EXPECT_EQ(w->keep_open, 1);
  EXPECT_EQ(w->timer, 0) << "without an icon the opening is skipped";
  EXPECT_EQ(notice_->y, 193);
}

TEST_F(NoticeTest, SlidesInAfterItsDelayFrameByFrame) {
  struct Step {
    int frame;
    int state;
    int y;
  };
  struct Case {
    int icon;
    int top;
    int x;
    std::vector<Step> steps;
    int window_x;
    int window_y;
    int window_timer;
  };
  // From frame 17 on, with t = frame - 16, a top notice is at t x 33 / 10 - 23 and a bottom one at
  // 226 - t x 33 / 10, in integer division. Frame 21 has t = 5: 165 / 10 = 16, so y is -7 at the
  // top. Frame 16 already counts as sliding but still has its starting y, -31 or 193.
  const Case cases[] = {
      {0, 1, 8, {{1, 1, -31}, {15, 1, -31}, {16, 2, -31}, {17, 2, -20}, {21, 2, -7}, {25, 2, 6}, {26, 3, 10}}, 8, 8, 0},
      {2, 1, 8, {{26, 3, 10}}, 24, 8, 10},
      {0, 0, 230, {{16, 2, 193}, {17, 2, 223}, {20, 2, 213}, {26, 3, 193}}, 230, 191, 0},
      {2, 0, 214, {{26, 3, 193}}, 230, 191, 10},
  };
  for (const Case& c : cases) {
    // Removes the window of the previous case, which would otherwise fail the check that no window
    // exists before frame 26. The notice itself is still shown at that point, so this also covers
    // show() restarting it from the delay.
    msg_windows_free(-1);
    EXPECT_EQ(notice_->show(glyph_text(6), c.icon, kWindow, c.top), c.x);
    std::size_t next = 0;
    for (int f = 1; f <= 26; ++f) {
      frame();
      if (f < 26) {
        EXPECT_EQ(msg_window(kWindow), nullptr) << "the window opens when the tab is in";
      }
      // Steps must be listed in ascending frame order: one listed after a later frame would never
      // match, and the steps behind it would go unchecked.
      if (next < c.steps.size() && c.steps[next].frame == f) {
        EXPECT_EQ(notice_->state, c.steps[next].state) << "frame " << f;
        EXPECT_EQ(notice_->y, c.steps[next].y) << "frame " << f;
        EXPECT_EQ(drawn(), c.steps[next].state >= kNoticeSlidingIn) << "frame " << f;
        ++next;
      }
    }
    const MsgWindow* w = msg_window(kWindow);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->x, c.window_x);
    EXPECT_EQ(w->y, c.window_y);
    EXPECT_EQ(w->width, 60 + 18);
    // An icon moves the window 16 pixels right of the tab and leaves the timer at 10, so the
    // opening animation runs; without one the timer is 0.
    EXPECT_EQ(w->timer, c.window_timer);
  }
}

TEST_F(NoticeTest, DismissingDuringTheDelayCancelsWithoutDrawing) {
  notice_->show(glyph_text(4), 0, kWindow, 1);
  frame(5);
  // dismiss() returns the state the notice was in before the call, not the one it moves to.
  EXPECT_EQ(notice_->dismiss(), kNoticeDelay);
  EXPECT_EQ(notice_->state, kNoticeIdle);
  // Thirty frames are more than the 26 a notice needs to be shown, so one that was not cancelled
  // would be drawn and open its window within the loop.
  for (int f = 0; f < 30; ++f) {
    frame();
    EXPECT_FALSE(drawn());
  }
  EXPECT_EQ(msg_window(kWindow), nullptr);
}

TEST_F(NoticeTest, DismissingWhileSlidingInSendsItBackFromWhereItIs) {
  notice_->show(glyph_text(4), 0, kWindow, 0);
  frame(20);  // 4 frames into the slide
  ASSERT_EQ(notice_->y, 226 - 4 * 33 / 10);
  EXPECT_EQ(notice_->dismiss(), kNoticeSlidingIn);
  // The slide's counter runs back from 4 instead of restarting at 10: y goes 213, then 217, 220
  // and 223, and the fourth frame reaches 0 and ends in idle. The window was never opened, so
  // there is none to free.
  const int ys[] = {226 - 3 * 33 / 10, 226 - 2 * 33 / 10, 226 - 1 * 33 / 10};
  for (int y : ys) {
    frame();
    EXPECT_EQ(notice_->state, kNoticeSlidingOut);
    EXPECT_EQ(notice_->y, y);
    EXPECT_TRUE(drawn());
  }
  frame();
  EXPECT_EQ(notice_->state, kNoticeIdle);
  EXPECT_EQ(msg_window(kWindow), nullptr);
}

TEST_F(NoticeTest, LeavesWhenItsWindowIsGoneOrDismissed) {
  struct Case {
    const char* name;
    void (*act)(Notice& n);
  };
  const Case cases[] = {
      {"window gone", [](Notice&) { msg_windows_free(kWindow); }},
      {"dismissed", [](Notice& n) { EXPECT_EQ(n.dismiss(), kNoticeShown); }},
  };
  for (const Case& c : cases) {
    msg_windows_free(-1);
    notice_->show(glyph_text(4), 0, kWindow, 1);
    frame(26);
    ASSERT_EQ(notice_->state, kNoticeShown) << c.name;
    // The window stays open without being updated, so extra frames alone must not make the notice
    // leave.
    frame(3);
    EXPECT_EQ(notice_->state, kNoticeShown) << c.name;
    c.act(*notice_);
    // This frame only changes the state; the counter then falls from 9 to 1 over the next nine
    // frames, moving a top notice from y 6 to -20.
    frame();
    EXPECT_EQ(notice_->state, kNoticeSlidingOut) << c.name;
    // Ten frames out; the window is freed at the end.
    for (int t = 9; t >= 1; --t) {
      frame();
      EXPECT_EQ(notice_->y, t * 33 / 10 - 23) << c.name;
    }
    frame();
    EXPECT_EQ(notice_->state, kNoticeIdle) << c.name;
    EXPECT_EQ(msg_window(kWindow), nullptr) << c.name;
  }
}

TEST_F(NoticeTest, OpeningAnEarlyWindowMakesAShownNoticeSlideOut) {
  notice_->show(glyph_text(4), 0, kWindow, 1);
  frame(26);
  ASSERT_EQ(notice_->state, kNoticeShown);
  const std::vector<std::uint8_t> text = glyph_text(2);
  msg_window_create(msg_system(), 1, 1, 10, 1, text, 7);
  frame();
  EXPECT_EQ(notice_->state, kNoticeShown) << "window 7 leaves the notice alone";
  msg_window_create(msg_system(), 1, 1, 10, 1, text, 2);
  frame();
  EXPECT_EQ(notice_->state, kNoticeSlidingOut);
}

TEST_F(NoticeTest, TimedWaitStartsTheCountdownGleamThenTheSparkle) {
  notice_->show(glyph_text(10), 0, kWindow, 1);  // tab width 100 + 12 = 112
  frame(26);
  MsgWindow* w = msg_window(kWindow);
  ASSERT_NE(w, nullptr);
  // The wait is set by hand. As the message system is not updated, the timer does not run down and
  // the wait outlasts the whole countdown sequence.
  w->window_state = kMsgTimedWait;
  w->timer = 1000;
  frame();
  EXPECT_EQ(notice_->countdown_phase, 1);
  EXPECT_EQ(notice_->counter_b, 0);
  EXPECT_TRUE(packets(kOtSlotNotices).empty()) << "the gleam starts at 31";
  frame(30);
  EXPECT_EQ(notice_->counter_b, 30);
  EXPECT_TRUE(packets(kOtSlotNotices).empty());

  // Counter B 31: o = 5. Drawn order: the tab's draw area, the draw mode, the gleam, the full-screen area.
  frame();
  std::vector<Packet> list = packets(kOtSlotNotices);
  ASSERT_EQ(list.size(), 4u);
  const int top = field_render_context()->current_buffer->draw_env.clip.y;
  const int x = 8;
  const int y = 10;
  // The draw area is given in video memory coordinates, so the buffer's top is added to y. It lies
  // 2 pixels inside the tab and is 112 wide by 20 high, which keeps the gleam from spilling over
  // the tab's border.
  EXPECT_EQ(list[0][0],
            0xE3000000u | static_cast<std::uint32_t>(top + y + 2) << 10 | static_cast<std::uint32_t>(x + 2));
  EXPECT_EQ(list[0][1],
            0xE4000000u | static_cast<std::uint32_t>(top + y + 21) << 10 | static_cast<std::uint32_t>(x + 2 + 112 - 1));
  EXPECT_EQ(list[1], Packet{0xE1000236u});
  // Words alternate between a colour and a corner. The lower-left corner lies 24 pixels left of
  // the upper-left one over a height of 24, so the band leans at 45 degrees.
  EXPECT_EQ(list[2][0], 0x3A000000u);
  EXPECT_EQ(lo16(list[2][1]), x + 5);
  EXPECT_EQ(hi16(list[2][1]), y);
  EXPECT_EQ(list[2][2], 0x606060u);
  EXPECT_EQ(lo16(list[2][5]), x + 5 - 24);
  EXPECT_EQ(hi16(list[2][7]), y + 24);
  EXPECT_EQ(list[2][6], 0x202020u);
  // Restores the area from the buffer's origin; without it, whatever is drawn afterwards would
  // stay clipped to the tab.
  EXPECT_EQ(list[3][0], 0xE3000000u | static_cast<std::uint32_t>(top) << 10);

  // Past the tab's end the gleam runs down: B 60 gives o = 150, 38 past the 112-pixel tab.
  frame(29);
  list = packets(kOtSlotNotices);
  ASSERT_EQ(list.size(), 4u);
  // The offset o grows by 5 a frame from counter B 30. Horizontal travel stops at the tab's width
  // and the excess goes into y.
  EXPECT_EQ(lo16(list[2][1]), x + 112);
  EXPECT_EQ(hi16(list[2][1]), y + 38);
  // B 62: o - b = 48, so B jumps to 40000; then the twelve sparkle frames.
  frame(2);
  EXPECT_EQ(notice_->counter_b, 40000);
  for (int e = 0; e < 12; ++e) {
    frame();
    list = packets(kOtSlotNotices);
    // Only a draw mode and a quad: the sparkle is drawn without a draw area of its own, as it
    // reaches past the tab's right end.
    ASSERT_EQ(list.size(), 2u) << e;
    EXPECT_EQ(list[0], Packet{0xE1000236u});
    const Packet& q = list[1];
    EXPECT_EQ(q[0], 0x2E606060u);
    EXPECT_EQ(q[1], static_cast<std::uint32_t>(y + 14) << 16 | static_cast<std::uint32_t>(x + 112 - 3));
    // Cells are 16 by 24 texels, four to a row. For e = 5 that is column 1, row 1: u 16, v 152. On
    // screen each cell is shrunk to 9 by 13 pixels.
    EXPECT_EQ(q[2] & 0xFFFF, static_cast<std::uint32_t>((kSheetV + 24 * (e / 4)) << 8 | (kSheetU + 16 * (e % 4)))) << e;
    EXPECT_EQ(hi16(q[2]), 0x7FCA);
    EXPECT_EQ(hi16(q[4]), 0x16);
    EXPECT_EQ(q[7], static_cast<std::uint32_t>(y + 27) << 16 | static_cast<std::uint32_t>(x + 112 + 6));
  }
  frame();
  EXPECT_EQ(notice_->countdown_phase, 2);
  EXPECT_TRUE(packets(kOtSlotNotices).empty());
}

TEST_F(NoticeTest, TabCapAndIconFlip) {
  notice_->show(glyph_text(10), 2, kWindow, 0);  // icon 2: tab width 100 + 28 = 128; x 274 - 100
  frame(26);
  ASSERT_EQ(notice_->state, kNoticeShown);
  const int x = 174;
  const int y = 193;
  struct Step {
    int frames;  // more frames before looking
    int s;       // the flip: counter A - 1 below 16, else 16
  };
  // Counted from frame 26, the looks come after 0, 1, 9, 15, 16 and 21 frames. Up to 15 the flip
  // is that number minus 1; at 16 it goes straight from 14 to 16 and stays there, so 15 does not
  // occur.
  const Step steps[] = {{0, -1}, {1, 0}, {8, 8}, {6, 14}, {1, 16}, {5, 16}};
  for (const Step& st : steps) {
    frame(st.frames);
    const std::vector<Packet> list = packets(kOtSlotMessageWindows);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], Packet{0xE1000216u});
    const Packet& cap = list[1];
    const Packet& tab = list[2];
    const Packet& icon = list[3];
    EXPECT_EQ(tab, (Packet{0x65808080u, static_cast<std::uint32_t>(y) << 16 | static_cast<std::uint32_t>(x),
                           0x7FC8u << 16 | kTabV << 8 | kTabU, 24u << 16 | 128u}));
    // The cap's texels start 12 left of the tab's. Here 8 - 12 is -4, which wraps to 252 in the u
    // byte; without the mask the sign bits would overwrite v and the palette.
    EXPECT_EQ(cap, (Packet{0x65808080u, static_cast<std::uint32_t>(y) << 16 | static_cast<std::uint32_t>(x + 128),
                           0x7FC8u << 16 | kTabV << 8 | ((kTabU - 12) & 0xFF), 24u << 16 | 4u}));
    ASSERT_EQ(icon.size(), 9u);
    EXPECT_EQ(icon[0], 0x2D808080u);
    const int s = st.s;
    // While the icon turns, its right and bottom texture edges are one texel short, so u ends at
    // 215 instead of 216. At rest the full edge is used.
    const int short_by = s < 16 ? 1 : 0;
    EXPECT_EQ(icon[1], static_cast<std::uint32_t>(y + 4) << 16 | static_cast<std::uint32_t>(x + 6));
    // Two opposite corners stay fixed while the other two trade places along the diagonal. At s =
    // 8 both are at (x + 14, y + 12) and the icon is folded to a line; at 16 it is the upright 16
    // by 16 square.
    EXPECT_EQ(lo16(icon[3]), x + 6 + s) << st.s;
    EXPECT_EQ(hi16(icon[3]), y + 20 - s) << st.s;
    EXPECT_EQ(lo16(icon[5]), x + 22 - s) << st.s;
    EXPECT_EQ(hi16(icon[5]), y + 4 + s) << st.s;
    EXPECT_EQ(icon[7], static_cast<std::uint32_t>(y + 20) << 16 | static_cast<std::uint32_t>(x + 22));
    EXPECT_EQ(icon[2], 0x7FCBu << 16 | kIconV << 8 | kIconU);
    EXPECT_EQ(icon[4], 0x16u << 16 | kIconV << 8 | static_cast<std::uint32_t>(kIconU1 - short_by));
    EXPECT_EQ(icon[8] & 0xFFFF, static_cast<std::uint32_t>((kIconV1 - short_by) << 8 | (kIconU1 - short_by)));
  }
}

TEST_F(NoticeTest, LongTextsKeepTheTabWithinItsLargestWidth) {
  notice_->show(glyph_text(25), 0, kWindow, 1);  // 250 + 12 is more than 248
  frame(26);
  const std::vector<Packet> list = packets(kOtSlotMessageWindows);
  // Three packets, as there is no icon: the draw mode, the cap and the tab.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2][3] & 0xFFFF, 248u);
  EXPECT_EQ(lo16(list[1][1]), 8 + 248) << "the cap follows the tab";
}

TEST_F(NoticeTest, StatesRunWithoutDrawingWhenNothingCanBeDrawn) {
  // Without the system graphics there are no sprite descriptors to draw from, yet the states must
  // still advance on their usual frames.
  field_system_graphics_install({});
  notice_->show(glyph_text(4), 0, kWindow, 1);
  frame(26);
  EXPECT_EQ(notice_->state, kNoticeShown);
  EXPECT_FALSE(drawn());
  field_system_graphics_install(kv::test::SystemGraphicsBuilder().bytes());
  field_context().menu_closed = 1;
  frame();
  EXPECT_FALSE(drawn()) << "the frame in which the camp menu closed";
  field_context().menu_closed = 0;
  frame();
  EXPECT_TRUE(drawn());
  field_render_context_destroy();
  // Called directly because frame() would start a new frame through the render context that was
  // just destroyed.
  notice_->update();
  EXPECT_EQ(notice_->state, kNoticeShown);
  // Puts a render context back, as SetUp left it, for TearDown to destroy.
  field_render_context_create().init();
}

}  // namespace
}  // namespace kv::game::field
