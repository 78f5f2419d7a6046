// Battle item use worked by hand: an item is taken and blocks the ring's Item command whatever it does, the
// HP and MP swap, the MP restore by percent, the revive by the delayed restore shot, and escape refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "game/battle/commands/item_use.h"
#include "game/battle/effects/shot_pool.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "tests/game/battle/commands/menu_test_fixture.h"

namespace kv::game::battle::menu_test {
namespace {

class ItemUseRulesTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    auto* block = static_cast<std::uint8_t*>(game::game_context()->handoffs.find(game::kHandoffInventory));
    ASSERT_NE(block, nullptr);
    battle_globals().inventory = block;
    inventory_ = game::field::BlockView{std::span<std::uint8_t>(block, game::field::inv::kBlockBytes)};
    shot_pool_create();
  }
  // Puts `count` of item `id` (effect `effect`, value `value`) into the inventory; its slot.
  int put_item(int id, int count, std::uint8_t effect, std::uint8_t value) {
    battle_globals().item_table_a[static_cast<std::size_t>(id)] = effect;
    battle_globals().item_table_b[static_cast<std::size_t>(id)] = value;
    EXPECT_EQ(game::field::inventory_add(inventory_, id, count, 0), 1);
    return game::field::inventory_find(inventory_, id);
  }
  int count_at(int slot) const {
    return game::field::inventory_entry_count(inventory_.u16(game::field::inv::entry_offset(slot)));
  }
  bool heard(std::uint32_t id) const {
    for (const std::uint32_t s : sounds_->playing()) {
      if (s == id) return true;
    }
    return false;
  }
  static int run_restore_shots() {
    int frames = 0;
    for (; frames < 400 && !no_shot_of_kind(46); ++frames) shot_pool_update();
    return frames;
  }
  UnitStats& stats(int m) { return units_->member_stats(m); }

  game::field::BlockView inventory_{};
};

TEST_F(ItemUseRulesTest, AnItemWithoutBattleEffectIsStillTakenAndBlocksTheItemCommand) {
  const int slot = put_item(100, 3, 0, 0);
  battle_globals().item_effect_ticks = 0;
  use_battle_item(&member(0), &member(1), slot);
  EXPECT_EQ(count_at(slot), 2);
  EXPECT_EQ(battle_globals().item_effect_ticks, 240);
}

TEST_F(ItemUseRulesTest, SwapItemTradesHpAndMpWithinTheirMaximums) {
  // HP 500 of 800 and MP 120 of 200: HP becomes 120 (380 damage), MP min(500, 200) = 200.
  stats(1).set_s32(24, 800);
  stats(1).set_s32(28, 500);
  stats(1).set_s16(34, 200);
  stats(1).set_s16(36, 120);
  const int slot = put_item(101, 1, 42, 0);
  use_battle_item(&member(0), &member(1), slot);
  EXPECT_EQ(stats(1).s32(28), 120);
  EXPECT_EQ(stats(1).s16(36), 200);
  EXPECT_EQ(count_at(slot), 0);
}

TEST_F(ItemUseRulesTest, MpDoublingItemGivesBackTheTargetsOwnShareOfItsMaximum) {
  stats(2).set_s16(34, 100);
  stats(2).set_s16(36, 30);
  const int slot = put_item(102, 1, 54, 0);
  use_battle_item(&member(0), &member(2), slot);
  ASSERT_FALSE(no_shot_of_kind(46));
  EXPECT_LT(run_restore_shots(), 400);
  EXPECT_EQ(stats(2).s16(36), 60);  // Q = 30 x 100 / 100 = 30 % of 100
}

TEST_F(ItemUseRulesTest, ReviveItemRaisesAFallenMemberWithItsShareOfMaxHpAfterTheShot) {
  // E 6 with V 50: P 50, S 1. Member 3 (900 max) is knocked out at 0 HP; member 2 (900 of 900 minus 400).
  stats(3).set_s32(28, 0);
  stats(3).set_u8(kStatsStatus, 1);
  const int slot = put_item(103, 2, 6, 50);
  use_battle_item(&member(0), &member(3), slot);
  EXPECT_EQ(stats(3).s32(28), 0);  // not before the shot's time
  const int frames = run_restore_shots();
  EXPECT_GE(frames, 44);
  EXPECT_LT(frames, 400);
  EXPECT_EQ(stats(3).u8(kStatsStatus) & 1, 0);
  EXPECT_EQ(stats(3).s32(28), 450);
  stats(2).set_s32(28, 500);
  use_battle_item(&member(0), &member(2), slot);
  run_restore_shots();
  EXPECT_EQ(stats(2).s32(28), 900);  // 500 + 450, capped at 900
}

TEST_F(ItemUseRulesTest, EscapeItemInABattleThatForbidsEscapeBuzzesButIsUsedUp) {
  battle_globals().escape_allowed = 0;
  battle_globals().all_flee = 0;
  const int slot = put_item(104, 1, 31, 0);
  use_battle_item(&member(0), nullptr, slot);
  EXPECT_TRUE(heard(7));
  EXPECT_EQ(battle_globals().all_flee, 0);
  EXPECT_EQ(count_at(slot), 0);
}

}  // namespace
}  // namespace kv::game::battle::menu_test
