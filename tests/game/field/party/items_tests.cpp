// Tests of items and equipment: the item field getters over the menu's records and the field's view, the packed
// view table with and without item patches, equip rules, worn-item costs, equipment totals and the recompute of
// a member's derived values.
#include "game/field/party/items.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mods/loaded_mods.h"
#include "tests/game/field/party/items_fixture.h"
#include "tests/support/mods_builder.h"
#include "tests/support/slz_encoder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::field {
namespace {

using kv::test::ItemRecordBuilder;
using kv::test::PartyRecordBuilder;

/// The builder's records as the menu's loaded item list.
void LoadMenuItems(const ItemRecordBuilder& items, int count = 0) {
  std::vector<ItemRecord> records;
  for (const ItemRecordBuilder::Record& r : items.record_list(count)) records.push_back(ItemRecord{r});
  menu_item_table_load(std::move(records));
}

/// The builder's items as a filled view.
ItemView ViewOf(const ItemRecordBuilder& items) {
  ItemView view;
  item_view_fill(view, items.view_rows());
  return view;
}

template <typename F>
std::string Stderr(F&& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

class ItemsTest : public items_test::ItemsFixture {};

TEST_F(ItemsTest, ReduceGetItemDataReadsPriceHalfwordsAndBytesOfTheMenuRecords) {
  ItemRecordBuilder items;
  items.item(5).price(123456).mask(0x8001).atk(-3).effect(136).type(12).sell(7);
  // Without a loaded table every call reports and reads 0.
  EXPECT_EQ(Stderr([] { EXPECT_EQ(ReduceGetItemData(5, 4), 0); }), "ERROR ReduceGetItemData 5 4\n");
  EXPECT_EQ(Stderr([] { EXPECT_EQ(ReduceGetItemData(0, 4), 0); }), "ERROR ReduceGetItemData 0 4\n");
  LoadMenuItems(items);
  struct Case {
    int item;
    int position;
    std::int32_t expected;
  };
  for (const Case& c :
       {Case{5, 0, 123456}, Case{5, 4, -32767}, Case{5, 8, -3}, Case{5, 40, 136}, Case{5, 42, 12}, Case{5, 45, 7},
        Case{5, 5, 128}, Case{0, 4, 0}, Case{4, 4, 0}, Case{6, 4, 0}, Case{5, 48, 0}, Case{5, -1, 0}}) {
    EXPECT_EQ(Stderr([&] {
                EXPECT_EQ(ReduceGetItemData(c.item, c.position), c.expected) << c.item << " " << c.position;
              }).find("ERROR"),
              std::string::npos);
  }
}

TEST_F(ItemsTest, LookupsReadTheViewColumnsOrTheRecordFieldsInTheSameOrder) {
  ItemRecordBuilder items;
  items.item(7).mask(0x0805).type(9).effect(200).atk(11).def(22).bonus2(33).bonus3(44).bonus4(-5);
  // Index order: mask, type, effect, atk, def, +12, +14, +18.
  const std::array<std::int32_t, 8> from_view = {0x0805, 9, 200, 11, 22, 33, 44, 0xFFFB};
  const std::array<std::int32_t, 8> from_records = {0x0805, 9, 200, 11, 22, 33, 44, -5};
  const ItemView view = ViewOf(items);
  LoadMenuItems(items);
  const ItemView empty;
  for (int index = 0; index < 8; ++index) {
    EXPECT_EQ(item_view_field(view, 7, index), from_view[static_cast<std::size_t>(index)]) << index;
    EXPECT_EQ(item_view_field(empty, 7, index), from_records[static_cast<std::size_t>(index)]) << index;
  }
  EXPECT_EQ(item_view_field(view, 7, 8), 0);
  EXPECT_EQ(item_view_field(view, 0, 1), 0);
  // Beyond the 824 rows nothing is read.
  EXPECT_EQ(item_view_field(view, 825, 0), 0);
}

TEST_F(ItemsTest, TheViewIsUnpackedFromTheFieldImageAndEmptyWithoutIt) {
  ItemRecordBuilder items;
  items.item(1).mask(0x3).type(1).atk(10);
  items.item(824).effect(134).type(12).def(9);
  InstallImage(Image(&items));
  ItemView view;
  build_item_view(view);
  ASSERT_EQ(view.size(), kItemViewWords);
  EXPECT_EQ(view, ViewOf(items));
  EXPECT_EQ(item_view_field(view, 824, kItemIndexEffect), 134);

  // A table that does not unpack to 824 rows leaves every row zero.
  std::vector<std::uint8_t> short_rows = items.view_rows();
  short_rows.resize(short_rows.size() - 14);
  kv::test::FieldProgramImage image = Image();
  image.put(kItemViewSource, kv::test::BuildSlzBlock(1, short_rows));
  InstallImage(image);
  disc::file_image_reset();
  build_item_view(view);
  EXPECT_EQ(view, ItemView(kItemViewWords, 0));
  // Without the field image the view is 824 zero rows too.
  disc::set_current_archive_source(nullptr);
  disc::file_image_reset();
  build_item_view(view);
  EXPECT_EQ(view, ItemView(kItemViewWords, 0));
}

TEST_F(ItemsTest, TheViewUnpackerBoundsTheBlockByItsSizeWord) {
  ItemRecordBuilder items;
  items.item(2).atk(5);
  std::vector<std::uint8_t> block = items.packed_table();
  EXPECT_EQ(item_view_unpack(block).size(), kItemViewUnpackedBytes);
  // A size word past the bytes that are there is refused, not followed.
  std::vector<std::uint8_t> cut(block.begin(), block.end() - 1);
  EXPECT_TRUE(item_view_unpack(cut).empty());
  EXPECT_TRUE(item_view_unpack(std::vector<std::uint8_t>(3, 0)).empty());
}

class ItemPatchTest : public ItemsTest {
 protected:
  void SetUp() override {
    ItemsTest::SetUp();
    ::unsetenv("KV_MODS_DIR");
    ::unsetenv("KV_MOD_ORDER");
  }
  void TearDown() override {
    mods::set_mods_source("", "");
    ItemsTest::TearDown();
  }
  void Patch(const std::string& text) {
    kv::test::BuildModPackage(dir_.path(), {"m", "1", {{"m.patch", text}}});
    mods::reset_loaded_mods();
    mods::set_mods_source(dir_.path().string(), "m");
    (void)Stderr([] { mods::loaded_mods(); });
  }
  kv::test::TempDir dir_;
};

TEST_F(ItemPatchTest, ItemPatchesChangeTheViewWhereTheyMatch) {
  ItemRecordBuilder items;
  items.item(5).atk(30).type(1).effect(120);
  items.item(6).def(8);
  InstallImage(Image(&items));
  ItemView plain;
  build_item_view(plain);
  EXPECT_EQ(item_view_field(plain, 5, kItemIndexAtk), 30);

  Patch("item 5 atk 30 45\nitem 5 effect 120 136\nitem 6 def 9 10\nitem 5 price 100 80\n");
  ItemView patched;
  const std::string reports = Stderr([&] { build_item_view(patched); });
  EXPECT_EQ(item_view_field(patched, 5, kItemIndexAtk), 45);
  EXPECT_EQ(item_view_field(patched, 5, kItemIndexEffect), 136);
  // A line that finds another value is reported and changes nothing.
  EXPECT_EQ(item_view_field(patched, 6, kItemIndexDef), 8);
  EXPECT_NE(reports.find("m/m.patch:3: item 6 +0x10 holds 0x8, not 0x9; skipped"), std::string::npos) << reports;
  // The view carries no price: its line is not reported as a mismatch.
  EXPECT_EQ(reports.find("m/m.patch:4: item 5 +0 holds"), std::string::npos) << reports;
  // Only the patched fields differ.
  ItemView expected = plain;
  expected[(5 - 1) * kItemViewColumns + 1] = 45;
  expected[(5 - 1) * kItemViewColumns + 6] = 136;
  EXPECT_EQ(patched, expected);
}

// ---- Equip rules, costs and totals ----

TEST_F(ItemsTest, EquipRulesFollowTheCharacterMaskAndTheItemType) {
  ItemRecordBuilder items;
  items.item(1).mask(0x0004).type(1);
  items.item(2).mask(0x0800).type(7);
  struct TypeCase {
    int type;
    int expected_class;
  };
  const TypeCase types[] = {{1, 0}, {2, 0}, {7, 0}, {8, 1}, {9, 2}, {10, 3}, {11, 4}, {12, 5}, {13, 0}, {0, 0}};
  for (const TypeCase& t : types) items.item(10 + t.type).type(static_cast<std::uint8_t>(t.type));
  const ItemView view = ViewOf(items);
  Member(0, PartyRecordBuilder().id(3));
  Member(1, PartyRecordBuilder().id(12));
  select_member(0);
  EXPECT_NE(item_equippable(view, 1), 0);
  EXPECT_EQ(item_equippable(view, 2), 0);
  EXPECT_EQ(item_equippable(view, 0), 0);
  select_member(1);
  EXPECT_EQ(item_equippable(view, 1), 0);
  EXPECT_EQ(item_equippable(view, 2), 0x0800);
  for (const TypeCase& t : types) EXPECT_EQ(item_weapon_class(view, 10 + t.type), t.expected_class) << t.type;
  EXPECT_EQ(item_weapon_class(view, 0), 0);
}

TEST_F(ItemsTest, CostsFollowTheWornEffects) {
  InstallImage(Image());
  ItemRecordBuilder items;
  items.item(1).effect(165);
  items.item(2).effect(161);
  items.item(3).effect(220);
  items.item(4).effect(210);
  items.item(5).effect(221);
  const ItemView view = ViewOf(items);
  struct Case {
    std::vector<std::uint16_t> worn;
    std::int32_t cost;
    std::int32_t expected;
  };
  const Case cases[] = {{{1}, 1, 1}, {{2}, 9, 6},  {{2, 3}, 9, 4}, {{4}, 9, 6},  {{5}, 7, 3},
                        {{1}, 0, 0}, {{}, 10, 10}, {{2}, 1, 1},    {{3}, -4, 1}, {{1}, 101, 50}};
  for (const Case& c : cases) {
    PartyRecordBuilder member;
    member.id(1);
    for (std::size_t k = 0; k < c.worn.size(); ++k) member.equipment(static_cast<int>(k) + 5, c.worn[k]);
    Member(0, member);
    select_member(0);
    EXPECT_EQ(cost_after_equipment(view, c.cost), c.expected) << c.cost << " with " << c.worn.size() << " items";
  }
}

TEST_F(ItemsTest, EquipmentTotalsAddTheWornBonusesToTheEffectiveValues) {
  InstallImage(Image());
  ItemRecordBuilder items;
  items.item(1).atk(20).def(1).bonus2(2).bonus3(3).bonus4(4);
  items.item(2).atk(-5).def(10);
  items.item(3).def(30000);
  const ItemView view = ViewOf(items);
  Member(0, PartyRecordBuilder()
                .id(2)
                .field(3, 0, 100, 0)
                .field(4, 0, 5000, 0)
                .field(5, 0, 7, 0)
                .field(6, 0, 8, 0)
                .field(7, 0, 9, 0)
                .equipment(0, 1)
                .equipment(1, 2)
                .equipment(2, 3));
  select_member(0);
  EquipmentTotals totals{};
  equipment_stat_bonuses(view, totals);
  // Total 0 = 100 + 20 - 5; total 1 wraps at 16 bits: 5000 + 1 + 10 + 30000 = 35011 reads -30525.
  EXPECT_EQ(totals, (EquipmentTotals{115, -30525, 10, 10, 13}));
  EXPECT_EQ(equipment_stat_total(view, 3), 10);
  EXPECT_EQ(equipment_stat_total(view, 5), 0);
  // The records give the same sums.
  LoadMenuItems(items);
  equipment_stat_bonuses(ItemView{}, totals);
  EXPECT_EQ(totals, (EquipmentTotals{115, -30525, 10, 10, 13}));
}

// ---- Recompute ----

/// The derived values a recompute leaves.
struct Derived {
  std::int32_t max_hp;
  std::int16_t max_mp;
  std::array<std::int16_t, 5> effective;  // packed fields 3-7
};

Derived ReadDerived() {
  const MemberStatus status = current_status();
  Derived d{status.s32(member::kMaxHp), status.s16(member::kMaxMp), {}};
  for (int field = 3; field <= 7; ++field) {
    d.effective[static_cast<std::size_t>(field - 3)] = status.s16(42 + 6 * static_cast<std::size_t>(field - 3) + 2);
  }
  return d;
}

TEST_F(ItemsTest, WornEffectsChangeTheDerivedValuesAsTheirTableSays) {
  InstallImage(Image());
  struct Case {
    std::vector<std::uint8_t> effects;
    std::int32_t base_hp;
    std::int16_t base_mp;
    std::int16_t base_field;  // fields 3-7 all start here
    Derived expected;
  };
  const Case cases[] = {
      {{111}, 1000, 100, 100, {1200, 120, {100, 100, 100, 100, 100}}},
      {{114}, 1000, 100, 100, {1000, 130, {100, 100, 100, 100, 100}}},
      {{120}, 1000, 100, 100, {1000, 100, {130, 100, 100, 100, 100}}},
      {{127}, 1000, 100, 100, {1000, 100, {100, 130, 100, 100, 100}}},
      {{158}, 1000, 100, 101, {1000, 100, {101, 111, 101, 101, 101}}},
      {{189}, 9000, 100, 100, {9999, 100, {100, 100, 100, 100, 100}}},
      {{131}, 1000, 950, 100, {1000, 999, {100, 100, 100, 100, 100}}},
      {{135}, 1000, 100, 101, {1000, 100, {121, 101, 101, 96, 101}}},
      {{136}, 1000, 100, 6000, {1000, 100, {9999, 6000, 6000, 6000, 6000}}},
      {{145}, 1000, 100, 100, {1000, 100, {70, 130, 100, 100, 100}}},
      {{150}, 1000, 100, 100, {1000, 100, {140, 100, 100, 120, 100}}},
      {{167}, 1000, 100, 100, {1000, 100, {100, 100, 110, 100, 100}}},
      {{173}, 1000, 100, 100, {1000, 100, {130, 100, 100, 90, 100}}},
      {{178}, 1000, 100, 100, {1000, 100, {200, 100, 100, 50, 100}}},
      {{188}, 1000, 100, 100, {1000, 100, {110, 100, 100, 130, 100}}},
      {{190}, 1000, 100, 100, {1000, 100, {100, 100, 100, 100, 110}}},
      {{122}, 1000, 100, 100, {1000, 100, {100, 130, 100, 100, 100}}},
      {{128}, 1000, 100, 150, {1000, 100, {150, 165, 150, 150, 150}}},
      {{129}, 1000, 100, 100, {1200, 100, {100, 100, 100, 100, 100}}},
      {{205}, 1000, 100, 100, {1300, 100, {100, 100, 100, 100, 100}}},
      {{209}, 1000, 100, 100, {1000, 130, {100, 100, 100, 100, 100}}},
      {{134}, 1000, 100, 100, {1200, 120, {100, 100, 100, 100, 100}}},
      // Clamped values have a floor of 0: field 3 doubled -20 -> 0; field 6 -10 + 5 = -5 -> 0.
      {{178}, 1000, 100, -10, {1000, 100, {0, -10, -10, 0, -10}}},
      {{212}, 1000, 100, 100, {1300, 100, {100, 100, 100, 100, 100}}},
      {{219}, 1000, 100, 100, {1010, 100, {100, 100, 100, 100, 100}}},
      {{236}, 1000, 100, 100, {1000, 110, {100, 100, 100, 100, 100}}},
      {{238}, 1000, 600, 100, {1000, 999, {100, 100, 100, 100, 100}}},
      {{239}, 9500, 100, 100, {9999, 100, {100, 100, 100, 100, 100}}},
      // Two items of effect 134: two rounds of +20 % after the slots.
      {{134, 134}, 1000, 100, 100, {1440, 144, {100, 100, 100, 100, 100}}},
      // Codes outside the table change nothing.
      {{112, 240, 0}, 1000, 100, 100, {1000, 100, {100, 100, 100, 100, 100}}},
      // The rounds of 134 come after every slot: 1000 + 10 = 1010, then x 1.2.
      {{134, 219}, 1000, 100, 100, {1212, 120, {100, 100, 100, 100, 100}}},
  };
  for (const Case& c : cases) {
    ItemRecordBuilder items;
    PartyRecordBuilder member;
    member.id(1).hp(c.base_hp, 0, 0).mp(c.base_mp, 0, 0);
    for (int field = 3; field <= 7; ++field) member.field(field, c.base_field, 0, 0);
    for (std::size_t k = 0; k < c.effects.size(); ++k) {
      items.item(static_cast<int>(k) + 1).effect(c.effects[k]);
      member.equipment(static_cast<int>(k), static_cast<std::uint16_t>(k + 1));
    }
    Member(0, member);
    select_member(0);
    recompute_member_stats(ViewOf(items));
    const Derived d = ReadDerived();
    const std::string name = "effect " + std::to_string(c.effects.front());
    EXPECT_EQ(d.max_hp, c.expected.max_hp) << name;
    EXPECT_EQ(d.max_mp, c.expected.max_mp) << name;
    EXPECT_EQ(d.effective, c.expected.effective) << name;
    // The final values start from the effective values after the worn effects.
    for (int field = 3; field <= 7; ++field) {
      EXPECT_EQ(current_status().s16(42 + 6 * static_cast<std::size_t>(field - 3) + 4),
                c.expected.effective[static_cast<std::size_t>(field - 3)])
          << name << " field " << field;
    }
  }
}

TEST_F(ItemsTest, RecomputeAppliesThePartyPercentagesAndKeepsHpAndMpWithinTheirMaxima) {
  InstallImage(Image());
  header_.bytes[388] = 10;  // max HP +10 %
  header_.bytes[390] = 50;  // max MP +50 %
  Member(0, PartyRecordBuilder().id(1).hp(1000, 3000, 2500).mp(100, 400, 300).field(8, 40, 0, 0).field(9, 70, 0, 0));
  Member(1, PartyRecordBuilder().id(2).hp(1000, 1000, 500).mp(100, 100, 20));
  select_member(0);
  recompute_member_stats(ItemView(kItemViewWords, 0));
  const MemberStatus status = current_status();
  EXPECT_EQ(status.s32(member::kMaxHp), 1100);
  EXPECT_EQ(status.s32(member::kHp), 1100);
  EXPECT_EQ(status.s16(member::kMaxMp), 150);
  EXPECT_EQ(status.s16(member::kMp), 150);
  // The effective and final values start from the base values.
  EXPECT_EQ(status.s16(72 + 2), 40);
  EXPECT_EQ(status.s16(72 + 4), 40);
  EXPECT_EQ(current_stats().s16(6 + 4), 70);
  // Current values below the maxima stay.
  select_member(1);
  recompute_member_stats(ItemView(kItemViewWords, 0));
  EXPECT_EQ(current_status().s32(member::kHp), 500);
  EXPECT_EQ(current_status().s16(member::kMp), 20);
}

TEST_F(ItemsTest, ItemByteBonusesComeOnlyFromTheMenuRecordsAndAreCapped) {
  InstallImage(Image());
  ItemRecordBuilder items;
  items.item(1).field8_bonus(200).field9_bonus(250).field10_bonus(100);
  items.item(2).field8_bonus(100).field9_bonus(1).field10_bonus(100);
  Member(0, PartyRecordBuilder()
                .id(1)
                .field(8, 10, 0, 0)
                .field(9, 9900, 0, 0)
                .field(10, 50, 0, 0)
                .equipment(0, 1)
                .equipment(6, 2));
  select_member(0);
  // With the view the bonuses are left out.
  recompute_member_stats(ViewOf(items));
  EXPECT_EQ(current_status().s16(72 + 4), 10);
  EXPECT_EQ(current_stats().s16(6 + 4), 9900);
  EXPECT_EQ(current_stats().s16(0 + 4), 50);
  // With the menu's records: 10 + 300 -> 255, 9900 + 251 -> 9999, 50 + 200 = 250.
  LoadMenuItems(items);
  recompute_member_stats(ItemView{});
  EXPECT_EQ(current_status().s16(72 + 4), 255);
  EXPECT_EQ(current_stats().s16(6 + 4), 9999);
  EXPECT_EQ(current_stats().s16(0 + 4), 250);
}

TEST_F(ItemsTest, RefreshSetsTheEffectiveLevelsAndChoosesOneItemSource) {
  ItemRecordBuilder items;
  items.item(3).atk(1);
  InstallImage(Image(&items));
  Member(0, PartyRecordBuilder().id(1).level(20, 0).equipment(5, 152));
  Member(1, PartyRecordBuilder().id(2).level(255, 0).equipment(6, 152));
  Member(2, PartyRecordBuilder().id(3).level(40, 7));
  Member(3, PartyRecordBuilder().id(0).level(9, 3).equipment(5, 152));
  Member(4, PartyRecordBuilder().id(5).level(30, 0).equipment(5, 152).equipment(6, 152));
  select_member(2);
  ItemView view{1, 2, 3};
  party_refresh_counters(view, true);
  EXPECT_EQ(current_slot(), 2);
  EXPECT_EQ(status_record_of(0).s16(member::kEffectiveLevel), 21);
  EXPECT_EQ(status_record_of(1).s16(member::kEffectiveLevel), 255);
  EXPECT_EQ(status_record_of(2).s16(member::kEffectiveLevel), 40);
  EXPECT_EQ(status_record_of(3).s16(member::kEffectiveLevel), 3);  // an empty slot is skipped
  EXPECT_EQ(status_record_of(4).s16(member::kEffectiveLevel), 31);  // two copies still add one
  EXPECT_EQ(view.size(), kItemViewWords);
  EXPECT_EQ(item_view_field(view, 3, kItemIndexAtk), 1);
  // With the menu's table loaded the view stays empty and the levels stay without apply.
  LoadMenuItems(items);
  status_record_of(0).set_u16(member::kEffectiveLevel, 5);
  party_refresh_counters(view, false);
  EXPECT_TRUE(view.empty());
  EXPECT_EQ(status_record_of(0).s16(member::kEffectiveLevel), 5);
}

TEST_F(ItemsTest, PartyRecomputeVisitsEveryMemberAndFreesTheView) {
  InstallImage(Image());
  ItemRecordBuilder items;
  items.item(1).effect(212);
  Member(0, PartyRecordBuilder().id(1).hp(1000, 0, 0).equipment(0, 1));
  Member(4, PartyRecordBuilder().id(5).hp(2000, 0, 0).equipment(3, 1));
  Member(5, PartyRecordBuilder().id(0).hp(3000, 0, 0).equipment(3, 1));
  select_member(4);
  ItemView view = ViewOf(items);
  party_recompute_stats(view);
  EXPECT_EQ(current_slot(), 4);
  EXPECT_EQ(status_record_of(0).s32(member::kMaxHp), 1300);
  EXPECT_EQ(status_record_of(4).s32(member::kMaxHp), 2600);
  EXPECT_EQ(status_record_of(5).s32(member::kMaxHp), 0);
  EXPECT_TRUE(view.empty());
  EXPECT_EQ(view.capacity(), 0u);
}

// ---- Single-value adjusters ----

TEST_F(ItemsTest, AdjustersGrowOneValueWithinItsLimits) {
  InstallImage(Image());
  Member(0, PartyRecordBuilder()
                .id(1)
                .hp(1000, 1000, 10)
                .mp(100, 100, 10)
                .field(3, 0, 200, 0)
                .field(5, 0, 9000, 0)
                .field(7, 0, -40, 0));
  select_member(0);
  const auto max_hp = [] { return current_status().s32(member::kMaxHp); };
  const auto max_mp = [] { return current_status().s16(member::kMaxMp); };
  adjust_max_hp(20);  // 1000 + 200
  EXPECT_EQ(max_hp(), 1200);
  adjust_max_hp(-50);  // a negative argument adds its magnitude
  EXPECT_EQ(max_hp(), 1250);
  adjust_max_hp(1000);  // 1250 x 11 -> 9999
  EXPECT_EQ(max_hp(), 9999);
  adjust_max_mp(50);
  EXPECT_EQ(max_mp(), 150);
  adjust_max_mp(-5);
  EXPECT_EQ(max_mp(), 155);
  adjust_max_mp(1000);
  EXPECT_EQ(max_mp(), 999);
  adjust_effective_stat(3, 30);  // 200 + 60
  EXPECT_EQ(current_status().s16(44), 260);
  adjust_effective_stat(5, 20);  // 10800 -> 9999
  EXPECT_EQ(current_status().s16(56), 9999);
  adjust_effective_stat(7, 10);  // -40 - 4 -> 0
  EXPECT_EQ(current_status().s16(68), 0);
}

}  // namespace
}  // namespace kv::game::field
