// Tests of the dialogs and panels under a scripted pad: open and close delays, focus hand-back, the
// confirm-only dialogs, the panel's fade, header pulse, member list and page buttons, the details modes, and one
// dialog driving a scrolling grid over a list box and a quarter-row list, checked against the drawn primitives.
#include "game/menu/framework/dialog.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/window_list.h"
#include "runtime/host/runtime.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

using kv::test::menu_button::kCancel;
using kv::test::menu_button::kConfirm;
using kv::test::menu_button::kPageNext;
using kv::test::menu_button::kPagePrev;

// A page that records the reports of its children.
class RecordingPage : public Widget {
 public:
  void child_closed(int tag, int kind, int value) override {
    reports.push_back(std::to_string(tag) + " " + std::to_string(kind) + " " + std::to_string(value));
  }
  std::vector<std::string> reports;
};

// A pad script with one word at frame `frame` (1-based) and nothing before.
std::vector<std::uint16_t> press_at(int frame, std::uint16_t word) {
  std::vector<std::uint16_t> words(static_cast<std::size_t>(frame), 0);
  words.back() = word;
  return words;
}

TEST(Dialog, ConfirmIsAcceptedFromTheFifthTick) {
  struct Case {
    int press_frame;
    bool closes;
  };
  for (const Case c : {Case{1, false}, Case{4, false}, Case{5, true}}) {
    SCOPED_TRACE(c.press_frame);
    test::MenuHarness h;
    test::WriteMenuButtonMap();
    test::MenuSoundLog log;
    auto* page = new RecordingPage();
    auto* dialog = new ConfirmDialog();
    page->wait_for(dialog, 3);
    h.pad(press_at(c.press_frame, kConfirm));
    h.run_frames(c.press_frame);
    EXPECT_EQ(dialog->close_kind, c.closes ? kCloseChosen : kCloseOpen);
    EXPECT_EQ(test::MenuSounds(), c.closes ? std::vector<int>{kSoundConfirm} : std::vector<int>{});
    if (c.closes) {
      EXPECT_EQ(dialog->result, 0);
      EXPECT_EQ(h.windows().focus(), page) << "the focus comes back in the frame of the close";
    }
  }
}

TEST(Dialog, ConfirmOnlyDialogsIgnoreCancelAndCloseOnConfirm) {
  struct Case {
    const char* name;
    Dialog* (*make)();
  };
  const Case cases[] = {
      {"ConfirmDialog", []() -> Dialog* { return new ConfirmDialog(); }},
      {"NoticeDialog", []() -> Dialog* { return new NoticeDialog(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h;
    test::WriteMenuButtonMap();
    test::MenuSoundLog log;
    auto* page = new RecordingPage();
    Dialog* dialog = c.make();
    dialog->cursor->current_group = 2;  // the cursor value is ignored: the result is 0
    page->wait_for(dialog, 1);
    h.pad(press_at(5, kCancel));
    h.run_frames(5 + 4);  // the cancel, then the input lock of 4 frames
    EXPECT_EQ(dialog->close_kind, kCloseOpen);
    EXPECT_TRUE(test::MenuSounds().empty());
    h.pad({kConfirm});
    h.run_frames(1);
    EXPECT_EQ(dialog->close_kind, kCloseChosen);
    EXPECT_EQ(dialog->result, 0);
    EXPECT_EQ(test::MenuSounds(), std::vector<int>{kSoundConfirm});
    h.run_frames(1);
    EXPECT_EQ(page->reports, std::vector<std::string>{"1 3 0"});
  }
}

TEST(Dialog, CancelHandsBackFocusAtOnceAndDetachesInTheSeventhTick) {
  test::MenuHarness h;
  test::WriteMenuButtonMap();
  test::MenuSoundLog log;
  auto* page = new RecordingPage();
  auto* dialog = new Dialog();
  page->wait_for(dialog, 2);
  auto* box = new TextBox();  // attaches to the dialog, the focus
  box->place(40, 40, 100, 60, 1);
  h.run_frames(4);
  h.pad({kCancel});
  h.run_frames(1);  // tick 5: the cancel is taken
  EXPECT_EQ(dialog->close_kind, kCloseCancelled);
  EXPECT_EQ(h.windows().focus(), page);
  EXPECT_EQ(test::MenuSounds(), std::vector<int>{kSoundCancel});
  EXPECT_EQ(box->frame_style, 2) << "the box closes with the dialog";
  EXPECT_EQ(box->box_flags & kBoxHidden, 0);
  EXPECT_EQ(page->reports, std::vector<std::string>{}) << "the page learns of it in its next tick";

  const WindowEntry* entry = h.windows().find(dialog);
  for (int tick = 1; tick <= 6; ++tick) {
    h.run_frames(1);
    SCOPED_TRACE(tick);
    entry = h.windows().find(dialog);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->flags & kWindowLive, 0u);
  }
  EXPECT_EQ(page->reports, std::vector<std::string>{"2 2 0"});
  h.run_frames(1);  // the seventh tick after the close: detached and swept
  EXPECT_EQ(h.windows().find(dialog), nullptr);
}

TEST(Dialog, WithoutAnOpenerItsBoxesDoNotCloseWithIt) {
  test::MenuHarness h;
  auto* dialog = new Dialog();
  ASSERT_EQ(dialog->opener, nullptr);
  auto* box = new TextBox();
  box->place(40, 40, 100, 60, 1);
  h.run_frames(5);
  dialog->close_cancel();
  EXPECT_EQ(box->frame_style, 1);
  EXPECT_EQ(dialog->close_count, kDialogCloseDelay);
}

// A dialog whose confirm closes it with the bound choice.
class ChoiceDialog : public Dialog {
 public:
  void on_confirm(int value) override {
    Dialog::on_confirm(value);
    close_with(choice);
  }
  std::int16_t choice = 0;
};

// The cursor sprite words of the last frame: 16 x 16 textured sprite (0x7c, 0x7e dimmed) at the sprite position,
// texture cell (208, 16) with palette 0x79d0.
std::vector<test::DrawnPacket> cursor_sprites(const test::MenuHarness& h) {
  std::vector<test::DrawnPacket> out;
  for (const test::DrawnPacket& p : h.drawn_packets()) {
    if ((p.command() & 0xFD) == 0x7C) out.push_back(p);
  }
  return out;
}

TEST(Dialog, DrivesABoxAndAGridCursorThroughFrames) {
  test::MenuHarness h;
  test::WriteMenuButtonMap();
  test::MenuSoundLog log;
  auto* page = new RecordingPage();
  auto* dialog = new ChoiceDialog();
  page->wait_for(dialog, 4);
  auto* box = new TextBox();
  box->place(100, 60, 120, 40, 0);
  // Two columns, one row, origin (8, 12) inside the box, cells 48 wide: choice 0 at (108, 72), 1 at (156, 72).
  make_grid_cursor_group(dialog->cursor, &dialog->choice, 0, 2, 1, 8, 12, 48, 14, box);
  h.run_frames(4);
  auto sprites = cursor_sprites(h);
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_EQ(sprites[0].words[0], 0x7C808080u) << "the focused dialog's own cursor is opaque";
  EXPECT_EQ(sprites[0].words[1], (72u << 16) | 108u);
  EXPECT_EQ(sprites[0].words[2], (0x79D0u << 16) | (16u << 8) | 208u);

  // Right at tick 5: the cursor slides over 4 frames, a quarter of the way per frame, with the move sound.
  h.pad({0x2000});
  const std::uint32_t xs[] = {120, 132, 144, 156};
  for (std::uint32_t x : xs) {
    h.run_frames(1);
    sprites = cursor_sprites(h);
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].words[1], (72u << 16) | x);
  }
  EXPECT_EQ(dialog->choice, 1);
  EXPECT_EQ(test::MenuSounds(), std::vector<int>{kSoundMove});

  // Once another dialog takes the focus the dialog's cursor is drawn semi-transparent (the page's cursor has
  // no groups and draws nothing).
  auto* over = new ConfirmDialog();
  h.run_frames(1);
  sprites = cursor_sprites(h);
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_EQ(sprites[0].words[0], 0x7E808080u);
  over->close_with(0);
  h.run_frames(8);

  // Confirm closes with the bound choice; the page hears of it the frame after.
  test::MenuSounds().clear();
  h.pad({kConfirm});
  h.run_frames(2);
  EXPECT_EQ(page->reports, std::vector<std::string>{"4 3 1"});
  EXPECT_EQ(test::MenuSounds(), std::vector<int>{kSoundConfirm});
}

