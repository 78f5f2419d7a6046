// Tests of battle item use: the common steps (consume, cooldown, check byte), the effect numbers with their
// restore shots and direct effects on placed units, the restore shot's delayed effect, and the developer hook
// KV_BATTLE_ITEM with its dropped entries.
#include "game/battle/commands/item_use.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "game/battle/battle_globals.h"
#include "game/battle/battle_math.h"
#include "game/battle/model_render.h"
#include "game/battle/shot_pool.h"
#include "game/battle/sprite_pool.h"
#include "game/field/inventory.h"
#include "runtime/base/log.h"
#include "tests/support/battle_harness.h"
#include "tests/support/battle_units_builder.h"
#include "tests/support/item_record_builder.h"
#include "tests/support/party_record_builder.h"

namespace kv::game::battle {
namespace {

constexpr std::size_t kHp = 28;
constexpr std::size_t kMaxHp = 24;
constexpr std::size_t kMp = 36;
constexpr std::size_t kMaxMp = 34;

class ItemUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    harness_.set_up_party_and_math();
    view_globals().zoom = 4096;
    scene_packet_bytes() = 0;
    sprite_pool_destroy();
    shot_pool_create();
    kv::test::PartyRecordBuilder fighter;
    fighter.id(1).hp(1000, 1000, 400).mp(200, 200, 20);
    units_ = kv::test::MakeBattleUnits({fighter, fighter}, {fighter, fighter});
    BattleGlobals& g = battle_globals();
    g.state = kStateFight;
    g.ticks = 1;
    g.flags = 0;
    g.item_cooldown = 0;
    g.escape_allowed = 1;
    g.all_flee = 0;
    inventory_.fill(0);
    g.inventory = inventory_.data();
    battle_item_test_reset();
  }
  void TearDown() override {
    battle_globals().inventory = nullptr;
    units_.reset();
    shot_pool_destroy();
    sprite_pool_destroy();
    battle_item_test_reset();
  }
  field::BlockView inventory() { return field::BlockView{std::span<std::uint8_t>(inventory_)}; }
  /// Item `id` with effect number e and value v, as the battle copies them from the item records, put into
  /// the inventory (count 3); its slot.
  int give_item(int id, std::uint8_t e, std::uint8_t v) {
    kv::test::ItemRecordBuilder items;
    items.item(id).effect(e).byte(25, v);
    const auto records = items.record_list();
    const auto& rec = records[static_cast<std::size_t>(id - 1)];
    battle_globals().item_table_a[static_cast<std::size_t>(id)] = rec[40];
    battle_globals().item_table_b[static_cast<std::size_t>(id)] = rec[25];
    EXPECT_EQ(field::inventory_add(inventory(), id, 3, 0), 1);
    return field::inventory_find(inventory(), id);
  }
  int count_in(int slot) { return field::inventory_entry_count(inventory().u16(2 * static_cast<std::size_t>(slot))); }
  static std::vector<Shot*> live(std::uint16_t kind) {
    std::vector<Shot*> out;
    for (unsigned i = 0; i < kShotPoolSize; ++i) {
      Shot* s = shot_at(i);
      if (s != nullptr && s->kind == kind) out.push_back(s);
    }
    return out;
  }
  static void run_until_gone(std::uint16_t kind) {
    for (int i = 0; i < 200 && !live(kind).empty(); ++i) shot_pool_update();
  }
  PartyUnit& member(int i) { return *units_->member(i); }
  EnemyUnit& enemy(int i) { return *units_->enemy(i); }
  static std::int32_t hp(const Unit& u) { return u.stats->s32(kHp); }
  static std::int32_t mp(const Unit& u) { return static_cast<std::uint16_t>(u.stats->s16(kMp)); }

  kv::test::BattleHarness harness_;
  std::unique_ptr<kv::test::BattleUnits> units_;
  std::array<std::uint8_t, field::inv::kBlockBytes> inventory_{};
};

TEST_F(ItemUseTest, UseConsumesTheItemAndBlocksTheItemCommandEvenWithoutEffect) {
  const int slot = give_item(7, 0, 0);
  ASSERT_GE(slot, 0);
  use_battle_item(&member(0), &member(1), slot);
  EXPECT_EQ(count_in(slot), 2);
  EXPECT_EQ(battle_globals().item_cooldown, 240);
  EXPECT_TRUE(live(46).empty());
}

TEST_F(ItemUseTest, SlotWithBadCheckByteIsClearedAndCountsAsItemZero) {
  const int slot = give_item(9, 1, 50);
  inventory_[field::inv::kCheckBytes + static_cast<std::size_t>(slot)] ^= 0x5A;
  ASSERT_FALSE(field::inventory_slot_valid(inventory(), slot));
  use_battle_item(&member(0), &member(1), slot);
  EXPECT_EQ(inventory().u16(2 * static_cast<std::size_t>(slot)), 0);
  EXPECT_TRUE(live(46).empty());  // item 0 does nothing
  EXPECT_EQ(battle_globals().item_cooldown, 240);
}

