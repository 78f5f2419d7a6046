// Tests of item and skill use outside battle: the grades and changes of the item effects, dry runs against the
// real use with the random generator kept, the random-item draw and its bound, the skill effects of a raise and
// the tables read from the field's use-data image.
#include "game/menu/camp/item_use.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/map_loading.h"
#include "game/field/party/inventory.h"
#include "game/field/party/item_data.h"
#include "game/field/party/items.h"
#include "game/field/party/party_records.h"
#include "game/menu/framework/menu_session.h"
#include "runtime/host/rng.h"
#include "tests/support/disc_builder.h"
#include "tests/support/field/item_record_builder.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"
#include "tests/support/menu/menu_harness.h"

namespace kv::game::menu {
namespace {

namespace f = kv::game::field;
using kv::test::ItemRecordBuilder;
using kv::test::PartyRecordBuilder;
using Entries = std::map<std::uint32_t, std::vector<std::uint8_t>>;

constexpr std::uint32_t kUseDataBase = 0x80088000u;
constexpr std::size_t kUseDataSize = 0x6000;

/// The field's use-data image (file 3001) with the tables a test needs.
kv::test::ConsoleImageBuilder UseData() { return kv::test::ConsoleImageBuilder(kUseDataBase, kUseDataSize); }

class ItemUseTest : public ::testing::Test {
 protected:
  void Open(std::optional<Entries> disc = std::nullopt) {
    kv::test::MenuHarnessOptions options;
    options.start_runtime = false;
    options.disc = std::move(disc);
    harness_.reset();  // one harness at a time
    harness_ = std::make_unique<kv::test::MenuHarness>(options);
    for (int slot = 0; slot < 8; ++slot) Put(PartyRecordBuilder(), slot);
  }
  void SetUp() override { Open(); }

  static void Put(const PartyRecordBuilder& b, int slot) {
    const f::BlockView status = f::field_context().member_status;
    const f::BlockView stats = f::field_context().member_stats;
    std::copy(b.status().begin(), b.status().end(), status.data() + 96 * slot);
    std::copy(b.stats().begin(), b.stats().end(), stats.data() + 208 * slot);
  }
  static f::BlockView Status(int slot) { return f::field_context().member_status.sub(96 * slot, 96); }
  static f::BlockView Stats(int slot) { return f::field_context().member_stats.sub(208 * slot, 208); }
  static void LoadItems(const ItemRecordBuilder& items) {
    std::vector<f::ItemRecord> records;
    for (const auto& r : items.record_list()) {
      f::ItemRecord rec;
      rec.bytes = r;
      records.push_back(rec);
    }
    f::menu_item_table_load(std::move(records));
  }
  /// Every byte a dry run must leave alone: party records, header, inventory, field state.
  static std::vector<std::uint8_t> Snapshot() {
    std::vector<std::uint8_t> all;
    const f::FieldContext& ctx = f::field_context();
    for (const f::BlockView& v :
         {ctx.member_status, ctx.member_stats, ctx.header_block, ctx.inventory_block, ctx.state_block}) {
      all.insert(all.end(), v.bytes.begin(), v.bytes.end());
    }
    return all;
  }

  /// The number of items in the inventory, over all entries.
  static int ItemsHeld() {
    int n = 0;
    for (int i = 0; i < f::kInventoryEntries; ++i) n += f::inventory_entry_count(f::inventory().u16(2 * i));
    return n;
  }

