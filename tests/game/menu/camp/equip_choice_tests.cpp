// Equipment page rules on a hand-made member and inventory, entry by entry: where the item taken off lands in
// the inventory (marked as new) when the picker or the best-equipment choice swaps equipment.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/equip_page.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace {

namespace field = kv::game::field;
namespace menu = kv::game::menu;
using kv::test::ItemRecordBuilder;
using kv::test::PartyRecordBuilder;

// Member 1 (mask bit 0). Weapons 10 and 11 both give 30 attack; 12 is a better weapon character 1 may not hold;
// 13 the worn weapon (10). Armour 20 (kind 8, def 5), 21 (kind 9, def 0: never chosen), 22 (kind 10, def 7),
// 23 the worn kind-9 armour (def 3). 30 and 31 accessories, 40 a kind that fits no slot.
class EquipChoiceTest : public kv::test::MenuPageTest {
 protected:
  void SetUp() override {
    StartMenu(*kv::test::PartyTablesDisc().disc);
    items_.item(10).mask(0x1).type(1).atk(30);
    items_.item(11).mask(0x1).type(2).atk(30);
    items_.item(12).mask(0x2).type(7).atk(90);
    items_.item(13).mask(0x1).type(1).atk(10);
    items_.item(20).mask(0x1).type(8).def(5);
    items_.item(21).mask(0x1).type(9).def(0);
    items_.item(22).mask(0x1).type(10).def(7);
    items_.item(23).mask(0x1).type(9).def(3);
    items_.item(30).mask(0x1).type(12);
    items_.item(31).mask(0x1).type(12);
    items_.item(40).mask(0x1).type(3);
    load_items();

    kv::test::ClearParty();
    kv::test::PutMember(PartyRecordBuilder().id(1).level(5).equipment(0, 13).equipment(2, 23).equipment(5, 31), 0);
    field::select_member(0);
    inv_ = field::inventory();
    kv::test::ClearInventory(inv_);
    // Inventory order: 11, 12, 10 x2, 20, 21, 22 x3, 30, 40; entries 8 on free.
    const int ids[] = {11, 12, 10, 20, 21, 22, 30, 40};
    const int counts[] = {1, 1, 2, 1, 1, 3, 1, 1};
    for (int i = 0; i < 8; ++i) kv::test::PutInventoryEntry(inv_, i, ids[i], counts[i]);
  }
  void TearDown() override { field::menu_item_table_reset(); }

  // Makes the records of items_ the menu's item table.
  void load_items() {
    std::vector<field::ItemRecord> records;
    for (const auto& r : items_.record_list(64)) records.push_back(field::ItemRecord{r});
    field::menu_item_table_load(std::move(records));
  }

  std::uint16_t entry(int i) const { return inv_.u16(static_cast<std::size_t>(2 * i)); }
  static std::uint16_t marked(int id, int count) {
    return static_cast<std::uint16_t>(id | count << field::kEntryCountShift | field::kEntryMarkBit);
  }
  static std::uint16_t plain(int id, int count) { return static_cast<std::uint16_t>(id | count << field::kEntryCountShift); }
  static std::vector<int> worn() {
    std::vector<int> out;
    for (int s = 0; s < 7; ++s) out.push_back(field::equipped_item(s));
    return out;
  }

  ItemRecordBuilder items_;
  field::BlockView inv_;
};

TEST_F(EquipChoiceTest, PickingAnEntrySwapsItWithTheWornItemAndMarksTheChoiceByHand) {
  field::set_equipped_item(0, 0);  // the picker empties the slot while it is open
  ASSERT_TRUE(menu::equip_choose(0, 13, 2));
  EXPECT_EQ(field::equipped_item(0), 10);
  EXPECT_EQ(entry(2), plain(10, 1));  // one of the two taken
  EXPECT_EQ(entry(8), marked(13, 1));  // the old weapon into the first free entry, marked as new
  EXPECT_EQ(field::current_stats().u8(field::member::kStatsFlags) & 1, 1);
}

