// Tests of the message windows: creation units, the text-area allocator, the opening and closing animation,
// the reveal cadence per frame at each speed, confirm's speed-up, waits (button, page, timed, automatic
// messages, auto-advance and its hold while the script VM waits for a choice), scrolling, moves, keep-open,
// the notice's dismissal, the freeing of an occupied slot, and the choice wait of the script VM over a window.
#include "game/field/text/msg_system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "disc/file_image.h"
#include "game/field/core/field_context.h"
#include "game/field/core/field_tasks.h"
#include "game/field/script/script_vm.h"
#include "game/field/script/vm_services.h"
#include "game/field/text/field_text.h"
#include "game/field/text/notice.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/field_font_builder.h"
#include "tests/support/field/window_text_builder.h"

namespace kv::game::field {
namespace {

using kv::test::WindowTextBuilder;

// The header's buttons: circle confirms, cross cancels.
constexpr std::uint16_t kCircleConfirm = 0x0020;
constexpr std::uint16_t kCrossCancel = 0x0040;
// The fixture font: every glyph 7 pixels wide (8 with its gap), so a 24-cell window takes 22 to a line.
constexpr int kAdvance = 8;
constexpr std::uint32_t kCapitalA = 'A';

// Gives codes 1 to 400 one shape, so a text's width depends on its glyph count alone. 0xFE00 sets
// the top seven bits of a row and 0x8200 the first and last of those seven, which matches the
// width of 7.
kv::test::FieldFontSpec UniformFont() {
  kv::test::FieldFontSpec font;
  for (int code = 1; code <= 400; ++code) {
    kv::test::FontGlyph g;
    g.width = 7;
    g.rows[2] = 0xFE00;
    g.rows[6] = 0x8200;
    font.set(code, g);
  }
  return font;
}

// Fixture that drives a real MsgSystem frame by frame. Tests open windows with open(), step them
// with frame() or frames(), and read the window's public fields directly.
class MsgSystemTest : public ::testing::Test {
 protected:
  // The global state is cleared first and then bound to this fixture's own blocks. Doing it the
  // other way round would let the resets undo the bindings. The trace variable is removed so that
  // a setting in the caller's environment cannot change the logging.
  void SetUp() override {
    runtime::warn_once_reset();
    field_context_reset_for_tests();
    field_tasks_reset();
    msg_system_reset_for_tests();
    field_text_reset_for_tests();
    unsetenv("KV_MSG_TRACE");
    FieldContext& c = field_context();
    c.header_block = BlockView{header_->bytes};
    c.header_block.set_u16(header::kButtonConfirm, kCircleConfirm);
    c.header_block.set_u16(header::kButtonCancel, kCrossCancel);
    bind_field_state_views(*state_);
    c.frames_this_tick = 1;
    font_ = kv::test::BuildFieldFont(UniformFont());
    field_font_set(font_);
    system_ = std::make_unique<MsgSystem>();
  }
  // The system is destroyed before the globals are reset. The context is reset here while header_
  // and state_ still exist, because members are destroyed after TearDown returns.
  void TearDown() override {
    system_.reset();
    msg_system_reset_for_tests();
    field_text_reset_for_tests();
    unsetenv("KV_MSG_TRACE");
    field_context_reset_for_tests();
    field_tasks_reset();
    disc::file_image_reset();
  }