  std::unique_ptr<kv::test::MenuHarness> harness_;
};

// ---- Effects by effect code ----

struct CodeCase {
  const char* name;
  int code;
  int percent;
  PartyRecordBuilder target;
  int grade;
  int member_grade;
  int hp, mp, conditions;
  int sound;
};

TEST_F(ItemUseTest, EffectCodesGradeAndChangeTheTarget) {
  const auto member = [](std::uint8_t conditions, int hp, int mp) {
    return PartyRecordBuilder()
        .id(2)
        .hp(1000, 1000, hp)
        .mp(100, 100, static_cast<std::int16_t>(mp))
        .conditions(conditions);
  };
  const CodeCase cases[] = {
      {"hp 50%", 1, 50, member(0, 100, 10), 1, 1, 600, 10, 0, 19},
      {"hp all 10%", 2, 10, member(0, 100, 10), 3, 1, 200, 10, 0, 19},
      {"mp 20%", 3, 20, member(0, 100, 10), 1, 2, 100, 30, 0, 19},
      {"both full", 5, 100, member(0, 100, 10), 1, 2, 1000, 100, 0, 19},
      {"out of action gains nothing", 1, 50, member(0x04, 100, 10), 1, 0, 100, 10, 4, 0},
      {"revive then restore", 6, 50, member(0x01, 0, 10), 1, 3, 501, 10, 0, 19},
      {"revive on a healthy member", 6, 50, member(0, 100, 10), 1, 0, 100, 10, 0, 0},
      {"knock out", 37, 0, member(0, 100, 10), 1, 3, 0, 10, 1, 35},
      {"cure three bits", 38, 0, member(0x0E, 100, 10), 1, 3, 100, 10, 0, 19},
      {"inflict 8", 39, 0, member(0, 100, 10), 1, 3, 100, 10, 8, 35},
      {"swap hp and mp", 42, 0, member(0, 300, 50), 1, 2, 50, 100, 0, 19},
      {"swap needs both", 42, 0, member(0, 300, 0), 1, 0, 300, 0, 0, 0},
      {"revive 30%", 44, 0, member(0x01, 0, 10), 1, 3, 301, 40, 0, 19},
      {"mp 30%", 48, 0, member(0, 100, 10), 1, 2, 100, 40, 0, 19},
      {"cure and 30%", 60, 0, member(0x08, 100, 10), 1, 3, 400, 10, 0, 19},
      {"inflict 4 when healthy", 60, 0, member(0, 100, 10), 1, 3, 100, 10, 4, 19},
      {"cure 8 and 10%", 65, 0, member(0x08, 100, 10), 1, 3, 200, 10, 0, 19},
      {"cure 2 and 10%", 66, 0, member(0x02, 100, 10), 1, 3, 200, 10, 0, 19},
      {"revive and cure", 67, 0, member(0x03, 0, 10), 1, 3, 1, 10, 0, 19},
      {"cure 2, 30% and 15%", 94, 0, member(0x02, 100, 10), 1, 3, 400, 25, 0, 19},
      {"cure 4", 98, 0, member(0x04, 100, 10), 1, 3, 100, 10, 0, 19},
      {"unknown code", 200, 0, member(0, 100, 10), 0, 0, 100, 10, 0, 0},
  };
  constexpr int kItem = 900;
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ItemRecordBuilder items;
    items.item(kItem).effect(static_cast<std::uint8_t>(c.code)).amount(static_cast<std::uint8_t>(c.percent));
    LoadItems(items);
    Put(PartyRecordBuilder().id(1).hp(1000, 1000, 1000).mp(100, 100, 100), 0);
    Put(c.target, 1);
    f::select_member(3);

    ItemEffect effect;
    EXPECT_EQ(preview_item_effect(effect, kItem), c.grade);
    EXPECT_EQ(preview_item_effect_on(effect, kItem, 1), c.member_grade);
    EXPECT_EQ(apply_item_effect(effect, kItem, 1), c.sound);
    EXPECT_EQ(Status(1).s32(f::member::kHp), c.hp);
    EXPECT_EQ(Status(1).s16(f::member::kMp), c.mp);
    EXPECT_EQ(Status(1).u8(f::member::kConditions), c.conditions);
    // The caller's selection comes back.
    EXPECT_EQ(f::current_slot(), 3);
  }
}

// Effect 10 revives every present member first; once one was revived every later member is set to 1 HP before
// the full restore, which a member still out of action does not get.
TEST_F(ItemUseTest, ReviveAllRestoresEveryoneAndLeavesOneHpOnMembersStillOutOfAction) {
  ItemRecordBuilder items;
  items.item(30).effect(10);
  LoadItems(items);
  Put(PartyRecordBuilder().id(1).hp(1000, 1000, 500).mp(100, 100, 20), 0);
  Put(PartyRecordBuilder().id(2).hp(1000, 1000, 0).mp(100, 100, 0).conditions(0x01), 1);
  Put(PartyRecordBuilder().id(3).hp(1000, 1000, 300).mp(100, 100, 30).conditions(0x02), 2);

  ItemEffect effect;
  EXPECT_EQ(preview_item_effect(effect, 30), kGradeAllMembers);
  apply_item_effect(effect, 30, 0);
  EXPECT_EQ(Status(0).s32(f::member::kHp), 1000);
  EXPECT_EQ(Status(0).s16(f::member::kMp), 100);
  EXPECT_EQ(Status(1).s32(f::member::kHp), 1000);
  EXPECT_EQ(Status(1).u8(f::member::kConditions), 0);
  EXPECT_EQ(Status(2).s32(f::member::kHp), 1);
  EXPECT_EQ(Status(2).s16(f::member::kMp), 30);
  EXPECT_EQ(Status(2).u8(f::member::kConditions), 0x02);
}

// ---- Dry runs against the real use ----

struct RandomCase {
  int code;
  std::uint32_t seed;
};

TEST_F(ItemUseTest, DryRunsPredictTheRealUseAndKeepTheGenerator) {
  constexpr int kItem = 900;
  std::vector<RandomCase> cases;
  for (const int code : {33, 57, 59, 64, 71}) {
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) cases.push_back({code, seed});
  }
  for (const RandomCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " seed " << c.seed);
    ItemRecordBuilder items;
    items.item(kItem).effect(static_cast<std::uint8_t>(c.code)).amount(30);
    for (int id = 1; id <= 1023; ++id) {
      if (id != kItem) items.item(id).byte(43, 30);
    }
    LoadItems(items);
    Put(PartyRecordBuilder().id(1).hp(1000, 1000, 100).mp(100, 100, 10), 0);
    Put(PartyRecordBuilder().id(2).hp(1000, 1000, 0).mp(100, 100, 10).conditions(c.code == 57 ? 0x01 : 0), 1);
    f::field_context().leader.set_u16(612, 0);
    f::field_map_data().map_data.assign(64, 0);
    f::field_map_data().map_data[37] = 1;
    f::clear_inventory();
    runtime::rng_seed(c.seed);

