// Tests of the equipment page: which items fit which slot, the picker's candidates and choice (inventory counts,
// check bytes, the equipment-choice flag, the totals recomputed), cancelling, the best-equipment choice, the
// options dialog and the refusals that keep items from being lost.
#include "game/menu/camp/equip_page.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/cursor.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/text_box.h"
#include "game/menu/framework/text_sprites.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/menu/menu_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

// Items of the fixture (character 1 may equip all but kOtherSword).
constexpr int kSword = 10;       // kind 1, atk 30
constexpr int kAxe = 11;         // kind 2, atk 30 (equal to the sword)
constexpr int kBow = 12;         // kind 7, atk 45
constexpr int kOtherSword = 13;  // kind 1, atk 99, character 2 only
constexpr int kHelm = 20;        // kind 8, def 5
constexpr int kMail = 21;        // kind 9, def 12
constexpr int kZeroMail = 22;    // kind 9, def 0: never chosen as best
constexpr int kRing = 30;        // kind 12, bonus2 3
constexpr int kHerb = 40;        // kind 0: fits no slot

void load_equipment_items() {
  test::ItemRecordBuilder items;
  items.item(kSword).mask(0x1).type(1).atk(30);
  items.item(kAxe).mask(0x1).type(2).atk(30);
  items.item(kBow).mask(0x1).type(7).atk(45);
  items.item(kOtherSword).mask(0x2).type(1).atk(99);
  items.item(kHelm).mask(0x1).type(8).def(5);
  items.item(kMail).mask(0x1).type(9).def(12);
  items.item(kZeroMail).mask(0x1).type(9).def(0);
  items.item(kRing).mask(0x1).type(12).bonus2(3);
  items.item(kHerb).mask(0x1).type(0);
  std::vector<fld::ItemRecord> records;
  for (const auto& r : items.record_list(50)) {
    fld::ItemRecord rec;
    rec.bytes = r;
    records.push_back(rec);
  }
  fld::menu_item_table_load(std::move(records));
}

// Member 1 in slot 0 with the five total fields' base values 100, 200, 300, 400, 500 (fields 3, 4, 6, 5, 7 give
// totals 0-4) and the given equipment; every other slot empty; the inventory empty.
void set_up_member(const std::map<int, int>& worn, std::uint8_t stats_flags = 0) {
  test::PartyRecordBuilder b;
  b.id(1).level(7).field(3, 100, 0, 0).field(4, 200, 0, 0).field(6, 300, 0, 0).field(5, 400, 0, 0).field(7, 500, 0, 0);
  b.stats_flags(stats_flags);
  for (const auto& [slot, item] : worn) b.equipment(slot, static_cast<std::uint16_t>(item));
  test::ClearParty();
  test::PutMember(b, 0);
  const fld::BlockView inv = fld::inventory();
  for (std::size_t i = 0; i < fld::inv::kBlockBytes; ++i) inv.set_u8(i, 0);
  fld::select_member(0);
}

// Adds stacks in order: each pair is (item, count); returns their entry indexes.
std::vector<int> stock(const std::vector<std::pair<int, int>>& stacks) {
  std::vector<int> at;
  for (const auto& [item, count] : stacks) {
    EXPECT_EQ(fld::inventory_add(fld::inventory(), item, count, 0), 1);
    at.push_back(fld::inventory_find(fld::inventory(), item));
  }
  return at;
}

std::vector<int> worn() {
  std::vector<int> out;
  for (int s = 0; s < 7; ++s) out.push_back(fld::equipped_item(s));
  return out;
}

bool all_check_bytes_valid() {
  for (int i = 0; i < fld::kInventoryEntries; ++i) {
    if (fld::inventory().u16(static_cast<std::size_t>(i) * 2) != 0 && !fld::inventory_slot_valid(fld::inventory(), i)) {
      return false;
    }
  }
  return true;
}

bool choice_flag() { return (fld::current_stats().u8(fld::member::kStatsFlags) & 1) != 0; }

TEST(EquipRules, KindsFitTheirSlots) {
  struct Case {
    int kind;
    std::vector<int> slots;
  };
  const Case cases[] = {{0, {}},  {1, {0}},  {2, {0}},  {3, {}},      {7, {0}}, {8, {1}},
                        {9, {2}}, {10, {3}}, {11, {4}}, {12, {5, 6}}, {13, {}}};
  for (const Case& c : cases) {
    std::vector<int> fits;
    for (int slot = -1; slot <= 7; ++slot) {
      if (equip_kind_fits_slot(c.kind, slot)) fits.push_back(slot);
    }
    EXPECT_EQ(fits, c.slots) << "kind " << c.kind;
  }
}