  /// One frame of the message system with the buttons pressed this frame.
  void frame(std::uint16_t pad = 0, int frames = 1) {
    // The button is latched for one update and then cleared, so a press lasts exactly one frame.
    // The tick length likewise returns to 1, and a later frame() without arguments is a plain
    // single frame.
    FieldContext& c = field_context();
    c.pad_latched[0] = pad;
    c.frames_this_tick = frames;
    system_->update();
    c.pad_latched[0] = 0;
    c.frames_this_tick = 1;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  /// Window n over the default place (x 1, y 2, 24 cells, `lines` lines) with the text, unjustified.
  MsgWindow* open(const std::vector<std::uint8_t>& text, int n = 0, int lines = 4) {
    // EXPECT is used because a gtest ASSERT cannot appear in a function that returns a value. A
    // failed creation can therefore leave w null, hence the test before justify is written.
    EXPECT_EQ(msg_window_create(system_.get(), 1, 2, 24, lines, text, n), 1);
    MsgWindow* w = msg_window(n);
    if (w != nullptr) w->justify = 0;
    return w;
  }

  /// Revealed glyphs of window line i counted from the first line.
  static int revealed(const MsgWindow* w, int i = 0) {
    // Indices are relative to the window's current first line, so after a scroll the same i names
    // a later line of the text. slot_of turns the index into the storage slot.
    return w->lines[static_cast<std::size_t>(w->slot_of(i))].revealed;
  }

  /// Installs the field program image (file 3100) of the current disc.
  void install(const kv::test::FieldProgramImage& image) {
    // The disc is held in a member so that the installed entries last for the rest of the test.
    // TearDown resets the file image before this member is destroyed.
    disc_ = std::make_unique<kv::test::InstalledDisc>(kv::test::InstalledDiscEntries{{3100, image.entry()}});
  }

  // The context's header view points into this block, so the block has to outlive every use of the
  // context in a test.
  std::unique_ptr<GameHeaderBlock> header_ = std::make_unique<GameHeaderBlock>();
  std::unique_ptr<FieldStateBlock> state_ = std::make_unique<FieldStateBlock>();
  std::vector<std::uint8_t> font_;
  std::unique_ptr<MsgSystem> system_;
  std::unique_ptr<kv::test::InstalledDisc> disc_;
};

// ---- Creation and the text area ----

TEST_F(MsgSystemTest, CreationUnitsGiveWindowSizeAndCells) {
  struct Case {
    int x, y, w, h;
    MsgRect rect;  // x, y, width, text height in pixels
    int cells_across;
    int slots;
  };
  // Positive arguments are units: 8 pixels for x, y and width, 13 for height. The first case gives
  // 1 x 8 = 8, 2 x 8 = 16, 24 x 8 = 192 and 4 x 13 = 52. Negative arguments are pixel counts with
  // the sign dropped. The limits also change the pixel width: 3 cells become 6 (48 pixels) and 45
  // become 40 (320 pixels).
  const Case cases[] = {
      {1, 2, 24, 4, {8, 16, 192, 52}, 24, 4},    {1, 2, 3, 1, {8, 16, 48, 13}, 6, 1},  // 0 to 5 cells: 6
      {0, 0, 45, 2, {0, 0, 320, 26}, 40, 2},                                           // over 40: 40
      {-5, -7, -100, 1, {5, 7, 100, 13}, 13, 1},  // pixels: (7 + 100) / 8 = 13 cells
      {2, 1, 20, -30, {16, 8, 160, 30}, 20, 3},   // a height in pixels: 3 lines of the text area
      {1, 1, 10, 20, {8, 8, 80, 260}, 10, 16},    // at most 16 line slots
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // Frees all windows, so each case allocates from an empty text area and a missing run cannot
    // be the result of earlier cases.
    msg_windows_free(-1);
    ASSERT_EQ(msg_window_create(system_.get(), c.x, c.y, c.w, c.h, WindowTextBuilder().ascii("A").bytes(), 0), 1);
    const MsgWindow* w = msg_window(0);
    EXPECT_EQ((MsgRect{w->x, w->y, w->width, w->text_height}), c.rect);
    EXPECT_EQ(w->slot_count(), c.slots);
    ASSERT_NE(w->run, nullptr);
    // The run covers every line slot at full width: 24 x 4 = 96 cells in the first case and 10 x
    // 16 = 160 in the last, where the 20 requested lines exceed the slots.
    EXPECT_EQ(w->run->cells, c.cells_across * std::min(c.slots, 16));
    EXPECT_EQ(w->window_state, kMsgOpening);
    EXPECT_EQ(w->timer, 10);
  }
}

TEST_F(MsgSystemTest, TextAreaRunsSplitAtRowEndsAndMergeWhenFreed) {
  // 24 cells by 4 lines from cell 0: each line in up to three segments, cut where a row of 31 cells ends.
  MsgCellRun* a = system_->alloc_cells(24, 4);
  ASSERT_NE(a, nullptr);
  struct Seg {
    int index, column, row, length;
  };
  const Seg expected[] = {{0, 0, 0, 24},  {1, 0, 0, 0},  {3, 24, 0, 7},  {4, 0, 1, 17},
                          {6, 17, 1, 14}, {7, 0, 2, 10}, {9, 10, 2, 21}, {10, 0, 3, 3}};
  for (const Seg& s : expected) {
    SCOPED_TRACE(s.index);
    EXPECT_EQ(a->lengths[static_cast<std::size_t>(s.index)], s.length);
    // A segment of length 0 is unused, so its column and row are not checked.
    if (s.length > 0) {
      EXPECT_EQ(a->segments[static_cast<std::size_t>(s.index)].column, s.column);
      EXPECT_EQ(a->segments[static_cast<std::size_t>(s.index)].row, s.row);
    }
  }
  // The failed request must leave the run list as it was; the next allocation shows this by
  // starting directly after a. Cell 96 is 3 x 31 + 3, hence row 3, column 3.
  EXPECT_EQ(system_->alloc_cells(40, 16), nullptr) << "640 cells do not fit the 493 left";
  MsgCellRun* b = system_->alloc_cells(6, 2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->segments[0].column, 3);
  EXPECT_EQ(b->segments[0].row, 3) << "b starts at cell 96";

  // Lists the runs in order as pairs of cell count and used flag, so splits and merges can be
  // compared as a whole.
  const auto runs = [&] {
    std::vector<std::pair<int, int>> out;
    for (const MsgCellRun& r : system_->cell_runs()) out.emplace_back(r.cells, r.used);
    return out;
  };
  // The three runs add up to the whole area: 96 + 12 + 481 = 589. The unallocated rest is itself a
  // run with used 0.
  EXPECT_EQ(runs(), (std::vector<std::pair<int, int>>{{96, 1}, {12, 1}, {481, 0}}));
  // The freed run keeps its own entry because its neighbour b is still in use. Freeing b then
  // joins it with the free runs on both sides, which leaves one run of 589.
  system_->free_cells(a);
  EXPECT_EQ(runs(), (std::vector<std::pair<int, int>>{{96, 0}, {12, 1}, {481, 0}}));
  system_->free_cells(b);
  EXPECT_EQ(runs(), (std::vector<std::pair<int, int>>{{589, 0}}));
}

TEST_F(MsgSystemTest, CreatingOverAnOccupiedSlotGivesTheOldRunBack) {
  const std::vector<std::uint8_t> text = WindowTextBuilder().ascii("AB").bytes();
  ASSERT_EQ(msg_window_create(system_.get(), 1, 2, 24, 4, text, 3), 1);
  // The second window is smaller on purpose. With the first run still held, the list would start
  // with 96 used cells and not with 20 x 2 = 40.
  ASSERT_EQ(msg_window_create(system_.get(), 1, 2, 20, 2, text, 3), 1);
  std::vector<std::pair<int, int>> runs;
  for (const MsgCellRun& r : system_->cell_runs()) runs.emplace_back(r.cells, r.used);
  // The first window's 96 cells came back before the new window took its 40.
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{40, 1}, {549, 0}}));
  msg_windows_free(3);
  ASSERT_EQ(system_->cell_runs().size(), 1u);
  EXPECT_EQ(system_->cell_runs().front().cells, kMsgCells);
}

