// Tests of the inventory (adding, taking, finding, check bytes, the recent list) and of the party operations
// that the script VM uses on the member records (slots, the set-aside list, equipment).
#include "game/field/party/inventory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/party/party_data.h"
#include "game/field/script/vm_services.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/rng.h"

namespace kv::game::field {
namespace {

class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::rng_reset();
    runtime::rng_seed(1234);
    runtime::warn_once_reset();
    block_ = std::make_unique<InventoryBlock>();
    inv_ = BlockView{block_->bytes};
  }
  void TearDown() override { runtime::warn_once_reset(); }

  std::uint16_t entry(int i) const { return inv_.u16(inv::kEntries + 2 * static_cast<std::size_t>(i)); }
  std::uint16_t recent(int k) const { return inv_.u16(inv::kRecent + 2 * static_cast<std::size_t>(k)); }
  void set_entry(int i, int id, int count, bool mark) {
    inv_.set_u16(inv::kEntries + 2 * static_cast<std::size_t>(i),
                 static_cast<std::uint32_t>(id | (count << 10) | (mark ? 0x8000 : 0)));
    inventory_refresh_check(inv_, i);
  }

  std::unique_ptr<InventoryBlock> block_;
  BlockView inv_;
};

TEST_F(InventoryTest, AddMergesUpToTwentyAndRefusesWhatWouldSpill) {
  struct Case {
    const char* name;
    int held;  // -1: the item is not held
    int add;
    int result;
    int count_after;  // -1: no entry holds the item
  };
  // Only a merge is held to 20; a free entry takes whatever its five count bits (10-14) hold, 31 at most. A count
  // of 32 would set bit 15, the mark, and a negative one would take items away: refused, as recorded.
  const Case cases[] = {
      {"merge past 20 changes nothing", 18, 5, 0, 18},
      {"merge up to 20", 18, 2, 1, 20},
      {"new stack of 20", -1, 20, 1, 20},
      {"new stack of 21: a free entry is not held to 20", -1, 21, 1, 21},
      {"new stack of 31, every count bit set", -1, 31, 1, 31},
      {"new stack of 32 would reach the mark bit", -1, 32, 0, -1},
      {"negative count on a held stack", 3, -1, 0, 3},
      {"negative count on a free entry", -1, -1, 0, -1},
  };
  for (const Case& c : cases) {
    SetUp();
    constexpr int kId = 300;
    if (c.held >= 0) set_entry(0, kId, c.held, false);
    EXPECT_EQ(inventory_add(inv_, kId, c.add, 1), c.result) << c.name;
    const int at = inventory_find(inv_, kId);
    if (c.count_after < 0) {
      EXPECT_EQ(at, -1) << c.name;
    } else {
      ASSERT_EQ(at, 0) << c.name;
      EXPECT_EQ(inventory_entry_count(entry(0)), c.count_after) << c.name;
      EXPECT_TRUE(inventory_slot_valid(inv_, 0)) << c.name;
    }
    EXPECT_EQ(entry(0) & 0x8000, (c.result == 1) ? 0x8000 : 0) << c.name << ": the mark is the last add's";
  }
}

TEST_F(InventoryTest, AddTakesTheFirstFreeEntryAndRefusesWhenNoneIsFree) {
  set_entry(0, 5, 1, false);
  set_entry(2, 6, 1, false);
  EXPECT_EQ(inventory_add(inv_, 7, 3, 0), 1);
  EXPECT_EQ(entry(1), 7 | (3 << 10));
  EXPECT_TRUE(inventory_slot_valid(inv_, 1));

  for (int i = 0; i < kInventoryEntries; ++i) set_entry(i, 1, kInventoryMaxCount, false);
  const std::vector<std::uint8_t> before(block_->bytes.begin(), block_->bytes.end());
  EXPECT_EQ(inventory_add(inv_, 2, 1, 1), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(block_->bytes.begin(), block_->bytes.end()), before);
}

TEST_F(InventoryTest, IdsOutsideTheTenIdBitsAreRefused) {
  for (int id : {-1, 1024, 0x8000 | 5}) {
    EXPECT_EQ(inventory_add(inv_, id, 1, 0), 0) << id;
    EXPECT_EQ(inventory_find(inv_, id), -1) << id;
  }
  EXPECT_EQ(entry(0), 0);
}

