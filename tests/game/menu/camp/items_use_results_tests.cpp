// What using an item from the items page leads to: a picture item closes the page toward the picture page with
// the picture's number, a party-wide item is used up only when it changes something, and knocking out the last
// member able to act ends the menu.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/items_page.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace {

namespace km = kv::game::menu;
namespace kf = kv::game::field;

// File 3001 (based at 0x80088000) with picture 41 for item 8.
std::vector<std::uint8_t> UseResultsTables() {
  kv::test::ConsoleImageBuilder image(0x80088000u, 0x6000);
  image.put_u8(0x8008D242u + 8, 41);
  return image.entry();
}

class ItemsUseResultsTest : public ::testing::Test {
 protected:
  ItemsUseResultsTest() : h_(kv::test::PartyTablesDisc({{3001, UseResultsTables()}})) {
    kv::test::WriteMenuButtonMap();
    kv::test::ItemRecordBuilder items;
    items.item(8).byte(41, 0x02);               // a picture item
    items.item(70).byte(41, 0x02).effect(53);   // sets flag 38 for the party
    items.item(71).byte(41, 0x02).effect(37);   // knocks the target out
    std::vector<kf::ItemRecord> table;
    for (const auto& r : items.record_list(71)) table.push_back(kf::ItemRecord{r});
    kf::menu_item_table_load(std::move(table));
    kv::test::ClearParty();
    kv::test::PutMember(kv::test::PartyRecordBuilder().id(1).hp(200, 200, 50).level(3), 0);
    kv::test::PutMember(kv::test::PartyRecordBuilder().id(2).hp(100, 100, 0).conditions(0x01), 1);
    const kf::BlockView inv = kf::inventory();
    kv::test::ClearInventory(inv);
    kv::test::PutInventoryEntry(inv, 0, 8, 1);
    kv::test::PutInventoryEntry(inv, 1, 70, 2);
    kv::test::PutInventoryEntry(inv, 2, 71, 1);
  }
  ~ItemsUseResultsTest() override {
    kf::menu_item_table_reset();
    km::items_page_reset_for_tests();
  }
  km::ItemsPage* open_page() {
    auto* page = new km::ItemsPage();
    h_.run_frames(20);  // the fade-in
    return page;
  }
  kv::test::MenuHarness h_;
};

TEST_F(ItemsUseResultsTest, APictureItemClosesThePageWithItsPictureNumber) {
  km::ItemsPage* page = open_page();
  page->cursor = 0;
  page->on_confirm(0);
  EXPECT_EQ(kf::inventory_count(8), 0);
  EXPECT_EQ(h_.session().argument, 41);
  h_.run_frames(1);  // the close is taken at the next frame (the page then fades out and goes)
  EXPECT_EQ(page->close_kind, 3);
  EXPECT_EQ(page->result, km::kItemsClosePicture);
}

TEST_F(ItemsUseResultsTest, APartyWideItemIsUsedOnlyWhileItChangesSomething) {
  km::ItemsPage* page = open_page();
  page->cursor = 1;
  page->sound = 0;
  page->on_confirm(0);
  EXPECT_EQ(kf::inventory_count(70), 1);
  EXPECT_NE(kv::test::FieldHarness::flags().u8(38 / 8) & (1 << (38 % 8)), 0);
  // The flag is set now: the second use changes nothing, keeps the item and plays nothing.
  page->sound = 0;
  page->on_confirm(0);
  EXPECT_EQ(kf::inventory_count(70), 1);
  EXPECT_EQ(page->sound, 0);
  EXPECT_EQ(page->close_kind, 0);
}

// Member 0 is the only one able to act; knocking them out requests the game over: the dialog closes cancelled
// and the page closes with the result that ends the menu.
TEST_F(ItemsUseResultsTest, KnockingOutTheLastAbleMemberEndsTheMenu) {
  km::ItemsPage* page = open_page();
  page->cursor = 2;
  page->on_confirm(0);
  auto* use = dynamic_cast<km::UseOnMember*>(page->waiting_child);
  ASSERT_NE(use, nullptr);
  h_.run_frames(12);
  use->cursor = 0;
  use->on_confirm(0);
  EXPECT_EQ(kf::status_record_of(0).u8(kf::member::kConditions) & 0x01, 0x01);
  EXPECT_EQ(h_.session().game_over_request, 1);
  for (int i = 0; i < 30 && page->close_kind == 0; ++i) h_.run_frames(1);
  EXPECT_EQ(page->close_kind, 3);
  EXPECT_EQ(page->result, km::kItemsCloseQuit);
}

}  // namespace
