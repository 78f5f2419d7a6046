// The tactics page on damaged member records: an id past the twelve characters has no order-name set, even where
// the bytes after the table hold a value, and a stored order past the six puts the orders cursor on the last.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "game/field/party/party_records.h"
#include "game/menu/camp/tactics_page.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/window_list.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/menu/camp_tables_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

class TacticsRulesTest : public kv::test::MenuPageTest {
 protected:
  /// File 3018 with places 0-7 in order, character 12's set 1 and `after` in the byte that an id of 13 would name
  /// (the first byte of the formation table that follows the twelve sets).
  static std::map<std::uint32_t, std::vector<std::uint8_t>> TacticsRulesFiles(std::uint8_t after) {
    kv::test::MenuFileImage image = kv::test::MenuFileImage::Program();
    const unsigned char places[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    kv::test::SetPartyPlaceTable(image, places);
    kv::test::SetOrderNameSet(image, 12, 1);
    image.put_u8(kOrderNameSets + 13, after);
    return {{kPartyPagesFile, image.entry()}};
  }
};

TEST_F(TacticsRulesTest, OnlyTheTwelveCharactersHaveOrderNameSets) {
  StartMenu(TacticsRulesFiles(4));
  EXPECT_EQ(order_name_set(12), 1);
  EXPECT_EQ(order_name_set(13), 0) << "byte 0x800808f4 is the formation table's, not a set";
}

TEST_F(TacticsRulesTest, AStoredOrderPastTheSixPutsTheCursorOnTheLast) {
  StartMenu(TacticsRulesFiles(0));
  struct Case {
    int stored;
    int cursor;
  };
  const Case cases[] = {{3, 3}, {5, 5}, {9, 5}, {255, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    kv::test::PutMember(kv::test::PartyRecordBuilder().id(4).stats_byte(kStatsOrder, static_cast<std::uint8_t>(c.stored)),
                        0);
    field::select_member(0);
    MenuPages& pages = h_->pages();
    pages.page = kTacticsPage;
    pages.phase = kPagePhaseEnter;
    tactics_page_handler(pages);
    auto* page = dynamic_cast<TacticsPage*>(h_->windows().focus());
    ASSERT_NE(page, nullptr);
    h_->run_frames(20);
    page->page_cursor = 0;
    h_->pad({kv::test::menu_button::kConfirm});
    h_->run_frames(8);
    auto* dialog = dynamic_cast<OrdersDialog*>(h_->windows().focus());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->order, c.cursor);
    // Confirming there stores the order under the cursor.
    h_->pad({kv::test::menu_button::kConfirm});
    h_->run_frames(12);
    EXPECT_EQ(kv::test::MemberStats(0).u8(kStatsOrder), c.cursor);
    StartMenu(TacticsRulesFiles(0));
  }
}

}  // namespace
}  // namespace kv::game::menu