// Asserts the recorded behaviour: the console game empties a stack whose check byte is wrong and reports the add
// as done, losing both; here the stack of 5 is kept with a right check byte and takes the 1 added (6).
TEST_F(InventoryTest, AStackWithAWrongCheckByteIsRepairedNotEmptied) {
  ASSERT_EQ(inventory_add(inv_, 42, 5, 0), 1);
  // Damage the check byte (keep its salt, change its value).
  inv_.set_u8(inv::kCheckBytes, inv_.u8(inv::kCheckBytes) ^ 0x01);
  ASSERT_FALSE(inventory_slot_valid(inv_, 0));

  EXPECT_EQ(inventory_add(inv_, 42, 1, 1), 1);
  EXPECT_EQ(inventory_entry_id(entry(0)), 42);
  EXPECT_EQ(inventory_entry_count(entry(0)), 6);
  EXPECT_TRUE(inventory_slot_valid(inv_, 0));
  EXPECT_EQ(runtime::warned_keys().count("inventory:check"), 1u);
}

TEST_F(InventoryTest, TakeEmptiesOrKeepsIdAndMark) {
  set_entry(3, 77, 4, true);
  EXPECT_EQ(inventory_take_at(inv_, 3, 5), 0);
  EXPECT_EQ(inventory_entry_count(entry(3)), 4) << "a take of more than is held changes nothing";

  const int check = inventory_take_at(inv_, 3, 1);
  EXPECT_EQ(check, inv_.u8(inv::kCheckBytes + 3));
  EXPECT_EQ(entry(3), 0x8000 | 77 | (3 << 10));
  EXPECT_TRUE(inventory_slot_valid(inv_, 3));

  inventory_take_at(inv_, 3, 3);
  EXPECT_EQ(entry(3), 0) << "id and mark go with the last item";
  EXPECT_TRUE(inventory_slot_valid(inv_, 3));
  for (int index : {-1, kInventoryEntries}) EXPECT_EQ(inventory_take_at(inv_, index, 0), 0);
}

TEST_F(InventoryTest, FindLooksAtTheIdBitsOnly) {
  // An add of count 0 into a free entry writes the id with a count of 0: found, though adds treat it as free.
  ASSERT_EQ(inventory_add(inv_, 9, 0, 0), 1);
  EXPECT_EQ(inventory_find(inv_, 9), 0);
  ASSERT_EQ(inventory_add(inv_, 10, 1, 0), 1);
  EXPECT_EQ(inventory_find(inv_, 10), 0) << "the count-0 entry was free for the next add";
  EXPECT_EQ(inventory_find(inv_, 11), -1);
}

TEST_F(InventoryTest, EveryRefreshDrawsOneSaltFromTheGamesGenerator) {
  const std::uint32_t before = runtime::rng_draw_count();
  inventory_add(inv_, 1, 1, 0);
  inventory_add(inv_, 1, 1, 0);
  inventory_take_at(inv_, 0, 1);
  EXPECT_EQ(runtime::rng_draw_count() - before, 3u);
  // An explicit salt draws nothing.
  inventory_check_byte(inv_, 0, 5);
  EXPECT_EQ(runtime::rng_draw_count() - before, 3u);
}

// ---- Party ----

class PartyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::rng_reset();
    runtime::warn_once_reset();
    vm_services_reset_for_tests();
    field_context_reset_for_tests();
    status_ = std::make_unique<MemberStatusBlock>();
    stats_ = std::make_unique<MemberStatsBlock>();
    inventory_ = std::make_unique<InventoryBlock>();
    state_ = std::make_unique<FieldStateBlock>();
    FieldContext& ctx = field_context();
    ctx.member_status = BlockView{status_->bytes};
    ctx.member_stats = BlockView{stats_->bytes};
    ctx.inventory_block = BlockView{inventory_->bytes};
    bind_field_state_views(*state_);
  }
  void TearDown() override {
    field_context_reset_for_tests();
    runtime::warn_once_reset();
  }

  BlockView status(int slot) const { return field_context().member_status.sub(96 * slot, 96); }
  BlockView stats(int slot) const { return field_context().member_stats.sub(208 * slot, 208); }
  int word(int slot) const { return status(slot).s16(0); }
  void set_word(int slot, int w) const { status(slot).set_u16(0, static_cast<std::uint32_t>(w)); }
  int equipment(int slot, int k) const { return stats(slot).s16(12 + 2 * k); }
  void set_equipment(int slot, int k, int item) const {
    stats(slot).set_u16(12 + 2 * k, static_cast<std::uint32_t>(item));
  }
  int held(int id) const {
    const int at = inventory_find(field_context().inventory_block, id);
    return at < 0 ? 0 : inventory_entry_count(field_context().inventory_block.u16(2 * static_cast<std::size_t>(at)));
  }

  std::unique_ptr<MemberStatusBlock> status_;
  std::unique_ptr<MemberStatsBlock> stats_;
  std::unique_ptr<InventoryBlock> inventory_;
  std::unique_ptr<FieldStateBlock> state_;
};