TEST_F(ItemUseTest, RestoreEffectNumbersMakeOneShotWithTheirPercentagesAndBits) {
  struct Case {
    std::uint8_t e;
    std::int32_t p;
    std::int32_t q;
    std::uint32_t s;
  };
  // V = 50 throughout.
  const Case cases[] = {
      {1, 50, 0, 0},           {3, 0, 50, 0},   {5, 50, 50, 0},
      {6, 50, 0, 1},           {38, 0, 0, 14},  {82, 0, 0, 14},
      {44, 30, 30, 1},         {48, 0, 30, 0},  {57, 100, 0, 0x40000001},
      {59, 30, 0, 0x40000000}, {65, 10, 0, 8},  {93, 10, 0, 8},
      {66, 10, 0, 2},          {67, 10, 0, 15}, {94, 30, 15, 2},
      {98, 10, 0, 4},          {72, 10, 0, 1},
  };
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.e});
    shot_pool_create();
    const int slot = give_item(id++, c.e, 50);
    use_battle_item(&member(0), &member(1), slot);
    const auto shots = live(46);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0]->owner, &member(0));
    EXPECT_EQ(shots[0]->target, &member(1));
    EXPECT_EQ(shots[0]->work0, c.p);
    EXPECT_EQ(shots[0]->work3, c.q);
    EXPECT_EQ(static_cast<std::uint32_t>(shots[0]->work2), c.s);
  }
}

TEST_F(ItemUseTest, PartyRestoresGoToEveryMemberInAction) {
  struct Case {
    std::uint8_t e;
    std::int32_t p;
    std::int32_t q;
  };
  const Case cases[] = {{2, 40, 0}, {4, 0, 40}, {20, 50, 0}};
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.e});
    shot_pool_create();
    const int slot = give_item(id++, c.e, 40);
    use_battle_item(&member(0), nullptr, slot);
    const auto shots = live(46);
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_EQ(shots[0]->target, &member(0));
    EXPECT_EQ(shots[1]->target, &member(1));
    EXPECT_EQ(shots[1]->work0, c.p);
    EXPECT_EQ(shots[1]->work3, c.q);
  }
}

TEST_F(ItemUseTest, RestoreShotRevivesAFallenMemberWithHalfItsHpAbout45TicksLater) {
  member(1).stats->set_s32(kHp, 0);
  member(1).stats->set_u8(2, 1);  // knocked out
  const int slot = give_item(3, 6, 50);
  use_battle_item(&member(0), &member(1), slot);
  for (int i = 0; i < 44; ++i) shot_pool_update();
  EXPECT_EQ(hp(member(1)), 0);
  EXPECT_FALSE(live(46).empty());
  shot_pool_update();  // the 45th tick
  EXPECT_TRUE(live(46).empty());
  EXPECT_EQ(member(1).stats->u8(2) & 1, 0);
  EXPECT_EQ(hp(member(1)), 500);
}

TEST_F(ItemUseTest, RestoreShotOnALivingMemberOnlyHeals) {
  const int slot = give_item(3, 6, 50);
  use_battle_item(&member(0), &member(1), slot);
  run_until_gone(46);
  EXPECT_EQ(hp(member(1)), 900);  // 400 + 50 % of 1000
}

TEST_F(ItemUseTest, MpRestoreGivesBackTheTargetsOwnShare) {
  // E 54 on a unit with 30 of 100 MP: Q = 30 x 100 / 100 = 30, so 30 MP come back.
  member(1).stats->set_s16(kMaxMp, 100);
  member(1).stats->set_s16(kMp, 30);
  const int slot = give_item(4, 54, 0);
  use_battle_item(&member(0), &member(1), slot);
  run_until_gone(46);
  EXPECT_EQ(mp(member(1)), 60);
}

TEST_F(ItemUseTest, DirectEffectsOnTheTarget) {
  // E 42 swaps HP and MP: HP 500 of 800 and MP 120 of 200 leave HP 120 and MP 200.
  member(1).stats->set_s32(kMaxHp, 800);
  member(1).stats->set_s32(kHp, 500);
  member(1).stats->set_s16(kMp, 120);
  use_battle_item(&member(0), &member(1), give_item(1, 42, 0));
  EXPECT_EQ(hp(member(1)), 120);
  EXPECT_EQ(mp(member(1)), 200);

  // E 37: 9,999 damage.
  use_battle_item(&member(0), &enemy(0), give_item(2, 37, 0));
  EXPECT_EQ(hp(enemy(0)), 0);

  // E 39 and the timed states 49, 51, 74.
  use_battle_item(&member(0), &enemy(1), give_item(3, 39, 0));
  EXPECT_EQ(enemy(1).stats->u8(2) & 0x08, 0x08);
  use_battle_item(&member(0), &member(1), give_item(5, 51, 0));
  EXPECT_EQ(member(1).timed_state, 0x02);
  EXPECT_EQ(member(1).timed_state_count, 25);
  use_battle_item(&member(0), &member(1), give_item(6, 74, 0));
  EXPECT_EQ(member(1).timed_state, 0x03);

  // E 11: the user casts spell 65 on the target.
  use_battle_item(&member(0), &enemy(1), give_item(8, 11, 0));
  EXPECT_EQ(member(0).spell, 65);
  EXPECT_EQ(member(0).target, &enemy(1));
  EXPECT_EQ(member(0).order, 4);

  // E 17-19 set the party buff bits.
  battle_globals().party_buffs = 0;
  use_battle_item(&member(0), nullptr, give_item(10, 18, 0));
  EXPECT_EQ(battle_globals().party_buffs, 0x02);
}