TEST_F(MsgSystemTest, WindowWithoutAFreeRunStillRevealsAndCloses) {
  ASSERT_NE(system_->alloc_cells(31, 16), nullptr);
  ASSERT_NE(system_->alloc_cells(31, 2), nullptr);  // 558 of 589 cells used
  // The window needs 24 x 4 = 96 cells and 31 are left. Creation still succeeds, with a null run,
  // so code that uses run has to allow for null.
  MsgWindow* w = open(WindowTextBuilder().ascii("AAAA").bytes());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->run, nullptr);
  // Ten frames of opening, then two glyphs in frame 11 and two more in frame 13 at the default
  // speed. The further 30 frames cover the end of the text and the ten closing frames.
  frames(14);
  EXPECT_EQ(revealed(w), 4);
  frames(30);
  EXPECT_EQ(msg_window(0), nullptr);
}

// ---- Opening and closing ----

TEST_F(MsgSystemTest, OpeningAnimationWidensABarThenGrows) {
  MsgWindow* w = open(WindowTextBuilder().ascii("A").bytes());
  struct Case {
    int frames_done;
    MsgRect shown;
    int state;
  };
  // Window (8, 16), 192 x 52: its outer rectangle is 192 x 68, centred at (104, 50).
  const Case cases[] = {
      {1, {85, 46, 38, 8}, kMsgOpening},   // timer 9: (10 - 9) x 192 / 5 = 38
      {3, {47, 46, 115, 8}, kMsgOpening},  // timer 7: a bar 115 wide and 8 high
      {5, {8, 46, 192, 8}, kMsgOpening},   // timer 5: full width
      {6, {8, 46, 192, 8}, kMsgOpening},   // timer 4: (5 - 4) x 52 = 52 is below 80: still 8 high
      {7, {8, 40, 192, 20}, kMsgOpening},  // timer 3: u = 104: 20 high, shifted up 10
      {9, {8, 30, 192, 41}, kMsgOpening},  // timer 1: u = 208
      {10, {8, 16, 192, 68}, kMsgRevealing},
  };
  // The table's frame numbers count from the creation, so the loop advances by the difference from
  // the previous case.
  int done = 0;
  for (const Case& c : cases) {
    frames(c.frames_done - done);
    done = c.frames_done;
    SCOPED_TRACE(done);
    EXPECT_EQ(w->shown, c.shown);
    EXPECT_EQ(w->window_state, c.state);
  }
}

// Asserts the recorded behaviour: a pause keeps the window's shape. At speed -3 each glyph is followed by a pause
// of three frames (timer 3, then 2, 1, 0); computed from that timer as the opening's is, the window would be 31
// and 41 pixels high at timers 2 and 1 ((5 - t) x 52 / 5). It stays the whole window (8, 16, 192, 68) instead.
TEST_F(MsgSystemTest, APauseKeepsTheWindowsShape) {
  msg_speeds()[0] = -3;
  MsgWindow* w = open(WindowTextBuilder().repeat(kCapitalA, 5).bytes());
  frames(10);
  ASSERT_EQ(w->window_state, kMsgRevealing);
  // Records that a pause really occurred in the sampled frames. Without it the shape check could
  // pass on a reveal that never paused.
  bool paused = false;
  for (int f = 0; f < 8; ++f) {
    frame();
    SCOPED_TRACE(f);
    paused = paused || w->window_state == kMsgPause;
    EXPECT_EQ(w->shown, (MsgRect{8, 16, 192, 68}));
  }
  EXPECT_TRUE(paused);
  // One glyph and its pause take four frames, so eight frames reveal two glyphs.
  EXPECT_EQ(revealed(w), 2);
}