    const runtime::RngSnapshot before = runtime::rng_save();
    const std::uint32_t draws = runtime::rng_draw_count();
    const std::vector<std::uint8_t> blocks = Snapshot();
    ItemEffect effect;
    const int grade = preview_item_effect(effect, kItem);
    const int member_grade = preview_item_effect_on(effect, kItem, 1);
    const f::StatChange predicted = effect.change;
    const runtime::RngSnapshot after = runtime::rng_save();
    EXPECT_EQ(after.words, before.words);
    EXPECT_EQ(after.index, before.index);
    EXPECT_GT(runtime::rng_draw_count(), draws);  // the counter keeps the previews' draws
    EXPECT_EQ(Snapshot(), blocks);
    EXPECT_EQ(effect.event_kind, 0u);

    // The branch each effect takes, drawn from a copy of the generator as the effect will draw it.
    const std::uint32_t first = runtime::rng_below(c.code == 64 ? 2 : c.code == 57 || c.code == 59 ? 3 : 100);
    runtime::rng_restore(before);

    apply_item_effect(effect, kItem, 1);
    EXPECT_EQ(effect.change.hp_changed, predicted.hp_changed);
    EXPECT_EQ(effect.change.mp_changed, predicted.mp_changed);
    EXPECT_EQ(effect.change.condition_changed, predicted.condition_changed);
    EXPECT_EQ(effect.change.money_changed, predicted.money_changed);
    EXPECT_EQ(item_effect_member_grade(effect), member_grade);
    const f::BlockView target = Status(1);
    switch (c.code) {
      case 33:
        EXPECT_EQ(grade, first < 50 ? kGradePartyWide : kGradeEvent);
        EXPECT_EQ(ItemsHeld(), first < 50 ? 1 : 0);
        EXPECT_EQ(effect.event_kind, first < 50 ? 0u : kEventEncounter);
        EXPECT_EQ(f::field_context().leader.u16(612), first < 50 ? 0 : 551);
        break;
      case 57:  // revived, restored fully, then one bad status
      case 59:  // 30 % of HP, then one bad status
        EXPECT_EQ(target.s32(f::member::kHp), c.code == 57 ? 1000 : 300);
        EXPECT_EQ(target.u8(f::member::kConditions), 0x02 << first);
        break;
      case 64:
        EXPECT_EQ(target.s32(f::member::kHp), first == 0 ? 700 : 0);
        EXPECT_EQ(target.s16(f::member::kMp), first == 0 ? 10 : 80);
        break;
      case 71:
        EXPECT_EQ(target.u8(f::member::kConditions), first < 60 ? 0 : 1);
        EXPECT_EQ(target.s16(f::member::kMp), first < 60 ? 100 : 10);
        break;
    }
  }
}