// A panel that counts its member changes.
class CountingPanel : public Panel {
 public:
  void member_changed() override {
    ++changes;
    Panel::member_changed();
  }
  int changes = 0;
};

void set_member_status(int slot, int id, std::uint8_t conditions) {
  const field::BlockView status = test::FieldHarness::member_status();
  status.set_u16(static_cast<std::size_t>(slot) * 96 + field::member::kWord0, static_cast<std::uint32_t>(id));
  status.set_u8(static_cast<std::size_t>(slot) * 96 + field::member::kConditions, conditions);
}

TEST(Panel, FadesInOverSixteenFramesWithTheDarkeningLevels) {
  test::MenuHarness h;
  auto* panel = new Panel();
  EXPECT_NE(panel->flags & kWidgetInputBlocked, 0);
  // Level after frame k of the fade-in: 255 - ((k x 255) >> 4), and 0 at k = 16.
  const struct {
    int frame;
    std::uint32_t level;
  } expected[] = {{1, 240}, {2, 224}, {8, 128}, {15, 16}, {16, 0}};
  int frame = 0;
  for (const auto& e : expected) {
    while (frame < e.frame) {
      h.run_frames(1);
      ++frame;
    }
    SCOPED_TRACE(e.frame);
    const auto rects = h.drawn_packets(0x62);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].words[0] & 0xFFFFFF, e.level * 0x010101u);
    EXPECT_EQ(rects[0].words[2], (216u << 16) | 312u);
    EXPECT_NE(panel->flags & kWidgetInputBlocked, 0);
  }
  h.run_frames(1);
  EXPECT_EQ(panel->flags & kWidgetInputBlocked, 0);
  EXPECT_EQ(panel->fade_state, 0);

  // Fading out: 255 - ((n x 255) >> 4) with n counting down from 15; the last step detaches the panel.
  panel->close_cancel();
  h.run_frames(1);
  auto rects = h.drawn_packets(0x62);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].words[0] & 0xFFFFFF, 16u * 0x010101u);
  h.run_frames(15);
  ASSERT_NE(h.windows().find(panel), nullptr);
  h.run_frames(1);
  EXPECT_EQ(h.windows().find(panel), nullptr);
}

