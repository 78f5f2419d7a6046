// The save and load page as a player meets it: where a card's list opens, which rows a load may choose and the
// questions of a save over an existing or unreadable save. Expected values are worked out by hand from the fixture cards below.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <map>
#include <vector>

#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_task.h"
#include "game/menu/saves/save_block.h"
#include "game/menu/saves/save_page.h"
#include "game/title/memcard_manager.h"
#include "runtime/host/controller.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"
#include "tests/support/menu/save_block_builder.h"

namespace {

namespace km = kv::game::menu;
namespace kt = kv::game::title;
using FlowBytes = std::vector<std::uint8_t>;

// The title program with the fixture identity only, so that the title's menus (text mode 0) accept the
// fixture's summary frames.
FlowBytes FlowTitleProgram() {
  auto image = kv::test::MenuFileImage::LoadedProgram(0x1F000);
  image.bytes_at(kv::test::kSaveIdentityTitleAddress, kv::test::kFixtureSaveIdentity);
  return image.entry();
}

void FlowSetHeaderWord(std::size_t at, std::uint32_t v) {
  std::uint8_t* h = km::menu_context().header;
  for (int i = 0; i < 4; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The summary frame of a save with the given serial, as the card write leaves it.
std::array<std::uint8_t, 128> FlowFrame(std::int32_t serial) {
  kv::test::SaveBlockBuilder save;
  save.identity = kv::test::kFixtureSaveIdentity;
  save.serial = serial;
  const FlowBytes block = save.build();
  std::array<std::uint8_t, 128> frame{};
  std::copy(block.begin() + 512, block.begin() + 640, frame.begin());
  return frame;
}

class SavePageFlowTest : public ::testing::Test {
 protected:
  void open(bool load_mode) {
    kv::test::MenuHarnessOptions options;
    options.text_mode = 0;
    options.disc = std::map<std::uint32_t, FlowBytes>{{1, FlowTitleProgram()}};
    h_ = std::make_unique<kv::test::MenuHarness>(options);
    h_->session().load_mode = load_mode ? 1 : 0;
    km::save_page_state_reset();
    kv::test::WriteMenuButtonMap();
  }
  void TearDown() override {
    km::save_page_state_reset();
    km::save_list_highest_serial() = 0;
    h_.reset();
  }

  // Card `slot` ready with `saves` saves in the first rows (save n at row n - 1, frames with the given serials;
  // a serial of 0 makes that row's frame unreadable) and the rest of `rows` free.
  kt::MemcardChannel& card(int slot, int rows, const std::vector<std::int32_t>& serials) {
    kt::MemcardChannel& ch = cards_.channels[static_cast<std::size_t>(slot)];
    ch.status = kt::kCardStatusReady;
    ch.step = kt::kCardStepIdle;
    ch.save_count = static_cast<std::int16_t>(serials.size());
    ch.free_blocks = static_cast<std::int16_t>(rows - static_cast<int>(serials.size()));
    ch.save_list.fill(-16);
    for (int r = 0; r < rows; ++r) ch.save_list[static_cast<std::size_t>(r)] = static_cast<std::int16_t>(-(r + 1));
    for (std::size_t r = 0; r < serials.size(); ++r) {
      ch.save_list[r] = static_cast<std::int16_t>(r + 1);
      ch.headers[r] = FlowFrame(serials[r]);
      if (serials[r] == 0) ch.headers[r][24] = 0;  // marker gone: the summary check fails
    }
    return ch;
  }

  kt::MemcardManager cards_;
  std::unique_ptr<kv::test::MenuHarness> h_;
};

// The list opens on the card's last-used row (header word 408 + 4 x card, row + 1) with that row second from
// the top where it can be; a last-used row past the list opens on row 0; with none the newest save is chosen.
TEST_F(SavePageFlowTest, ListOpensOnTheLastUsedRowOrTheNewestSave) {
  struct Case {
    const char* name;
    int card;
    int rows;
    std::uint32_t last_used;
    int cursor;
    int top;
  };
  const Case cases[] = {
      {"15 rows, last used row 14", 0, 15, 15, 14, 12},
      {"14 rows, last used 15", 1, 14, 15, 0, 0},
      {"14 rows, last used 14", 1, 14, 14, 13, 11},
      {"last used row 0", 0, 15, 1, 0, 0},
      {"last used row 5", 1, 15, 6, 5, 4},
      {"none used: the newest save at row 6", 0, 15, 0, 6, 5},
      {"none used, two rows", 1, 2, 0, 1, 0},
      {"three rows, last used row 2: all three fit", 0, 3, 3, 2, 0},
  };
  for (const auto& c : cases) {
    open(false);
    // Saves at rows 0-7 with serials; row 6 is the newest (30), row 1 the newest of the first two.
    const std::vector<std::int32_t> serials = {4, 9, 7, 12, 3, 20, 30, 25};
    card(c.card, c.rows,
         std::vector<std::int32_t>(serials.begin(),
                                   serials.begin() + std::min<int>(c.rows, static_cast<int>(serials.size()))));
    FlowSetHeaderWord(408 + 4 * static_cast<std::size_t>(c.card), c.last_used);
    FlowSetHeaderWord(408 + 4 * static_cast<std::size_t>(1 - c.card), 3);  // the other card's word is not read
    km::save_selected_card() = static_cast<std::int16_t>(c.card);
    auto* list = new km::SaveList(&cards_);
    h_->run_frames(2);
    EXPECT_EQ(list->row_count, c.rows) << c.name;
    EXPECT_EQ(list->cursor_row, c.cursor) << c.name;
    EXPECT_EQ(list->scroll, c.top * 4) << c.name;
    // The cursor walks the rows, three at a time, from (0, 18) of the list, 54 lines a row.
    ASSERT_NE(list->cursor, nullptr);
    const auto* group = dynamic_cast<const km::ListGroup*>(list->cursor->groups[0].get());
    ASSERT_NE(group, nullptr) << c.name;
    EXPECT_EQ(group->x, 0) << c.name;
    EXPECT_EQ(group->y, 18) << c.name;
    EXPECT_EQ(group->row_step, 54) << c.name;
    EXPECT_EQ(group->view_rows, std::min(c.rows, 3)) << c.name;  // a shorter list shows all its rows
    // The row boxes follow the scroll: 54 lines a row.
    EXPECT_EQ(list->rows[static_cast<std::size_t>(c.rows - 1)]->offset[1], -km::kSaveRowHeight * c.top) << c.name;
    // Serials 4, 9, 7, 12, 3, 20, 30, 25 on the rows there are: 30 on row 6, else 9 on row 1 (two or three rows).
    EXPECT_EQ(km::save_list_highest_serial(), c.rows >= 7 ? 30 : 9) << c.name;
    EXPECT_EQ(km::save_list_highest_row(), c.rows >= 7 ? 6 : 1) << c.name;
    h_.reset();
  }
}

// A load can only choose a row that holds a readable save; a save may go anywhere, over an unreadable save too.
TEST_F(SavePageFlowTest, LoadChoosesOnlyReadableSaves) {
  struct Case {
    bool load_mode;
    int row;
    bool opens;
  };
  // Row 0 a good save, row 1 unreadable, row 2 free.
  const Case cases[] = {{true, 0, true},  {true, 1, false},  {true, 2, false},
                        {false, 0, true}, {false, 1, true}, {false, 2, true}};
  for (const auto& c : cases) {
    open(c.load_mode);
    card(0, 3, {5, 0});
    km::save_selected_card() = 0;
    auto* list = new km::SaveList(&cards_);
    EXPECT_EQ(list->not_loadable[0], 0);
    EXPECT_NE(list->not_loadable[1], 0);
    EXPECT_NE(list->not_loadable[2], 0);
    list->cursor_row = static_cast<std::int16_t>(c.row);
    list->sound = 0;
    list->on_confirm(c.row);
    // The confirm sound is left pending for the end of the list's tick; an ignored row sets none.
    EXPECT_EQ(list->sound, c.opens ? 2 : 0) << (c.load_mode ? "load" : "save") << " row " << c.row;
    h_.reset();
  }
}

// A save over an existing save (or an unreadable one: its number is positive) asks twice; a free row and a load
// ask once; "no" at either question ends the flow.
TEST_F(SavePageFlowTest, SaveOverASaveAsksTheOverwriteQuestion) {
  struct Case {
    bool load_mode;
    int row;
    int after_first;
    bool first_no;  // "no" at the first question
  };
  const Case cases[] = {{false, 0, 1, false}, {false, 1, 1, false}, {false, 0, 1, true},
                        {false, 2, 3, false}, {true, 0, 3, false}};
  for (const auto& c : cases) {
    open(c.load_mode);
    card(0, 3, {5, 0});
    km::save_selected_card() = 0;
    auto* flow = new km::LoadFlow(&cards_, 0, c.row);
    flow->tick();
    EXPECT_EQ(flow->state, c.after_first) << "row " << c.row;
    if (c.first_no) {
      flow->child_closed(1, 2, 0);  // no: the flow ends without the overwrite question
      EXPECT_EQ(flow->state, 12);
    } else if (c.after_first == 1) {
      flow->child_closed(1, 3, 0);  // yes
      EXPECT_EQ(flow->state, 2);
      flow->tick();
      EXPECT_EQ(flow->state, 3) << "the overwrite question waits";
      flow->child_closed(1, 2, 0);  // no
      EXPECT_EQ(flow->state, 12);
    } else {
      flow->child_closed(1, 2, 0);
      EXPECT_EQ(flow->state, 12);
    }
    h_.reset();
  }
}

// After a load the game header's last-used rows are the running session's, with the loaded card's set to the
// row + 1 (the loaded header brought the saved game's own rows); the load turns the menu's input off.
TEST_F(SavePageFlowTest, LoadKeepsTheSessionsLastUsedRows) {
  struct Case {
    int card;
    std::uint32_t kept0, kept1;  // the session's rows before the load
    std::uint32_t after0, after1;
  };
  // Card 1, row 1: card 0 keeps 5, card 1 becomes 2. Card 0, row 1: card 0 becomes 2, card 1 keeps 9.
  for (const Case& c : {Case{1, 5, 9, 5, 2}, Case{0, 5, 9, 2, 9}}) {
    open(true);
    card(c.card, 3, {5, 6});
    km::save_selected_card() = static_cast<std::int16_t>(c.card);
    FlowSetHeaderWord(408, c.kept0);
    FlowSetHeaderWord(412, c.kept1);
    auto* flow = new km::LoadFlow(&cards_, c.card, 1);
    flow->state = 4;  // the question was answered yes
    flow->tick();     // 4 -> 6
    flow->tick();     // 6: entries kept, transfer begun
    EXPECT_EQ(flow->state, 7);
    FlowSetHeaderWord(408, 77);  // the loaded header's own rows
    FlowSetHeaderWord(412, 88);
    flow->child_closed(1, 3, 0);
    EXPECT_EQ(flow->state, 8);
    flow->tick();
    const std::uint8_t* h = km::menu_context().header;
    EXPECT_EQ(h[408] | (h[409] << 8), static_cast<int>(c.after0)) << "card " << c.card;
    EXPECT_EQ(h[412] | (h[413] << 8), static_cast<int>(c.after1)) << "card " << c.card;
    EXPECT_EQ(h_->runtime().input_off, 1);
    h_.reset();
  }
}

// A failed transfer shows the notice of its mode; confirming the notice ends the flow.
TEST_F(SavePageFlowTest, FailedTransferShowsItsNotice) {
  open(false);
  card(0, 3, {5});
  km::save_selected_card() = 0;
  auto* flow = new km::LoadFlow(&cards_, 0, 2);
  flow->state = 7;
  flow->last_state = 7;
  flow->child_closed(1, 2, 0);  // the transfer failed
  EXPECT_EQ(flow->state, 10);
  flow->tick();
  EXPECT_EQ(flow->state, 11);
  EXPECT_NE(dynamic_cast<km::NoticeDialog*>(flow->waiting_child), nullptr);
  flow->child_closed(1, 3, 0);
  EXPECT_EQ(flow->state, 12);
}

// A listed save's row takes the save's window colours and shows one face per party entry whose character byte,
// read as signed, is above 0; an unreadable row keeps the header's colours and shows no faces.
TEST_F(SavePageFlowTest, RowShowsTheSavesColoursAndItsPartyFaces) {
  open(false);
  kt::MemcardChannel& ch = card(0, 3, {5, 0});
  kv::test::SaveBlockBuilder save;
  save.identity = kv::test::kFixtureSaveIdentity;
  save.status[0] = 3;         // entry 0: character 3
  save.status[2 * 96] = 5;    // entry 2: character 5
  save.status[5 * 96] = 240;  // entry 5: word 0 is 240, but its byte is -16 as signed: no face
  const std::array<std::uint32_t, 4> colours = {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC};
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t b = 0; b < 4; ++b) save.header[48 + 4 * i + b] = static_cast<std::uint8_t>(colours[i] >> (8 * b));
  const FlowBytes block = save.build();
  std::copy(block.begin() + 512, block.begin() + 640, ch.headers[0].begin());
  km::save_selected_card() = 0;
  auto* list = new km::SaveList(&cards_);
  const km::TextBox& good = *list->rows[0];
  EXPECT_EQ(good.colours, colours);
  std::vector<int> faces_x;
  for (const auto& e : good.entries)
    if (e.graphic() != nullptr) faces_x.push_back(e.x);
  ASSERT_EQ(faces_x.size(), 2u);
  EXPECT_EQ(faces_x[1] - faces_x[0], 48);  // entries 0 and 2, 24 apart per entry
  const km::TextBox& unreadable = *list->rows[1];
  for (const auto& e : unreadable.entries) EXPECT_EQ(e.graphic(), nullptr);
  EXPECT_NE(unreadable.colours, colours);
  EXPECT_NE(list->not_loadable[1], 0);
}

// The format dialog waits 8 frames, asks for the format, waits while the manager formats, then waits for the
// card to show ready (chosen); a failed format or a card pulled out ends it cancelled.
TEST_F(SavePageFlowTest, FormatDialogWaitsForTheFormatAndTheReadyCard) {
  enum class End { kChosen, kFailed, kRemoved };
  for (const End end : {End::kChosen, End::kFailed, End::kRemoved}) {
    SCOPED_TRACE(end == End::kChosen ? "formatted" : end == End::kFailed ? "format failed" : "card pulled out");
    open(false);
    kt::MemcardChannel& ch = cards_.channels[1];
    ch.status = kt::kCardStatusUnformatted;
    ch.step = kt::kCardStepIdle;
    ch.flags = 0;
    auto* dialog = new km::FormatDialog(&cards_);
    dialog->begin(1);
    EXPECT_EQ(dialog->step, 1);
    EXPECT_EQ(dialog->countdown, 8);
    for (int frame = 1; frame <= 7; ++frame) {
      dialog->tick();
      EXPECT_EQ(ch.flags & kt::kCardFormatRequested, 0) << "frame " << frame;
    }
    dialog->tick();  // the eighth frame asks for the format
    EXPECT_NE(ch.flags & kt::kCardFormatRequested, 0);
    EXPECT_EQ(dialog->step, 2);
    dialog->tick();
    EXPECT_EQ(dialog->step, 2) << "waits while the format is asked for";
    ch.flags = static_cast<std::uint16_t>(ch.flags & ~kt::kCardFormatRequested);
    if (end == End::kFailed) {
      ch.flags |= kt::kCardFormatFailed;
      dialog->tick();
      EXPECT_EQ(dialog->step, 0);
      h_->run_frames(2);
      EXPECT_EQ(dialog->close_kind, 2);
      h_.reset();
      continue;
    }
    dialog->tick();
    EXPECT_EQ(dialog->step, 3);
    dialog->tick();
    EXPECT_EQ(dialog->step, 3) << "the card is still being examined";
    ch.status = end == End::kChosen ? kt::kCardStatusReady : kt::kCardStatusNoCard;
    dialog->tick();
    if (end == End::kChosen) {
      EXPECT_EQ(dialog->step, 4);
      dialog->tick();
    }
    h_->run_frames(2);
    EXPECT_EQ(dialog->close_kind, end == End::kChosen ? 3 : 2);
    h_.reset();
  }
}

// A question closes cancelled once the card is gone (neither ready nor unformatted); "no" answers like cancel,
// "yes" closes chosen with result 0.
TEST_F(SavePageFlowTest, QuestionClosesWhenTheCardGoesAndAnswersYesOrNo) {
  struct Case {
    const char* name;
    std::int16_t status_after;
    std::int16_t choice;  // -1: no confirm
    int close_kind;
  };
  const Case cases[] = {{"card pulled out", kt::kCardStatusNoCard, -1, 2},
                        {"card now unformatted stays", kt::kCardStatusUnformatted, -1, 0},
                        {"yes", kt::kCardStatusReady, 0, 3},
                        {"no", kt::kCardStatusReady, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(false);
    kt::MemcardChannel& ch = card(0, 3, {5});
    km::save_selected_card() = 0;
    auto* question = new km::CheckDialog(&cards_);
    question->ask();
    h_->run_frames(12);  // past the opening delay
    EXPECT_EQ(question->close_kind, 0);
    ch.status = c.status_after;
    if (c.choice >= 0) {
      question->choice = c.choice;
      question->on_confirm(c.choice);
    }
    h_->run_frames(3);
    EXPECT_EQ(question->close_kind, c.close_kind);
    if (c.close_kind == 3) EXPECT_EQ(question->result, 0);
    h_.reset();
  }
}

// Confirming a card: a ready card with rows opens its list; a full card without saves of this game shows a notice
// instead of an empty list; an unformatted card asks to format in a save and shows a notice in a load; an empty
// slot does nothing.
TEST_F(SavePageFlowTest, ConfirmOnACardOpensWhatTheCardAllows) {
  enum class Opens { kList, kNotice, kFormat, kNothing };
  struct Case {
    const char* name;
    bool load_mode;
    std::int16_t status;
    int rows;
    Opens opens;
  };
  const Case cases[] = {
      {"a card with free rows", false, kt::kCardStatusReady, 2, Opens::kList},
      {"a full card without saves, saving", false, kt::kCardStatusReady, 0, Opens::kNotice},
      {"a full card without saves, loading", true, kt::kCardStatusReady, 0, Opens::kNotice},
      {"an unformatted card, saving", false, kt::kCardStatusUnformatted, 0, Opens::kFormat},
      {"an unformatted card, loading", true, kt::kCardStatusUnformatted, 0, Opens::kNotice},
      {"no card", false, kt::kCardStatusNoCard, 0, Opens::kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.load_mode);
    km::menu_context().page_graphics = kv::test::BuildLoadScreenFiles().page_graphics;
    kt::MemcardChannel& ch = card(0, c.rows, {});
    ch.status = c.status;
    km::save_selected_card() = 0;
    auto* page = new km::SaveMenu();
    page->cards = &cards_;
    h_->run_frames(1);  // the card's selectable flag
    page->on_confirm(0);
    km::Widget* focus = km::focused_widget();
    switch (c.opens) {
      case Opens::kList:
        EXPECT_NE(dynamic_cast<km::SaveList*>(focus), nullptr);
        break;
      case Opens::kNotice:
        EXPECT_NE(dynamic_cast<km::NoticeDialog*>(focus), nullptr);
        break;
      case Opens::kFormat:
        EXPECT_NE(dynamic_cast<km::FormatFlow*>(focus), nullptr);
        break;
      case Opens::kNothing:
        EXPECT_EQ(focus, page);
        break;
    }
    h_.reset();
  }
}

// The transfer's bar: the shown value moves toward the target by 76 a frame (it may pass it by up to 75), the
// bar is shown x 176 / total wide, drawn over a 176-wide trough, both 12 lines high, trough first.
TEST_F(SavePageFlowTest, ProgressBarStepsTowardItsTarget) {
  open(false);
  auto* dialog = new km::ProgressDialog(&cards_);
  ASSERT_NE(dialog->box, nullptr);
  dialog->box->target = 100;
  dialog->box->total = 200;
  dialog->box->shown = 0;
  struct Expect {
    int shown;
    int width;
  };
  // 76 x 176 / 200 = 66; 152 x 176 / 200 = 133 (past the target by 52, then it stays).
  for (const Expect e : {Expect{76, 66}, Expect{152, 133}, Expect{152, 133}}) {
    h_->run_frames(1);
    EXPECT_EQ(dialog->box->shown, e.shown);
    const auto quads = h_->drawn_packets(0x38);
    ASSERT_GE(quads.size(), 2u);
    const auto& trough = quads[quads.size() - 2];
    const auto& bar = quads[quads.size() - 1];
    ASSERT_EQ(trough.words.size(), 8u);
    ASSERT_EQ(bar.words.size(), 8u);
    const auto x_of = [](std::uint32_t w) { return static_cast<int>(static_cast<std::int16_t>(w & 0xFFFF)); };
    const auto y_of = [](std::uint32_t w) { return static_cast<int>(static_cast<std::int16_t>(w >> 16)); };
    EXPECT_EQ(x_of(trough.words[3]) - x_of(trough.words[1]), 176);
    EXPECT_EQ(x_of(bar.words[1]), x_of(trough.words[1]));
    EXPECT_EQ(x_of(bar.words[3]) - x_of(bar.words[1]), e.width);
    EXPECT_EQ(y_of(bar.words[5]) - y_of(bar.words[1]), 12);
    EXPECT_EQ(y_of(trough.words[5]) - y_of(trough.words[1]), 12);
  }
}

// A load through the page in the field's menus: the loaded settings apply, the session knows a save was loaded,
// the stick is set up again from the loaded header (rest offsets from bytes 71 and 72, dead zone 32, limits 80),
// the voice banks of members 0-3 are reloaded, and the page closes chosen with result 0.
std::vector<int>& FlowReloadedMembers() {
  static std::vector<int> members;
  return members;
}

TEST_F(SavePageFlowTest, ALoadInTheFieldMenusReloadsTheFrontMembersAndClosesThePage) {
  kv::test::MenuHarnessOptions options;  // the field's menus: text mode 1
  h_ = std::make_unique<kv::test::MenuHarness>(options);
  km::save_page_state_reset();
  h_->session().load_mode = 1;
  h_->session().file3026_held = 1;  // no load of file 3026 is queued
  km::menu_context().page_graphics = kv::test::BuildLoadScreenFiles().page_graphics;
  FlowReloadedMembers().clear();
  km::set_party_change_hook([](int slot) { FlowReloadedMembers().push_back(slot); });
  std::uint8_t* header = km::menu_context().header;
  header[16] = 10;  // 10 play minutes
  header[70] = 0;   // vibration off
  header[71] = 5;
  header[72] = 9;
  auto* page = new km::SaveMenu();
  page->child_closed(1, 3, 0);
  EXPECT_EQ(h_->session().save_loaded, 1);
  EXPECT_EQ(kv::game::play_seconds(), 600);
  EXPECT_EQ(kv::game::pad_state().actuator[0], 0);
  EXPECT_EQ(kv::game::pad_state().centre_offset[0], (std::array<std::int8_t, 4>{0, 0, 5, 9}));
  EXPECT_EQ(kv::game::pad_state().dead_zone[0], 32);
  EXPECT_EQ(kv::game::pad_state().limit[0], (std::array<std::uint8_t, 4>{80, 80, 80, 80}));
  EXPECT_EQ(FlowReloadedMembers(), (std::vector<int>{0, 1, 2, 3}));
  h_->run_frames(1);
  EXPECT_EQ(page->close_kind, 3);
  EXPECT_EQ(page->result, 0);
  km::set_party_change_hook(nullptr);
}

}  // namespace