// A dry run of the favourite item restores nothing and leaves the favourite-known bit; the real use sets it.
TEST_F(ItemUseTest, FavouriteFoodRestoresBySkillAndRecordsTheFavouriteOnlyWhenUsed) {
  constexpr int kFood = 300;
  Open(Entries{{3001, UseData().put_u16(0x8008D216u + 2 * 2, kFood).entry()}});
  struct Case {
    int skill17;
    int hp, mp, conditions;
  };
  const Case cases[] = {{0, 700, 70, 0x08}, {1, 1000, 70, 0x08}, {5, 1000, 100, 0x08}, {10, 1000, 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skill17);
    ItemRecordBuilder items;
    items.item(kFood).effect(1).amount(5);
    LoadItems(items);
    Put(PartyRecordBuilder()
            .id(2)
            .hp(1000, 1000, 100)
            .mp(100, 100, 10)
            .conditions(0x08)
            .skill(17, static_cast<std::int8_t>(c.skill17)),
        0);
    ItemEffect effect;
    EXPECT_EQ(preview_item_effect_on(effect, kFood, 0),
              kMemberGradeStatus * (c.skill17 >= 10) + kMemberGradeMp * (c.skill17 < 10));
    EXPECT_EQ(Stats(0).u8(58), 0);
    EXPECT_EQ(apply_item_effect(effect, kFood, 0), kUseSoundFavourite);
    EXPECT_EQ(Stats(0).u8(58), 0x02);
    EXPECT_EQ(Status(0).s32(f::member::kHp), c.hp);
    EXPECT_EQ(Status(0).s16(f::member::kMp), c.mp);
    EXPECT_EQ(Status(0).u8(f::member::kConditions), c.conditions);
  }
}

// ---- Random items ----

TEST_F(ItemUseTest, RandomItemsComeOnlyWhenUsedAndOnlyOfRankThirty) {
  ItemRecordBuilder items;
  for (int id = 1; id <= 1023; ++id) items.item(id).byte(43, id < 512 ? 29 : 31);
  items.item(32).effect(32);
  LoadItems(items);
  f::clear_inventory();
  runtime::rng_seed(11);
  ItemEffect effect;
  const std::uint32_t draws = runtime::rng_draw_count();
  EXPECT_EQ(preview_item_effect(effect, 32), kGradePartyWide);
  EXPECT_EQ(runtime::rng_draw_count(), draws);
  EXPECT_EQ(ItemsHeld(), 0);
  EXPECT_EQ(apply_item_effect(effect, 32, 0), kUseSoundOther);
  EXPECT_EQ(ItemsHeld(), 3);
  for (int i = 0; i < f::kInventoryEntries; ++i) {
    const std::uint16_t entry = f::inventory().u16(2 * i);
    if (entry != 0) {
      EXPECT_GE(f::inventory_entry_id(entry), 512);
      EXPECT_NE(entry & f::kEntryMarkBit, 0);
    }
  }
}

// Without any item of the rank (a missing or patched item table) the console drew for ever; the draw is bounded,
// gives nothing and reports once.
TEST_F(ItemUseTest, RandomItemDrawStopsWhenNoItemHasTheRank) {
  ItemRecordBuilder items;
  items.item(21).effect(21);
  LoadItems(items);
  f::clear_inventory();
  kv::test::LogCapture log;
  ItemEffect effect;
  for (int use = 0; use < 2; ++use) {
    const std::uint32_t draws = runtime::rng_draw_count();
    apply_item_effect(effect, 21, 0);
    EXPECT_EQ(runtime::rng_draw_count() - draws, static_cast<std::uint32_t>(kRandomItemDrawLimit));
  }
  const std::string needle = "[port] menu: no item of rank 30";
  EXPECT_NE(log.text().find(needle), std::string::npos);
  EXPECT_EQ(log.text().find(needle), log.text().rfind(needle));
  EXPECT_EQ(f::inventory().u16(0), 0);
}