TEST(Panel, HeaderPulseRunsItsCyclesAndRestsWithoutGuideButtons) {
  struct Case {
    std::uint16_t guide;
    std::vector<int> ticks_per_cycle;  // ticks until cycles 0, 1, 2, 3 end
  };
  const Case cases[] = {
      // Phase steps of 128 per tick: 32 ticks a cycle. Cycles 1 and 3 sub-step by 34 at phase 0: the 121st tick
      // reaches 4096 and takes the first phase step, 31 more finish the cycle.
      {kGuideThird, {32, 152, 32, 152}},
      {kGuideFourth, {32, 152, 32, 152}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guide);
    test::MenuHarness h;
    auto* panel = new Panel();
    panel->guide_bits = c.guide;
    h.session().guide_bits = c.guide;
    for (int cycle = 0; cycle < 4; ++cycle) {
      int ticks = 0;
      while (panel->pulse_cycle == cycle && ticks < 1000) {
        panel->tick();
        ++ticks;
      }
      EXPECT_EQ(ticks, c.ticks_per_cycle[static_cast<std::size_t>(cycle)]) << "cycle " << cycle;
    }
  }
  // Without the third and fourth buttons in the guide the pulse rests in cycle 1.
  test::MenuHarness h;
  auto* panel = new Panel();
  for (int i = 0; i < 500; ++i) panel->tick();
  EXPECT_EQ(panel->pulse_cycle, 1);
  EXPECT_EQ(panel->pulse_phase, 0);
}

TEST(Panel, MemberListKeepsMembersOutOfActionOnlyWithTheGuideBit) {
  struct Case {
    std::uint16_t guide;
    std::vector<std::int16_t> slots;
  };
  const Case cases[] = {{0, {0, 3}}, {kGuideKeepOutOfAction, {0, 2, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guide);
    test::MenuHarness h;
    for (int s = 0; s < 8; ++s) set_member_status(s, 0, 0);
    set_member_status(0, 1, 0);
    set_member_status(2, 3, 0x01);  // fallen
    set_member_status(3, 4, 0);
    field::select_member(3);
    auto* panel = new Panel();
    panel->guide_bits = c.guide;
    panel->build_member_list();
    ASSERT_EQ(panel->member_count, static_cast<std::int16_t>(c.slots.size()));
    for (std::size_t i = 0; i < c.slots.size(); ++i) EXPECT_EQ(panel->member_slots[i], c.slots[i]);
    EXPECT_EQ(panel->member_slots[static_cast<std::size_t>(panel->member_pos)], 3);
    EXPECT_EQ(field::current_slot(), 3) << "the current member is kept";
  }
}

TEST(Panel, PageButtonsStepThroughTheMembersWithWrap) {
  struct Case {
    const char* name;
    int members;
    std::vector<int> presses;  // 1 previous, 2 next
    std::vector<int> slots;    // current slot after each press
    std::vector<int> sounds;
  };
  const Case cases[] = {
      {"single member: silent, unchanged", 1, {2, 1}, {0, 0}, {}},
      {"three members: previous wraps to the last", 3, {1, 2, 2}, {2, 0, 1}, {kSoundMove, kSoundMove, kSoundMove}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h;
    test::WriteMenuButtonMap();
    for (int s = 0; s < 8; ++s) set_member_status(s, s < c.members ? s + 1 : 0, 0);
    field::select_member(0);
    auto* panel = new CountingPanel();
    panel->guide_bits = kGuideMembers;
    panel->build_member_list();
    h.run_frames(17);  // the fade-in
    test::MenuSoundLog log;
    for (std::size_t i = 0; i < c.presses.size(); ++i) {
      h.pad({c.presses[i] == 1 ? kPagePrev : kPageNext, 0, 0, 0, 0, 0});
      h.run_frames(6);  // the press, then its 4 frames of input delay
      EXPECT_EQ(field::current_slot(), c.slots[i]) << "press " << i;
    }
    EXPECT_EQ(test::MenuSounds(), c.sounds);
    EXPECT_EQ(panel->changes, static_cast<int>(c.sounds.size()));
  }
}

TEST(Panel, FourthButtonCyclesTheDetailsModes) {
  struct Case {
    std::uint8_t debug_figures;
    std::vector<int> modes;
  };
  for (const Case& c : {Case{0, {1, 0, 1, 0}}, Case{1, {1, 2, 0, 1, 2}}}) {
    SCOPED_TRACE(static_cast<int>(c.debug_figures));
    test::MenuHarness h;
    h.session().debug_figures = c.debug_figures;
    auto* panel = new Panel();
    panel->details_box = new TextBox();
    for (int mode : c.modes) {
      panel->viewed_item = 12;
      panel->viewer_ready = 1;
      panel->sound = kSoundButton;
      panel->on_fourth_button(1);
      EXPECT_EQ(panel->details_mode, mode);
      EXPECT_EQ(panel->viewer_ready, 0);
      EXPECT_EQ(panel->sound, kSoundFourth);
    }
    // Without an item the default applies: no sound for a positive value.
    panel->viewed_item = 0;
    panel->on_fourth_button(1);
    EXPECT_EQ(panel->sound, 0);
  }
}

TEST(Panel, DebugFiguresAreReportedOncePerRun) {
  test::MenuHarness h;
  test::LogCapture log;
  auto* panel = new Panel();
  panel->details_box = new TextBox();
  panel->viewed_item = 5;
  panel->details_mode = 2;
  panel->show_item();
  panel->show_item();
  const std::string text = log.text();
  const std::string line = "menu: not ported yet: the item debug figures (menu_0ba5 0x800d729c; session +0x1f)";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line));
  EXPECT_TRUE(panel->details_box->entries.empty());
}

