// Tests of the cursor and its groups: grid moves at the edges, the slide and its sounds, the delayed moved
// notice, group changes, the scrolling grid over a list box and the quarter-row list, under a scripted pad.
#include "game/menu/framework/cursor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_task.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/window_list.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

using kv::test::menu_button::kCancel;
using kv::test::menu_button::kConfirm;
constexpr std::uint16_t kPageDownButton = kv::test::menu_button::kPageDown;

// A widget that counts its ticks and records when the cursor's moved notice reaches it.
class MovePage : public Widget {
 public:
  void tick() override {
    ++frame;
    Widget::tick();
  }
  void cursor_moved(int value) override { moved.push_back({frame, value}); }
  void on_confirm(int value) override {
    Widget::on_confirm(value);
    confirms.push_back(frame);
  }
  int frame = 0;
  std::vector<std::pair<int, int>> moved;
  std::vector<int> confirms;
};

// ---- Grid moves (no menu needed: the group is stepped by hand) ----

TEST(GridGroup, MovesWrapsAndHandsOverAtTheEdges) {
  struct Case {
    const char* name;
    int options, columns, rows, start;
    std::uint32_t pad;
    int index;
    std::uint16_t flags;  // kCursorPrevGroup / kCursorNextGroup raised by the move
  };
  const Case cases[] = {
      {"down inside", 0, 3, 2, 1, kPadDown, 4, 0},
      {"down from the bottom row", 0, 3, 2, 4, kPadDown, 4, kCursorNextGroup},
      {"down from the bottom row, wrap", kGridWrap, 3, 2, 4, kPadDown, 1, 0},
      {"up from the top row", 0, 3, 2, 1, kPadUp, 1, kCursorPrevGroup},
      {"up from the top row, wrap", kGridWrap, 3, 2, 1, kPadUp, 4, 0},
      {"left from the first cell, wrap", kGridWrap, 3, 2, 0, kPadLeft, 5, 0},
      {"right from the last cell", 0, 3, 2, 5, kPadRight, 5, kCursorNextGroup},
      {"right in one column does nothing", 0, 1, 4, 2, kPadRight, 2, 0},
      {"left in one column does nothing", kGridWrap, 1, 4, 0, kPadLeft, 0, 0},
      {"a scrolling grid without a list hands over", kGridScroll, 1, 4, 3, kPadDown, 3, kCursorNextGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cursor cursor;  // outside a menu: no owner
    std::int16_t bound = static_cast<std::int16_t>(c.start);
    GridGroup* group = make_grid_cursor_group(&cursor, &bound, c.options, c.columns, c.rows, 0, 0, 16, 16, nullptr);
    ASSERT_NE(group, nullptr);
    group->group_flags = 0;
    group->load();
    group->group_pad = c.pad;
    group->move();
    EXPECT_EQ(group->group_index, c.index);
    EXPECT_EQ(group->group_flags & (kCursorPrevGroup | kCursorNextGroup), c.flags);
  }
}

TEST(CursorGroup, SetFlagsSetsOrClearsWithBit15AsTextBoxDoes) {
  struct Case {
    std::uint16_t before, argument, after;
  };
  const Case cases[] = {
      {0x0001, 0x0204, 0x0205},
      {0x0205, 0x8004, 0x0201},
      {0x0205, 0x8205, 0x0000},
      {0x0000, 0x8000, 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    Cursor cursor;
    cursor.cursor_flags = c.before;
    CursorGroup::set_flags(&cursor, c.argument);
    EXPECT_EQ(cursor.cursor_flags, c.after);
    TextBox box;
    box.box_flags = c.before;
    box.set_flags(c.argument);
    EXPECT_EQ(box.box_flags, c.after);
  }
}

TEST(Cursor, ANinthGroupIsKeptButNeverStored) {
  Cursor cursor;
  std::int16_t bound = 0;
  std::vector<GridGroup*> made;
  for (int i = 0; i < Cursor::kGroups + 1; ++i) {
    made.push_back(make_grid_cursor_group(&cursor, &bound, 0, 1, 1, 0, 0, 0, 0, nullptr));
  }
  for (int i = 0; i < Cursor::kGroups; ++i)
    EXPECT_EQ(cursor.groups[static_cast<std::size_t>(i)].get(), made[static_cast<std::size_t>(i)]);
  ASSERT_NE(made.back(), nullptr) << "the caller's pointer stays valid";
  EXPECT_EQ(made.back()->owner, &cursor);
}

// ---- Under the menu ----

TEST(Cursor, FirstPlacementJumpsSilentlyThenAMoveSlidesAndIsAnnouncedLater) {
  test::MenuHarness h;
  test::WriteMenuButtonMap();
  test::MenuSoundLog log;
  auto* page = new MovePage();
  Cursor* cursor = page->cursor;
  ASSERT_NE(cursor, nullptr);
  std::int16_t index = 0;
  make_grid_cursor_group(cursor, &index, 0, 2, 3, 20, 30, 40, 16, nullptr);

  // Frames 1-4: the first placement's slide shows the target at once; confirm pressed in frame 3 is not taken.
  h.pad({0, 0, kConfirm, 0});
  for (int f = 1; f <= 4; ++f) {
    h.run_frames(1);
    SCOPED_TRACE(f);
    EXPECT_EQ(cursor->sprite_pos[0], 20);
    EXPECT_EQ(cursor->sprite_pos[1], 30);
    EXPECT_NE(cursor->cursor_flags & kCursorSliding, 0);
  }
  EXPECT_TRUE(page->confirms.empty()) << "no button reaches the widget while the cursor slides";
  EXPECT_TRUE(test::MenuSounds().empty()) << "the first placement plays no sound";

  // The first placement is announced too: the group notes the rest in frames 5 and 6, the widget hears of it
  // in frame 7.
  h.run_frames(3);
  EXPECT_EQ(cursor->cursor_flags & kCursorSliding, 0);
  EXPECT_EQ(page->moved, (std::vector<std::pair<int, int>>{{7, 1}}));

  // Frame 8: down moves to index 2 (two columns) and slides 16 pixels in four frames.
  h.pad({kPadDown, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const int slide_y[4] = {34, 38, 42, 46};
  for (int f = 0; f < 4; ++f) {
    h.run_frames(1);
    SCOPED_TRACE(f);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(cursor->sprite_pos[1], slide_y[f]);
    EXPECT_EQ(cursor->trail[1][0], slide_y[f]);
  }
  EXPECT_EQ(cursor->trail[1][1], 42) << "the trail keeps the previous positions, newest first";
  EXPECT_EQ(test::MenuSounds(), std::vector<int>{kSoundMove});
  // The slide ended in frame 11; the group notes the rest in frames 12 and 13, the widget hears of it in 14.
  h.run_frames(4);
  EXPECT_EQ(page->moved, (std::vector<std::pair<int, int>>{{7, 1}, {14, 1}}));
}

TEST(Cursor, LeavingTheLastRowMovesToTheNextNonEmptyGroupWithSound) {
  test::MenuHarness h;
  test::WriteMenuButtonMap();
  test::MenuSoundLog log;
  auto* page = new MovePage();
  Cursor* cursor = page->cursor;
  std::int16_t first = 1;
  std::int16_t middle = 0;
  std::int16_t third = 2;
  make_grid_cursor_group(cursor, &first, 0, 1, 2, 10, 10, 0, 12, nullptr);
  make_grid_cursor_group(cursor, &middle, 0, 1, 2, 50, 10, 0, 12, nullptr);
  make_grid_cursor_group(cursor, &third, 0, 1, 3, 100, 20, 0, 12, nullptr);
  cursor->groups[1].reset();  // groups in slots 0 and 2
  h.run_frames(5);
  ASSERT_EQ(cursor->current_group, 0);
  EXPECT_EQ(cursor->sprite_pos[1], 22);
  ASSERT_TRUE(test::MenuSounds().empty());

  h.pad({kPadDown, 0});
  h.run_frames(1);
  EXPECT_EQ(first, 1) << "the index stays at the edge";
  EXPECT_EQ(cursor->current_group, 2);
  EXPECT_NE(cursor->cursor_flags & kCursorReplace, 0);
  EXPECT_EQ(test::MenuSounds(), std::vector<int>{kSoundMove});
  h.run_frames(1);  // the new group places the cursor at its own index
  EXPECT_EQ(cursor->target_pos[0], 100);
  EXPECT_EQ(cursor->target_pos[1], 20 + 2 * 12);
  EXPECT_EQ(test::MenuSounds(), std::vector<int>{kSoundMove}) << "the re-place's sound falls in the sound hold";

  // Up from index 0 of the last group goes back to slot 0.
  third = 0;
  h.run_frames(6);
  h.pad({kPadUp, 0});
  h.run_frames(1);
  EXPECT_EQ(cursor->current_group, 0);
}

TEST(Cursor, AnUnfocusedOwnerDrawsTheCursorDimmed) {
  test::MenuHarness h;
  auto* page = new MovePage();
  std::int16_t index = 0;
  make_grid_cursor_group(page->cursor, &index, 0, 1, 1, 40, 50, 0, 0, nullptr);
  for (const bool focused : {true, false}) {
    SCOPED_TRACE(focused);
    if (!focused) new MovePage();  // takes the focus
    h.run_frames(1);
    const auto sprites = h.drawn_packets(focused ? 0x7C : 0x7E);
    ASSERT_EQ(sprites.size(), 1u);
    const auto& w = sprites[0].words;
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0] & 0xFFFFFFu, 0x808080u);
    EXPECT_EQ(w[1], (50u << 16) | 40u);
    EXPECT_EQ(w[2], (0x79d0u << 16) | (16u << 8) | 208u);
  }
}

// ---- Scrolling ----

struct ListFixture {
  test::MenuHarness h;
  MovePage* page = nullptr;
  TextBox* box = nullptr;

  ListFixture() {
    test::WriteMenuButtonMap();
    page = new MovePage();
    box = new TextBox();
    box->place(20, 20, 200, 80, 0);
  }
};

TEST(ScrollGridGroup, TheLastVisibleRowScrollsTheListFourPixelsAFrame) {
  ListFixture fx;
  test::MenuSoundLog log;
  ASSERT_EQ(fx.box->set_list_layout(10, 4, 120, 12, 8, 8), 4);
  std::int16_t index = 3;
  make_grid_cursor_group(fx.page->cursor, &index, kGridScroll, 1, 4, 8, 8, 120, 12, fx.box);
  fx.h.run_frames(5);
  const std::int16_t target_y = fx.page->cursor->target_pos[1];
  EXPECT_EQ(target_y, 20 + 8 + 3 * 12);

  fx.h.pad({kPadDown, 0, 0, 0, 0});
  const int scroll[3] = {4, 8, 12};
  const int bound[3] = {3, 3, 4};
  for (int f = 0; f < 3; ++f) {
    fx.h.run_frames(1);
    SCOPED_TRACE(f);
    EXPECT_EQ(fx.box->list->scroll, scroll[f]);
    EXPECT_EQ(index, bound[f]);
    EXPECT_EQ(fx.page->cursor->target_pos[1], target_y) << "the cursor keeps its screen row";
  }
  EXPECT_EQ(test::MenuSounds(), std::vector<int>{kSoundMove});
  fx.h.run_frames(2);
  EXPECT_EQ(fx.box->list->scroll, 12);

  // The page-down button jumps a page (4 rows) at once and asks for every row; the end stops at 6 rows.
  fx.h.pad({kPageDownButton, 0, 0, 0, 0, 0, 0, 0});
  fx.h.run_frames(1);
  EXPECT_EQ(fx.box->list->scroll, 60);
  EXPECT_EQ(index, 5 + 3);
  fx.h.run_frames(6);
  fx.h.pad({kPageDownButton, 0});
  fx.h.run_frames(1);
  EXPECT_EQ(fx.box->list->scroll, 72) << "the scroll stops at the list's top limit";
  EXPECT_EQ(index, 9);
}

TEST(ScrollGridGroup, TheScrollBarShowsOnlyForAListLongerThanItsView) {
  struct Case {
    int items, rows, shown, top_limit;
    bool bar;
  };
  for (const Case c : {Case{3, 5, 3, 0, false}, Case{10, 4, 4, 6, true}, Case{12, 12, 9, 3, true}}) {
    SCOPED_TRACE(c.items * 100 + c.rows);
    ListFixture fx;
    EXPECT_EQ(fx.box->set_list_layout(c.items, c.rows, 100, 12, 8, 8), c.shown);
    EXPECT_EQ(fx.box->list->top_limit, c.top_limit);
    EXPECT_LE(fx.box->list->ring_size, ListLayout::kRingCapacity) << "the ring never outgrows its ten rows";
    fx.h.run_frames(1);
    // The track: a 7-pixel flat rectangle right of the rows.
    bool track = false;
    for (const auto& p : fx.h.drawn_packets(0x60)) {
      if (p.words.size() == 3 && (p.words[0] & 0xFFFFFFu) == 0x503030u) track = true;
    }
    EXPECT_EQ(track, c.bar);
  }
}

// A page that records which ring rows it is asked to render.
class RowPage : public MovePage {
 public:
  void render_row(TextBox&, int ring_row, int item) override { rendered.push_back({ring_row, item}); }
  std::vector<std::pair<int, int>> rendered;
};

TEST(ScrollGridGroup, RowsAreRenderedAsTheCursorAsks) {
  test::MenuHarness h;
  test::WriteMenuButtonMap();
  auto* page = new RowPage();
  auto* box = new TextBox();
  box->place(20, 20, 200, 80, 0);
  box->set_list_layout(6, 3, 100, 12, 8, 8);
  std::int16_t index = 2;
  make_grid_cursor_group(page->cursor, &index, kGridScroll, 1, 3, 8, 8, 100, 12, box);
  h.run_frames(1);
  // The cursor starts with "render all": every ring row holding an item, once.
  EXPECT_EQ(page->rendered, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  page->rendered.clear();
  h.run_frames(5);
  EXPECT_TRUE(page->rendered.empty());
  h.pad({kPadDown, 0});
  h.run_frames(1);
  // Scrolled down: the row entering at the bottom (view row 3 = rows) holds item 0 + 3 while the top row is 0.
  EXPECT_EQ(page->rendered, (std::vector<std::pair<int, int>>{{3, 3}}));
}

TEST(ListGroup, ScrollsAQuarterRowAFrameWithTheSlideUpToItsLimit) {
  ListFixture fx;
  test::MenuSoundLog log;
  std::int16_t index = 3;
  std::int16_t scroll = 0;
  ListGroup* group = make_list_cursor_group(fx.page->cursor, &index, &scroll, 10, 4, 16, 20, 12);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->scroll_limit, 24);
  EXPECT_EQ(group->view_rows, 4);
  fx.h.run_frames(5);
  EXPECT_EQ(fx.page->cursor->sprite_pos[1], 20 + 3 * 12);

  // Down again as soon as the cursor rests: one row per four frames.
  fx.h.pad({kPadDown, 0, 0, 0, kPadDown, 0, 0, 0});
  const int quarters[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int f = 0; f < 8; ++f) {
    fx.h.run_frames(1);
    SCOPED_TRACE(f);
    EXPECT_EQ(scroll, quarters[f]);
    EXPECT_EQ(index, 3 + quarters[f] / 4);
    EXPECT_EQ(fx.page->cursor->sprite_pos[1], 20 + 3 * 12) << "the cursor stays on the last row";
  }
  EXPECT_FALSE(fx.page->moved.size() > 0) << "list groups do not announce moves";

  // At the limit a further down does nothing and plays nothing.
  scroll = 24;
  index = 9;
  group->list_scroll = 24;
  fx.h.pad({});
  fx.h.run_frames(6);
  test::MenuSounds().clear();
  fx.h.pad({kPadDown, 0});
  fx.h.run_frames(2);
  EXPECT_EQ(scroll, 24);
  EXPECT_EQ(index, 9);
  EXPECT_TRUE(test::MenuSounds().empty());
  // Up from the top row of the view scrolls back.
  index = 6;
  fx.h.run_frames(1);
  fx.h.pad({kPadUp, 0});
  fx.h.run_frames(1);
  EXPECT_EQ(scroll, 23);
}

}  // namespace
}  // namespace kv::game::menu