// Mend: the random-item effects and the prize skill added their prize without looking at the result, so with no
// room the prize vanished and the used item was consumed all the same. Now a prize that does not fit refuses the
// use before anything changes: no item, no level, no draw (the generator is put back, so the same use draws the
// same prizes once there is room). Three prizes with room for two are refused whole.
TEST_F(ItemUseTest, APrizeThatDoesNotFitRefusesTheUseAndChangesNothing) {
  auto data = UseData();
  const std::uint8_t list[] = {24, 0xFF};
  data.put(0x8008D2D8u, list);         // skill 24 is the first field skill (known by flag 700)
  data.put_u8(0x8008D18Au + 172, 24);  // item 172 is a book of skill 24
  Open(Entries{{3001, data.entry()}});
  struct Case {
    const char* name;
    int item;
    int code;        // effect code of the item record
    int free_slots;  // empty inventory entries, the others full stacks of item 5
    bool refused;
    int items_added;
  };
  const Case cases[] = {
      {"effect 21, no room", 900, 21, 0, true, 0},
      {"effect 21, one free entry", 900, 21, 1, false, 1},
      {"effect 32, room for two of three", 901, 32, 2, true, 0},
      {"effect 32, room for three", 901, 32, 3, false, 3},
      {"item 475, no room", 475, 0, 0, true, 0},
      {"item 482, no room", 482, 0, 0, true, 0},
      {"the book of skill 24, no room for the prize", 172, 0, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ItemRecordBuilder items;
    for (int id = 600; id <= 1023; ++id) items.item(id).byte(43, 30);  // the random items come from 600-1023
    items.item(c.item).effect(static_cast<std::uint8_t>(c.code));
    LoadItems(items);
    f::field_context().flag_bits.set_u8(700 / 8, 1 << (700 % 8));
    Put(PartyRecordBuilder().id(1).skill(24, 1), 0);
    f::clear_inventory();
    for (int i = c.free_slots; i < f::kInventoryEntries; ++i) {
      f::inventory().set_u16(2 * static_cast<std::size_t>(i), 5u | (20u << f::kEntryCountShift));
      f::inventory_refresh_check(f::inventory(), i);
    }
    runtime::rng_seed(7);
    const std::vector<std::uint8_t> before = Snapshot();
    const runtime::RngSnapshot generator = runtime::rng_save();
    const int held = ItemsHeld();

    ItemEffect effect;
    EXPECT_NE(preview_item_effect(effect, c.item), kGradeNone);
    EXPECT_EQ(preview_item_effect_on(effect, c.item, 0), kMemberGradeOther);
    const int sound = apply_item_effect(effect, c.item, 0);
    EXPECT_EQ(effect.refused, c.refused ? 1 : 0);
    EXPECT_EQ(ItemsHeld(), held + c.items_added);
    if (c.refused) {
      EXPECT_EQ(sound, kUseSoundNone);
      EXPECT_EQ(Snapshot(), before);
      const runtime::RngSnapshot after = runtime::rng_save();
      EXPECT_EQ(after.index, generator.index);
      EXPECT_EQ(after.words, generator.words);
      f::select_member(0);
      EXPECT_EQ(f::skill_level(24), 1);
    } else {
      EXPECT_EQ(sound, kUseSoundOther);
    }
  }
}

// The prize skill's raise from the skills page asks the same question before the points are spent; the effect
// itself refuses a prize that does not fit whoever calls it: nothing is given and the generator is put back.
TEST_F(ItemUseTest, ThePrizeSkillSaysWhetherItsPrizeFitsAndItsEffectRefusesOneThatDoesNot) {
  Put(PartyRecordBuilder().id(1).skill(24, 1), 0);
  f::select_member(0);
  f::clear_inventory();
  EXPECT_TRUE(skill_effect_prize_fits(24));
  for (int i = 0; i < f::kInventoryEntries; ++i) {
    f::inventory().set_u16(2 * static_cast<std::size_t>(i), 5u | (20u << f::kEntryCountShift));
    f::inventory_refresh_check(f::inventory(), i);
  }
  const std::vector<std::uint8_t> before = Snapshot();
  EXPECT_FALSE(skill_effect_prize_fits(24));
  EXPECT_TRUE(skill_effect_prize_fits(16)) << "a skill without a prize";
  EXPECT_EQ(Snapshot(), before);

  runtime::rng_seed(11);
  const runtime::RngSnapshot generator = runtime::rng_save();
  f::StatChange change;
  change.init();
  EXPECT_FALSE(skill_effect_run(change, 24));
  EXPECT_EQ(Snapshot(), before);
  const runtime::RngSnapshot after = runtime::rng_save();
  EXPECT_EQ(after.index, generator.index);
  EXPECT_EQ(after.words, generator.words);
}

// ---- Tables of the use-data image, flags and events ----

TEST_F(ItemUseTest, ItemIdEffectsReadTheirTablesAndMarkTheirScope) {
  auto data = UseData();
  data.put_u8(0x8008D242u + 8, 41);    // picture of item 8
  data.put_u8(0x8008D190u + 200, 3);   // learn mark of item 200 (table B)
  data.put_u8(0x8008D184u + 210, 13);  // a damaged learn mark of item 210 (table A)
  // Area pairs: maps 10-20, then 30-40, then the end.
  for (const auto& [at, v] : std::vector<std::pair<std::uint32_t, std::uint16_t>>{
           {0x8008D260u, 10}, {0x8008D262u, 20}, {0x8008D264u, 30}, {0x8008D266u, 40}}) {
    data.put_u16(at, v);
  }
  Open(Entries{{3001, data.entry()}});
  ItemRecordBuilder items;
  items.item(1);
  items.item(53).effect(53);
  items.item(96).effect(96);
  LoadItems(items);
  Put(PartyRecordBuilder().id(4), 0);
  f::field_context().leader.set_u16(f::leader::kCurrentMap, 35);
  kv::test::LogCapture log;

  struct Case {
    int item;
    int grade;
    int member_grade;
  };
  const Case cases[] = {{8, kGradeEvent, 4},       {200, kGradeOneMember, 4}, {53, kGradePartyWide, 4},
                        {483, kGradePartyWide, 4}, {96, kGradeNone, 0},       {900, kGradeNone, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    ItemEffect effect;
    EXPECT_EQ(preview_item_effect(effect, c.item), c.grade);
    EXPECT_EQ(preview_item_effect_on(effect, c.item, 0), c.member_grade);
    apply_item_effect(effect, c.item, 0);
    if (c.item == 8) {
      EXPECT_EQ(effect.event_kind, kEventPicture);
      EXPECT_EQ(effect.event_value, 41u);
    }
  }
  EXPECT_EQ(f::field_context().header_block.u8(220 + 12 * 4 + 3 - 1), 8);
  EXPECT_NE(f::field_context().flag_bits.u8(38 / 8) & (1 << (38 % 8)), 0);
  EXPECT_NE(f::field_context().flag_bits.u8(716 / 8) & (1 << (716 % 8)), 0);  // the second area
  // Once the flag is set the same item changes nothing more.
  ItemEffect again;
  EXPECT_EQ(preview_item_effect_on(again, 53, 0), kMemberGradeNone);

  // A learn mark outside the twelve of a row writes nothing (it would land in another row or field).
  const std::vector<std::uint8_t> header(f::field_context().header_block.bytes.begin(),
                                         f::field_context().header_block.bytes.end());
  ItemEffect damaged;
  apply_item_effect(damaged, 210, 0);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), f::field_context().header_block.bytes.begin()));
  EXPECT_NE(log.text().find("[port] menu: learn mark 13"), std::string::npos);

  // Inside maps 698-825 the special exit is an event and asks the session to move.
  f::field_context().leader.set_u16(f::leader::kCurrentMap, 700);
  ItemEffect exit;
  EXPECT_EQ(preview_item_effect(exit, 96), kGradeEvent);
  EXPECT_EQ(harness_->session().move_request, 0);
  apply_item_effect(exit, 96, 0);
  EXPECT_EQ(exit.event_kind, kEventSpecialExit);
  EXPECT_EQ(harness_->session().move_request, 1);
}