TEST_F(ItemUseTest, EffectNeedingATargetLeavesAMissingOneAlone) {
  // Reached through the test hook with another side letter: nothing happens and no shot is made.
  use_battle_item(&member(0), nullptr, give_item(1, 37, 0));
  use_battle_item(&member(0), nullptr, give_item(2, 1, 50));
  use_battle_item(&member(0), nullptr, give_item(3, 42, 0));
  EXPECT_TRUE(live(46).empty());
  EXPECT_EQ(hp(member(0)), 400);
  EXPECT_EQ(battle_globals().item_cooldown, 240);
}

TEST_F(ItemUseTest, ItemE92LeavesThePartyAtOneHpEvenWhenNoEnemyFalls) {
  for (int i = 0; i < 2; ++i) enemy(i).stats->set_u8(14, 255);  // physical evasion that makes every roll miss
  use_battle_item(&member(0), &enemy(0), give_item(1, 92, 0));
  EXPECT_EQ(hp(member(0)), 1);
  EXPECT_EQ(hp(member(1)), 1);
}

TEST_F(ItemUseTest, EscapeItemIsConsumedEvenWhenEscapeIsImpossible) {
  battle_globals().escape_allowed = 0;
  const int slot = give_item(1, 31, 0);
  use_battle_item(&member(0), nullptr, slot);
  EXPECT_EQ(count_in(slot), 2);
  EXPECT_EQ(battle_globals().all_flee, 0);

  battle_globals().escape_allowed = 1;
  use_battle_item(&member(0), nullptr, slot);
  EXPECT_EQ(battle_globals().all_flee, 1);
  EXPECT_EQ(member(0).flee_timer, 4);
  EXPECT_EQ(member(1).flee_timer, 4);
}

TEST(ItemHookParseTest, EntriesAreReadAndOutOfRangeOnesDropped) {
  struct Case {
    const char* text;
    bool kept;
    std::int32_t slot;
    const char* dropped;  // the reason in the "[item] " line, or null
  };
  const Case cases[] = {
      {"120:0:5:e1", true, 5, nullptr},          {"1:3:0x10:p3", true, 16, nullptr},
      {"1:1:010:x9", true, 8, nullptr},  // octal slot; another side letter: no target, index unchecked
      {"1:0:5:e-1", false, 0, "target index"},   {"1:0:5:e8", false, 0, "target index"},
      {"1:0:5:p4", false, 0, "target index"},    {"1:-1:5:e0", false, 0, "party slot"},
      {"1:4:5:e0", false, 0, "party slot"},      {"1:0:1024:e0", false, 0, "inventory slot"},
      {"1:0:-3:e0", false, 0, "inventory slot"}, {"1:0:5", false, 0, nullptr},  // not all five values: ignored
      {"x:0:5:e0", false, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStderr();
    const auto entries = parse_battle_item_entries(c.text);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(entries.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(entries[0].slot, c.slot);
    }
    if (c.dropped != nullptr) {
      EXPECT_NE(err.find("[item] "), std::string::npos) << err;
      EXPECT_NE(err.find(c.dropped), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
  EXPECT_EQ(parse_battle_item_entries("10:0:1:e0;junk;20:1:2:p1").size(), 2u);
}

TEST_F(ItemUseTest, HookFiresEachEntryOnceAtItsFrame) {
  const int slot = give_item(1, 37, 0);
  const std::string value = "120:0:" + std::to_string(slot) + ":e1";
  ::setenv("KV_BATTLE_ITEM", value.c_str(), 1);
  battle_globals().battle_frames = 119;
  battle_item_test_hook();
  EXPECT_EQ(hp(enemy(1)), 400);
  battle_globals().battle_frames = 121;
  testing::internal::CaptureStderr();
  battle_item_test_hook();
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("KV_BATTLE_ITEM");
  const std::string line = "[item] forced item " + std::to_string(slot) + " by p0 at e1, battle frames 121\n";
  EXPECT_EQ(err, line);
  EXPECT_EQ(hp(enemy(1)), 0);
  EXPECT_EQ(count_in(slot), 2);
  battle_item_test_hook();  // done: not again
  EXPECT_EQ(count_in(slot), 2);
}

}  // namespace
}  // namespace kv::game::battle