TEST(Panel, FrameHookGetsThePanelsDrawRecord) {
  test::MenuHarness h;
  static WidgetDraw* seen = nullptr;
  seen = nullptr;
  set_panel_frame_hook([](WidgetDraw& draw) { seen = &draw; });
  auto* panel = new Panel();
  h.run_frames(1);
  set_panel_frame_hook(nullptr);
  EXPECT_EQ(seen, panel->draw.get());
}

// ---- Item details ----

// The details fixture: the shared digit font (glyph 0 a blank 4 pixels wide, digit d glyph 20 + d, 6 wide with a
// single pixel in column 0 of row d); the menu data block with the string table (entry 0) and the glyph
// table (entry 1); item 1's record in the menu's item table; the details box at (96, 8) on a panel.
constexpr int kDetailsBoxX = 96;
constexpr int kDetailsBoxY = 8;

std::vector<std::uint8_t> Blanks(int n) { return std::vector<std::uint8_t>(static_cast<std::size_t>(n), 1); }

std::vector<std::uint8_t> DetailsMenuData() {
  const test::MenuGlyphSet font = test::DigitMenuFont();
  const std::vector<std::vector<std::uint8_t>> digits = test::DigitMenuStrings();
  // List 1: strings 0 and 1 of the equipment details, 8 and 12 pixels wide. List 2: strings 0 to 3 of the
  // summary, 4 to 16 pixels wide, and string 23, 28 pixels wide.
  const std::vector<std::vector<std::uint8_t>> list1 = {Blanks(2), Blanks(3)};
  std::vector<std::vector<std::uint8_t>> list2;
  for (int k = 0; k < 24; ++k) list2.push_back(k < 4 ? Blanks(k + 1) : k == 23 ? Blanks(7) : Blanks(0));
  return test::BuildMenuDataBlock(
      {{0, test::BuildMenuStringTable({digits, list1, list2})}, {1, test::BuildMenuGlyphTable(font)}}, {});
}

struct DetailsPanel {
  explicit DetailsPanel(test::MenuHarnessOptions options, const test::ItemRecordBuilder& items)
      : h(std::move(options)) {
    menu_context().menu_data = DetailsMenuData();
    std::vector<field::ItemRecord> records;
    for (const auto& r : items.record_list()) records.push_back(field::ItemRecord{r});
    field::menu_item_table_load(std::move(records));
    panel = new Panel();
    panel->details_box = new TextBox();
    panel->details_box->place(kDetailsBoxX, kDetailsBoxY, 216, 80, 0);
    panel->viewed_item = 1;
    panel->details_mode = 1;
  }
  ~DetailsPanel() { field::menu_item_table_reset(); }

  test::MenuHarness h;
  Panel* panel = nullptr;
};

// The words of a 16 x 16 mark as drawn: screen (x, y), texture (u, v), colour table, texture page 22.
std::vector<std::uint32_t> MarkWords(int x, int y, int u, int v, std::uint32_t clut) {
  const auto xy = [](int px, int py) {
    return (static_cast<std::uint32_t>(py) << 16) | static_cast<std::uint32_t>(px);
  };
  const auto uv = [](int tu, int tv) { return (static_cast<std::uint32_t>(tv) << 8) | static_cast<std::uint32_t>(tu); };
  return {0x2C808080u,   xy(x, y),      uv(u, v) | clut << 16, xy(x + 16, y),     uv(u + 16, v) | 22u << 16,
          xy(x, y + 16), uv(u, v + 16), xy(x + 16, y + 16),    uv(u + 16, v + 16)};
}