// ---- Skills ----

TEST_F(ItemUseTest, SkillKnownFollowsTheListAndItsFlags) {
  auto data = UseData();
  const std::uint8_t list[] = {5, 9, 12, 14, 16, 21, 23, 0xFF, 27};
  data.put(0x8008D2D8u, list);
  Open(Entries{{3001, data.entry()}});
  f::BlockView flags = f::field_context().flag_bits;
  flags.set_u8(700 / 8, flags.u8(700 / 8) | 1 << (701 % 8));  // flag 701: list positions 5-9
  struct Case {
    int skill;
    bool known;
  };
  for (const Case& c :
       {Case{5, false}, Case{16, false}, Case{21, true}, Case{23, true}, Case{27, false}, Case{40, false}}) {
    SCOPED_TRACE(c.skill);
    EXPECT_EQ(skill_known(c.skill), c.known);
  }
}

TEST_F(ItemUseTest, SkillBooksRaiseOnlyKnownOrLevelledSkillsBelowFive) {
  auto data = UseData();
  const std::uint8_t list[] = {16, 0xFF};
  data.put(0x8008D2D8u, list);
  data.put_u8(0x8008D18Au + 170, 16);
  data.put_u8(0x8008D18Au + 171, 22);
  Open(Entries{{3001, data.entry()}});
  struct Case {
    int item;
    int level_before;
    bool flag_known;
    int level_after;
    int code_stat0_after;
  };
  const Case cases[] = {
      {170, 0, false, 0, 50},  // unknown and not levelled
      {170, 0, true, 1, 70},   // known: raised, skill 16 adds 20
      {171, 2, false, 3, 60},  // levelled: raised, skill 22 adds 10
      {171, 5, false, 5, 50},  // level 5 is the books' top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.item << " at " << c.level_before);
    f::field_context().flag_bits.set_u8(700 / 8, c.flag_known ? 1 << (700 % 8) : 0);
    Put(PartyRecordBuilder()
            .id(1)
            .field(3, 50, 50, 50)
            .skill(16, static_cast<std::int8_t>(c.level_before))
            .skill(22, static_cast<std::int8_t>(c.level_before)),
        0);
    const int skill = c.item == 170 ? 16 : 22;
    ItemEffect effect;
    EXPECT_EQ(preview_item_effect(effect, c.item), kGradeOneMember);
    EXPECT_EQ(preview_item_effect_on(effect, c.item, 0), c.level_after != c.level_before ? kMemberGradeOther : 0);
    apply_item_effect(effect, c.item, 0);
    f::select_member(0);
    EXPECT_EQ(f::skill_level(skill), c.level_after);
    EXPECT_EQ(f::code_stat(effect.change, 0), c.code_stat0_after);
  }
}

