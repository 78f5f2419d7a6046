// Tests of the widget base: child reports, the close rules, the pad dispatch against the header's button map,
// detach with the followers and the sweep, and the link of a widget's table into the frame.
#include "game/menu/framework/menu_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/window_list.h"
#include "psyq/frame_buffers.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

// The button map written into the header block by every test here (one pad bit per menu action).
using kv::test::menu_button::kCancel;
using kv::test::menu_button::kConfirm;
using kv::test::menu_button::kFourth;
using kv::test::menu_button::kPageDown;
using kv::test::menu_button::kPageNext;
using kv::test::menu_button::kPagePrev;
using kv::test::menu_button::kPageUp;
using kv::test::menu_button::kThird;

// What a Probe saw; outlives the probe (a closing probe is swept in the frame of its close).
struct ProbeRecord {
  std::vector<std::string> calls;
  int close_kind = -1;  // the close kind at destruction
};

// A widget that records the slots the dispatch calls.
class Probe : public Widget {
  ProbeRecord own_;
  ProbeRecord* record_;

 public:
  explicit Probe(ProbeRecord* record = nullptr) : record_(record != nullptr ? record : &own_) {}
  ~Probe() override { record_->close_kind = close_kind; }
  void child_closed(int tag, int kind, int value) override {
    record_->calls.push_back("child " + std::to_string(tag) + " " + std::to_string(kind) + " " + std::to_string(value));
  }
  void cursor_moved(int value) override { record_->calls.push_back("moved " + std::to_string(value)); }
  void on_confirm(int value) override {
    record_->calls.push_back("confirm " + std::to_string(value));
    Widget::on_confirm(value);
  }
  void on_cancel(int value) override {
    record_->calls.push_back("cancel " + std::to_string(value));
    Widget::on_cancel(value);
  }
  void on_third_button(int value) override {
    record_->calls.push_back("third " + std::to_string(value));
    Widget::on_third_button(value);
  }
  void on_fourth_button(int value) override {
    record_->calls.push_back("fourth " + std::to_string(value));
    Widget::on_fourth_button(value);
  }
  void on_left_right(int direction) override {
    record_->calls.push_back("side " + std::to_string(direction));
    Widget::on_left_right(direction);
  }
  void on_page_button(int which) override {
    record_->calls.push_back("page " + std::to_string(which));
    Widget::on_page_button(which);
  }
  std::vector<std::string>& calls = record_->calls;
};

// A widget that links one flat rectangle of a given colour into one cell of its table (7 unless told) each tick,
// and can detach another widget during its tick.
class Painter : public Widget {
 public:
  explicit Painter(std::uint32_t rgb, int cell = 7) : rgb_(rgb), cell_(cell) {}
  void tick() override {
    Widget::tick();
    if (draw->ot != nullptr && draw->pool >= 0) {
      auto* p = static_cast<psyq::GpuPacketOf<3>*>(psyq::packet_alloc(draw->pool, sizeof(psyq::GpuPacketOf<3>)));
      ASSERT_NE(p, nullptr);
      p->head.count = 3;
      p->words = {0x60000000u | rgb_, 0u, 0x00100010u};
      p->head.next = draw->ot[cell_].next;
      draw->ot[cell_].next = &p->head;
    }
    if (victim != nullptr) {
      victim->detach();
      victim = nullptr;
    }
  }
  Widget* victim = nullptr;

 private:
  std::uint32_t rgb_;
  int cell_;
};

// A widget that notes its destruction.
class Watched : public Widget {
 public:
  explicit Watched(bool* gone) : gone_(gone) {}
  ~Watched() override { *gone_ = true; }

 private:
  bool* gone_;
};

class WatchedDialog : public Watched {
 public:
  using Watched::Watched;
  int kind() const override { return kKindDialog; }
};

std::vector<std::uint32_t> rect_colours(const test::MenuHarness& h) {
  std::vector<std::uint32_t> colours;
  for (const test::DrawnPacket& p : h.drawn_packets(0x60)) colours.push_back(p.words[0] & 0xFFFFFF);
  return colours;
}