TEST(EquipRules, CandidatesAreTheMembersFittingItemsInInventoryOrder) {
  test::MenuHarness h(test::PartyTablesDisc());
  load_equipment_items();
  set_up_member({});
  const std::vector<int> at =
      stock({{kHerb, 3}, {kBow, 1}, {kOtherSword, 1}, {kMail, 2}, {kSword, 4}, {kRing, 1}, {kAxe, 1}});
  struct Case {
    int slot;
    std::vector<std::int16_t> expected;
  };
  const auto e = [&at](int k) { return static_cast<std::int16_t>(at[static_cast<std::size_t>(k)]); };
  const Case cases[] = {
      {0, {-1, e(1), e(4), e(6)}},  // bow, sword, axe; not the other member's sword nor the herb
      {1, {-1}},
      {2, {-1, e(3)}},
      {5, {-1, e(5)}},
      {6, {-1, e(5)}},
  };
  for (const Case& c : cases) EXPECT_EQ(equip_candidates(c.slot), c.expected) << "slot " << c.slot;
}

TEST(EquipmentPage, PickingAnItemEquipsItTakesOneAndRecomputesTheTotals) {
  struct Case {
    const char* name;
    int pick;  // candidate index in the picker (0: empty the slot)
    std::vector<int> worn_after;
    std::map<int, int> counts;  // inventory counts after
    std::array<std::int16_t, 5> totals;
  };
  // Before: the sword worn (atk 30) and the ring; the bow and a second sword in the inventory.
  const Case cases[] = {
      {"the first entry empties the slot and returns the sword",
       0,
       {0, 0, 0, 0, 0, kRing, 0},
       {{kSword, 2}, {kBow, 1}},
       {100, 200, 303, 400, 500}},
      {"the bow replaces the sword",
       1,
       {kBow, 0, 0, 0, 0, kRing, 0},
       {{kSword, 2}, {kBow, 0}},
       {145, 200, 303, 400, 500}},
      {"the same item again keeps the stack",
       2,
       {kSword, 0, 0, 0, 0, kRing, 0},
       {{kSword, 1}, {kBow, 1}},
       {130, 200, 303, 400, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h(test::PartyTablesDisc());
    load_equipment_items();
    set_up_member({{0, kSword}, {5, kRing}});
    stock({{kBow, 1}, {kSword, 1}});
    auto* page = new EquipmentPage();
    page->slot_cursor = 0;
    page->on_confirm(1);
    EXPECT_EQ(page->compare_mode, 1);
    EXPECT_EQ(fld::equipped_item(0), 0) << "the slot is emptied while the picker is open";
    EXPECT_EQ(page->totals_before, (fld::EquipmentTotals{130, 200, 303, 400, 500}));
    auto* picker = dynamic_cast<EquipPicker*>(page->waiting_child);
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->candidates.size(), 3u);
    picker->pick = static_cast<std::int16_t>(c.pick);
    picker->cursor_moved(1);
    picker->on_confirm(1);
    EXPECT_EQ(picker->sound, kSoundConfirm);
    EXPECT_NE(picker->closing, 0);
    EXPECT_EQ(worn(), c.worn_after);
    for (const auto& [item, count] : c.counts) EXPECT_EQ(fld::inventory_count(item), count) << "item " << item;
    EXPECT_TRUE(all_check_bytes_valid());
    EXPECT_TRUE(choice_flag()) << "picking by hand sets the equipment-choice flag";
    EXPECT_EQ(page->current_totals(), c.totals);
    // The stats record's effective value of total 0 is recomputed from its base.
    EXPECT_EQ(fld::current_status().s16(44), 100);
  }
}

TEST(EquipmentPage, CancellingThePickerRestoresTheItemAndTheTotals) {
  test::MenuHarness h(test::PartyTablesDisc());
  load_equipment_items();
  set_up_member({{0, kSword}});
  stock({{kBow, 1}, {kAxe, 1}});
  auto* page = new EquipmentPage();
  page->on_confirm(1);
  auto* picker = dynamic_cast<EquipPicker*>(page->waiting_child);
  ASSERT_NE(picker, nullptr);
  for (int pick : {1, 2, 0, 2}) {
    picker->pick = static_cast<std::int16_t>(pick);
    picker->cursor_moved(1);
    EXPECT_EQ(fld::equipped_item(0), picker->candidate_item(pick)) << "the candidate is trial-equipped";
  }
  picker->on_cancel(1);
  EXPECT_EQ(picker->sound, kSoundCancel);
  EXPECT_EQ(worn(), (std::vector<int>{kSword, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(fld::inventory_count(kBow), 1);
  EXPECT_EQ(fld::inventory_count(kAxe), 1);
  EXPECT_EQ(fld::inventory_count(kSword), 0);
  EXPECT_FALSE(choice_flag());
  EXPECT_EQ(page->current_totals()[0], 130);
}

// The weapon picker of a member with nothing worn, for a sword held in two stacks: 20 in inventory entry 0 and 5 in
// entry 3.
EquipPicker* OpenPickerOfASwordInTwoStacks() {
  load_equipment_items();
  set_up_member({});
  test::PutInventoryEntry(fld::inventory(), 0, kSword, 20);
  test::PutInventoryEntry(fld::inventory(), 3, kSword, 5);
  auto* page = new EquipmentPage();
  page->on_confirm(1);
  return dynamic_cast<EquipPicker*>(page->waiting_child);
}

// An item held in two stacks has a picker row for each, and each row counts its own stack.
TEST(EquipmentPage, EachPickerRowCountsItsOwnStack) {
  test::MenuHarness h(test::PartyTablesDisc());
  EquipPicker* picker = OpenPickerOfASwordInTwoStacks();
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->candidates, (std::vector<std::int16_t>{-1, 0, 3}));
  EXPECT_EQ(picker->candidate_count(0), 0);
  EXPECT_EQ(picker->candidate_count(1), 20);
  EXPECT_EQ(picker->candidate_count(2), 5);
}

// The picker as drawn, for a sword held in two stacks (20 in inventory entry 0, 5 in entry 3): the rows are the
// entry that empties the slot, then one row per stack in inventory order, and each row's count at x 110 (right-
// aligned in 12 pixels, digits 6 wide) is its own stack's: nothing on row 0, "20" on row 1, " 5" on row 2.
TEST(EquipmentPage, EachDrawnPickerRowShowsItsOwnStacksCount) {
  test::MenuHarness h(test::PartyTablesDisc());
  // The shared texts: the digits in list 0 over the digit font; item names and the separator draw nothing.
  menu_context().menu_data = test::BuildMenuDataBlock(
      {{0, test::BuildMenuStringTable({test::DigitMenuStrings()})}, {1, test::BuildMenuGlyphTable(test::DigitMenuFont())}},
      {});
  EquipPicker* picker = OpenPickerOfASwordInTwoStacks();
  ASSERT_NE(picker, nullptr);
  h.run_frames(1);  // uploads the rendered rows
  ASSERT_NE(picker->list_box->list, nullptr);
  const TextSprites& sprites = *picker->list_box->sprites;
  const char* const want[] = {"  ", "20", " 5"};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const TextSpriteItem* item = sprites.item(picker->list_box->list->ring_items[static_cast<std::size_t>(row)]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(test::MenuHarness::drawn_digits(*item, 110, 2), want[row]);
  }
}

// The console game dropped the item before when the inventory refused it (its stack at 20, or no free entry).
TEST(EquipmentPage, AChangeTheInventoryCannotTakeIsRefusedAndNothingIsLost) {
  test::MenuHarness h(test::PartyTablesDisc());
  load_equipment_items();
  set_up_member({{0, kSword}});
  stock({{kSword, 20}, {kBow, 1}});
  auto* page = new EquipmentPage();
  page->on_confirm(1);
  auto* picker = dynamic_cast<EquipPicker*>(page->waiting_child);
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->candidates.size(), 3u);  // -1, the sword stack, the bow
  for (int pick : {2, 0}) {
    SCOPED_TRACE(pick);
    picker->pick = static_cast<std::int16_t>(pick);
    picker->cursor_moved(1);
    picker->sound = kSoundButton;
    picker->on_confirm(1);
    EXPECT_EQ(picker->sound, 0);
    EXPECT_EQ(picker->wait_tag, kEquipNoticeTag) << "the inventory-full notice";
    EXPECT_NE(dynamic_cast<ConfirmDialog*>(picker->waiting_child), nullptr);
    EXPECT_EQ(picker->closing, 0) << "the picker stays open";
    EXPECT_EQ(fld::equipped_item(0), kSword);
    EXPECT_EQ(fld::inventory_count(kSword), 20);
    EXPECT_EQ(fld::inventory_count(kBow), 1);
    EXPECT_FALSE(choice_flag());
  }
  // Choosing the sword stack itself changes nothing and is accepted.
  picker->pick = 1;
  picker->cursor_moved(1);
  picker->on_confirm(1);
  EXPECT_EQ(picker->sound, kSoundConfirm);
  EXPECT_EQ(fld::equipped_item(0), kSword);
  EXPECT_EQ(fld::inventory_count(kSword), 20);
}

// The console game cleared an entry whose check byte did not match when it was chosen, losing the stack.
TEST(EquipmentPage, AnEntryWithAWrongCheckByteIsRepairedAndEquipped) {
  test::MenuHarness h(test::PartyTablesDisc());
  load_equipment_items();
  set_up_member({});
  const std::vector<int> at = stock({{kMail, 3}});
  const fld::BlockView inv = fld::inventory();
  const std::size_t check = fld::inv::kCheckBytes + static_cast<std::size_t>(at[0]);
  inv.set_u8(check, static_cast<std::uint8_t>(inv.u8(check) ^ 0x01));
  ASSERT_FALSE(fld::inventory_slot_valid(inv, at[0]));
  EXPECT_TRUE(equip_choose(2, 0, at[0]));
  EXPECT_EQ(fld::equipped_item(2), kMail);
  EXPECT_EQ(fld::inventory_count(kMail), 2);
  EXPECT_TRUE(fld::inventory_slot_valid(inv, at[0]));
}

TEST(EquipRules, BestEquipmentChoosesTheStrictlyBestFittingItems) {
  struct Case {
    const char* name;
    std::map<int, int> worn_before;
    std::vector<std::pair<int, int>> stock;
    std::vector<int> worn_after;
    std::map<int, int> counts;
  };
  const Case cases[] = {
      {"equal weapons: the earlier in the inventory wins",
       {},
       {{kAxe, 1}, {kSword, 1}},
       {kAxe, 0, 0, 0, 0, 0, 0},
       {{kAxe, 0}, {kSword, 1}}},
      {"the worn item competes from the inventory",
       {{0, kSword}, {2, kZeroMail}},
       {{kBow, 1}, {kMail, 1}},
       {kBow, 0, kMail, 0, 0, 0, 0},
       {{kSword, 1}, {kBow, 0}, {kMail, 0}, {kZeroMail, 1}}},
      {"no fitting items: slots 0-4 end empty, the old items back",
       {{0, kOtherSword}, {2, kZeroMail}},
       {{kHerb, 1}},
       {0, 0, 0, 0, 0, 0, 0},
       {{kOtherSword, 1}, {kZeroMail, 1}, {kHerb, 1}}},
      {"accessories are never touched",
       {{5, kRing}, {6, kRing}},
       {{kRing, 1}, {kHelm, 1}},
       {0, kHelm, 0, 0, 0, kRing, kRing},
       {{kRing, 1}, {kHelm, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h(test::PartyTablesDisc());
    load_equipment_items();
    set_up_member(c.worn_before);
    stock(c.stock);
    EXPECT_TRUE(equip_best());
    EXPECT_EQ(worn(), c.worn_after);
    for (const auto& [item, count] : c.counts) EXPECT_EQ(fld::inventory_count(item), count) << "item " << item;
    EXPECT_TRUE(all_check_bytes_valid());
  }
}

TEST(EquipRules, BestEquipmentKeepsAnItemTheInventoryCannotTake) {
  test::MenuHarness h(test::PartyTablesDisc());
  load_equipment_items();
  set_up_member({{0, kSword}, {1, kHelm}});
  stock({{kSword, 20}, {kBow, 1}, {kMail, 1}});
  EXPECT_FALSE(equip_best());
  // The sword stays (its stack is full); the helm went back and, still the best helm, is worn again.
  EXPECT_EQ(worn(), (std::vector<int>{kSword, kHelm, kMail, 0, 0, 0, 0}));
  EXPECT_EQ(fld::inventory_count(kSword), 20);
  EXPECT_EQ(fld::inventory_count(kBow), 1);
  EXPECT_EQ(fld::inventory_count(kHelm), 0);
  EXPECT_EQ(fld::inventory_count(kMail), 0);
}

TEST(EquipOptions, RowsChooseBestEquipmentOrSetTheChoiceFlag) {
  struct Case {
    const char* name;
    std::int16_t row;
    std::vector<int> sides;  // left/right presses before confirm
    bool flag_after;
    std::vector<int> worn_after;
  };
  const Case cases[] = {
      {"row 1 clears the flag", 1, {2}, false, {kSword, 0, 0, 0, 0, 0, 0}},
      {"row 1 flips twice", 1, {1, 2}, true, {kSword, 0, 0, 0, 0, 0, 0}},
      {"row 0 ignores left and right and equips the best", 0, {1}, true, {kBow, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MenuHarness h(test::PartyTablesDisc());
    load_equipment_items();
    set_up_member({{0, kSword}}, 0x01);
    stock({{kBow, 1}});
    auto* page = new EquipmentPage();
    page->on_third_button(1);
    EXPECT_EQ(page->sound, kSoundConfirm);
    auto* options = dynamic_cast<EquipOptions*>(page->waiting_child);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->switch_value, 1);
    options->row = c.row;
    for (int side : c.sides) {
      options->sound = kSoundButton;
      options->on_left_right(side);
      EXPECT_EQ(options->sound, c.row == 1 ? kSoundMove : 0);
    }
    options->on_confirm(1);
    EXPECT_EQ(options->sound, kSoundConfirm);
    EXPECT_EQ(choice_flag(), c.flag_after);
    EXPECT_EQ(worn(), c.worn_after);
  }
}

// Best equipment that had to keep an item the inventory could not take closes with the inventory-full notice
// over the page.
TEST(EquipOptions, BestEquipmentThatKeepsAnItemShowsTheNotice) {
  test::MenuHarness h(test::PartyTablesDisc());
  load_equipment_items();
  set_up_member({{0, kSword}});
  stock({{kSword, 20}, {kBow, 1}});
  auto* page = new EquipmentPage();
  page->on_third_button(1);
  auto* options = dynamic_cast<EquipOptions*>(page->waiting_child);
  ASSERT_NE(options, nullptr);
  options->row = 0;
  options->on_confirm(1);
  EXPECT_EQ(options->sound, 0);
  EXPECT_EQ(options->closing, 1);
  EXPECT_EQ(page->wait_tag, kEquipNoticeTag);
  EXPECT_NE(dynamic_cast<ConfirmDialog*>(page->waiting_child), nullptr);
  EXPECT_EQ(fld::equipped_item(0), kSword);
  EXPECT_EQ(fld::inventory_count(kSword), 20);
}

TEST(EquipOptions, TheSwitchIsDimmedOffItsRow) {
  test::MenuHarness h(test::PartyTablesDisc());
  load_equipment_items();
  set_up_member({});
  auto* page = new EquipmentPage();
  page->on_third_button(1);
  auto* options = dynamic_cast<EquipOptions*>(page->waiting_child);
  ASSERT_NE(options, nullptr);
  options->tick();
  EXPECT_NE(options->switch_value & 0x8000, 0);
  options->row = 1;
  options->tick();
  EXPECT_EQ(options->switch_value, 0);
}

TEST(EquipmentPage, ThirdButtonOnTheLockedItemDoesNothing) {
  struct Case {
    bool flag;
    int item;
    bool opens;
  };
  for (const Case& c :
       {Case{true, kEquipLockItem, false}, Case{false, kEquipLockItem, true}, Case{true, kSword, true}}) {
    SCOPED_TRACE(std::to_string(c.flag) + " " + std::to_string(c.item));
    test::MenuHarness h(test::PartyTablesDisc());
    load_equipment_items();
    set_up_member({{0, c.item}});
    const fld::BlockView flags = test::FieldHarness::flags();
    flags.set_u8(kEquipLockFlag / 8, c.flag ? 1u << (kEquipLockFlag % 8) : 0u);
    auto* page = new EquipmentPage();
    page->sound = kSoundButton;
    page->on_third_button(1);
    EXPECT_EQ(page->waiting_child != nullptr, c.opens);
    EXPECT_EQ(page->sound, c.opens ? kSoundConfirm : 0);
  }
}

TEST(EquipmentPage, ClosingThePickerBringsBackTheSlotList) {
  test::MenuHarness h(test::PartyTablesDisc());
  load_equipment_items();
  set_up_member({{0, kSword}});
  auto* page = new EquipmentPage();
  page->on_confirm(1);
  ASSERT_NE(page->cursor, nullptr);
  EXPECT_EQ(page->cursor->cursor_flags & 0x0001, 0) << "the page's cursor group is off while picking";
  page->child_closed(kEquipPickerTag, kCloseChosen, 0);
  EXPECT_EQ(page->compare_mode, 0);
  EXPECT_NE(page->cursor->cursor_flags & 0x0001, 0);
  page->slot_cursor = 4;
  page->member_changed();
  EXPECT_EQ(page->slot_cursor, 0);
}

}  // namespace
}  // namespace kv::game::menu
