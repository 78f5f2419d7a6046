// Tests of the items page: slot numbering, the repair of a slot with a wrong check byte, equipping without
// losing the worn item, the bounded item picture, and the page with its member dialogs under a scripted pad.
#include "game/menu/camp/items_page.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/item_commands.h"
#include "game/menu/framework/menu_context.h"
#include "game/menu/framework/menu_session.h"
#include "game/menu/framework/menu_vram.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "runtime/host/controller.h"
#include "runtime/host/rng.h"
#include "tests/support/field/field_builder.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"
#include "tests/support/slz_encoder.h"

namespace kv::game::menu {
namespace {

namespace fld = kv::game::field;

using kv::test::menu_button::kCancel;
using kv::test::menu_button::kConfirm;
using pad_button::kRight;

using test::PutInventoryEntry;

std::uint16_t entry_at(fld::BlockView inventory, int slot) { return inventory.u16(2 * static_cast<std::size_t>(slot)); }

void load_items(const test::ItemRecordBuilder& items) {
  std::vector<fld::ItemRecord> records;
  for (const auto& r : items.record_list()) records.push_back(fld::ItemRecord{r});
  fld::menu_item_table_load(std::move(records));
}

TEST(ItemsSlots, OrdinalsCountOccupiedSlotsAndTheListEndsAtTheLastOne) {
  test::MenuHarness h;
  const fld::BlockView inv = fld::inventory();
  test::ClearInventory(inv);
  std::array<std::int16_t, fld::kInventoryEntries> ordinals{};
  EXPECT_EQ(items_number_slots(inv, ordinals), 0);
  EXPECT_EQ(items_last_occupied(inv), 0);

  // Slot 3 holds an id without a count: it is empty for the list as for the inventory.
  PutInventoryEntry(inv, 0, 5, 1);
  PutInventoryEntry(inv, 2, 6, 20);
  PutInventoryEntry(inv, 3, 7, 0);
  PutInventoryEntry(inv, 700, 8, 3);
  EXPECT_EQ(items_number_slots(inv, ordinals), 3);
  const std::array<std::pair<int, int>, 6> want = {{{0, 1}, {1, 0}, {2, 2}, {3, 0}, {699, 0}, {700, 3}}};
  for (const auto& [slot, ordinal] : want) EXPECT_EQ(ordinals[static_cast<std::size_t>(slot)], ordinal) << slot;
  EXPECT_EQ(items_last_occupied(inv), 700);
}

TEST(ItemsSlots, ATouchedSlotWithAWrongCheckByteKeepsItsStack) {
  test::MenuHarness h;
  runtime::warn_once_reset();
  test::LogCapture log;
  const fld::BlockView inv = fld::inventory();
  test::ClearInventory(inv);
  PutInventoryEntry(inv, 4, 33, 12);
  // Damage the check byte: any other value than the right one.
  inv.set_u8(fld::inv::kCheckBytes + 4, inv.u8(fld::inv::kCheckBytes + 4) ^ 0x0F);
  ASSERT_FALSE(fld::inventory_slot_valid(inv, 4));

  EXPECT_EQ(items_touch_slot(inv, 4), 33);
  EXPECT_EQ(entry_at(inv, 4), 33 | 12 << 10);
  EXPECT_TRUE(fld::inventory_slot_valid(inv, 4));
  EXPECT_NE(log.text().find("entry 4 had a wrong check byte; repaired"), std::string::npos) << log.text();
  // A sound slot is left alone, and a slot outside the inventory reads as item 0.
  const std::uint8_t check = inv.u8(fld::inv::kCheckBytes + 4);
  EXPECT_EQ(items_touch_slot(inv, 4), 33);
  EXPECT_EQ(inv.u8(fld::inv::kCheckBytes + 4), check);
  EXPECT_EQ(items_touch_slot(inv, 1024), 0);
  EXPECT_EQ(items_touch_slot(inv, -1), 0);
}

TEST(ItemsEquip, TheInventoryTakesAnItemAsInventoryAddWould) {
  test::MenuHarness h;
  const fld::BlockView inv = fld::inventory();
  struct Case {
    const char* name;
    int stack;  // count of item 40 in slot 0 (0: none)
    bool full;  // every other slot holds another item
    int item;
    bool fits;
  };
  const Case cases[] = {
      {"nothing to store", 0, true, 0, true},
      {"a free slot", 0, false, 40, true},
      {"a stack below 20", 19, true, 40, true},
      {"a stack of 20", 20, false, 40, false},
      {"no stack and no free slot", 0, true, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ClearInventory(inv);
    if (c.full) {
      for (int slot = 0; slot < fld::kInventoryEntries; ++slot) PutInventoryEntry(inv, slot, 100 + slot % 500, 1);
    }
    if (c.stack != 0) PutInventoryEntry(inv, 0, 40, c.stack);
    EXPECT_EQ(items_inventory_can_take(inv, c.item), c.fits);
  }
}

TEST(ItemsEquip, AWornItemThatCannotBeStoredRefusesTheChange) {
  test::MenuHarness h(test::PartyTablesDisc());
  test::ItemRecordBuilder items;
  items.item(40).type(1).mask(0x1).atk(10);
  items.item(41).type(1).mask(0x1).atk(20);
  load_items(items);
  test::PutMember(test::PartyRecordBuilder().id(1).hp(100, 100, 100).equipment(0, 40), 0);
  fld::select_member(0);
  const fld::BlockView inv = fld::inventory();

  // The worn item's stack is full: nothing changes (the console game lost the worn item here).
  test::ClearInventory(inv);
  PutInventoryEntry(inv, 0, 40, 20);
  PutInventoryEntry(inv, 1, 41, 2);
  EXPECT_FALSE(items_equip_swap(0, 41));
  EXPECT_EQ(fld::equipped_item(0), 40);
  EXPECT_EQ(fld::inventory_count(40), 20);
  EXPECT_EQ(fld::inventory_count(41), 2);

  // With room the items change places.
  PutInventoryEntry(inv, 0, 40, 19);
  EXPECT_TRUE(items_equip_swap(0, 41));
  EXPECT_EQ(fld::equipped_item(0), 41);
  EXPECT_EQ(fld::inventory_count(40), 20);
  EXPECT_EQ(fld::inventory_count(41), 1);

  // Without the new item nothing happens.
  PutInventoryEntry(inv, 1, 0, 0);
  EXPECT_FALSE(items_equip_swap(0, 41));
  EXPECT_EQ(fld::equipped_item(0), 41);
  fld::menu_item_table_reset();
}

TEST(ItemsPicture, SizeIsBoundByTheSavedRectangleAndTheData) {
  struct Case {
    const char* name;
    std::uint32_t first_word;
    std::size_t data_words;
    int width;
    int lines;
  };
  const Case cases[] = {
      {"fits", 64u | 32u << 16, 64 / 4 * 32, 64, 32},
      {"the full rectangle", 256u | 32u << 16, 64 * 32, 256, 32},
      {"wider than the rectangle", 400u | 8u << 16, 100 * 8, 256, 8},
      {"taller than the rectangle", 32u | 200u << 16, 8 * 200, 32, 32},
      {"data for 5 lines", 64u | 20u << 16, 16 * 5 + 3, 64, 5},
      {"no data", 64u | 20u << 16, 0, 0, 0},
      {"width below one word", 3u | 20u << 16, 100, 0, 0},
      {"no picture", 0, 4096, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ItemPictureSize size = items_picture_size(c.first_word, c.data_words);
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.lines, c.lines);
  }
}

// The page over a party of two: member 0 (id 1) hurt, member 1 (id 2) out of action; item 60 a field-usable
// HP restorer (effect 1, 30 %), item 61 a weapon only member 1's character (2) may use, item 62 a weapon for
// character 1, and member 0 wearing item 40 in the weapon slot.
struct ItemsPageTest : ::testing::Test {
  ItemsPageTest() {
    test::WriteMenuButtonMap();
    test::ItemRecordBuilder items;
    items.item(60).byte(41, 0x02).effect(1).amount(30);
    items.item(61).type(1).mask(0x2).atk(5);
    items.item(62).type(1).mask(0x1).atk(9);
    items.item(40).type(1).mask(0x1).atk(3);
    load_items(items);
    test::PutMember(test::PartyRecordBuilder().id(1).hp(200, 200, 50).level(3).equipment(0, 40), 0);
    test::PutMember(test::PartyRecordBuilder().id(2).hp(100, 100, 0).conditions(0x01), 1);
    const fld::BlockView inv = fld::inventory();
    test::ClearInventory(inv);
    PutInventoryEntry(inv, 0, 60, 3);
    PutInventoryEntry(inv, 3, 61, 1);
  }
  ~ItemsPageTest() override {
    fld::menu_item_table_reset();
    items_page_reset_for_tests();
  }
  test::MenuHarness h{test::PartyTablesDisc()};
  test::MenuSoundLog log;
};

TEST_F(ItemsPageTest, UsingAnItemOnAMemberRestoresHpAndTakesOne) {
  auto* page = new ItemsPage();
  EXPECT_EQ(page->item_total, 2);
  EXPECT_EQ(page->ordinals[0], 1);
  EXPECT_EQ(page->ordinals[3], 2);
  EXPECT_EQ(page->guide_bits, 6);
  EXPECT_EQ(h.session().inventory_mark, 1);
  EXPECT_EQ(items_page_current(), page);

  h.run_frames(20);  // the fade-in
  h.pad({kConfirm});
  h.run_frames(1);
  ASSERT_NE(page->waiting_child, nullptr);
  EXPECT_EQ(page->wait_tag, kItemsTagUseOnMember);
  auto* use = dynamic_cast<UseOnMember*>(page->waiting_child);
  ASSERT_NE(use, nullptr);
  EXPECT_EQ(test::MenuSounds().back(), kSoundConfirm);

  // The dialog's cursor is on member 0: 30 % of 200 HP raises 50 to 110; one of three items is used.
  h.pad({0, 0, 0, 0, kConfirm});
  h.run_frames(5);
  EXPECT_EQ(fld::status_record_of(0).s32(fld::member::kHp), 110);
  EXPECT_EQ(fld::inventory_count(60), 2);
  EXPECT_EQ(h.session().game_over_request, 0);
  EXPECT_EQ(use->close_kind, kCloseOpen);

  // Cancel closes the dialog; the page counts again and stays open.
  h.pad({0, 0, 0, 0, kCancel});
  h.run_frames(12);
  EXPECT_EQ(page->waiting_child, nullptr);
  EXPECT_EQ(page->item_total, 2);
  EXPECT_EQ(page->close_kind, kCloseOpen);
}

// A sort in the commands closes the gaps between the stacks; once the commands are left the slots are counted
// again, so the stack moved from slot 3 to slot 1 has its ordinal there and slot 3 counts as empty.
TEST_F(ItemsPageTest, LeavingTheCommandsAfterASortCountsTheSlotsAgain) {
  auto* page = new ItemsPage();
  ASSERT_EQ(page->ordinals[3], 2);
  ASSERT_EQ(page->ordinals[1], 0);
  h.run_frames(20);  // the fade-in
  h.pad({test::menu_button::kThird});
  h.run_frames(1);
  auto* commands = dynamic_cast<Commands*>(page->waiting_child);
  ASSERT_NE(commands, nullptr);
  // Right seven times to the last sort (field items first), confirm, then leave the commands.
  std::vector<std::uint16_t> presses;
  for (int i = 0; i < 7; ++i) presses.insert(presses.end(), {0, 0, 0, 0, 0, kRight});
  presses.insert(presses.end(), {0, 0, 0, 0, 0, kConfirm});
  h.pad(presses);
  h.run_frames(static_cast<int>(presses.size()) + 4);
  ASSERT_EQ(commands->sort_kind, 7);
  ASSERT_EQ(fld::inventory_entry_id(fld::inventory().u16(2)), 61);
  ASSERT_EQ(page->waiting_child, commands) << "a sort keeps the commands open";
  h.pad({kCancel});
  h.run_frames(12);
  EXPECT_EQ(page->waiting_child, nullptr);
  EXPECT_EQ(page->ordinals[0], 1);
  EXPECT_EQ(page->ordinals[1], 2);
  EXPECT_EQ(page->ordinals[3], 0);
  EXPECT_EQ(page->item_total, 2);
  EXPECT_EQ(page->close_kind, kCloseOpen);
}

// The confirm sounds of the list: an empty slot only acknowledges the press; a party-wide item that would change
// nothing (effect 53 sets flag 38, which is set already) is kept without a sound; an item that can be neither used
// nor equipped does nothing, without a sound.
TEST_F(ItemsPageTest, ConfirmOnTheListPlaysNoSoundWhereNothingCanHappen) {
  test::ItemRecordBuilder items;
  items.item(60).byte(41, 0x02).effect(1).amount(30);
  items.item(64).byte(41, 0x02).effect(53);
  items.item(65).byte(41, 0x01);  // usable in battle only, no equipment kind
  load_items(items);
  fld::field_context().flag_bits.set_u8(38 / 8, 1u << (38 % 8));
  const fld::BlockView inv = fld::inventory();
  PutInventoryEntry(inv, 4, 64, 1);
  PutInventoryEntry(inv, 5, 65, 1);
  struct Case {
    const char* name;
    std::int16_t slot;
    std::int16_t sound;
  };
  const Case cases[] = {
      {"an empty slot", 1, kSoundConfirm},
      {"a party-wide item that changes nothing", 4, 0},
      {"an item for battle only", 5, 0},
  };
  auto* page = new ItemsPage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page->cursor = c.slot;
    page->sound = kSoundButton;  // what the input dispatch sets before a button slot
    page->on_confirm(1);
    EXPECT_EQ(page->sound, c.sound);
    EXPECT_EQ(page->waiting_child, nullptr);
  }
  EXPECT_EQ(fld::inventory_count(64), 1);
  EXPECT_EQ(fld::inventory_count(65), 1);
}

// The recorded picture rule: the page's own picture is uploaded only when its record unpacks to the 8,736 bytes
// the upload reads (544 bytes, then 64 x 64 words), not merely to 544 bytes; a shorter one is skipped with one
// report. The page graphics hold only the picture record (entry 4; entries 0-3 point at the table's start).
TEST_F(ItemsPageTest, ThePagePictureIsUploadedOnlyWhenItHoldsTheWholeUpload) {
  for (const std::size_t size : {std::size_t{600}, std::size_t{8736}}) {
    SCOPED_TRACE(size);
    runtime::warn_once_reset();
    test::LogCapture log;
    std::vector<std::uint8_t> picture(size);
    for (std::size_t i = 0; i < size; ++i) picture[i] = static_cast<std::uint8_t>(i % 251 + 1);
    std::vector<std::uint8_t> table(20, 0);
    table[16] = 20;  // entry 4: the record after the five words
    const std::vector<std::uint8_t> record = test::BuildSlzBlock(0, picture);
    table.insert(table.end(), record.begin(), record.end());
    menu_context().page_graphics = table;
    std::vector<std::uint16_t> zero(64, 0);
    const psyq::GpuRect row{320, 0, 64, 1};
    psyq::upload_vram_rect(&row, zero.data());
    auto* page = new ItemsPage();
    vram_upload_flush();
    const std::vector<std::uint16_t> shown = test::MenuHarness::vram(320, 0, 64, 1);
    // Byte 544 onward are the pixels: the first word is bytes 544 and 545 (544 % 251 + 1 = 43, then 44).
    EXPECT_EQ(shown[0], size == 8736 ? 43u | 44u << 8 : 0u);
    EXPECT_EQ(log.text().find("the items page picture is shorter than its upload") != std::string::npos,
              size == 600);
    page->detach();
    h.run_frames(1);
  }
}

TEST_F(ItemsPageTest, ThePageKeepsTheVideoMemoryItDrawsItsPictureInto) {
  const psyq::GpuRect rect{kItemsPictureX, kItemsPictureY, kItemsPictureWords, kItemsPictureLines};
  std::vector<std::uint16_t> pattern(static_cast<std::size_t>(kItemsPictureWords) * kItemsPictureLines);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint16_t>(i * 37 + 5);
  psyq::upload_vram_rect(&rect, pattern.data());

  auto* page = new ItemsPage();
  EXPECT_EQ(test::MenuHarness::vram(kItemsPictureX, kItemsPictureY, kItemsPictureWords, kItemsPictureLines),
            std::vector<std::uint16_t>(pattern.size(), 0));
  EXPECT_EQ(page->saved_vram, pattern);
  page->detach();
  h.run_frames(1);  // the sweep deletes the page
  EXPECT_EQ(items_page_current(), nullptr);
  EXPECT_EQ(test::MenuHarness::vram(kItemsPictureX, kItemsPictureY, kItemsPictureWords, kItemsPictureLines), pattern);
}

TEST_F(ItemsPageTest, EquippingOnAMemberWhoMayNotWearTheItemDoesNothing) {
  auto* page = new ItemsPage();
  auto* equip = new EquipDialog(61);
  // Member 0 (character 1) may not wear item 61; member 1 may, but is out of action.
  EXPECT_EQ(equip->codes[0], 0);
  EXPECT_EQ(equip->codes[1], 3);
  h.pad({0, 0, 0, 0, 0, 0, 0, 0, kConfirm});
  h.run_frames(9);
  EXPECT_EQ(fld::inventory_count(61), 1);
  EXPECT_EQ(fld::status_record_of(0).valid(), true);
  EXPECT_EQ(fld::stats_record_of(0).u16(fld::member::kEquipment), 40);
  ASSERT_FALSE(test::MenuSounds().empty());
  EXPECT_EQ(test::MenuSounds().back(), kSoundButton) << "nothing happened: the button sound stays";
  (void)page;
}

TEST_F(ItemsPageTest, EquippingIsRefusedWithTheNoticeWhileTheWornItemHasNoRoomInTheInventory) {
  new ItemsPage();
  const fld::BlockView inv = fld::inventory();
  PutInventoryEntry(inv, 5, 40, 20);  // the worn item's stack is full
  PutInventoryEntry(inv, 6, 62, 1);
  auto* equip = new EquipDialog(62);
  EXPECT_EQ(equip->codes[0], 3);  // attack 3 -> 9 is better
  h.pad({0, 0, 0, 0, 0, 0, 0, 0, kConfirm});
  h.run_frames(9);
  EXPECT_EQ(fld::stats_record_of(0).u16(fld::member::kEquipment), 40);
  EXPECT_EQ(fld::inventory_count(40), 20);
  EXPECT_EQ(fld::inventory_count(62), 1);
  // The refusal opens the inventory-full notice over the dialog.
  EXPECT_EQ(equip->wait_tag, kItemsTagInventoryFull);
  EXPECT_NE(dynamic_cast<ConfirmDialog*>(equip->waiting_child), nullptr);

  // With room for the worn item (once the notice is closed) the two change places and the confirm sound plays.
  PutInventoryEntry(inv, 5, 40, 19);
  h.pad({0, 0, 0, 0, 0, 0, 0, kConfirm});  // the notice takes input after its opening frames
  h.run_frames(16);
  ASSERT_EQ(equip->waiting_child, nullptr);
  h.pad({kConfirm});
  h.run_frames(1);
  EXPECT_EQ(fld::stats_record_of(0).u16(fld::member::kEquipment), 62);
  EXPECT_EQ(fld::inventory_count(40), 20);
  EXPECT_EQ(fld::inventory_count(62), 0);
  EXPECT_EQ(test::MenuSounds().back(), kSoundConfirm);
  EXPECT_EQ(equip->codes[0], 1);  // now worn
}

// Mend: a party-wide item whose random prize does not fit was consumed and the prize lost. The use is refused:
// the item stays, the inventory is as it was, and the page shows the inventory-full notice.
TEST_F(ItemsPageTest, AnItemWhosePrizeDoesNotFitIsKeptAndTheNoticeShows) {
  test::ItemRecordBuilder items;
  items.item(63).byte(41, 0x02).effect(21);
  for (int id = 600; id <= 1023; ++id) items.item(id).byte(43, 30);
  load_items(items);
  const fld::BlockView inv = fld::inventory();
  test::ClearInventory(inv);
  PutInventoryEntry(inv, 0, 63, 2);
  for (int slot = 1; slot < fld::kInventoryEntries; ++slot) PutInventoryEntry(inv, slot, 10, 20);
  const std::vector<std::uint8_t> before(inv.bytes.begin(), inv.bytes.end());
  runtime::rng_seed(5);
  auto* page = new ItemsPage();
  h.run_frames(20);  // the fade-in
  h.pad({kConfirm});
  h.run_frames(1);
  EXPECT_EQ(std::vector<std::uint8_t>(inv.bytes.begin(), inv.bytes.end()), before);
  EXPECT_EQ(fld::inventory_count(63), 2);
  ASSERT_NE(page->waiting_child, nullptr);
  EXPECT_EQ(page->wait_tag, kItemsTagInventoryFull);
  EXPECT_NE(dynamic_cast<ConfirmDialog*>(page->waiting_child), nullptr);
  // With a free entry the same press uses the item: one prize in, one of the two taken.
  h.pad({0, 0, 0, 0, 0, 0, kConfirm});
  h.run_frames(14);
  EXPECT_EQ(page->waiting_child, nullptr);
  inv.set_u16(2 * 700, 0);
  fld::inventory_refresh_check(inv, 700);
  h.pad({kConfirm});
  h.run_frames(1);
  EXPECT_EQ(fld::inventory_count(63), 1);
  const std::uint16_t prize = inv.u16(2 * 700);
  EXPECT_GE(fld::inventory_entry_id(prize), 600);
  EXPECT_EQ(fld::inventory_entry_count(prize), 1);
}

}  // namespace
}  // namespace kv::game::menu