TEST_F(MsgSystemTest, CloseRunsTheAnimationBackwardsThenCallsTheHookAndFreesTheSlot) {
  // A static counter can be changed by a lambda without a capture. It is set to 0 separately
  // because a static keeps its value when the test is repeated in one process.
  static int hook_calls = 0;
  hook_calls = 0;
  MsgWindow* w = open(WindowTextBuilder().ascii("A").bytes(), 2);
  // Without this the window would begin to close by itself at the end of its text, and the
  // explicit close_window call would not be what is tested.
  w->keep_open = 1;
  w->close_hook = [](MsgWindow&) { ++hook_calls; };
  frames(12);
  ASSERT_EQ(w->window_state, kMsgIdle);
  EXPECT_EQ(system_->close_window(2), w);
  EXPECT_EQ(msg_window_state(2), kMsgClosing);
  // Closing counts the timer up from 0, so three frames reach timer 3 and the same rectangle as
  // opening shows at timer 3. The hook and the freeing come in the tenth frame, after which w must
  // not be used.
  frames(3);
  EXPECT_EQ(w->shown, (MsgRect{8, 40, 192, 20})) << "timer 3 on the way back";
  frames(6);
  EXPECT_EQ(hook_calls, 0);
  frame();
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(msg_window(2), nullptr);
  EXPECT_EQ(system_->cell_runs().size(), 1u);
}

TEST_F(MsgSystemTest, CloseHookThatFreesItsOwnWindowIsSafe) {
  MsgWindow* w = open(WindowTextBuilder().ascii("A").bytes(), 6);
  // The hook destroys the window in the middle of the update that called it. The update must not
  // touch the window afterwards, and the cells must be given back once, which the single remaining
  // run confirms.
  w->close_hook = [](MsgWindow&) { msg_windows_free(6); };
  w->close();
  frames(10);
  EXPECT_EQ(msg_window(6), nullptr);
  EXPECT_EQ(system_->cell_runs().size(), 1u);
}

TEST_F(MsgSystemTest, CancelClosesUnlessKeptOpen) {
  for (const int keep : {0, 1}) {
    SCOPED_TRACE(keep);
    MsgWindow* w = open(WindowTextBuilder().ascii("A").wait_button().ascii("B").bytes());
    w->cancel_closes = 1;
    // keep_open takes precedence over cancel_closes: with both set, cancel leaves the button wait
    // untouched.
    w->keep_open = static_cast<std::uint8_t>(keep);
    frames(11);
    ASSERT_EQ(w->window_state, kMsgWaitButton);
    frame(kCrossCancel);
    EXPECT_EQ(w->window_state, keep != 0 ? kMsgWaitButton : kMsgClosing);
    EXPECT_EQ(w->timer, keep != 0 ? 0 : 1) << "closing runs its first frame at once";
  }
}

// ---- Reveal ----

TEST_F(MsgSystemTest, RevealCadencePerFrameFollowsTheSpeed) {
  struct Case {
    const char* name;
    std::int32_t speed0;        // speed table entry 0
    int speed_code;             // a leading 0x4003 n, or -1
    int tick;                   // frames_this_tick
    std::vector<int> revealed;  // after each update from the first one after the opening
  };
  const Case cases[] = {
      {"two glyphs every second frame", 2, -1, 1, {2, 2, 4, 4, 6, 6}},
      {"one glyph every second frame", 1, -1, 1, {1, 1, 2, 2, 3}},
      {"speed 0: one glyph a frame", 0, -1, 1, {1, 2, 3, 4}},
      {"speed -2: a glyph, then two frames' pause", -2, -1, 1, {1, 1, 1, 2, 2, 2, 3}},
      {"index 1 reads entry 1: sixty at once", 2, 1, 1, {20, 20}},
      {"index 5: one glyph every frame", 2, 5, 1, {0, 1, 2, 3}},
      {"index 7: one glyph, then two frames", 2, 7, 1, {0, 0, 0, 1, 1, 1, 2}},
      {"two frames a tick: the pass repeats", 2, -1, 2, {4, 6, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg_windows_free(-1);
    // Entry 0 applies to text without a speed code. A positive value is a number of glyphs
    // followed by a one-frame pause; a negative value -n is one glyph followed by n frames of
    // pause.
    msg_speeds()[0] = c.speed0;
    WindowTextBuilder text;
    if (c.speed_code >= 0) text.speed(static_cast<std::uint8_t>(c.speed_code));
    MsgWindow* w = open(text.repeat(kCapitalA, 20).bytes());
    // The opening takes 10 frames, or 5 ticks of two.
    for (int i = 0; i < 10 / c.tick; ++i) frame(0, c.tick);
    ASSERT_EQ(w->window_state, kMsgRevealing);
    std::vector<int> seen;
    for (std::size_t i = 0; i < c.revealed.size(); ++i) {
      frame(0, c.tick);
      seen.push_back(revealed(w));
    }
    EXPECT_EQ(seen, c.revealed);
  }
}

TEST_F(MsgSystemTest, SpeedEntryZeroFollowsThePlayersOptionInTheProgramImage) {
  install(kv::test::FieldProgramImage().defaults().message_speed(2, -1).message_speed(3, 5));
  // This byte of the leader record selects the option. Option 2 maps to speed -1, one glyph and
  // one frame of pause, hence the counts 1, 1, 2, 2.
  field_context().leader.set_u8(0x118, 2);
  MsgWindow* w = open(WindowTextBuilder().repeat(kCapitalA, 20).bytes());
  frames(10);
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    frame();
    seen.push_back(revealed(w));
  }
  EXPECT_EQ(msg_speeds()[0], -1);
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 2, 2}));
  // Without a bound leader record the fallback word (option 3) is read.
  unbind_field_state_views();
  // One more frame is enough for the new value to appear, so update rewrites entry 0 from the
  // image while running. A value written to the table by hand would not last once an image is
  // installed.
  frame();
  EXPECT_EQ(msg_speeds()[0], 5);
}