TEST(Widget, ParentReceivesTheChildsCloseKindAndResult) {
  struct Case {
    const char* name;
    int value;
    bool destroy_first;  // the child is swept before the parent's next tick
    const char* expected;
  };
  const Case cases[] = {
      {"chosen", 5, false, "child 7 3 5"},
      {"cancelled", kCancelValue, false, "child 7 2 0"},
      {"chosen, child already destroyed", 4, true, "child 7 3 4"},
      {"cancelled, child already destroyed", kCancelValue, true, "child 7 2 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h;
    auto* parent = new Probe();
    auto* child = new Widget();
    parent->wait_for(child, 7);
    h.run_frames(1);
    EXPECT_TRUE(parent->calls.empty());
    child->close_with(c.value);
    if (c.destroy_first) {
      h.windows().reap();
      EXPECT_EQ(parent->waiting_child, nullptr);
    }
    h.run_frames(1);
    ASSERT_EQ(parent->calls.size(), 1u);
    EXPECT_EQ(parent->calls[0], c.expected);
    EXPECT_EQ(parent->wait_tag, -1);
    h.run_frames(1);
    EXPECT_EQ(parent->calls.size(), 1u) << "a report is delivered once";
  }
}

TEST(Widget, SecondCloseChangesNeitherKindNorResult) {
  test::MenuHarness h;
  auto* w = new Widget();
  w->close_with(3);
  w->close_with(kCancelValue);
  w->close_with(9);
  EXPECT_EQ(w->close_kind, kCloseChosen);
  EXPECT_EQ(w->result, 3);
  EXPECT_EQ(w->closing, 1);
  EXPECT_EQ(w->pending_result, -1);
}

TEST(Widget, PressesReachTheirButtonSlotsWithTheirSounds) {
  struct Case {
    const char* name;
    std::uint16_t pad;
    const char* call;
    std::vector<int> sounds;
    std::int16_t close_kind;
    std::int16_t input_delay;
  };
  const Case cases[] = {
      {"confirm", kConfirm, "confirm 1", {kSoundConfirm}, kCloseOpen, 0},
      {"cancel closes", kCancel, "cancel 1", {kSoundCancel}, kCloseCancelled, 0},
      {"third with a positive value is silent", kThird, "third 1", {}, kCloseOpen, 0},
      {"fourth with a positive value is silent", kFourth, "fourth 1", {}, kCloseOpen, 0},
      {"left: no sound, 4 frames of delay", 0x8000, "side 1", {}, kCloseOpen, 4},
      {"right", 0x2000, "side 2", {}, kCloseOpen, 4},
      {"previous page button", kPagePrev, "page 1", {}, kCloseOpen, 4},
      {"next page button", kPageNext, "page 2", {}, kCloseOpen, 4},
      // The runtime keeps only the lowest set bit: cancel (0x40) wins over square (0x80).
      {"two buttons: the lower bit", kCancel | kFourth, "cancel 1", {kSoundCancel}, kCloseCancelled, 0},
      {"an unmapped button", 0x0100, nullptr, {}, kCloseOpen, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record outlives the harness, whose teardown deletes the probe that writes into it.
    ProbeRecord record;
    test::MenuHarness h;
    test::WriteMenuButtonMap();
    test::MenuSoundLog log;
    auto* w = new Probe(&record);
    h.pad({c.pad});
    h.run_frames(1);
    if (c.call == nullptr) {
      EXPECT_TRUE(record.calls.empty());
    } else {
      ASSERT_EQ(record.calls.size(), 1u);
      EXPECT_EQ(record.calls[0], c.call);
    }
    EXPECT_EQ(test::MenuSounds(), c.sounds);
    if (c.close_kind == kCloseOpen) {
      EXPECT_EQ(w->close_kind, kCloseOpen);
      EXPECT_EQ(w->input_delay, c.input_delay);
    } else {
      EXPECT_EQ(record.close_kind, c.close_kind) << "closed and swept";
    }
  }
}

TEST(Widget, NegativeValuesSelectTheDefaultSounds) {
  test::MenuHarness h;
  struct Case {
    const char* name;
    void (*slot)(Widget&, int);
    int value;
    std::int16_t sound;
    std::int16_t close_kind;
  };
  const Case cases[] = {
      {"cancel, negative: sound 6, no close", [](Widget& w, int v) { w.on_cancel(v); }, -1, kSoundCancel, kCloseOpen},
      {"third, negative", [](Widget& w, int v) { w.on_third_button(v); }, -1, kSoundConfirm, kCloseOpen},
      {"fourth, negative", [](Widget& w, int v) { w.on_fourth_button(v); }, -3, kSoundFourth, kCloseOpen},
      {"side, negative", [](Widget& w, int v) { w.on_side_input(v); }, -1, kSoundMove, kCloseOpen},
      {"side, positive", [](Widget& w, int v) { w.on_side_input(v); }, 2, 0, kCloseOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* w = new Widget();
    w->sound = kSoundButton;
    c.slot(*w, c.value);
    EXPECT_EQ(w->sound, c.sound);
    EXPECT_EQ(w->close_kind, c.close_kind);
    w->detach();
  }
}

TEST(Widget, InputDelayCountsDownButStillCopiesThePad) {
  test::MenuHarness h;
  test::WriteMenuButtonMap();
  auto* w = new Probe();
  w->input_delay = 2;
  // Frame 1: a held right (no face button, so no input lock); frame 2: nothing; frame 3: confirm.
  h.pad({0x2000, 0, kConfirm});
  h.run_frames(1);
  EXPECT_TRUE(w->calls.empty());
  EXPECT_EQ(w->input_delay, 1);
  EXPECT_EQ(h.runtime().repeat, 0x2000u);
  h.run_frames(1);
  EXPECT_EQ(w->input_delay, 0);
  h.run_frames(1);
  ASSERT_EQ(w->calls.size(), 1u);
  EXPECT_EQ(w->calls[0], "confirm 1");
}

// A widget that records the held and newly-pressed handlers beside the side and page handlers.
class HeldPressedProbe : public Widget {
 public:
  explicit HeldPressedProbe(std::vector<std::string>* calls) : calls_(calls) {}
  void on_confirm(int value) override {
    calls_->push_back("confirm " + std::to_string(value));
    Widget::on_confirm(value);
  }
  void on_held(std::uint32_t held) override { calls_->push_back("held " + std::to_string(held)); }
  void on_pressed(std::uint32_t pressed) override { calls_->push_back("pressed " + std::to_string(pressed)); }
  void on_left_right(int direction) override {
    calls_->push_back("side " + std::to_string(direction));
    Widget::on_left_right(direction);
  }
  void on_page_button(int which) override {
    calls_->push_back("page " + std::to_string(which));
    Widget::on_page_button(which);
  }

 private:
  std::vector<std::string>* calls_;
};

// A press that is none of the four action buttons goes to the held and the newly-pressed handlers (the pages that
// watch other buttons, such as party order and tactics, read it there) before the side and page buttons are
// looked at; an action button goes to its own handler alone.
TEST(Widget, OtherPressesReachTheHeldAndPressedHandlersBeforeTheSideButtons) {
  struct Case {
    const char* name;
    std::uint16_t pad;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"an action button alone", kConfirm, {"confirm 1"}},
      {"an unmapped button", 0x0100, {"held 256", "pressed 256"}},
      {"left", 0x8000, {"held 32768", "pressed 32768", "side 1"}},
      {"next page", kPageNext, {"held 2", "pressed 2", "page 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;  // outlives the harness, whose teardown deletes the probe
    test::MenuHarness h;
    test::WriteMenuButtonMap();
    new HeldPressedProbe(&calls);
    h.pad({c.pad});
    h.run_frames(1);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST(Widget, WithoutACursorPublishesGuideBitsAndRunsChildrenButTakesNoButtons) {
  test::MenuHarness h;
  test::WriteMenuButtonMap();
  auto* w = new Probe();
  w->cursor->detach();
  w->cursor = nullptr;
  w->guide_bits = 0x0506;
  auto* child_widget_cursor = new Cursor();    // attaches to w, the focus; counts as a running child
  child_widget_cursor->cursor_flags = 0x0002;  // the cursor's run clears the sliding bit every frame
  h.pad({kConfirm});
  h.run_frames(1);
  EXPECT_TRUE(w->calls.empty());
  EXPECT_EQ(h.session().guide_bits, 0x0506);
  EXPECT_EQ(child_widget_cursor->cursor_flags & 0x0002, 0) << "the children ran";
}

TEST(Widget, DetachTakesTheDialogsItOpenedButNotOthers) {
  // The flags outlive the harness, whose teardown deletes the widgets that set them.
  bool page_gone = false, own_dialog_gone = false, other_gone = false, others_dialog_gone = false;
  test::MenuHarness h;
  auto* page = new Watched(&page_gone);
  auto* own_dialog = new WatchedDialog(&own_dialog_gone);        // opener: page
  auto* other = new Watched(&other_gone);                        // opener: own_dialog; kind 0 never follows
  auto* others_dialog = new WatchedDialog(&others_dialog_gone);  // opener: other
  ASSERT_EQ(own_dialog->opener, page);
  ASSERT_EQ(others_dialog->opener, other);
  EXPECT_TRUE(page->detach());
  h.run_frames(1);
  EXPECT_TRUE(page_gone);
  EXPECT_TRUE(own_dialog_gone);
  EXPECT_FALSE(other_gone);
  EXPECT_FALSE(others_dialog_gone);
  EXPECT_EQ(h.windows().focus(), others_dialog);
  EXPECT_EQ(h.windows().position_of(other), 1);
  EXPECT_EQ(h.windows().position_of(others_dialog), 2);
}

TEST(Widget, TablesAreLinkedByLayerAndADeletedWidgetLeavesTheFrameIntact) {
  test::MenuHarness h;
  auto* a = new Painter(0x000011);
  auto* b = new Painter(0x000022);
  auto* c = new Painter(0x000033);
  h.run_frames(1);
  EXPECT_EQ(a->layer, 1);
  EXPECT_EQ(b->layer, 2);
  EXPECT_EQ(c->layer, 3);
  EXPECT_EQ(rect_colours(h), (std::vector<std::uint32_t>{0x11, 0x22, 0x33}));

  // b links its table, then c detaches it in the same pass; the sweep deletes b before the frame is drawn.
  test::LogCapture log;
  c->victim = b;
  h.run_frames(1);
  EXPECT_EQ(rect_colours(h), (std::vector<std::uint32_t>{0x11, 0x33}));
  EXPECT_EQ(log.text().find("draw_ot"), std::string::npos) << log.text();
  h.run_frames(1);
  EXPECT_EQ(c->layer, 2);
  EXPECT_EQ(rect_colours(h), (std::vector<std::uint32_t>{0x11, 0x33}));
}

// The last cell of a widget's table is drawn too: linking the table into the frame goes on from the end of that
// cell's packets, not from its head (which would drop them); a swept widget's table still comes out whole.
TEST(Widget, WhatTheLastCellOfATableHoldsIsDrawnAndComesOutWithTheTable) {
  test::MenuHarness h;
  auto* first = new Painter(0x000011, kWidgetOtCells - 1);
  auto* second = new Painter(0x000022, 0);
  auto* third = new Painter(0x000033, kWidgetOtCells - 1);
  h.run_frames(1);
  EXPECT_EQ(rect_colours(h), (std::vector<std::uint32_t>{0x11, 0x22, 0x33}));
  third->victim = second;
  h.run_frames(1);
  EXPECT_EQ(rect_colours(h), (std::vector<std::uint32_t>{0x11, 0x33}));
  h.run_frames(1);
  EXPECT_EQ(rect_colours(h), (std::vector<std::uint32_t>{0x11, 0x33}));
  (void)first;
}

}  // namespace
}  // namespace kv::game::menu
