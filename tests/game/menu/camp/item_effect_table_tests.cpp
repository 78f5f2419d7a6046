// Items used from the camp menu in the order the items page asks: the party-level dry run (its grade), the dry
// run on the chosen member (what would change there), then the real use and its sound: a restore of all members,
// the flag items, item 484's money and the learn marks. Expected values are worked out by hand from the members
// below.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/camp/item_use.h"
#include "tests/support/field/field_harness.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/menu/menu_harness.h"
#include "tests/support/menu/menu_test_fixtures.h"

namespace {

namespace km = kv::game::menu;
namespace kf = kv::game::field;

class ItemEffectTableTest : public ::testing::Test {
 protected:
  void SetUp() override { h_ = std::make_unique<kv::test::MenuHarness>(kv::test::PartyTablesDisc()); }
  void TearDown() override {
    h_.reset();
    kf::menu_item_table_reset();
  }

  // Slot 0: character 1, HP 10/100, MP 5/40. Slot 1 (the target): character 2, level 7, HP `hp`/200, MP 10/80,
  // condition `status`. Slot 2: character 3 out of action (condition 0x02), HP 30/90.
  void party(std::uint8_t status, std::int32_t hp) {
    kv::test::ClearParty();
    kv::test::PutMember(kv::test::PartyRecordBuilder().id(1).hp(100, 100, 10).mp(40, 40, 5).level(3), 0);
    kv::test::PutMember(
        kv::test::PartyRecordBuilder().id(2).hp(200, 200, hp).mp(80, 80, 10).level(7).conditions(status), 1);
    kv::test::PutMember(kv::test::PartyRecordBuilder().id(3).hp(90, 90, 30).mp(20, 20, 2).level(4).conditions(0x02),
                        2);
    kf::select_member(0);
  }

  static std::int32_t hp_of(int slot) { return static_cast<std::int32_t>(kv::test::MemberStatus(slot).u32(28)); }
  static bool flag_of(int bit) {
    return (kv::test::FieldHarness::flags().u8(static_cast<std::size_t>(bit) >> 3) & (1u << (bit & 7))) != 0;
  }