TEST_F(MsgSystemTest, ConfirmDuringARevealUsesSpeedThreeForThatFrameOnly) {
  MsgWindow* w = open(WindowTextBuilder().repeat(kCapitalA, 20).bytes());
  // Frame 11 reveals two glyphs and frame 12 is their pause, so the window is ready to reveal
  // again when confirm arrives. The next frame then adds 8 to the 2 shown.
  frames(12);
  ASSERT_EQ(revealed(w), 2);
  ASSERT_EQ(w->window_state, kMsgRevealing);
  frame(kCircleConfirm);
  EXPECT_EQ(revealed(w), 10) << "speed index 3: 8 glyphs";
  // The faster speed is not stored in the window. The two frames that follow add just two glyphs,
  // which is the normal rate again.
  EXPECT_EQ(w->speed_index, 0);
  frames(2);
  EXPECT_EQ(revealed(w), 12);
}

TEST_F(MsgSystemTest, TextEndingWithKeepOpenStaysIdleAndTheNextTextStartsAFreshLine) {
  MsgWindow* w = open(WindowTextBuilder().ascii("AAA").bytes());
  w->keep_open = 1;
  frames(14);
  EXPECT_EQ(w->window_state, kMsgIdle);
  EXPECT_EQ(msg_window_state(0), kMsgIdle);
  EXPECT_EQ(revealed(w, 0), 3);
  // Queuing changes the reported state at once, before any update runs. A caller that polls
  // msg_window_state therefore does not take the window for finished between queuing the text and
  // the next frame.
  msg_window_queue_text(system_.get(), 0, 0, 0, 0, WindowTextBuilder().ascii("BB").bytes(), 0, 0);
  EXPECT_EQ(msg_window_state(0), kMsgRevealing) << "idle with text queued";
  frame();
  EXPECT_EQ(w->current_line, 1);
  EXPECT_EQ(revealed(w, 0), 3);
  EXPECT_EQ(revealed(w, 1), 2);
  EXPECT_EQ(w->window_state, kMsgPause);
}

TEST_F(MsgSystemTest, StateOfAllWindowsIsTheFirstThatIsBusy) {
  const std::vector<std::uint8_t> text = WindowTextBuilder().ascii("AAAAAAAA").bytes();
  EXPECT_EQ(msg_window_state(-1), kMsgNoWindow);
  MsgWindow* idle = open(WindowTextBuilder().ascii("A").bytes(), 1);
  idle->keep_open = 1;
  frames(12);
  ASSERT_EQ(idle->window_state, kMsgIdle);
  EXPECT_EQ(msg_window_state(-1), kMsgNoWindow) << "idle and empty counts as done";
  MsgWindow* busy = open(text, 4);
  frames(11);
  // After eleven frames this window is in the pause that follows its first two glyphs, so the
  // state is set by hand to get a definite value to look for.
  busy->window_state = kMsgRevealing;
  EXPECT_EQ(msg_window_state(-1), kMsgRevealing);
  // Asking for a single slot without a window gives kMsgNoWindow, even though slot 4 is busy.
  EXPECT_EQ(msg_window_state(7), kMsgNoWindow);
  EXPECT_EQ(msg_window_state(25), kMsgNoWindow);
}

// ---- Waits ----