struct SkillCase {
  int skill;
  int level;
  int stat;  // code stat that changes, -1 none
  int delta;
};

TEST_F(ItemUseTest, RaisedSkillsChangeTheirCodeStats) {
  const SkillCase cases[] = {
      {2, 1, 2, 2},  {3, 4, 2, 1},  {5, 2, 4, 3},   {7, 1, 2, 3},   {7, 2, 2, 1},   {9, 1, 3, 3},
      {9, 6, 3, 1},  {12, 3, 1, 2}, {16, 1, 0, 20}, {21, 1, 3, 2},  {22, 1, 0, 10}, {23, 1, 4, 2},
      {23, 3, 4, 1}, {29, 1, 5, 3}, {1, 1, -1, 0},  {30, 1, -1, 0},
  };
  for (const SkillCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "skill " << c.skill << " level " << c.level);
    PartyRecordBuilder b;
    b.id(1).skill(c.skill, static_cast<std::int8_t>(c.level));
    for (int field = 3; field <= 8; ++field) b.field(field, 100, 100, 100);
    Put(b, 0);
    f::select_member(0);
    f::StatChange change;
    change.init();
    EXPECT_TRUE(skill_effect_run(change, c.skill));
    for (int n = 0; n <= 5; ++n) {
      EXPECT_EQ(f::code_stat(change, n), 100 + (n == c.stat ? c.delta : 0)) << "code stat " << n;
    }
  }

  // Skill 27 raises four at once; 14 and 15 the three HP and MP values.
  PartyRecordBuilder b;
  b.id(1).skill(27, 1).skill(14, 3).hp(500, 500, 400).mp(50, 50, 40);
  for (int field = 3; field <= 8; ++field) b.field(field, 100, 100, 100);
  Put(b, 0);
  f::select_member(0);
  f::StatChange change;
  change.init();
  EXPECT_TRUE(skill_effect_run(change, 27));
  EXPECT_TRUE(skill_effect_run(change, 14));
  EXPECT_TRUE(skill_effect_run(change, 15));
  for (int n : {0, 2, 3, 4}) EXPECT_EQ(f::code_stat(change, n), 106) << n;
  EXPECT_EQ(f::code_stat(change, 1), 100);
  EXPECT_EQ(Status(0).s32(f::member::kHp), 450);
  EXPECT_EQ(Status(0).s32(f::member::kMaxHp), 550);
  EXPECT_EQ(Status(0).s16(f::member::kMp), 45);
  EXPECT_EQ(Status(0).s16(f::member::kMaxMp), 55);
}

