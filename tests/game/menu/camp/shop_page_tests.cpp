// Tests of the shop page: unit prices with discounts, bonuses and shifts, the lists of the shop kinds, quantity
// limits and totals, buying and selling under a scripted pad, mail orders, and the refusals that keep a
// settlement from losing items or overwriting a paid order.
#include "game/menu/camp/shop_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "runtime/host/controller.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

using Bytes = std::vector<std::uint8_t>;

using kv::test::menu_button::kCancel;
using kv::test::menu_button::kConfirm;
using pad_button::kDown;
using pad_button::kRight;

// ---- Prices ----

TEST(ShopPrice, UnitPricesFollowTheDiscountBonusAndShiftWithSeparateTruncation) {
  struct Case {
    const char* name;
    int item;
    std::int32_t value;
    std::uint8_t sell;
    ShopPricing pricing;
    std::int64_t expected;
  };
  // Worked by hand from the price rules (each division truncating toward zero on its own).
  const Case cases[] = {
      {"plain buy", 10, 1000, 0, {true, 0, 0, 0, 0}, 1000},
      {"both discount flags: 25 + 5", 10, 1000, 0, {true, 30, 0, 0, 0}, 700},
      {"discount and shift up: 1000 + 90 - 250", 10, 1000, 0, {true, 25, 0, 9, 0}, 840},
      {"shift down on an odd price: 333 - 19 (-19.98)", 10, 333, 0, {true, 0, 0, -6, 0}, 314},
      {"dear item priced in tens: 1,234,567 x 10", 10, 12'345'678, 0, {true, 0, 0, 0, 0}, 12'345'670},
      {"dear item with the discount: (1,234,567 - 370,370) x 10", 10, 12'345'678, 0, {true, 30, 0, 0, 0}, 8'641'970},
      {"sell at 50 % with bonus 6: 500 + 30", 10, 1000, 50, {false, 0, 6, 0, 0}, 530},
      {"sell 999 at 33 %: 329 + 29 - 19", 10, 999, 33, {false, 0, 9, -6, 0}, 339},
      {"the negative item bought gives money", kShopNegativeItem, 500, 0, {true, 0, 0, 0, 0}, -500},
      {"the negative item with a discount: -500 + 150", kShopNegativeItem, 500, 0, {true, 30, 0, 0, 0}, -350},
      {"the negative item sold takes money", kShopNegativeItem, 500, 50, {false, 0, 0, 0, 0}, -250},
      {"the timed item adds its play-time add-on", kShopTimedItem, 100, 0, {true, 0, 0, 0, 15'000}, 15'100},
      {"the add-on goes only to the timed item", 10, 100, 0, {true, 0, 0, 0, 15'000}, 100},
      {"a price of 0 is 1", 10, 0, 0, {true, 0, 0, 0, 0}, 1},
      {"a sell price that rounds to 0 is 1", 10, 1, 50, {false, 0, 0, 0, 0}, 1},
      // Items worth more than 8.4 million overflowed 32 bits in c x 255 and in the dear buy prices.
      {"9,000,000 sold at 255 %", 10, 9'000'000, 255, {false, 0, 0, 0, 0}, 22'950'000},
      {"2,000,000,000 sold at 100 %", 10, 2'000'000'000, 100, {false, 0, 0, 0, 0}, 2'000'000'000},
      {"2,000,000,000 bought with shift 30", 10, 2'000'000'000, 0, {true, 0, 0, 30, 0}, 2'600'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shop_unit_price(c.item, c.value, c.sell, c.pricing), c.expected);
  }
}

TEST(ShopPrice, AddOnGrowsPerMinuteAndTheMoneyBoxAndRowsClampToTheirDigits) {
  EXPECT_EQ(shop_timed_addon(59), 0);
  EXPECT_EQ(shop_timed_addon(3599), 59 * 250);
  EXPECT_EQ(shop_timed_addon(3600), 60 * 250);
  const std::pair<std::int64_t, std::int64_t> shown[] = {
      {0, 0},
      {999'999'999, 999'999'999},
      {1'000'000'000, 999'999'999},
      {-999'999'999, -999'999'999},
      {-4'000'000'000, -999'999'999},
  };
  for (const auto& [value, expected] : shown) EXPECT_EQ(shop_money_shown(value), expected) << value;
  // A row's eight digits: the recorded clamp, so 123,456,780 shows as 99,999,999 and not as 23,456,780.
  const std::pair<std::int64_t, std::int64_t> row[] = {
      {99'999'999, 99'999'999},
      {123'456'780, 99'999'999},
      {-123'456'780, -99'999'999},
      {1, 1},
  };
  for (const auto& [value, expected] : row) EXPECT_EQ(shop_row_price(value), expected) << value;
}

// ---- The page under a menu harness ----

struct ShopFixture {
  // Shop number -> items of its table list (no entry: the table word stays 0).
  std::map<int, std::vector<std::uint16_t>> lists;
  std::vector<std::int16_t> delays;  // per delivery level
  std::int16_t delay_255 = 0;        // the word where a delivery level of -1 held in a byte would read
  // item -> (price, sell percent)
  std::map<int, std::pair<std::int32_t, std::uint8_t>> items;
  // item -> count, added to the inventory in this order
  std::vector<std::pair<int, int>> inventory;
  std::uint32_t money = 0;
};

constexpr std::uint32_t kListsAddress = 0x80080000u;

Bytes shop_menu_file(const ShopFixture& fx) {
  auto image = test::MenuFileImage::Program(0x4000);
  std::uint32_t at = kListsAddress;
  for (const auto& [shop, items] : fx.lists) {
    image.u32s(kShopTableAddress + 4u * static_cast<std::uint32_t>(shop), {at});
    for (const std::uint16_t item : items) {
      image.u16s(at, {item});
      at += 2;
    }
    image.u16s(at, {0});
    at += 2;
  }
  for (std::size_t i = 0; i < fx.delays.size(); ++i) {
    image.u16s(kShopDeliveryDelays + 2u * static_cast<std::uint32_t>(i), {static_cast<std::uint16_t>(fx.delays[i])});
  }
  if (fx.delay_255 != 0) {
    image.u16s(kShopDeliveryDelays + 2u * 255u, {static_cast<std::uint16_t>(fx.delay_255)});
  }
  return image.entry(0);
}

void set_member_id(int slot, int id) {
  const field::BlockView status = test::FieldHarness::member_status();
  status.set_u16(static_cast<std::size_t>(slot) * 96 + field::member::kWord0, static_cast<std::uint32_t>(id));
  status.set_u8(static_cast<std::size_t>(slot) * 96 + field::member::kConditions, 0);
}

int slot_of(int item) { return field::inventory_find(field::inventory(), item); }

class ShopPageTest : public ::testing::Test {
 protected:
  void open(int shop, const ShopFixture& fx) {
    test::MenuHarnessOptions options;
    options.menu_type = kMenuTypeShop;
    options.disc = std::map<std::uint32_t, Bytes>{{static_cast<std::uint32_t>(kShopMenuFile), shop_menu_file(fx)}};
    harness_ = std::make_unique<test::MenuHarness>(options);
    harness_->session().argument = static_cast<std::int16_t>(shop);
    test::WriteMenuButtonMap();
    // The menu data block is there (the root page read it), so the lists are built at once.
    menu_context().menu_data = test::BuildMenuDataBlock({}, {});
    test::ItemRecordBuilder records;
    records.item(600).price(0);
    for (const auto& [item, price] : fx.items) records.item(item).price(price.first).sell(price.second);
    std::vector<field::ItemRecord> table;
    for (const auto& r : records.record_list()) table.push_back(field::ItemRecord{r});
    field::menu_item_table_load(std::move(table));
    for (int s = 0; s < 8; ++s) set_member_id(s, s == 0 ? 1 : 0);
    field::select_member(0);
    for (const auto& [item, count] : fx.inventory) field::inventory_add(field::inventory(), item, count, 1);
    field::game_header().set_u32(field::header::kMoney, fx.money);
  }
  void TearDown() override {
    harness_.reset();
    field::menu_item_table_reset();
  }
  // Presses a button for one frame, then lets the delays run out.
  void press(std::uint16_t button, int idle = 8) {
    std::vector<std::uint16_t> words(static_cast<std::size_t>(idle) + 1, 0);
    words[0] = button;
    harness_->pad(words);
    ended_ = harness_->run_pages(idle + 1) || ended_;
  }
  static std::vector<int> items_of(const std::vector<ShopEntry>& list) {
    std::vector<int> out;
    for (const ShopEntry& e : list) out.push_back(e.item);
    return out;
  }

  std::unique_ptr<test::MenuHarness> harness_;
  bool ended_ = false;
};

TEST_F(ShopPageTest, ListsFollowTheShopKind) {
  struct Case {
    const char* name;
    int shop;
    std::vector<int> flags;  // set before the page opens
    std::vector<int> buy;
    std::vector<int> owned;  // owned counts of the buy entries
    std::vector<int> sell;
  };
  ShopFixture fx;
  fx.lists = {{5, {10, 11, 12}}, {kShopTradeA, {10}}, {kShopTradeB, {196, 197, 198}}};
  fx.items = {{10, {100, 50}}, {11, {200, 50}}, {196, {10, 50}}, {197, {10, 50}}};
  fx.inventory = {{11, 4}, {600, 1}, {197, 2}, {10, 20}};
  const Case cases[] = {
      {"ordinary shop: table list; sells what has a price", 5, {}, {10, 11, 12}, {20, 4, 0}, {11, 197, 10}},
      {"shop 57 buys only the traded items", kShopTradeA, {}, {10}, {20}, {197}},
      {"shop 88 sells back what was traded to it",
       kShopTradeB,
       {kShopFlagSoldToB + 196, kShopFlagSoldToB + 198},
       {196, 198},
       {0, 0},
       {197}},
      {"a shop whose table entry does not resolve buys nothing", 7, {}, {}, {}, {11, 197, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.shop, fx);
    for (const int f : c.flags) {
      const auto byte = static_cast<std::size_t>(f / 8);
      test::FieldHarness::flags().set_u8(byte, test::FieldHarness::flags().u8(byte) | (1u << (f % 8)));
    }
    auto* shop = new Shop();
    EXPECT_EQ(items_of(shop->buy_list), c.buy);
    std::vector<int> owned;
    for (const ShopEntry& e : shop->buy_list) owned.push_back(e.owned);
    EXPECT_EQ(owned, c.owned);
    EXPECT_EQ(items_of(shop->sell_list), c.sell);
    EXPECT_EQ(shop->buy_not_empty, c.buy.empty() ? 0 : 1);
    EXPECT_EQ(shop->can_settle, 1);
    harness_.reset();
  }
}

TEST_F(ShopPageTest, ShopListsAreReadAtMost256EntriesLong) {
  ShopFixture fx;
  fx.lists[5] = std::vector<std::uint16_t>(300, 10);  // 300 entries before the terminator
  open(5, fx);
  EXPECT_EQ(shop_table_list(5).size(), static_cast<std::size_t>(kShopListMax));
  auto* shop = new Shop();
  EXPECT_EQ(shop->buy_list.size(), static_cast<std::size_t>(kShopListMax));
  EXPECT_TRUE(shop_table_list(-1).empty());
  EXPECT_TRUE(shop_table_list(30000).empty());
}

TEST_F(ShopPageTest, ListPercentagesComeFromFlagsAndTheBestSeller) {
  ShopFixture fx;
  fx.lists[5] = {10};
  fx.items = {{10, {1000, 50}}};
  fx.inventory = {{10, 1}};
  open(5, fx);
  for (const int f : {kShopFlagDiscount25, kShopFlagDiscount5}) {
    const auto byte = static_cast<std::size_t>(f / 8);
    test::FieldHarness::flags().set_u8(byte, test::FieldHarness::flags().u8(byte) | (1u << (f % 8)));
  }
  set_member_id(3, 4);
  field::select_member(3);
  field::set_skill_level(4, 2);  // the best seller: 3 x 2 percent
  field::select_member(0);
  auto* shop = new Shop();
  shop->list_mode = 1;
  auto* buying = new ShopList(shop);
  EXPECT_EQ(buying->buy_discount, 30);
  EXPECT_EQ(buying->price(10), 700);
  EXPECT_EQ(field::current_slot(), 0) << "the current member is selected again";
  shop->list_mode = 0;
  auto* selling = new ShopList(shop);
  EXPECT_EQ(selling->sell_bonus, 6);
  EXPECT_EQ(selling->price(10), 530);
}

TEST_F(ShopPageTest, QuantitiesStopAtTheirLimitsAndTotalsFollow) {
  ShopFixture fx;
  fx.lists[5] = {10, 20};
  fx.items = {{10, {100, 50}}, {20, {2'000'000'000, 50}}};
  fx.inventory = {{10, 18}};
  fx.money = 1000;
  open(5, fx);
  auto* shop = new Shop();
  shop->list_mode = 1;
  auto* list = new ShopList(shop);
  // Owned 18: two more reach 20 and a third is refused; left below 0 is refused.
  list->on_left_right(1);
  EXPECT_EQ(shop->buy_list[0].quantity, 0);
  for (int i = 0; i < 3; ++i) list->on_left_right(2);
  EXPECT_EQ(shop->buy_list[0].quantity, 2);
  EXPECT_EQ(shop->buy_total, 200);
  EXPECT_EQ(shop->money_after, 800);
  list->on_left_right(1);
  EXPECT_EQ(shop->buy_total, 100);
  // Two of an item worth 2,000,000,000: a total of 4,000,000,000 that a 32-bit total wrapped.
  list->cursor_index = 1;
  list->on_left_right(2);
  list->on_left_right(2);
  EXPECT_EQ(shop->buy_total, 4'000'000'100);
  EXPECT_EQ(shop->money_after, 1000 - 4'000'000'100);
  // The money does not reach: the list shows the notice instead of the settle question, and settle changes
  // nothing.
  list->on_confirm(1);
  EXPECT_EQ(list->sound, 0);
  EXPECT_EQ(dynamic_cast<SettleDialog*>(focused_widget()), nullptr);
  // Selling stops at the owned count.
  shop->list_mode = 0;
  auto* selling = new ShopList(shop);
  for (int i = 0; i < 20; ++i) selling->on_left_right(2);
  EXPECT_EQ(shop->sell_list[0].quantity, 18);
  EXPECT_EQ(shop->sell_total, 18 * 50);
}

// The timed item's add-on is taken from the play time when the lists are built: a minute that passes while the
// list is open changes neither its price nor what taking a unit back returns, so the totals cannot drift.
TEST_F(ShopPageTest, TheTimedItemKeepsThePriceOfTheMomentTheListsWereBuilt) {
  ShopFixture fx;
  fx.lists[5] = {kShopTimedItem};
  fx.items = {{kShopTimedItem, {100, 50}}};
  fx.money = 10'000;
  open(5, fx);
  play_seconds_set(2 * 60 + 30);  // two whole minutes: 500 on top of the item's 100
  auto* shop = new Shop();
  shop->list_mode = 1;
  auto* list = new ShopList(shop);
  list->on_left_right(2);
  EXPECT_EQ(shop->buy_total, 600);
  play_seconds_set(10 * 60);
  EXPECT_EQ(list->price(kShopTimedItem), 600);
  list->on_left_right(2);
  list->on_left_right(1);
  list->on_left_right(1);
  EXPECT_EQ(shop->buy_list[0].quantity, 0);
  EXPECT_EQ(shop->buy_total, 0);
  play_seconds_reset();
}

TEST_F(ShopPageTest, BuyAndSellWithThePadThenSettleFromTheRootMenu) {
  ShopFixture fx;
  fx.lists[5] = {10, 11};
  fx.items = {{10, {1000, 50}}, {11, {300, 50}}, {12, {2000, 50}}};
  fx.inventory = {{10, 3}, {12, 5}};
  fx.money = 5000;
  open(5, fx);
  const int f = kShopFlagDiscount25;
  test::FieldHarness::flags().set_u8(static_cast<std::size_t>(f / 8), 1u << (f % 8));
  register_menu_page(kShopPage, shop_page_handler);
  harness_->run_pages(20);  // the page enters and fades in

  press(kConfirm);  // Buy
  press(kRight);    // item 10: one at 750
  press(kRight);    // two
  press(kCancel);   // back to the root menu; the quantities stay
  press(kRight);    // Sell
  press(kConfirm);
  press(kDown);   // item 12
  press(kRight);  // one at 1000
  press(kCancel);
  press(kRight);  // Settle
  press(kConfirm);
  for (int i = 0; i < 40 && !ended_; ++i) press(0, 1);

  EXPECT_TRUE(ended_) << "the settlement ends the menu";
  EXPECT_EQ(field::game_header().u32(field::header::kMoney), 5000u - 1500u + 1000u);
  EXPECT_EQ(field::inventory_count(10), 5);
  EXPECT_EQ(field::inventory_count(12), 4);
  EXPECT_TRUE(field::inventory_slot_valid(field::inventory(), slot_of(10)));
  EXPECT_TRUE(field::inventory_slot_valid(field::inventory(), slot_of(12)));
  EXPECT_NE(field::inventory().u16(2 * static_cast<std::size_t>(slot_of(10))) & field::kEntryMarkBit, 0);
  EXPECT_EQ(harness_->session().shop_result, 1);
  EXPECT_EQ(test::FieldHarness::flags().u8(static_cast<std::size_t>(f / 8)), 0) << "the discount is used up";
}

// Confirm in a list opens the settle question with one confirm sound, not one from the list and another from the
// question as it appears.
TEST_F(ShopPageTest, TheSettleQuestionOpensWithOneConfirmSound) {
  ShopFixture fx;
  fx.lists[5] = {10};
  fx.items = {{10, {100, 50}}};
  fx.money = 1000;
  open(5, fx);
  register_menu_page(kShopPage, shop_page_handler);
  harness_->run_pages(20);
  test::MenuSoundLog log;
  press(kConfirm);  // Buy
  press(kRight);    // one of item 10
  test::MenuSounds().clear();
  press(kConfirm);  // the settle question
  ASSERT_NE(dynamic_cast<SettleDialog*>(focused_widget()), nullptr);
  EXPECT_EQ(test::MenuSounds(), std::vector<int>{kSoundConfirm});
}

TEST_F(ShopPageTest, SettlingNothingShowsTheNoticeAndChangesNothing) {
  ShopFixture fx;
  fx.lists[5] = {10};
  fx.items = {{10, {1000, 50}}};
  fx.inventory = {{10, 3}};
  fx.money = 5000;
  open(5, fx);
  auto* shop = new Shop();
  EXPECT_EQ(shop->settle(), 0);
  EXPECT_EQ(field::game_header().u32(field::header::kMoney), 5000u);
  EXPECT_EQ(field::inventory_count(10), 3);
  EXPECT_EQ(harness_->session().shop_result, 0);
}

// Mend: a settlement that the inventory cannot take is refused before any money is taken.
TEST_F(ShopPageTest, BoughtItemsThatDoNotFitBlockTheSettlement) {
  struct Case {
    const char* name;
    int sell_quantity;  // of the first slot's item
    bool settles;
  };
  const Case cases[] = {
      {"a full inventory takes no new item", 0, false},
      {"selling a whole slot first makes room", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShopFixture fx;
    fx.lists[5] = {10};
    fx.items = {{10, {100, 50}}, {50, {100, 50}}};
    fx.money = 5000;
    open(5, fx);
    // Every slot holds one of item 50.
    const field::BlockView inv = field::inventory();
    for (int i = 0; i < field::kInventoryEntries; ++i) {
      inv.set_u16(2 * static_cast<std::size_t>(i), 50u | (1u << field::kEntryCountShift));
      field::inventory_refresh_check(inv, i);
    }
    auto* shop = new Shop();
    shop->buy_list[0].quantity = 1;
    shop->buy_total = 100;
    shop->sell_list[0].quantity = static_cast<std::int16_t>(c.sell_quantity);
    shop->sell_total = 50 * c.sell_quantity;
    shop->draw_money();
    EXPECT_EQ(shop->bought_items_fit(), c.settles);
    EXPECT_EQ(shop->settle(), c.settles ? 2 : -1);
    EXPECT_EQ(field::game_header().u32(field::header::kMoney), c.settles ? 4950u : 5000u);
    EXPECT_EQ(field::inventory_count(10), c.settles ? 1 : 0);
    if (c.settles) {
      EXPECT_EQ(slot_of(10), 0) << "the bought item takes the emptied slot";
    }
    harness_.reset();
  }
}

TEST_F(ShopPageTest, MailOrderWritesTheOrdersAndTheDeliveryTimeNotTheInventory) {
  ShopFixture fx;
  fx.lists[kShopMailFirst] = {20, 21, 22};
  fx.items = {{20, {100, 50}}, {21, {40, 50}}, {22, {10, 50}}};
  fx.delays = {600, 300};
  fx.delay_255 = 7;
  fx.money = 1000;
  open(kShopMailFirst, fx);
  play_seconds_set(100);
  auto* shop = new Shop();
  ASSERT_EQ(shop->mail_order, 1);
  EXPECT_FALSE(shop_mail_order_pending());
  shop->list_mode = 1;
  auto* list = new ShopList(shop);
  list->on_left_right(2);
  list->on_left_right(2);  // two of item 20
  list->cursor_index = 2;
  list->on_left_right(2);  // one of item 22
  EXPECT_EQ(shop->settle(), 1);

  const field::BlockView leader = test::FieldHarness::leader();
  EXPECT_EQ(leader.u16(592), 2 * 1024 + 20);
  EXPECT_EQ(leader.u16(594), 1 * 1024 + 22);
  EXPECT_EQ(leader.u16(596), 0);
  // The member knows no skill of the courier specialty (level -1): the order takes level 0's delay, not a word
  // from 255 entries on.
  EXPECT_EQ(shop->delivery_level, 0);
  EXPECT_EQ(leader.s32(660), -(100 + 600));
  EXPECT_EQ(field::inventory_count(20), 0) << "orders are delivered later";
  EXPECT_EQ(field::game_header().u32(field::header::kMoney), 1000u - 210u);
  EXPECT_EQ(harness_->session().shop_result, 0);
  EXPECT_TRUE(shop_mail_order_pending());
}

// Mend: a second order would clear the ten orders of a paid, undelivered one; an order that was delivered (its
// words stay in the list, the return time is back to 0) must not lock the shop. The leader record's return time
// is negative from the settlement until the menu sends the courier, then the play second it is due back.
TEST_F(ShopPageTest, ANewOrderWaitsUntilThePendingOneIsDelivered) {
  struct Case {
    const char* name;
    std::uint16_t listed;      // order word 0 (598 keeps a second one from an earlier order)
    std::int32_t return_time;  // i32 at 660
    bool pending;
  };
  const Case cases[] = {
      {"an order that was delivered stays listed", 3 * 1024 + 21, 0, false},
      {"paid, the courier not sent yet", 3 * 1024 + 21, -700, true},
      {"the courier is away", 3 * 1024 + 21, 700, true},
      {"the courier is away with the leftovers only", 0, 700, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShopFixture fx;
    fx.lists[kShopMailFirst] = {20};
    fx.items = {{20, {100, 50}}};
    fx.delays = {600};
    fx.money = 1000;
    open(kShopMailFirst, fx);
    play_seconds_set(50);
    const field::BlockView leader = test::FieldHarness::leader();
    leader.set_u16(592, c.listed);
    leader.set_u16(598, 3 * 1024 + 21);
    leader.set_s32(660, c.return_time);
    const Bytes before(leader.bytes.begin() + 592, leader.bytes.begin() + 664);
    EXPECT_EQ(shop_mail_order_pending(), c.pending);
    auto* shop = new Shop();
    // Choosing Order opens the list, or shows the notice while an order is on its way.
    shop->root_cursor = 0;
    shop->on_confirm(1);
    EXPECT_EQ(dynamic_cast<ShopList*>(focused_widget()) != nullptr, !c.pending);
    EXPECT_EQ(dynamic_cast<ConfirmDialog*>(focused_widget()) != nullptr, c.pending);
    shop->buy_list[0].quantity = 1;
    shop->buy_total = 100;
    shop->draw_money();
    EXPECT_EQ(shop->settle_refusal(), c.pending ? ShopRefusal::kOrderPending : ShopRefusal::kNone);
    if (c.pending) {
      // Refused: the orders, the return time and the money stay.
      EXPECT_EQ(shop->settle(), -1);
      EXPECT_EQ(Bytes(leader.bytes.begin() + 592, leader.bytes.begin() + 664), before);
      EXPECT_EQ(field::game_header().u32(field::header::kMoney), 1000u);
    } else {
      // The new order replaces the delivered list: one word, due at 50 + 600.
      EXPECT_EQ(shop->settle(), 1);
      EXPECT_EQ(leader.u16(592), 1 * 1024 + 20);
      EXPECT_EQ(leader.u16(598), 0);
      EXPECT_EQ(leader.s32(660), -650);
      EXPECT_EQ(field::game_header().u32(field::header::kMoney), 900u);
      EXPECT_TRUE(shop_mail_order_pending());
    }
    harness_.reset();
  }
}

// Mend: a mail order keeps ten lines. An eleventh line was paid for and never delivered; now the order is
// refused before any money is taken, with its own notice, and ten lines still go through.
TEST_F(ShopPageTest, AMailOrderOfMoreThanTenLinesIsRefusedBeforePaying) {
  struct Case {
    int lines;
    bool settles;
  };
  for (const Case c : {Case{10, true}, Case{11, false}}) {
    SCOPED_TRACE(c.lines);
    ShopFixture fx;
    for (int i = 0; i < 11; ++i) {
      fx.lists[kShopMailFirst].push_back(static_cast<std::uint16_t>(30 + i));
      fx.items[30 + i] = {10, 50};
    }
    fx.delays = {60};
    fx.money = 1000;
    open(kShopMailFirst, fx);
    play_seconds_set(5);
    auto* shop = new Shop();
    shop->list_mode = 1;
    auto* list = new ShopList(shop);
    for (int i = 0; i < c.lines; ++i) {
      list->cursor_index = static_cast<std::int16_t>(i);
      list->on_left_right(2);
    }
    EXPECT_EQ(shop->money_after, 1000 - 10 * c.lines);
    // Confirm in the list: the settle question, or the notice.
    list->on_confirm(1);
    EXPECT_EQ(dynamic_cast<SettleDialog*>(focused_widget()) != nullptr, c.settles);
    EXPECT_EQ(shop->settle_refusal(), c.settles ? ShopRefusal::kNone : ShopRefusal::kTooManyOrders);
    EXPECT_EQ(shop->settle(), c.settles ? 1 : -1);
    const field::BlockView leader = test::FieldHarness::leader();
    if (c.settles) {
      for (int i = 0; i < 10; ++i) EXPECT_EQ(leader.u16(592 + 2 * static_cast<std::size_t>(i)), 1024 + 30 + i) << i;
      EXPECT_EQ(leader.s32(660), -(5 + 60));
      EXPECT_EQ(field::game_header().u32(field::header::kMoney), 1000u - 100u);
    } else {
      for (int i = 0; i < 10; ++i) EXPECT_EQ(leader.u16(592 + 2 * static_cast<std::size_t>(i)), 0) << i;
      EXPECT_EQ(leader.s32(660), 0);
      EXPECT_EQ(field::game_header().u32(field::header::kMoney), 1000u);
    }
    harness_.reset();
  }
}

// Mend: each refusal names its own reason (the notice follows it); the disc's "not enough money" line is kept for
// the money alone.
TEST_F(ShopPageTest, EachRefusalHasItsOwnReason) {
  struct Case {
    const char* name;
    bool mail;
    std::uint32_t money;
    bool full_inventory;
    std::int32_t return_time;
    ShopRefusal expected;
  };
  const Case cases[] = {
      {"money after below 0", false, 50, false, 0, ShopRefusal::kMoney},
      {"the bought item does not fit", false, 5000, true, 0, ShopRefusal::kNoRoom},
      {"an order on its way", true, 5000, false, 300, ShopRefusal::kOrderPending},
      {"everything in order", false, 5000, false, 0, ShopRefusal::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int shop_number = c.mail ? kShopMailFirst : 5;
    ShopFixture fx;
    fx.lists[shop_number] = {10};
    fx.items = {{10, {100, 50}}, {50, {100, 50}}};
    fx.money = c.money;
    open(shop_number, fx);
    test::FieldHarness::leader().set_s32(660, c.return_time);
    if (c.full_inventory) {
      const field::BlockView inv = field::inventory();
      for (int i = 0; i < field::kInventoryEntries; ++i) {
        inv.set_u16(2 * static_cast<std::size_t>(i), 50u | (1u << field::kEntryCountShift));
        field::inventory_refresh_check(inv, i);
      }
    }
    auto* shop = new Shop();
    shop->list_mode = 1;
    auto* list = new ShopList(shop);
    list->on_left_right(2);
    EXPECT_EQ(shop->settle_refusal(), c.expected);
    list->on_confirm(1);
    // A refusal shows a notice (no sound) in place of the settle question.
    EXPECT_EQ(dynamic_cast<SettleDialog*>(focused_widget()) != nullptr, c.expected == ShopRefusal::kNone);
    EXPECT_EQ(dynamic_cast<ConfirmDialog*>(focused_widget()) != nullptr, c.expected != ShopRefusal::kNone);
    harness_.reset();
  }
}

// The root menu's confirm before the item data is there does nothing and leaves the framework's button sound; an
// entry whose list is empty opens nothing but plays the confirm sound; settle with the can-settle flag clear
// shows the "not enough money" notice without a sound.
TEST_F(ShopPageTest, RootConfirmSoundsFollowWhatThePressReached) {
  struct Case {
    const char* name;
    bool data_there;
    int cursor;
    bool can_settle;
    std::int16_t sound;
    bool notice;
  };
  const Case cases[] = {
      {"before the item data", false, 0, true, kSoundButton, false},
      {"buy with an empty list", true, 0, true, kSoundConfirm, false},
      {"sell with an empty list", true, 1, true, kSoundConfirm, false},
      {"settle with the flag clear", true, 2, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShopFixture fx;
    fx.items = {{10, {100, 50}}};
    open(5, fx);  // shop 5 has no list and the inventory is empty
    auto* shop = new Shop();
    if (!c.data_there) menu_context().menu_data.clear();
    shop->root_cursor = static_cast<std::int16_t>(c.cursor);
    shop->can_settle = c.can_settle ? 1 : 0;
    shop->sound = kSoundButton;  // what the input dispatch sets before a button slot
    shop->on_confirm(c.cursor + 1);
    EXPECT_EQ(shop->sound, c.sound);
    EXPECT_EQ(dynamic_cast<ConfirmDialog*>(focused_widget()) != nullptr, c.notice);
    EXPECT_EQ(dynamic_cast<ShopList*>(focused_widget()), nullptr);
    harness_.reset();
  }
}

// Two stacks of one item are two rows of the sell list. Selling from the second row takes from the second
// stack: the first stack holds fewer than are sold and used to be asked for them, so nothing was taken while the
// money was paid.
TEST_F(ShopPageTest, SellingFromASecondStackTakesFromThatStack) {
  ShopFixture fx;
  fx.lists[5] = {10};
  fx.items = {{10, {1000, 50}}, {12, {400, 50}}};
  fx.money = 100;
  open(5, fx);
  const field::BlockView inv = field::inventory();
  inv.set_u16(0, 12u | (2u << field::kEntryCountShift));
  inv.set_u16(2, 10u | (1u << field::kEntryCountShift));
  inv.set_u16(4, 12u | (3u << field::kEntryCountShift));
  for (int i = 0; i < 3; ++i) field::inventory_refresh_check(inv, i);
  auto* shop = new Shop();
  ASSERT_EQ(items_of(shop->sell_list), (std::vector<int>{12, 10, 12}));
  shop->sell_list[2].quantity = 3;
  shop->sell_total = 3 * 200;
  shop->draw_money();
  EXPECT_EQ(shop->settle(), 1);
  EXPECT_EQ(inv.u16(0) & 0x7FFF, 12u | (2u << field::kEntryCountShift)) << "the first stack keeps its two";
  EXPECT_EQ(inv.u16(4), 0u) << "the second stack is sold whole";
  EXPECT_TRUE(field::inventory_slot_valid(inv, 4));
  EXPECT_EQ(field::game_header().u32(field::header::kMoney), 100u + 600u);
}

}  // namespace
}  // namespace kv::game::menu
