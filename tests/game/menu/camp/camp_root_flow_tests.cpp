// The root page's command flow on a built page: where each result leads, choosing a member and going back to
// the command list, and the results the combat, data and third dialogs give the page.
#include <gtest/gtest.h>

#include <vector>

#include "game/field/party/party_records.h"
#include "game/menu/camp/camp_root.h"
#include "game/menu/framework/text_box.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace {

namespace field = kv::game::field;
namespace menu = kv::game::menu;
using kv::test::PartyRecordBuilder;

TEST(CampRootFlow, EachResultBelow13LeadsToItsPage) {
  const std::vector<int> want = {2, 3, 4, 5, 6, 7, 17, 8, 9, 10, 11, 12, 13};
  for (int a = 0; a < 13; ++a) EXPECT_EQ(menu::camp_root_next_page(a), want[static_cast<std::size_t>(a)]) << a;
  EXPECT_EQ(menu::camp_root_next_page(13), -1);
}

class CampRootFlowTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override {
    StartMenu(*kv::test::PartyTablesDisc().disc);
    kv::test::ClearParty();
    kv::test::PutMember(PartyRecordBuilder().id(1).level(4), 0);
    kv::test::PutMember(PartyRecordBuilder().id(2).level(4), 1);
    field::select_member(0);
  }
};

TEST_F(CampRootFlowTest, CancellingTheMemberChoiceGoesBackToTheCommandsWithoutLeaving) {
  auto* page = new menu::CampMenu();
  const int cell = page->command_box->ot_cell;
  menu::Cursor* commands = page->cursor;
  page->choice = menu::kRootCommandEquipment;
  page->on_confirm(1);
  EXPECT_EQ(page->mode, 1);
  EXPECT_EQ(page->command_box->ot_cell, cell - 2) << "the command box goes behind the member boxes";
  EXPECT_NE(page->cursor, commands) << "a member cursor replaces the command cursor";
  EXPECT_EQ(page->closing, 0);

  page->on_cancel(1);
  EXPECT_EQ(page->mode, 0);
  EXPECT_EQ(page->command_box->ot_cell, cell);
  EXPECT_EQ(page->cursor, commands);
  EXPECT_EQ(page->closing, 0) << "only a cancel on the command list ends the menu";
  EXPECT_EQ(page->sound, 6);
}

TEST_F(CampRootFlowTest, TheDialogsChosenValuesCloseThePageWithTheirOffsets) {
  struct Case {
    int tag;
    int close_kind;
    int value;
    bool closes;
    int result;
    int load_mode;
  };
  // Tag 1 (data): load mode := value, result 6; tag 2 (combat): value + 7; tag 3: value + 10; a cancelled
  // dialog (close kind 2) changes nothing.
  const Case cases[] = {
      {1, 3, 1, true, 6, 1}, {2, 3, 2, true, 9, 0}, {3, 3, 2, true, 12, 0}, {2, 2, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag * 10 + c.close_kind);
    h_->session().load_mode = 0;
    auto* page = new menu::CampMenu();
    page->child_closed(c.tag, c.close_kind, c.value);
    EXPECT_EQ(page->closing != 0, c.closes);
    if (c.closes) EXPECT_EQ(page->result, c.result);
    EXPECT_EQ(h_->session().load_mode, c.load_mode);
    page->detach();
  }
}

}  // namespace
