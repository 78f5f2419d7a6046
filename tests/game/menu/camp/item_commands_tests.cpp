// Tests of the item commands: the eight inventory sorts (order, check bytes, stability), the valuables and
// specialty lists, and the command dialog under a scripted pad.
#include "game/menu/camp/item_commands.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "game/field/party/inventory.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "runtime/host/controller.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

using kv::test::menu_button::kCancel;
using kv::test::menu_button::kConfirm;
using pad_button::kDown;
using pad_button::kRight;

// The items of the sort fixture and their records:
//   10 battle item, weapon (type 1) atk 30, worth 100 x 50 % = 50
//   11 field item, worth 1000 x 10 % = 100
//   12 armour (type 9) def 20, worth 42,949,673 x 100 %: in 32 bits the product wraps to 4 (worth 0)
//   13 accessory (type 12), worth 0
//   14 weapon (type 2) atk 50, worth 0
//   48 battle and field item (always first by value); 369 worth 200 x 50 % = 100 plus 250 a minute of play;
//   474 never valued
void load_sort_items() {
  test::ItemRecordBuilder items;
  items.item(10).byte(41, 0x01).type(1).atk(30).price(100).sell(50);
  items.item(11).byte(41, 0x02).price(1000).sell(10);
  items.item(12).type(9).def(20).price(42949673).sell(100);
  items.item(13).type(12);
  items.item(14).type(2).atk(50);
  items.item(48).byte(41, 0x03);
  items.item(369).price(200).sell(50);
  items.item(474).price(5000).sell(100);
  std::vector<fld::ItemRecord> records;
  for (const auto& r : items.record_list()) records.push_back(fld::ItemRecord{r});
  fld::menu_item_table_load(std::move(records));
}

// Slots 0-9 of the fixture inventory: two empty slots among eight items, each with its own count.
constexpr std::array<int, 10> kFixtureSlots = {13, 0, 10, 474, 12, 0, 14, 11, 48, 369};

int count_of(int id) { return id % 7 + 1; }

void fill_fixture(fld::BlockView inventory) {
  test::ClearInventory(inventory);
  for (std::size_t slot = 0; slot < kFixtureSlots.size(); ++slot) {
    const int id = kFixtureSlots[slot];  // id 0: an empty slot, without a count
    test::PutInventoryEntry(inventory, static_cast<int>(slot), id, id == 0 ? 0 : count_of(id));
  }
  // Registered items: entry 1024 holds 11, 1025 holds 13, 1026 holds 11 again (the last match counts).
  const std::array<std::uint16_t, 3> registered = {11, 13, 11};
  for (std::size_t j = 0; j < fld::kInventoryRecentEntries; ++j) {
    inventory.set_u16(fld::inv::kRecent + 2 * j, j < registered.size() ? registered[j] : 0);
  }
}