TEST(PanelDetails, EquipmentShowsProtectionAndResistanceMarksAndTheStatsLines) {
  test::ItemRecordBuilder items;
  items.item(1)
      .atk(30)
      .bonus2(-5)
      .bonus4(7)
      .def(12)
      .bonus3(1234)
      .field8_bonus(3)
      .field9_bonus(45)
      .field10_bonus(100)
      .byte(27, 9)
      .protection(0x0205);
  // Resistances: an unknown value first (grey), strong, unknown (repeats strong with mark 1's colours), none,
  // weak 2, 4, 3, unknown (repeats weak with mark 6's colours), none, strong.
  const std::uint8_t resist[10] = {7, 1, 9, 0, 2, 4, 3, 5, 0, 1};
  for (int i = 0; i < 10; ++i) items.item(1).resistance(i, resist[i]);

  test::MenuFileImage common = test::MenuFileImage::Common();
  common.text(0x800e0dd0, "WPN").text(0x800e0de8, "%5d").text(0x800e0dec, "|").text(0x800e0df0, "ARM");
  common.text(0x800e0e08, "ACC").text(0x800e0e20, "/").text(0x800e0e24, "ETC").text(0x800e0e3c, "%02d");
  struct Case {
    int item_class;
    bool texts;
    const char* line1;
    const char* line2;
  };
  const Case cases[] = {
      // Words 8, 12, 18 = 30, -5, 7; a negative number's '-' takes one of the width's places.
      {1, true, "WPN   30|-   5|    7", "ETC03/45/00/09"},
      // Words 16, 14, 18 = 12, 1234, 7.
      {9, true, "ARM   12| 1234|    7", "ETC03/45/00/09"},
      // Words 12, 16, 14 = -5, 12, 1234, the short separator after the first.
      {12, true, "ACC-   5/   12| 1234", "ETC03/45/00/09"},
      // Without the menu texts: no line starts, "%4d" and "  ", then "%3d" and " ".
      {7, false, "  30  -  5     7", "  3  45 100   9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item_class);
    items.item(1).type(static_cast<std::uint8_t>(c.item_class));
    test::MenuHarnessOptions options;
    if (c.texts) options.disc = std::map<std::uint32_t, std::vector<std::uint8_t>>{{2981, common.entry(0)}};
    DetailsPanel d(options, items);
    d.panel->show_item();
    const TextBox& box = *d.panel->details_box;
    ASSERT_EQ(box.entries.size(), 24u);

    // String 0 at the pen (16, 8) and string 1 one line step of 16 below, each from list 1.
    for (const auto& [index, y, width] : {std::tuple{0, 8, 8}, std::tuple{11, 24, 12}}) {
      const TextEntry& e = box.entries[static_cast<std::size_t>(index)];
      EXPECT_EQ(e.kind, kEntrySprite);
      EXPECT_EQ(e.x, 16);
      EXPECT_EQ(e.y, y);
      ASSERT_NE(box.sprites->item(e.arg), nullptr);
      EXPECT_EQ(box.sprites->item(e.arg)->width, width);
    }
    // The stats lines 36 and 52 below the starting pen, in the 8 x 8 font with line step 8.
    for (const auto& [index, y, text] : {std::tuple{22, 44, c.line1}, std::tuple{23, 60, c.line2}}) {
      const TextEntry& e = box.entries[static_cast<std::size_t>(index)];
      EXPECT_EQ(e.kind, kEntryLiteral);
      EXPECT_EQ(e.x, 16);
      EXPECT_EQ(e.y, y);
      EXPECT_EQ(e.line_height, 8);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.text.data())), text);
    }

    // The marks as drawn: 24 pixels right of and 2 above each line's start, 16 apart, in the box at (96, 8).
    d.h.run_frames(1);
    std::vector<std::vector<std::uint32_t>> expected;
    const std::uint32_t grey = 0x7bd2;
    // Protection bits 0, 2 and 9 lit.
    for (int i = 0; i < 10; ++i) {
      const bool lit = i == 0 || i == 2 || i == 9;
      expected.push_back(MarkWords(96 + 40 + 16 * i, 8 + 6, 16 * i, 128, lit ? 0x7812u + 64u * i : grey));
    }
    const struct {
      int v;
      std::uint32_t clut;
    } resistance[10] = {{128, grey},         {160, 0x7812 + 64},  {160, 0x7812 + 64},  {128, grey},
                        {144, 0x7812 + 256}, {144, 0x7812 + 320}, {144, 0x7812 + 384}, {144, 0x7812 + 384},
                        {128, grey},         {160, 0x7812 + 576}};
    for (int i = 0; i < 10; ++i) {
      expected.push_back(MarkWords(96 + 40 + 16 * i, 8 + 22, 16 * i, resistance[i].v, resistance[i].clut));
    }
    std::vector<std::vector<std::uint32_t>> drawn;  // the textured quads other than the box frame's
    for (const test::DrawnPacket& p : d.h.drawn_packets(0x2C)) {
      if (p.words.size() > 2 && (p.words[2] >> 16) != box.frame_palette) drawn.push_back(p.words);
    }
    EXPECT_EQ(drawn, expected);
  }
}

// The digits of a number item of `fields` digits (3 by default): the digit glyph d has its one pixel in row d of
// its field's first column; a blank field reads as a space.
std::string DigitsOf(const TextSpriteItem& item, int fields = 3) {
  const std::vector<std::string> rows = test::MenuHarness::text_item_rows(item);
  std::string out;
  for (int field = 0; field < fields; ++field) {
    char digit = ' ';
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (rows[r].size() > static_cast<std::size_t>(6 * field) && rows[r][static_cast<std::size_t>(6 * field)] != '.') {
        digit = static_cast<char>('0' + r);
      }
    }
    out.push_back(digit);
  }
  return out;
}

TEST(PanelDetails, SummaryShowsTheEffectStringItsAmountAndString23) {
  struct Case {
    std::uint8_t effect;
    std::uint8_t amount;
    int string;  // -1: string 0 alone
    const char* digits;
  };
  const Case cases[] = {{1, 45, 1, " 45"}, {2, 7, 1, "  7"},  {6, 255, 1, "255"}, {3, 100, 2, "100"},
                        {4, 0, 2, "  0"},  {5, 12, 3, " 12"}, {0, 45, -1, ""},    {7, 45, -1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.effect));
    test::ItemRecordBuilder items;
    items.item(1).type(0).effect(c.effect).amount(c.amount).atk(99);
    DetailsPanel d({}, items);
    d.panel->show_item();
    d.h.run_frames(1);  // uploads the rendered items
    const TextBox& box = *d.panel->details_box;
    const TextSprites& sprites = *box.sprites;
    if (c.string < 0) {
      ASSERT_EQ(box.entries.size(), 1u);
      EXPECT_EQ(sprites.item(box.entries[0].arg)->width, 4) << "string 0 of list 2";
      EXPECT_EQ(sprites.count, 1);
      continue;
    }
    ASSERT_EQ(box.entries.size(), 2u);
    // The effect string at the pen (16, 8), list 2.
    const TextEntry& first = box.entries[0];
    EXPECT_EQ(first.kind, kEntrySprite);
    EXPECT_EQ(std::tuple(first.x, first.y), std::tuple(16, 8));
    EXPECT_EQ(sprites.item(first.arg)->width, 4 * (c.string + 1));
    // The amount: 88 right of and 14 above the pen after that line (16, 22), in an 18-pixel field.
    ASSERT_EQ(sprites.count, 3);
    const TextSpriteItem& number = *sprites.item(1);
    EXPECT_EQ(std::tuple(number.x1, number.y, number.width), std::tuple(104, 8, 18));
    EXPECT_EQ(DigitsOf(number), c.digits);
    // String 23 back on the first line, 112 right of the starting pen.
    const TextEntry& last = box.entries[1];
    EXPECT_EQ(std::tuple(last.x, last.y), std::tuple(128, 8));
    EXPECT_EQ(sprites.item(last.arg)->width, 28);
    EXPECT_EQ(box.pen_y, 16) << "line step 8";
  }
}