TEST_F(PartyTest, EquipSwapsTheItemsThroughTheInventory) {
  set_word(1, 3);  // character 2 in slot 1
  set_equipment(1, 2, 100);
  inventory_add(field_context().inventory_block, 200, 1, 0);
  EXPECT_EQ(party_equip(2, 2, 200), 100);
  EXPECT_EQ(equipment(1, 2), 200);
  EXPECT_EQ(held(100), 1);
  EXPECT_EQ(held(200), 0);
  EXPECT_EQ(party_member_equipment(2, 2), 200);
  EXPECT_EQ(party_has_equipped(200), 1);
  EXPECT_EQ(party_has_equipped(100), 0);
}

// Asserts the recorded behaviour: where the console game would drop the old item, nothing changes.
TEST_F(PartyTest, EquipKeepsTheOldItemWhenTheInventoryCannotTakeIt) {
  set_word(0, 1);
  set_equipment(0, 4, 100);
  const BlockView inv = field_context().inventory_block;
  inventory_add(inv, 100, kInventoryMaxCount, 0);
  inventory_add(inv, 200, 1, 0);
  EXPECT_EQ(party_equip(0, 4, 200), 0);
  EXPECT_EQ(equipment(0, 4), 100);
  EXPECT_EQ(held(100), kInventoryMaxCount);
  EXPECT_EQ(held(200), 1) << "the new item is not taken either";
}

// Asserts the recorded behaviour: an item the inventory cannot take back stays equipped.
TEST_F(PartyTest, UnequipKeepsWhatTheInventoryCannotTake) {
  set_word(2, 5);  // character 4
  set_equipment(2, 1, 100);
  set_equipment(2, 3, 100);
  inventory_add(field_context().inventory_block, 100, kInventoryMaxCount - 1, 0);
  party_unequip_item(4, 100);
  EXPECT_EQ(equipment(2, 1), 0);
  EXPECT_EQ(equipment(2, 3), 100) << "the second one had nowhere to go";
  EXPECT_EQ(held(100), kInventoryMaxCount);
}

TEST_F(PartyTest, ScriptValuesOutsideTheirRangesChangeNothing) {
  set_word(0, 1);
  set_equipment(0, 0, 100);
  const std::vector<std::uint8_t> status_before(status_->bytes.begin(), status_->bytes.end());
  const std::vector<std::uint8_t> stats_before(stats_->bytes.begin(), stats_->bytes.end());
  const std::vector<std::uint8_t> inventory_before(inventory_->bytes.begin(), inventory_->bytes.end());
  EXPECT_EQ(party_equip(0, -1, 200), 0);
  EXPECT_EQ(party_equip(0, 0, 1024), 0);
  EXPECT_EQ(party_equip(0, 0, -3), 0);
  EXPECT_EQ(party_equip(12, 0, 200), 0);
  EXPECT_EQ(party_equip(-1, 0, 200), 0);
  party_unequip_item(0, 0);  // recorded: no entries of item 0 for the empty slots
  party_unequip_item(0, 2000);
  party_swap_slots(0, 8);
  party_swap_slots(-1, 0);
  party_add_character(12);
  party_add_character(-2);
  party_remove_character(40);
  party_swap_character_slots(0, 99);
  EXPECT_EQ(party_slot_of(12), -1);
  EXPECT_EQ(party_member_equipment(0, 7), 0);
  EXPECT_EQ(party_member_equipment(0, -1), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(status_->bytes.begin(), status_->bytes.end()), status_before);
  EXPECT_EQ(std::vector<std::uint8_t>(stats_->bytes.begin(), stats_->bytes.end()), stats_before);
  EXPECT_EQ(std::vector<std::uint8_t>(inventory_->bytes.begin(), inventory_->bytes.end()), inventory_before);
}