TEST_F(EquipChoiceTest, TheEmptyEntryLeavesTheSlotEmptyAndReturnsTheOldItem) {
  field::set_equipped_item(2, 21);  // whatever the slot holds when the choice is made
  ASSERT_TRUE(menu::equip_choose(2, 23, menu::kEquipEmptyCandidate));
  EXPECT_EQ(field::equipped_item(2), 0);
  EXPECT_EQ(entry(8), marked(23, 1));
  EXPECT_EQ(entry(4), plain(21, 1));  // nothing else taken
  EXPECT_EQ(field::current_stats().u8(field::member::kStatsFlags) & 1, 1);
}

TEST_F(EquipChoiceTest, PickingTheWornItemAgainWithAFullStackKeepsItAndStillMarksTheChoiceByHand) {
  // Weapon 10 worn, its stack of 20 full: it cannot go back, so choosing entry 2 (the same item) leaves
  // everything as it was, yet the choice was made by hand.
  kv::test::PutMember(PartyRecordBuilder().id(1).level(5).equipment(0, 10), 0);
  field::select_member(0);
  kv::test::PutInventoryEntry(inv_, 2, 10, 20);
  field::set_equipped_item(0, 0);
  ASSERT_TRUE(menu::equip_choose(0, 10, 2));
  EXPECT_EQ(field::equipped_item(0), 10);
  EXPECT_EQ(entry(2), plain(10, 20));
  EXPECT_EQ(field::current_stats().u8(field::member::kStatsFlags) & 1, 1);
}

TEST_F(EquipChoiceTest, BestEquipmentReturnsTheWornItemsMarkedAsNewBeforeChoosing) {
  ASSERT_TRUE(menu::equip_best());
  // Slot 0: 13 goes back (entry 8); 11 (30) is met first, 10 (30) is not larger. Slot 2: 23 goes back (entry 9);
  // 21 has value 0 and is never chosen, so 23 (3) comes back on. Slot 3: 22. Slot 4: nothing fits. Slot 5 kept.
  EXPECT_EQ(worn(), (std::vector<int>{11, 20, 23, 22, 0, 31, 0}));
  EXPECT_EQ(entry(0), 0);
  EXPECT_EQ(entry(2), plain(10, 2));
  EXPECT_EQ(entry(3), 0);
  EXPECT_EQ(entry(5), plain(22, 2));
  EXPECT_EQ(entry(8), marked(13, 1));
  EXPECT_EQ(entry(9), 0);
  EXPECT_EQ(entry(6), plain(30, 1));  // accessories stay where they are
}

TEST_F(EquipChoiceTest, BestEquipmentWeighsEveryWeaponAndArmourKindAndNoOther) {
  // Three more items: 14 a kind-1 weapon of 40 (better than 11 and 10), 24 kind-11 armour of 2 (slot 4), 41 a
  // kind-3 item of armour value 50 that fits no slot.
  items_.item(14).mask(0x1).type(1).atk(40);
  items_.item(24).mask(0x1).type(11).def(2);
  items_.item(41).mask(0x1).type(3).def(50);
  load_items();
  kv::test::PutInventoryEntry(inv_, 8, 14, 1);
  kv::test::PutInventoryEntry(inv_, 9, 24, 1);
  kv::test::PutInventoryEntry(inv_, 10, 41, 1);
  ASSERT_TRUE(menu::equip_best());
  // 13 and 23 go back into entries 11 and 12; slot 0 takes 14 over 11 and 10, slot 4 takes 24.
  EXPECT_EQ(worn(), (std::vector<int>{14, 20, 23, 22, 24, 31, 0}));
  EXPECT_EQ(entry(0), plain(11, 1));
  EXPECT_EQ(entry(8), 0);
  EXPECT_EQ(entry(9), 0);
  EXPECT_EQ(entry(10), plain(41, 1));
  EXPECT_EQ(entry(11), marked(13, 1));
}

}  // namespace