// The order table of kind 2: u16 per item from item 1, covering items 1 to 474.
std::vector<std::uint8_t> order_table() {
  std::vector<std::uint8_t> table(2 * 474, 0xEE);
  const auto set = [&](int item, std::uint16_t v) {
    table[2 * static_cast<std::size_t>(item - 1)] = static_cast<std::uint8_t>(v & 0xFF);
    table[2 * static_cast<std::size_t>(item - 1) + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  set(10, 5), set(11, 3), set(12, 9), set(13, 1), set(14, 7), set(48, 2), set(369, 8), set(474, 4);
  return table;
}

struct SortFixture : ::testing::Test {
  SortFixture() {
    load_sort_items();
    fill_fixture(inventory());
  }
  ~SortFixture() override {
    fld::menu_item_table_reset();
    play_seconds_set(0);
  }
  static fld::BlockView inventory() { return test::FieldHarness::inventory(); }
  test::FieldHarness field;
};

TEST_F(SortFixture, EachKindOrdersTheItemsAndLeavesEmptySlotsLast) {
  struct Case {
    const char* name;
    int kind;
    bool with_table;
    int play_seconds;
    std::array<int, 8> order;
  };
  const Case cases[] = {
      {"registered: highest entry first", 0, false, 0, {11, 13, 10, 474, 12, 14, 48, 369}},
      {"battle use", 1, false, 0, {10, 48, 13, 474, 12, 14, 11, 369}},
      {"order table", 2, true, 0, {13, 48, 11, 474, 10, 14, 369, 12}},
      {"no order table keeps the order", 2, false, 0, {13, 10, 474, 12, 14, 11, 48, 369}},
      {"weapons by attack", 3, false, 0, {14, 10, 13, 474, 12, 11, 48, 369}},
      {"armour by defence", 4, false, 0, {12, 13, 10, 474, 14, 11, 48, 369}},
      {"accessories", 5, false, 0, {13, 10, 474, 12, 14, 11, 48, 369}},
      // Keys: 48 1; 12 1e9 - 42,949,673; 11 and 369 1e9 - 100 (inventory order); 10 1e9 - 50; 13, 14 1e9.
      {"value, no play time", 6, false, 0, {48, 12, 11, 369, 10, 13, 14, 474}},
      // Ten minutes add 2,500 to 369's worth: it moves before 11.
      {"value, ten minutes", 6, false, 600, {48, 12, 369, 11, 10, 13, 14, 474}},
      {"field use", 7, false, 0, {11, 48, 13, 10, 474, 12, 14, 369}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill_fixture(inventory());
    play_seconds_set(c.play_seconds);
    const std::vector<std::uint8_t> table = c.with_table ? order_table() : std::vector<std::uint8_t>{};
    sort_inventory(inventory(), c.kind, table);
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass == 0 ? "first sort" : "sorted again");
      for (int slot = 0; slot < fld::kInventoryEntries; ++slot) {
        const std::uint16_t entry = inventory().u16(2 * static_cast<std::size_t>(slot));
        const int want = slot < 8 ? c.order[static_cast<std::size_t>(slot)] : 0;
        ASSERT_EQ(fld::inventory_entry_id(entry), want) << "slot " << slot;
        if (want != 0) {
          EXPECT_EQ(fld::inventory_entry_count(entry), count_of(want)) << "slot " << slot;
        }
        EXPECT_TRUE(fld::inventory_slot_valid(inventory(), slot)) << "slot " << slot;
      }
      sort_inventory(inventory(), c.kind, table);
    }
  }
}

TEST_F(SortFixture, SortKeysFollowTheirKinds) {
  play_seconds_set(3 * 60 + 59);  // three whole minutes
  struct Case {
    int kind;
    int item;
    std::int64_t key;
  };
  const Case cases[] = {
      {0, 11, 1000000000 - 2},
      {0, 13, 1000000000 - 1},
      {0, 10, 1000000001},
      {3, 14, 1000000000 - 50},
      {3, 12, 1000000001},
      {4, 12, 1000000000 - 20},
      {6, 12, 957050327},
      {6, 369, 1000000000 - 100 - 750},
      {6, 48, 1},
      {6, 474, 1000000001},
      {2, 12, 1000000001},
      {7, 10, 1000000001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(item_sort_key(c.kind, c.item, inventory(), {}), c.key) << "kind " << c.kind << " item " << c.item;
  }
  // A table that ends before the item reads 0 there, as every menu table does.
  const std::vector<std::uint8_t> short_table(2 * 20, 0x11);
  EXPECT_EQ(item_sort_key(2, 20, inventory(), short_table), 0x1111);
  EXPECT_EQ(item_sort_key(2, 21, inventory(), short_table), 0);
}

TEST(ItemLists, ValuablesFollowFlagBitsSixtyFourOn) {
  test::FieldHarness field;
  const fld::BlockView flags = fld::field_context().flag_bits;
  std::array<std::int32_t, 30> ids{};
  EXPECT_EQ(valuables_list(flags, ids), 0);
  // Bit 64 is valuable 1, bit 70 valuable 7, bit 93 valuable 30; bit 63 and bit 94 are no valuables.
  for (const int bit : {63, 64, 70, 93, 94}) {
    flags.set_u8(static_cast<std::size_t>(bit >> 3), flags.u8(static_cast<std::size_t>(bit >> 3)) | 1u << (bit & 7));
  }
  ASSERT_EQ(valuables_list(flags, ids), 3);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 7);
  EXPECT_EQ(ids[2], 30);
  EXPECT_EQ(ids[3], 0);
}

TEST(ItemLists, CreationChoiceWithoutAbleMembersListsBlankCells) {
  test::MenuHarness h;
  std::array<std::int32_t, 16> cells{};
  EXPECT_EQ(creation_choice_cells(0, cells), 11);
  EXPECT_EQ(cells, (std::array<std::int32_t, 16>{}));
  EXPECT_EQ(creation_choice_cells(1, cells), 8);
  EXPECT_EQ(cells, (std::array<std::int32_t, 16>{}));

  // Confirm on a blank cell changes nothing and keeps the dialog open.
  test::WriteMenuButtonMap();
  h.session().specialty = 9;
  auto* choice = new CreationChoice(0);
  h.pad({0, 0, 0, 0, kConfirm});
  h.run_frames(5);
  EXPECT_EQ(choice->close_kind, kCloseOpen);
  EXPECT_EQ(h.session().specialty, 9);
}

struct CommandsTest : ::testing::Test {
  CommandsTest() {
    test::WriteMenuButtonMap();
    load_sort_items();
    fill_fixture(fld::inventory());
  }
  ~CommandsTest() override { fld::menu_item_table_reset(); }
  test::MenuHarness h;
  test::MenuSoundLog log;
};

TEST_F(CommandsTest, ConfirmOnTheSortRowSortsTheWholeInventory) {
  auto* commands = new Commands(nullptr);
  // Three steps right to the weapons icon, then confirm.
  h.pad({0, 0, 0, 0, kRight, 0, 0, 0, 0, 0, kRight, 0, 0, 0, 0, 0, kRight, 0, 0, 0, 0, 0, kConfirm});
  h.run_frames(23);
  EXPECT_EQ(commands->sort_kind, 3);
  const std::array<int, 8> weapons_first = {14, 10, 13, 474, 12, 11, 48, 369};
  for (int slot = 0; slot < 8; ++slot) {
    EXPECT_EQ(fld::inventory_entry_id(fld::inventory().u16(2 * static_cast<std::size_t>(slot))),
              weapons_first[static_cast<std::size_t>(slot)])
        << "slot " << slot;
  }
  ASSERT_FALSE(test::MenuSounds().empty());
  EXPECT_EQ(test::MenuSounds().back(), kSoundConfirm);
  EXPECT_EQ(commands->close_kind, kCloseOpen);
}

TEST_F(CommandsTest, CommandsOpenTheirDialogsAndAChoiceClosesWithTheCommandNumber) {
  auto* commands = new Commands(nullptr);
  // Down into the command group (command 0), down twice to the valuables, confirm.
  h.pad({0, 0, 0, 0, kDown, 0, 0, 0, 0, 0, kDown, 0, 0, 0, 0, 0, kDown, 0, 0, 0, 0, 0, kConfirm});
  h.run_frames(23);
  EXPECT_EQ(commands->command, 2);
  ASSERT_NE(commands->waiting_child, nullptr);
  EXPECT_EQ(commands->wait_tag, 3);
  auto* valuables = dynamic_cast<Valuables*>(commands->waiting_child);
  ASSERT_NE(valuables, nullptr);
  EXPECT_EQ(valuables->count, 0);
  EXPECT_EQ(test::MenuSounds().back(), kSoundConfirm);

  // A specialty chosen in a CreationChoice under Commands (tag 1 creation, 2 super) closes Commands with its
  // command number; a cancelled choice leaves it open.
  commands->child_closed(2, kCloseCancelled, 0);
  EXPECT_EQ(commands->closing, 0);
  commands->child_closed(2, kCloseChosen, 0);
  h.run_frames(1);
  EXPECT_EQ(commands->close_kind, kCloseChosen);
  EXPECT_EQ(commands->result, 1);
}

}  // namespace
}  // namespace kv::game::menu