// ---- The framework together under a scripted pad ----

// A dialog with a list box under a scrolling grid (cursor group 0) and a quarter-row list beside it (group 1). A ring
// row asked for is rendered with its item's number in two digits; confirm records the cursor value and the item of
// that group.
class ListsDialog : public Dialog {
 public:
  void render_row(TextBox& box, int ring_row, int item) override {
    TextSprites& s = *box.sprites;
    s.select_item(box.list->ring_items[static_cast<std::size_t>(ring_row)]);
    s.render_digits(item, 2);
    s.finish_item();
    rendered.push_back({ring_row, item});
  }
  void on_confirm(int value) override {
    sound = kSoundConfirm;
    confirms.push_back({value, value == 1 ? grid_index : list_index});
  }
  std::int16_t grid_index = 0;
  std::int16_t list_index = 0;
  std::int16_t list_scroll = 0;
  std::vector<std::pair<int, int>> rendered;  // (ring row, item)
  std::vector<std::pair<int, int>> confirms;  // (cursor value, item)
};

std::uint32_t PackXy(int x, int y) { return (static_cast<std::uint32_t>(y) << 16) | static_cast<std::uint32_t>(x); }

// The layout: the grid box at (20, 20), 128 x 52, style 0, with a list of 6 items in 3 rows of 12 from (8, 8) (ring
// of 4, rows from x 28, band y 28 to 64) and a one-column, three-row scrolling grid over it (cells at (28, 28 + 12 k));
// the list box at (160, 20), 80 x 40, style 1; a list group of 5 items in 2 rows at (164, 28 + 12 k), scroll limit
// (5 - 2) x 4 = 12 quarter rows. Every value below comes from these numbers.
//
// Pad script (frames from 1): the dialog takes input from its fifth tick. Downs at 5 and 9 slide the grid cursor a
// row each over 4 frames; downs at 13, 17, 21 on the last visible row scroll the list a row each at 4 pixels a frame
// (to its limit 12 x 3 = 36); confirm at 26 (the cursor rested in 25), which locks the pad for frames 27 to 30; down
// at 31 finds no more rows and hands over to group 1, which slides there from the grid's row; down at 36 moves a
// row; down at 40 on the view's last row scrolls a quarter row a frame; confirm at 45; cancel at 50.
TEST(WidgetFramework, ADialogDrivesAScrollingGridAndAQuarterRowListThroughItsPadScript) {
  test::MenuHarness h;
  test::WriteMenuButtonMap();
  test::MenuSoundLog log;
  const std::vector<std::uint8_t> glyphs = test::BuildMenuGlyphTable(test::DigitMenuFont());
  const std::vector<std::uint8_t> strings = test::BuildMenuStringTable({test::DigitMenuStrings()});
  set_menu_string_tables(glyphs, strings);

  auto* page = new RecordingPage();
  auto* dialog = new ListsDialog();
  page->wait_for(dialog, 5);
  auto* grid_box = new TextBox();
  grid_box->place(20, 20, 128, 52, 0);
  ASSERT_EQ(grid_box->set_list_layout(6, 3, 96, 12, 8, 8), 3);
  auto* list_box = new TextBox();
  list_box->place(160, 20, 80, 40, 1);
  make_grid_cursor_group(dialog->cursor, &dialog->grid_index, kGridScroll, 1, 3, 8, 8, 96, 12, grid_box);
  make_list_cursor_group(dialog->cursor, &dialog->list_index, &dialog->list_scroll, 5, 2, 164, 28, 12);

  constexpr int kCancelFrame = 50;
  constexpr int kFrames = kCancelFrame + 7;
  std::vector<std::uint16_t> script(kFrames, 0);
  const auto press = [&](int frame, std::uint32_t word) {
    script[static_cast<std::size_t>(frame - 1)] = static_cast<std::uint16_t>(word);
  };
  for (int frame : {5, 9, 13, 17, 21, 31, 36, 40}) press(frame, kPadDown);
  press(26, kConfirm);
  press(45, kConfirm);
  press(kCancelFrame, kCancel);
  h.pad(script);

  // Cursor sprite (x, y) by frame: the first placement jumps; a slide covers a quarter of the way a frame; a
  // scroll keeps the cursor on its row; the hand-over slides from (28, 52) to (164, 28).
  const std::map<int, std::pair<int, int>> cursor_at = {
      {1, {28, 28}},   {4, {28, 28}},   {5, {28, 31}},   {6, {28, 34}},   {7, {28, 37}},
      {8, {28, 40}},   {9, {28, 43}},   {12, {28, 52}},  {13, {28, 52}},  {20, {28, 52}},
      {31, {28, 52}},  {32, {62, 46}},  {33, {96, 40}},  {34, {130, 34}}, {35, {164, 28}},
      {36, {164, 31}}, {39, {164, 40}}, {40, {164, 40}}, {43, {164, 40}}, {45, {164, 40}}};
  // The list box's background (x + 3 .. x + w - 3, y + 3 .. y + h - 3) by frame: the shown height opens as
  // 28 x (4 - n) / 4 + 12 and closes as 28 x n / 4 + 12, n the frames left; hidden after the last closing frame.
  const std::map<int, int> list_box_height = {{1, 12},  {2, 19},  {3, 26},  {4, 33},  {5, 40}, {49, 40},
                                              {50, 40}, {51, 33}, {52, 26}, {53, 19}, {54, -1}};
  // The ring rows' text quads: ring row i stands at view row r = (i - scroll / 12) mod 4, at y 28 - scroll mod 12
  // + 12 r (x 28).
  const std::map<int, std::array<int, 4>> ring_y = {
      {1, {28, 40, 52, 64}},  {13, {24, 36, 48, 60}}, {15, {64, 28, 40, 52}}, {17, {60, 24, 36, 48}},
      {19, {52, 64, 28, 40}}, {23, {40, 52, 64, 28}}, {48, {40, 52, 64, 28}}};
  // The scroll bar's thumb (b = 20 + 8 + 96 = 124, top 28, view 36 of 72): top 36 x scroll / 72, sides
  // 36 x (scroll + 18) / 72, bottom 36 x (scroll + 36) / 72 below the top; corners (b + 4, t0), (b + 8, t1),
  // (b + 1, t1), (b + 4, t2).
  const std::map<int, std::array<int, 3>> thumb = {{1, {28, 37, 46}}, {19, {40, 49, 58}}, {23, {46, 55, 64}}};
  // List scroll (quarter rows) and bound list item by frame.
  const std::map<int, std::pair<int, int>> list_state = {{39, {0, 1}}, {40, {1, 1}}, {41, {2, 1}},
                                                         {42, {3, 1}}, {43, {4, 2}}, {45, {4, 2}}};
  // The grid's list scroll (pixels) and bound item by frame.
  const std::map<int, std::pair<int, int>> grid_state = {{12, {0, 2}},  {13, {4, 2}},  {15, {12, 3}}, {17, {16, 3}},
                                                         {19, {24, 4}}, {23, {36, 5}}, {31, {36, 5}}};

  std::vector<std::pair<int, int>> confirms;  // the dialog's record, taken before the sweep deletes it
  for (int frame = 1; frame <= kFrames; ++frame) {
    h.run_frames(1);
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    const std::vector<test::DrawnPacket> drawn = h.drawn_packets();

    std::vector<std::pair<int, int>> cursors;
    int list_bottom = -1;
    bool grid_background = false;
    std::array<int, 4> rows_y{-1, -1, -1, -1};
    std::vector<std::uint32_t> thumb_words;
    for (const test::DrawnPacket& p : drawn) {
      const auto& w = p.words;
      if (p.command() == 0x7C && w.size() == 3) cursors.push_back({w[1] & 0xFFFF, w[1] >> 16});
      if (p.command() == 0x38 && w.size() == 8 && w[1] == PackXy(163, 23)) list_bottom = static_cast<int>(w[7] >> 16);
      if (p.command() == 0x38 && w.size() == 8 && w[1] == PackXy(23, 23)) grid_background = true;
      if (p.command() == 0x38 && w.size() == 8 && (w[0] & 0xFFFFFF) == 0xFFD0A0) thumb_words = w;
      // Text quads of the rows (their shadows lie one pixel right), told apart by their texture rectangle.
      if (p.command() == 0x2D && w.size() == 9 && (w[1] & 0xFFFF) == 28) {
        for (int i = 0; i < 4; ++i) {
          const TextSpriteItem* item = grid_box->sprites->item(grid_box->list->ring_items[static_cast<std::size_t>(i)]);
          ASSERT_NE(item, nullptr);
          if ((w[2] & 0xFFFF) == ((static_cast<std::uint32_t>(item->v1) << 8) | static_cast<std::uint32_t>(item->u1)) &&
              (w[4] >> 16) == item->tpage1) {
            rows_y[static_cast<std::size_t>(i)] = static_cast<int>(w[1] >> 16);
          }
        }
      }
    }

    if (auto it = cursor_at.find(frame); it != cursor_at.end()) {
      ASSERT_EQ(cursors.size(), 1u);
      EXPECT_EQ(cursors[0], it->second);
    }
    if (frame >= kCancelFrame) {
      EXPECT_TRUE(cursors.empty()) << "the cursor closes with the dialog";
    }
    if (auto it = list_box_height.find(frame); it != list_box_height.end()) {
      EXPECT_EQ(list_bottom, it->second < 0 ? -1 : 20 + it->second - 3);
    }
    EXPECT_EQ(grid_background, frame < kCancelFrame) << "a box of style 0 is hidden at once";
    if (auto it = ring_y.find(frame); it != ring_y.end()) {
      EXPECT_EQ(rows_y, it->second);
    }
    if (auto it = thumb.find(frame); it != thumb.end()) {
      const auto [t0, t1, t2] = it->second;
      EXPECT_EQ(thumb_words, (std::vector<std::uint32_t>{0x38FFD0A0u, PackXy(128, t0), 0xF04020u, PackXy(132, t1),
                                                         0xFF9F50u, PackXy(125, t1), 0xA01000u, PackXy(128, t2)}));
    }
    if (auto it = list_state.find(frame); it != list_state.end()) {
      EXPECT_EQ((std::pair<int, int>{dialog->list_scroll, dialog->list_index}), it->second);
    }
    if (auto it = grid_state.find(frame); it != grid_state.end()) {
      EXPECT_EQ((std::pair<int, int>{grid_box->list->scroll, dialog->grid_index}), it->second);
    }

    if (frame == 1) {
      EXPECT_EQ(dialog->rendered, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    }
    if (frame == 25) {
      // Each scroll down renders the row entering at the bottom (view row 3): item 3 while the top row is 0, then
      // items 4 and 5 into the ring rows that left at the top.
      EXPECT_EQ(dialog->rendered,
                (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {3, 3}, {0, 4}, {1, 5}}));
      const char* digits[4] = {" 4", " 5", " 2", " 3"};
      for (int i = 0; i < 4; ++i) {
        const TextSpriteItem* item = grid_box->sprites->item(grid_box->list->ring_items[static_cast<std::size_t>(i)]);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(DigitsOf(*item, 2), digits[i]) << "ring row " << i;
      }
    }
    if (frame == kCancelFrame) {
      confirms = dialog->confirms;
      EXPECT_EQ(h.windows().focus(), page) << "the cancel hands the focus back in its own frame";
      EXPECT_TRUE(page->reports.empty());
    }
    if (frame == kCancelFrame + 1) {
      EXPECT_EQ(page->reports, std::vector<std::string>{"5 2 0"});
    }
    if (frame == kCancelFrame + 6) {
      EXPECT_NE(h.windows().find(dialog), nullptr);
    }
  }
  EXPECT_EQ(h.windows().find(dialog), nullptr) << "detached in the seventh tick after the close";
  // Confirms: the grid's value 1 with the absolute item 5 (top row 3 + screen row 2), the list's value 2 with item 2.
  EXPECT_EQ(confirms, (std::vector<std::pair<int, int>>{{1, 5}, {2, 2}}));
  // Move sounds: five grid moves and scrolls, the group change (the hand-over's own slide is silent), two list
  // moves; the confirms and the cancel.
  EXPECT_EQ(test::MenuSounds(),
            (std::vector<int>{kSoundMove, kSoundMove, kSoundMove, kSoundMove, kSoundMove, kSoundConfirm, kSoundMove,
                              kSoundMove, kSoundMove, kSoundConfirm, kSoundCancel}));
}