TEST_F(MsgSystemTest, ButtonWaitEndsOnConfirmForcedAdvanceOrAutoAdvance) {
  struct Case {
    const char* name;
    std::uint16_t pad;
    bool forced;
    std::int32_t auto_frames;
    bool advance;
    bool vm_choice;
    int frames_waited;  // frames after the wait began until it ends; -1: it does not end within 40
    const char* log;
  };
  // With advance disabled, none of the three ways ends the wait, although that case supplies the
  // button, the forced request and the auto-advance time together.
  const Case cases[] = {
      {"confirm", kCircleConfirm, false, 0, true, false, 1, "wait 1 -> button"},
      {"forced", 0, true, 0, true, false, 1, "wait 1 -> forced"},
      {"auto after 30", 0, false, 30, true, false, 30, "wait 30 -> auto"},
      {"no auto while the VM waits for a choice", 0, false, 30, true, true, -1, nullptr},
      {"advance disabled", kCircleConfirm, true, 30, false, false, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    msg_windows_free(-1);
    msg_system_reset_for_tests();
    setenv("KV_MSG_TRACE", "1", 1);
    text_options().auto_advance_frames = c.auto_frames;
    std::unique_ptr<ScriptCtx> vm;
    if (c.vm_choice) {
      // The script context is not passed to the message system; creating it and setting its wait
      // state is enough for the hold. It is destroyed at the end of each pass and cannot hold back
      // the next case.
      vm = std::make_unique<ScriptCtx>();
      vm->wait_state = kWaitChoice;
    }
    MsgWindow* w = open(WindowTextBuilder().ascii("A").wait_button().ascii("B").bytes());
    w->advance_enabled = c.advance ? 1 : 0;
    frames(11);
    ASSERT_EQ(w->window_state, kMsgWaitButton);
    // Capture begins once the wait is reached, so the log holds what the wait itself writes.
    testing::internal::CaptureStderr();
    int waited = -1;
    for (int i = 1; i <= 40; ++i) {
      // The request is raised again before every frame, so the disabled case refuses it each time
      // and not just once.
      if (c.forced) w->forced_advance = 1;
      frame(c.pad);
      if (w->window_state != kMsgWaitButton) {
        waited = i;
        break;
      }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(waited, c.frames_waited);
    if (c.log != nullptr) {
      EXPECT_NE(log.find(std::string("window 0 ") + c.log), std::string::npos) << log;
      EXPECT_EQ(w->window_state, kMsgRevealing) << "the reveal goes on in the next frame";
      EXPECT_EQ(w->forced_advance, 0);
      frame();
      EXPECT_EQ(revealed(w, 1), 1) << "B starts the line after the one the wait ended";
    }
  }
}

TEST_F(MsgSystemTest, TimedWaitOf300FramesLogsTimer) {
  setenv("KV_MSG_TRACE", "yes", 1);
  // The argument is 44 + 256 = 300 frames. The wait still stands after 299 of them and ends in the
  // 300th, where the log reports 0 frames left.
  MsgWindow* w = open(WindowTextBuilder().ascii("A").timed_wait(44 + 256 * 1).ascii("B").bytes());
  frames(11);
  ASSERT_EQ(w->window_state, kMsgTimedWait);
  EXPECT_EQ(w->timer, 300);
  testing::internal::CaptureStderr();
  frames(299);
  EXPECT_EQ(w->window_state, kMsgTimedWait);
  frame();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w->window_state, kMsgRevealing);
  EXPECT_NE(log.find("window 0 timed wait, 0 frames left -> timer"), std::string::npos) << log;
}

TEST_F(MsgSystemTest, TraceIsOffForZeroOrEmpty) {
  for (const char* value : {"0", "", "00"}) {
    SCOPED_TRACE(value);
    msg_system_reset_for_tests();
    setenv("KV_MSG_TRACE", value, 1);
    MsgWindow* w = open(WindowTextBuilder().ascii("A").wait_button().bytes());
    frames(11);
    testing::internal::CaptureStderr();
    frame(kCircleConfirm);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("[msg]"), std::string::npos);
    // Confirms that the wait did end. An unfinished wait would also produce no log line, and the
    // check above would then prove nothing.
    EXPECT_NE(w->window_state, kMsgWaitButton);
  }
}

TEST_F(MsgSystemTest, AutomaticMessageOptionTurnsButtonWaitsIntoTimedWaits) {
  // Sets bit 1 of flag byte 94. With it on, the text's button wait becomes a timed wait of 300
  // frames, which confirm can still cut short.
  field_context().flag_bits.set_u8(94, 0x02);
  MsgWindow* w = open(WindowTextBuilder().ascii("A").wait_button().ascii("B").bytes());
  frames(11);
  EXPECT_EQ(w->window_state, kMsgTimedWait);
  EXPECT_EQ(w->timer, 300);
  frame(kCircleConfirm);
  EXPECT_EQ(w->window_state, kMsgRevealing) << "confirm ends it early";
}

// ---- Lines, scrolling and pages ----

TEST_F(MsgSystemTest, FullWindowWaitsThenScrollsTwoPixelsAFrame) {
  // Two lines of 13 pixels; the third line waits for the button, then scrolls in.
  MsgWindow* w =
      open(WindowTextBuilder().ascii("AAA").line_break().ascii("BBB").line_break().ascii("CCC").bytes(), 0, 2);
  // The window has room for 2 x 13 = 26 pixels and both lines are filled, so the third line needs
  // 13 more. That amount stays in pending until the button is pressed.
  frames(17);
  ASSERT_EQ(w->window_state, kMsgWaitButton);
  EXPECT_EQ(revealed(w, 0), 3);
  EXPECT_EQ(revealed(w, 1), 3);
  EXPECT_EQ(w->pending, 13);
  // Confirm starts the scroll but does not move the text in the same frame; the first 2 pixels
  // come with the next update.
  frame(kCircleConfirm);
  EXPECT_EQ(w->window_state, kMsgScrolling);
  struct Step {
    int state;
    int scroll_offset;
    int first_line;
  };
  const Step steps[] = {{kMsgScrolling, -2, 0}, {kMsgScrolling, -4, 0},  {kMsgScrolling, -6, 0},
                        {kMsgScrolling, -8, 0}, {kMsgScrolling, -10, 0}, {kMsgScrolling, -12, 0},
                        {kMsgPause, 0, 1}};
  for (const Step& s : steps) {
    frame();
    EXPECT_EQ(w->window_state, s.state);
    EXPECT_EQ(w->scroll_offset, s.scroll_offset);
    EXPECT_EQ(w->first_line, s.first_line);
  }
  // The last frame's spare pixel carried into the reveal of the new line.
  EXPECT_EQ(revealed(w, 1), 2);
  // The line lies one line height below the window's y, plus 8 pixels of margin above the text.
  // Its width covers the two glyphs shown so far and not the whole of CCC.
  MsgLineGeometry g;
  ASSERT_TRUE(w->line_geometry(1, g));
  EXPECT_EQ(g.y, 16 + 13 + 8);
  EXPECT_EQ(g.width, 2 * kAdvance);
}