TEST_F(PartyTest, AddingASetAsideCharacterRestoresItInItsSlot) {
  set_word(0, 1);
  set_word(1, -4);
  party_add_character(3);
  EXPECT_EQ(word(1), 4);
  EXPECT_EQ(party_slot_of(3), 1);
  EXPECT_EQ(party_count_present(), 2);

  // A set-aside slot before the first empty one moves there, making room in its place.
  set_word(1, -4);
  stats(1).set_u8(100, 0xAB);
  party_add_character(6);
  EXPECT_EQ(word(2), -4);
  EXPECT_EQ(stats(2).u8(100), 0xAB) << "the stats record moves with the status record";
}

TEST_F(PartyTest, SetAsideAllButTheLeadAndRestoreRoundTrip) {
  set_word(0, 1);
  set_word(1, 3);
  set_word(2, 2);  // the lead while global flag 1 is clear
  for (int s = 0; s < 3; ++s) stats(s).set_u8(100, static_cast<std::uint32_t>(0x10 + s));
  party_set_aside_all_but_lead();
  const BlockView globals = field_context().script_globals;
  EXPECT_EQ(globals.u8(fs::kSetAsideCount), 3);
  EXPECT_EQ(globals.u8(fs::kSetAsideList + 0), 0x01);
  EXPECT_EQ(globals.u8(fs::kSetAsideList + 1), 0x13);
  EXPECT_EQ(globals.u8(fs::kSetAsideList + 2), 0x22);
  EXPECT_EQ(word(0), 2) << "the lead moves to slot 0";
  EXPECT_EQ(word(1), -3);
  EXPECT_EQ(word(2), -1);
  EXPECT_EQ(party_present_mask(), 0b10u);
  field_context().flag_bits.set_u8(0, 0x04);  // global flag 2: the list counts as the bench
  EXPECT_EQ(party_character_mask(), 0b111u);

  party_restore_set_aside();
  EXPECT_EQ(word(0), 1);
  EXPECT_EQ(word(1), 3);
  EXPECT_EQ(word(2), 2);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(stats(s).u8(100), 0x10 + s) << s;
}

TEST_F(PartyTest, RestoreEndsOnAListThatNamesOneSlotTwice) {
  set_word(0, 1);
  set_word(1, 2);
  const BlockView globals = field_context().script_globals;
  globals.set_u8(fs::kSetAsideCount, 2);
  globals.set_u8(fs::kSetAsideList + 0, 0x21);  // both members recorded for slot 2
  globals.set_u8(fs::kSetAsideList + 1, 0x22);
  party_restore_set_aside();
  EXPECT_EQ(party_count_present(), 2);
  EXPECT_EQ(runtime::warned_keys().count("party:restore"), 1u);
}

TEST_F(PartyTest, RestoresAndQueries) {
  set_word(0, 1);
  set_word(1, -2);
  for (int s = 0; s < 2; ++s) {
    status(s).set_u8(2, 0x03);
    status(s).set_s32(24, 500);
    status(s).set_s32(28, 7);
    status(s).set_u16(34, 90);
    status(s).set_u16(36, 1);
  }
  party_restore_hp();
  party_restore_mp();
  EXPECT_EQ(status(0).s32(28), 500);
  EXPECT_EQ(status(0).u8(2), 0x02);
  EXPECT_EQ(status(0).s16(36), 90);
  EXPECT_EQ(status(1).s32(28), 7) << "set-aside members are left alone";
  std::int32_t hp = 0;
  int condition = 0;
  party_member_hp_status(1, hp, condition);
  EXPECT_EQ(hp, 7) << "the HP query sees set-aside members";
  EXPECT_EQ(condition, 0x03);
  party_member_hp_status(5, hp, condition);
  EXPECT_EQ(hp, 0);

  GameHeaderBlock header;
  for (std::size_t i = 0; i < header.bytes.size(); ++i) header.bytes[i] = 1;
  field_context().header_block = BlockView{header.bytes};
  EXPECT_EQ(header_byte_sum(0), 288u);
  EXPECT_EQ(header_byte_sum(100), 88u);
}

}  // namespace
}  // namespace kv::game::field