// A dialog's close sweeps its cursor at once while a list box of frame style 1 plays its closing animation over
// four more frames, drawing its ring rows, which read the owner's cursor flags. The owner must no longer point at
// the swept cursor (under the sanitizers the old pointer is a read of freed memory).
TEST(WidgetFramework, AClosingDialogsListBoxDrawsWithoutTheSweptCursor) {
  test::MenuHarness h;
  test::WriteMenuButtonMap();
  test::MenuSoundLog log;
  const std::vector<std::uint8_t> glyphs = test::BuildMenuGlyphTable(test::DigitMenuFont());
  const std::vector<std::uint8_t> strings = test::BuildMenuStringTable({test::DigitMenuStrings()});
  set_menu_string_tables(glyphs, strings);

  auto* page = new RecordingPage();
  auto* dialog = new ListsDialog();
  page->wait_for(dialog, 5);
  auto* list_box = new TextBox();
  list_box->place(20, 20, 128, 52, 1);
  ASSERT_EQ(list_box->set_list_layout(6, 3, 96, 12, 8, 8), 3);
  make_grid_cursor_group(dialog->cursor, &dialog->grid_index, kGridScroll, 1, 3, 8, 8, 96, 12, list_box);
  const Cursor* made = dialog->cursor;
  ASSERT_NE(made, nullptr);

  h.pad(press_at(8, kCancel));  // after the opening and the cursor's first placement
  h.run_frames(8);
  ASSERT_EQ(dialog->close_kind, kCloseCancelled);
  EXPECT_EQ(dialog->cursor, nullptr) << "the cursor is swept in the frame of the close";
  bool cursor_listed = false;
  for (const WindowEntry& e : dialog->children->entries()) cursor_listed = cursor_listed || e.task == made;
  EXPECT_FALSE(cursor_listed);
  EXPECT_EQ(list_box->frame_style, 2) << "the list box plays its closing animation";

  const std::size_t rendered = dialog->rendered.size();
  for (int tick = 1; tick <= 6; ++tick) {
    h.run_frames(1);  // the box keeps drawing its rows while it closes
    SCOPED_TRACE(tick);
    ASSERT_NE(h.windows().find(dialog), nullptr);
    EXPECT_EQ(dialog->cursor, nullptr);
  }
  EXPECT_EQ(dialog->rendered.size(), rendered) << "without a cursor no row is rendered again";
  h.run_frames(1);
  EXPECT_EQ(h.windows().find(dialog), nullptr) << "detached in the seventh tick after the close";
  EXPECT_EQ(page->reports, std::vector<std::string>{"5 2 0"});
}

}  // namespace
}  // namespace kv::game::menu