TEST_F(MsgSystemTest, PageBreakWaitsThenClearsThePage) {
  MsgWindow* w = open(WindowTextBuilder().ascii("AA").line_break().ascii("BB").page_break().ascii("CC").bytes());
  frames(15);
  ASSERT_EQ(w->window_state, kMsgWaitPage);
  EXPECT_EQ(w->pending, 26);
  frame(kCircleConfirm);
  EXPECT_EQ(w->window_state, kMsgScrolling);
  // The line counter and the used height are cleared when the scroll starts, not when it ends.
  EXPECT_EQ(w->current_line, 0);
  EXPECT_EQ(w->height_used, 0);
  // Two lines are 26 pixels, which takes exactly 13 frames at 2 a frame. No pixel is left over to
  // carry into the reveal, so CC appears one frame after the scroll ends.
  frames(12);
  EXPECT_EQ(w->window_state, kMsgScrolling);
  frame();
  EXPECT_EQ(w->window_state, kMsgRevealing);
  EXPECT_EQ(w->scroll_offset, 0);
  frame();
  EXPECT_EQ(revealed(w, 0), 2) << "CC on the fresh page";
  MsgLineGeometry g;
  ASSERT_TRUE(w->line_geometry(0, g));
  EXPECT_EQ(g.y, 16 + 8) << "at the top of the text area";
}

TEST_F(MsgSystemTest, LongLineWrapsOntoTheNextLine) {
  MsgWindow* w = open(WindowTextBuilder().repeat(kCapitalA, 30).bytes());
  // A speed of 60 is more than the 30 glyphs, so the first frame after the opening fills both
  // lines: 22 on the first and 30 - 22 = 8 on the second.
  msg_speeds()[0] = 60;
  frames(11);
  EXPECT_EQ(revealed(w, 0), 22);
  EXPECT_EQ(revealed(w, 1), 8);
  EXPECT_EQ(w->continuation, 0);
}

TEST_F(MsgSystemTest, InstantTextShowsThePageAfterTheOpeningAndScrollsInOneFrame) {
  text_options().instant_text = 1;
  WindowTextBuilder text;
  for (int line = 0; line < 4; ++line) {
    if (line > 0) text.line_break();
    text.repeat(kCapitalA, 5);
  }
  // The wait stands before the line break, so the button is asked for while the four lines are
  // still in place and the fifth has not yet caused a scroll.
  text.wait_button().line_break().repeat(kCapitalA, 5);
  MsgWindow* w = open(text.bytes());
  // Instant text does not shorten the opening: it still takes ten frames and shows no glyphs until
  // it is over.
  frames(10);
  EXPECT_EQ(revealed(w, 0), 0);
  frame();
  for (int line = 0; line < 4; ++line) EXPECT_EQ(revealed(w, line), 5) << line;
  EXPECT_EQ(w->window_state, kMsgWaitButton);
  frame(kCircleConfirm);
  EXPECT_EQ(w->window_state, kMsgScrolling);
  // The whole scroll in the next frame, and the fifth line revealed at once.
  frame();
  EXPECT_EQ(w->first_line, 1);
  EXPECT_EQ(w->scroll_offset, 0);
  EXPECT_EQ(revealed(w, 3), 5);
  EXPECT_EQ(w->window_state, kMsgClosing);
}

// ---- Moves, menus and notices ----

TEST_F(MsgSystemTest, MoveStepsTowardsItsTarget) {
  MsgWindow* w = open(WindowTextBuilder().ascii("A").bytes());
  w->keep_open = 1;
  // The move runs from the first frame, alongside the opening. After one step x is 8 + 92 / 4 = 31
  // and y is 16 + 34 / 4, rounded down to 24. The fourth step lands exactly on the target.
  w->push_move(100, 50, 4);
  struct Pos {
    int x, y;
  };
  // From (8, 16): ((target - start) x 4096 / 4 x elapsed) >> 12 on each axis.
  const Pos expected[] = {{31, 24}, {54, 33}, {77, 41}, {100, 50}, {100, 50}};
  for (const Pos& p : expected) {
    frame();
    EXPECT_EQ(w->x, p.x);
    EXPECT_EQ(w->y, p.y);
  }
  frames(10);
  ASSERT_EQ(w->window_state, kMsgIdle);
  // Seven moves fit the queue; one a frame when each lasts a frame.
  for (int i = 1; i <= 10; ++i) w->push_move(i, 0, 1);
  frames(6);
  // Ten moves were pushed with targets 1 to 10. Six frames reach 6, and three more stop at 7, so
  // the moves beyond the seventh were dropped and did not replace earlier ones.
  EXPECT_EQ(w->x, 6);
  frames(3);
  EXPECT_EQ(w->x, 7);
}

