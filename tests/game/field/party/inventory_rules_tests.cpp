// The inventory's recent list and the script's party operations worked by hand from their rules: who is present
// or set aside, adding and swapping characters, equipping through the inventory, the game header's byte sum and the table lookups of the field's arctangent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/field_math.h"
#include "game/field/party/inventory.h"
#include "game/field/party/party_data.h"
#include "game/field/script/vm_services.h"
#include "tests/game/field/party/items_fixture.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::field {
namespace {

using kv::test::PartyRecordBuilder;

class InventoryRules : public items_test::ItemsFixture {
 protected:
  void SetUp() override {
    ItemsFixture::SetUp();
    field_context().flag_bits = field_context().state_block.sub(kFlagBitsOffset, kFlagBitsBytes);
  }
  BlockView Inv() const { return field_context().inventory_block; }
  std::uint16_t Entry(int index) const { return Inv().u16(2 * static_cast<std::size_t>(index)); }
  std::uint16_t Recent(int place) const { return Inv().u16(2048 + 2 * static_cast<std::size_t>(place)); }
  /// Status word 0 of a party slot (character id + 1, negative while set aside).
  std::int16_t Word0(int slot) const {
    const std::size_t at = static_cast<std::size_t>(slot) * 96;
    return static_cast<std::int16_t>(status_.bytes[at] | (status_.bytes[at + 1] << 8));
  }
  std::uint16_t Equipped(int slot, int k) const {
    const std::size_t at = static_cast<std::size_t>(slot) * 208 + 12 + 2 * static_cast<std::size_t>(k);
    return static_cast<std::uint16_t>(stats_.bytes[at] | (stats_.bytes[at + 1] << 8));
  }
  /// A member of 0-based character `id` in `slot`, set aside when `aside`; the HP and name tell slots apart.
  void Put(int slot, int id, bool aside = false) {
    PartyRecordBuilder m;
    const int word = id + 1;
    m.id(static_cast<std::int16_t>(aside ? -word : word)).hp(100, 500 + id, 10 + id).mp(10, 50 + id, 5);
    m.write(status_, stats_, slot);
  }
  std::int32_t Hp(int slot) const {
    const std::size_t at = static_cast<std::size_t>(slot) * 96 + 28;
    return static_cast<std::int32_t>(status_.bytes[at] | (status_.bytes[at + 1] << 8) | (status_.bytes[at + 2] << 16) |
                                     (status_.bytes[at + 3] << 24));
  }
};

constexpr std::uint16_t InvEntryOf(int id, int count, int mark) {
  return static_cast<std::uint16_t>(id | (count << 10) | (mark << 15));
}

// ---- The recent list ----

TEST_F(InventoryRules, RecentListPutsTheLastAddedFirstWithoutDuplicates) {
  // Sixteen distinct items fill the list: 16, 15, ..., 1.
  for (int id = 1; id <= 16; ++id) ASSERT_EQ(inventory_add(Inv(), id, 1, 0), 1);
  for (int place = 0; place < 16; ++place) EXPECT_EQ(Recent(place), 16 - place) << place;
  // A seventeenth drops the oldest.
  ASSERT_EQ(inventory_add(Inv(), 17, 1, 0), 1);
  for (int place = 0; place < 16; ++place) EXPECT_EQ(Recent(place), 17 - place) << place;
  // Item 10 again (place 7) comes to the front; the places before it move down by one.
  ASSERT_EQ(inventory_add(Inv(), 10, 1, 0), 1);
  const std::uint16_t after10[16] = {10, 17, 16, 15, 14, 13, 12, 11, 9, 8, 7, 6, 5, 4, 3, 2};
  for (int place = 0; place < 16; ++place) EXPECT_EQ(Recent(place), after10[place]) << place;
  // Item 2 sits in place 15, which is never searched: it counts as absent and the list shifts over it.
  ASSERT_EQ(inventory_add(Inv(), 2, 1, 0), 1);
  const std::uint16_t after2[16] = {2, 10, 17, 16, 15, 14, 13, 12, 11, 9, 8, 7, 6, 5, 4, 3};
  for (int place = 0; place < 16; ++place) EXPECT_EQ(Recent(place), after2[place]) << place;
  // The item already first stays where it is; the item second changes places with it, nothing else moves.
  ASSERT_EQ(inventory_add(Inv(), 2, 1, 0), 1);
  for (int place = 0; place < 16; ++place) EXPECT_EQ(Recent(place), after2[place]) << place;
  ASSERT_EQ(inventory_add(Inv(), 10, 1, 0), 1);
  const std::uint16_t swapped[16] = {10, 2, 17, 16, 15, 14, 13, 12, 11, 9, 8, 7, 6, 5, 4, 3};
  for (int place = 0; place < 16; ++place) EXPECT_EQ(Recent(place), swapped[place]) << place;
  // A refused add notes nothing.
  ASSERT_EQ(inventory_add(Inv(), 5, 20, 0), 0);
  EXPECT_EQ(Recent(0), 10);
  // The reset flag clears the list at the next add, and itself.
  Inv().set_u8(3108, 1);
  ASSERT_EQ(inventory_add(Inv(), 5, 1, 0), 1);
  EXPECT_EQ(Recent(0), 5);
  for (int place = 1; place < 16; ++place) EXPECT_EQ(Recent(place), 0) << place;
  EXPECT_EQ(Inv().u8(3108), 0);
}

// ---- Party slots ----

TEST_F(InventoryRules, PresenceCountsAndMasks) {
  InstallImage(Image());
  Put(0, 0);
  Put(1, 4);
  Put(2, 7, true);
  Put(5, 11);
  EXPECT_EQ(party_slot_of(4), 1);
  EXPECT_EQ(party_slot_of(11), 5);
  EXPECT_EQ(party_slot_of(7), -1);  // set aside does not count
  EXPECT_EQ(party_slot_of(3), -1);
  EXPECT_EQ(party_count_present(), 3);
  EXPECT_EQ(party_present_mask(), (1u << 0) | (1u << 4) | (1u << 11));
  std::int32_t hp = -1;
  int status = -1;
  party_member_hp_status(7, hp, status);  // set aside members answer too
  EXPECT_EQ(hp, 17);
  party_member_hp_status(3, hp, status);
  EXPECT_EQ(hp, 0);
  EXPECT_EQ(status, 0);
  // The set-aside list counts while flag bit 2 is set: entries (slot << 4) | (id + 1).
  BlockView globals = field_context().script_globals;
  globals.set_u8(107, 2);
  globals.set_u8(108, (2 << 4) | 8);
  globals.set_u8(109, (6 << 4) | 10);
  EXPECT_EQ(party_character_mask(), party_present_mask());
  field_context().flag_bits.set_u8(0, 0x04);
  EXPECT_EQ(party_character_mask(), party_present_mask() | (1u << 7) | (1u << 9));
}

TEST_F(InventoryRules, AddingACharacterRestoresFillsOrMakesRoom) {
  InstallImage(Image());
  Put(0, 0);
  Put(1, 3, true);
  Put(2, 5);
  // Set aside: comes back in its own slot, keeping its record.
  party_add_character(3);
  EXPECT_EQ(Word0(1), 4);
  EXPECT_EQ(Hp(1), 13);
  // Already present: nothing.
  party_add_character(5);
  EXPECT_EQ(Word0(2), 6);
  EXPECT_EQ(Word0(3), 0);
  // New: the first empty slot.
  party_add_character(8);
  EXPECT_EQ(Word0(3), 9);
  // Removing sets aside in place.
  party_remove_character(3);
  EXPECT_EQ(Word0(1), -4);
  party_remove_character(10);  // not in the party
  EXPECT_EQ(party_count_present(), 3);
  // A set-aside slot met before the first empty one moves into that empty slot, the new member takes its place.
  party_add_character(9);
  EXPECT_EQ(Word0(1), 10);
  EXPECT_EQ(Word0(4), -4);
  EXPECT_EQ(Hp(4), 13);
  // The same with the set-aside member in slot 0.
  std::fill(status_.bytes.begin(), status_.bytes.end(), 0);
  Put(0, 6, true);
  party_add_character(2);
  EXPECT_EQ(Word0(0), 3);
  EXPECT_EQ(Word0(1), -7);
  EXPECT_EQ(Hp(1), 16);
}

TEST_F(InventoryRules, AFrontSlotThatChangesMemberHasItsVoiceSlotReleased) {
  // Without a field the release is reported as not wired: the count shows whether it was asked for.
  InstallImage(Image());
  for (int slot = 0; slot < 5; ++slot) Put(slot, slot);
  Put(6, 9, true);
  std::uint32_t before = service_not_wired_count();
  party_add_character(10);  // into slot 5, a back slot
  EXPECT_EQ(Word0(5), 11);
  EXPECT_EQ(service_not_wired_count(), before);
  std::fill(status_.bytes.begin(), status_.bytes.begin() + 96, 0);
  before = service_not_wired_count();
  party_add_character(11);  // into slot 0, a front slot
  EXPECT_EQ(Word0(0), 12);
  EXPECT_EQ(service_not_wired_count(), before + 1);
  // A set-aside member in front moves back; the new member in its place is a change in front.
  Put(1, 1, true);
  before = service_not_wired_count();
  party_add_character(8);
  EXPECT_EQ(Word0(1), 9);
  EXPECT_EQ(Word0(7), -2);
  EXPECT_GT(service_not_wired_count(), before);
  // Coming back from set-aside in a back slot: no release.
  before = service_not_wired_count();
  party_add_character(9);
  EXPECT_EQ(Word0(6), 10);
  EXPECT_EQ(service_not_wired_count(), before);
}

TEST_F(InventoryRules, AddingToAFullPartyOverwritesTheFirstSetAsideSlotOrNothing) {
  InstallImage(Image());
  for (int slot = 0; slot < 8; ++slot) Put(slot, slot, slot == 5 || slot == 6);
  party_add_character(10);
  EXPECT_EQ(Word0(5), 11);
  EXPECT_EQ(Word0(6), -7);
  for (int slot = 0; slot < 8; ++slot) Put(slot, slot);
  party_add_character(10);
  for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(Word0(slot), slot + 1);
  // Only the last slot empty: the new member takes it.
  status_.bytes[7 * 96] = 0;
  status_.bytes[7 * 96 + 1] = 0;
  party_add_character(10);
  EXPECT_EQ(Word0(7), 11);
}

TEST_F(InventoryRules, WithFlagOneTheLeadIsTheFirstCharacterAndComesBackToItsSlot) {
  InstallImage(Image());
  Put(0, 1);  // word 2
  Put(1, 0);  // word 1: the lead while flag 1 is set
  Put(2, 2);  // word 3
  field_context().flag_bits.set_u8(0, 0x02);
  party_set_aside_all_but_lead();
  const BlockView globals = field_context().script_globals;
  // The list records (slot << 4) | word for slots 0-3 in order; the lead goes to slot 0.
  EXPECT_EQ(globals.u8(107), 3);
  EXPECT_EQ(globals.u8(108), 0x02);
  EXPECT_EQ(globals.u8(109), 0x11);
  EXPECT_EQ(globals.u8(110), 0x23);
  EXPECT_EQ(Word0(0), 1);
  EXPECT_EQ(Hp(0), 10);
  EXPECT_EQ(Word0(1), -2);
  EXPECT_EQ(Word0(2), -3);
  party_restore_set_aside();
  EXPECT_EQ(Word0(0), 2);
  EXPECT_EQ(Hp(0), 11);
  EXPECT_EQ(Word0(1), 1);
  EXPECT_EQ(Hp(1), 10);
  EXPECT_EQ(Word0(2), 3);
}

TEST_F(InventoryRules, SwappingCharactersExchangesWholeRecords) {
  InstallImage(Image());
  Put(0, 0);
  Put(3, 6, true);
  Put(5, 2);
  party_swap_character_slots(6, 2);
  EXPECT_EQ(Word0(3), 3);
  EXPECT_EQ(Hp(3), 12);
  EXPECT_EQ(Word0(5), -7);
  EXPECT_EQ(Hp(5), 16);
  // One of them missing, or the same id: nothing.
  party_swap_character_slots(0, 9);
  party_swap_character_slots(0, 0);
  EXPECT_EQ(Word0(0), 1);
  EXPECT_EQ(Word0(3), 3);
}

// ---- Equipment through the inventory ----

TEST_F(InventoryRules, EquipAndUnequipMoveItemsThroughTheInventory) {
  InstallImage(Image());
  PartyRecordBuilder().id(3).equipment(0, 50).equipment(4, 60).equipment(6, 60).write(status_, stats_, 1);
  PartyRecordBuilder().id(-6).equipment(2, 70).write(status_, stats_, 2);
  EXPECT_EQ(party_has_equipped(60), 1);
  EXPECT_EQ(party_has_equipped(70), 0);  // set aside
  EXPECT_EQ(party_member_equipment(2, 4), 60);
  EXPECT_EQ(party_member_equipment(2, 7), 0);
  EXPECT_EQ(party_member_equipment(5, 2), 0);
  // Unequipping puts one back per slot, with the mark.
  party_unequip_item(2, 60);
  EXPECT_EQ(Equipped(1, 4), 0);
  EXPECT_EQ(Equipped(1, 6), 0);
  EXPECT_EQ(Entry(0), InvEntryOf(60, 2, 1));
  // Equipping 60 in slot 0: 50 comes back (marked), one 60 is taken.
  EXPECT_EQ(party_equip(2, 0, 60), 50);
  EXPECT_EQ(Equipped(1, 0), 60);
  EXPECT_EQ(Entry(0), InvEntryOf(60, 1, 1));
  EXPECT_EQ(Entry(1), InvEntryOf(50, 1, 1));
  // A slot number past 6 only takes one of the item.
  EXPECT_EQ(party_equip(2, 7, 50), 0);
  EXPECT_EQ(Entry(1), 0);
  // Not present: nothing.
  EXPECT_EQ(party_equip(5, 2, 60), 0);
  EXPECT_EQ(Entry(0), InvEntryOf(60, 1, 1));
}

TEST_F(InventoryRules, HeaderByteSumCoversBytes88To375) {
  header_.bytes[87] = 200;
  header_.bytes[88] = 250;
  header_.bytes[200] = 7;
  header_.bytes[375] = 255;
  header_.bytes[376] = 99;
  EXPECT_EQ(header_byte_sum(0), 512u);
  EXPECT_EQ(header_byte_sum(100), 12u);
}

// ---- Arctangent over the program image's table ----

TEST_F(InventoryRules, ArctangentMirrorsByTheSignsOfXAndY) {
  kv::test::FieldProgramImage image = Image();
  // A table that gives its index back, so the angle shows which ratio was looked up.
  for (int i = 0; i <= 1024; ++i) image.put_u16(0x8007803Cu + 2u * static_cast<std::uint32_t>(i), static_cast<std::uint16_t>(i));
  InstallImage(image);
  struct Case {
    std::int32_t y, x, angle;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0, 5, 0},
      {5, 0, 1024},
      {0, -5, 2048},
      {-5, 0, -1024},
      {1, 3, 341},     // 1024 / 3
      {4, 1, 768},     // 1024 - 1024 / 4
      {1, -3, 1707},   // 2048 - 341
      {-1, -3, -1707},
      {-1, 3, -341},
      {1, 1, 0},       // ax > ay fails: 1024 - A[1024]
      // Large values divide by x >> 10 instead of overflowing: 2^30 / (2^31 - 1 >> 10) = 512.
      {0x40000000, 0x7FFFFFFF, 512},
  };
  for (const Case& c : cases) EXPECT_EQ(field_atan2(c.y, c.x), c.angle) << c.y << "," << c.x;
}

}  // namespace
}  // namespace kv::game::field