  std::unique_ptr<kv::test::MenuHarness> h_;
};

// An all-members restore reaches every present member who can act, the target or not.
TEST_F(ItemEffectTableTest, AllMembersRestoreSkipsThoseOutOfAction) {
  kv::test::ItemRecordBuilder records;
  records.item(102).effect(2).byte(25, 50).byte(41, 0x02);
  std::vector<kf::ItemRecord> table;
  for (const auto& r : records.record_list(102)) table.push_back(kf::ItemRecord{r});
  kf::menu_item_table_load(std::move(table));
  party(0, 50);
  km::ItemEffect e{};
  EXPECT_EQ(km::preview_item_effect(e, 102), 3);
  EXPECT_EQ(km::preview_item_effect_on(e, 102, 1), 1);
  EXPECT_EQ(km::apply_item_effect(e, 102, 1), 19);
  EXPECT_EQ(hp_of(0), 60);   // 10 + 50
  EXPECT_EQ(hp_of(1), 150);  // 50 + 100
  EXPECT_EQ(hp_of(2), 30);   // out of action
}

// Party-wide effects: flags set once (a second use changes nothing), the money of item 484 for a fallen member,
// learn marks in the header's tables.
TEST_F(ItemEffectTableTest, PartyWideAndItemIdEffects) {
  kv::test::ItemRecordBuilder records;
  records.item(153).effect(53).byte(41, 0x02);
  records.item(147).effect(47).byte(41, 0x02);
  records.item(176).effect(76).byte(41, 0x02);
  records.item(484).byte(41, 0x02);
  records.item(754).byte(41, 0x02);
  records.item(479).byte(41, 0x02);
  std::vector<kf::ItemRecord> table;
  for (const auto& r : records.record_list(760)) table.push_back(kf::ItemRecord{r});
  kf::menu_item_table_load(std::move(table));

  struct Case {
    int item;
    int flag;
  };
  for (const Case& c : {Case{153, 38}, Case{754, 712}, Case{479, 713}}) {
    party(0, 50);
    km::ItemEffect e{};
    EXPECT_EQ(km::preview_item_effect(e, c.item), 4) << c.item;
    EXPECT_EQ(km::preview_item_effect_on(e, c.item, 0), 4) << c.item;
    EXPECT_FALSE(flag_of(c.flag)) << c.item;
    EXPECT_EQ(km::apply_item_effect(e, c.item, 0), 40) << c.item;
    EXPECT_TRUE(flag_of(c.flag)) << c.item;
    km::ItemEffect again{};
    EXPECT_EQ(km::preview_item_effect_on(again, c.item, 0), 0) << c.item << ": the flag is set already";
  }

  // Item 484 pays level x 1000 for a fallen target only.
  party(0x01, 0);
  kf::game_header().set_u32(24, 500);
  km::ItemEffect money{};
  EXPECT_EQ(km::preview_item_effect(money, 484), 1);
  EXPECT_EQ(km::preview_item_effect_on(money, 484, 1), 4);
  EXPECT_EQ(km::apply_item_effect(money, 484, 1), 40);
  EXPECT_EQ(kf::game_header().u32(24), 7500u);
  party(0, 50);
  km::ItemEffect standing{};
  EXPECT_EQ(km::preview_item_effect_on(standing, 484, 1), 0);

  // Learn marks: 8 into row (character id - 1) of the 12 x 12 tables at header bytes 232 (B) and 88 (A); with
  // the first hero the index is 1. Character 2: bytes 220 + 24 and 76 + 24.
  party(0, 50);
  kf::game_header().set_u8(69, 0);
  km::ItemEffect mark_b{};
  EXPECT_EQ(km::preview_item_effect(mark_b, 147), 1);
  EXPECT_EQ(km::apply_item_effect(mark_b, 147, 1), 40);
  EXPECT_EQ(kf::game_header().u8(244), 8);
  km::ItemEffect mark_a{};
  kf::game_header().set_u8(69, 1);  // the second hero: index 2
  EXPECT_EQ(km::apply_item_effect(mark_a, 176, 1), 40);
  EXPECT_EQ(kf::game_header().u8(101), 8);
  EXPECT_EQ(kf::game_header().u8(100), 0);
}

// Learn marks reach every row and column of the 12 x 12 tables: characters 1 and 12, indexes 1 and 12; a dry run
// writes nothing.
TEST_F(ItemEffectTableTest, LearnMarksCoverTheWholeTableAndDryRunsWriteNothing) {
  struct Case {
    int character;
    int table;  // 0 table A (header byte 76 + ...), 1 table B (220 + ...)
    int index;
    std::size_t byte;
  };
  const Case cases[] = {{1, 0, 1, 76 + 12}, {12, 1, 12, 220 + 144 + 11}, {1, 1, 12, 220 + 12 + 11},
                        {12, 0, 1, 76 + 144}};
  for (const auto& c : cases) {
    kv::test::ClearParty();
    kv::test::PutMember(kv::test::PartyRecordBuilder().id(static_cast<std::int16_t>(c.character)), 0);
    kf::select_member(0);
    for (std::size_t b = 76; b < 376; ++b) kf::game_header().set_u8(b, 0);
    km::ItemEffect dry{};
    km::effect_learn_mark(dry, c.table, c.index);  // the change part is clear: a dry run
    EXPECT_EQ(kf::game_header().u8(c.byte), 0) << "character " << c.character << " index " << c.index;
    km::ItemEffect real{};
    real.change.apply = 1;
    km::effect_learn_mark(real, c.table, c.index);
    EXPECT_EQ(kf::game_header().u8(c.byte), 8) << "character " << c.character << " index " << c.index;
  }
}

}  // namespace