TEST_F(MsgSystemTest, OnlyWindowFiveRunsInTheFrameTheMenuCloses) {
  MsgWindow* a = open(WindowTextBuilder().ascii("A").bytes(), 4);
  MsgWindow* b = open(WindowTextBuilder().ascii("A").bytes(), 5);
  system_->tint_on = 1;
  field_context().menu_closed = 1;
  frame();
  // An opening window lowers its timer by one for each frame it runs, so 10 against 9 shows that
  // slot 4 was skipped and slot 5 was not.
  EXPECT_EQ(a->timer, 10);
  EXPECT_EQ(b->timer, 9);
  EXPECT_EQ(system_->tint_on, 1);
}

TEST_F(MsgSystemTest, WindowsZeroToFourDismissTheNotice) {
  struct Case {
    int window;
    int notice_state;
  };
  const Case cases[] = {{3, kNoticeIdle}, {0, kNoticeIdle}, {7, kNoticeDelay}, {5, kNoticeDelay}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    // The notice is not handed to the window code, which finds it by itself. A fresh one is made
    // for each case.
    Notice notice;
    notice.show(WindowTextBuilder().ascii("N").bytes(), 0, 9, 1);
    ASSERT_EQ(notice.state, kNoticeDelay);
    // No frame is run after this, so creating the window is what dismisses the notice.
    open(WindowTextBuilder().ascii("A").bytes(), c.window);
    EXPECT_EQ(notice.state, c.notice_state);
  }
}

// ---- The script VM's choice over a window ----

class MsgChoiceTest : public MsgSystemTest {
 protected:
  // The base fixture comes first because it binds the state blocks that globals() reaches. The
  // script has to be installed before the VM binds to it.
  void SetUp() override {
    MsgSystemTest::SetUp();
    script_vm_reset_for_tests();
    vm_services_reset_for_tests();
    globals().set_u16(fs::kControlSlot, 0xFFFF);
    kv::test::ScriptBuilder s;
    const int message = s.message_bytes(WindowTextBuilder().ascii("AB").line_break().ascii("CD").body());
    // A kept-open window with its frame (0x68), then a choice of two options in window 0 (0xDC).
    s.ext(0x68, {1, 2, 24, 4, 0, kv::test::ScriptArg::wide(static_cast<std::uint32_t>(message))});
    s.ext(0xDC, {2});
    script_ = s.build();
    script_block_set(script_);
    vm_ = std::make_unique<ScriptCtx>();
    vm_->bind_map_script();
  }
  // Reverse order of SetUp: the VM goes before the script it runs, and the script block is emptied
  // while script_ still holds its bytes.
  void TearDown() override {
    vm_.reset();
    script_block_set({});
    MsgSystemTest::TearDown();
  }
  // Fetched again on each call, because SetUp rebinds the context's views and a stored copy would
  // go on pointing at the old binding.
  static BlockView globals() { return field_context().script_globals; }

  /// One field frame: the script VM, then the windows.
  void field_frame(std::uint16_t pad = 0) {
    // The VM runs before the windows, so a window opened by the script gets its first update in
    // the same frame. Both see the same button press.
    field_context().pad_latched[0] = pad;
    vm_->run();
    system_->update();
    field_context().pad_latched[0] = 0;
  }

  std::vector<std::uint8_t> script_;
  std::unique_ptr<ScriptCtx> vm_;
};

TEST_F(MsgChoiceTest, ChoiceTakesTheButtonOnlyWhileItsWindowIsDoneOrWaiting) {
  struct Case {
    int window_state;  // forced after the text is shown; -1: the window is gone
    bool answered;
  };
  const Case cases[] = {{kMsgNoWindow, true},   {kMsgIdle, true},    {kMsgWaitButton, true}, {kMsgWaitPage, true},
                        {kMsgOpening, false},   {kMsgPause, false},  {kMsgRevealing, false}, {kMsgScrolling, false},
                        {kMsgTimedWait, false}, {kMsgClosing, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window_state);
    // Each case needs a fresh script and VM, so the loop calls SetUp and TearDown itself. gtest
    // calls them once more around the whole test, so both must tolerate running twice in a row.
    SetUp();
    field_frame();
    ASSERT_NE(msg_window(0), nullptr);
    ASSERT_EQ(vm_->wait_state, kWaitChoice);
    for (int i = 0; i < 14; ++i) field_frame();
    ASSERT_EQ(msg_window(0)->window_state, kMsgIdle) << "the text is shown and the window kept open";
    if (c.window_state == kMsgNoWindow) {
      msg_windows_free(0);
    } else {
      // The state is forced and then only the VM is run. An update of the windows in between could
      // change the state before the VM reads it.
      msg_window(0)->window_state = static_cast<std::uint8_t>(c.window_state);
    }
    vm_->choice_cursor = 1;
    // 77 marks an untouched accumulator. An accepted choice overwrites it with the cursor
    // position, 1, so a refused button press can be told from an answer.
    globals().set_s32(fs::kAccumulator, 77);
    field_context().pad_latched[0] = kCircleConfirm;
    vm_->run();
    field_context().pad_latched[0] = 0;
    EXPECT_EQ(vm_->wait_state, c.answered ? kWaitNone : kWaitChoice);
    EXPECT_EQ(globals().s32(fs::kAccumulator), c.answered ? 1 : 77);
    TearDown();
  }
}

}  // namespace
}  // namespace kv::game::field