TEST_F(ItemUseTest, RaisedSkillsWithMoneyExpAndDraws) {
  kv::test::LogCapture log;
  Put(PartyRecordBuilder().id(1).level(10).exp(0).skill(10, 2).skill(26, 3), 0);
  f::select_member(0);
  f::field_context().header_block.set_s32(24, 100);
  f::StatChange change;
  change.init();
  // EXP gains 2 / 25 of what level 10 still needs: exp_for_level (10) = 5 x (385 + 10) = 1975.
  EXPECT_TRUE(skill_effect_run(change, 10));
  EXPECT_EQ(Status(0).s32(f::member::kExp), 158);
  // Level 3 of skill 26: (27 - 8) x 100, reported once.
  EXPECT_TRUE(skill_effect_run(change, 26));
  EXPECT_TRUE(skill_effect_run(change, 26));
  EXPECT_EQ(f::field_context().header_block.s32(24), 100 + 2 * 1900);
  const std::string line = "[port] menu: skill 0x1a money bonus";
  EXPECT_NE(log.text().find(line), std::string::npos);
  EXPECT_EQ(log.text().find(line), log.text().rfind(line));

  // Skill 24 draws a row and an entry; skill 25 a code stat that gains 3 %.
  struct Prize {
    int item, count;
  };
  const Prize common[] = {{755, 5}, {756, 5}, {757, 5}, {770, 1}, {54, 1}};
  const Prize uncommon[] = {{172, 1}, {423, 1}, {422, 1}, {425, 1}, {65, 1}};
  const Prize rare[] = {{89, 1}, {90, 1}, {107, 1}, {106, 1}, {157, 1}};
  for (const std::uint32_t seed : {3u, 9u, 27u, 81u}) {
    SCOPED_TRACE(seed);
    f::clear_inventory();
    PartyRecordBuilder b;
    b.id(1).skill(24, 1).skill(25, 1);
    for (int field = 3; field <= 8; ++field) b.field(field, 200, 200, 200);
    Put(b, 0);
    runtime::rng_seed(seed);
    const runtime::RngSnapshot start = runtime::rng_save();
    const std::uint32_t r = runtime::rng_below(100);
    const std::uint32_t k = runtime::rng_below(5);
    runtime::rng_restore(start);
    const Prize& p = r < 60 ? common[k] : r < 90 ? uncommon[k] : rare[k];
    EXPECT_TRUE(skill_effect_run(change, 24));
    EXPECT_EQ(f::inventory_count(p.item), p.count);
    const runtime::RngSnapshot next = runtime::rng_save();
    const std::uint32_t n = runtime::rng_below(8);
    runtime::rng_restore(next);
    EXPECT_TRUE(skill_effect_run(change, 25));
    for (int m = 0; m <= 5; ++m) EXPECT_EQ(f::code_stat(change, m), m == static_cast<int>(n) ? 206 : 200) << m;
  }
}

}  // namespace
}  // namespace kv::game::menu
