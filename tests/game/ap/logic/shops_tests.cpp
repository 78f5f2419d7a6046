// Tests of the shop, crafting, courier, encounter and battle-reward hooks under a seed's options.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/ap/logic/shops.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"
#include "game/field/script/script_vm.h"
#include "tests/support/ap/ap_fixture.h"
#include "tests/support/field/field_harness.h"

namespace kv::game::ap::logic {
namespace {

namespace fld = kv::game::field;
using kv::test::FieldHarness;
using kv::test::J;
using kv::test::SeedBuilder;

constexpr std::int64_t kShopSlot = 7360001;    // shop 2 entry 5, item 30, own: 2 x item 7
constexpr std::int64_t kAnyItemSlot = 7360002; // shop 4 entry 0, no item named, another player's item
constexpr std::int64_t kCraft = 7360003;       // craft of item 12, own: item 9

// The ids written in the JSON must stay equal to the constants above, which the tests use to ask
// about each location. The item entry gives item 7 its name, Tonic.
SeedBuilder shop_seed() {
  SeedBuilder b(2);
  b.item("7340007", J(R"({"kind": "item", "name": "Tonic", "game_id": 7})"));
  b.location(J(R"({"id": 7360001, "check": {"type": "shop", "shop": 2, "index": 5, "item": 30}, "price": 50,
                  "item": {"kind": "item", "name": "Tonic", "game_id": 7, "count": 2}})"));
  b.location(J(R"({"id": 7360002, "check": {"type": "shop", "shop": 4, "index": 0},
                  "item": {"player": 2, "player_name": "Friend", "name": "Hookshot", "ap_id": 99}})"));
  b.location(J(R"({"id": 7360003, "check": {"type": "craft", "item": 12},
                  "item": {"kind": "item", "name": "Ember", "game_id": 9}})"));
  return b;
}

// A field whose inventory holds `held` units of item 7 (none when 0), and an applied seed with the shop slots.
class ShopHooks : public ::testing::Test {
 protected:
  // The whole inventory is zeroed before the add, so a test starts from exactly this count. A
  // failing ASSERT here leaves only this helper, not the test that called it.
  void hold(int held) {
    const fld::BlockView inv = FieldHarness::inventory();
    for (std::size_t i = 0; i < inv.size(); ++i) inv.set_u8(i, 0);
    if (held > 0) ASSERT_EQ(fld::inventory_add(inv, 7, held, 1), 1);
  }
  // Sums over every entry instead of stopping at the first match, so units spread over several
  // entries are all counted. An entry of 0 is empty and is skipped before its id is read.
  static int count_of(int id) {
    const fld::BlockView inv = FieldHarness::inventory();
    int total = 0;
    for (int e = 0; e < fld::kInventoryEntries; ++e) {
      const std::uint16_t entry = inv.u16(static_cast<std::size_t>(e) * 2);
      if (entry != 0 && fld::inventory_entry_id(entry) == id) total += fld::inventory_entry_count(entry);
    }
    return total;
  }

  FieldHarness field;
  kv::test::ApFixture ap;
};

// Each total is multiplied and then capped at 999999999: 600000000 * 2 would be 1200000000. With
// both multipliers at 1 nothing is changed or logged. In the last case exp is capped although its
// own multiplier is 1, because the other one is 2.
TEST_F(ShopHooks, BattleRewardsMultiplyAndCapBothTotals) {
  struct Case {
    bool seed;
    std::int32_t exp_multiplier, dren_multiplier, exp, dren, want_exp, want_dren;
    const char* line;  // the expected log line, empty: nothing logged
  };
  const Case cases[] = {
      {false, 3, 3, 100, 50, 100, 50, ""},
      {true, 1, 1, 100, 50, 100, 50, ""},
      {true, 2, 1, 600'000'000, 70, 999'999'999, 70, "battle rewards: exp 600000000 -> 999999999, dren 70 -> 70"},
      {true, 3, 10, 100, 200'000'000, 300, 999'999'999, "battle rewards: exp 100 -> 300, dren 200000000 -> 999999999"},
      {true, 1, 2, 2'000'000'000, 5, 999'999'999, 10, "battle rewards: exp 2000000000 -> 999999999, dren 5 -> 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ap.state().active = c.seed;
    ap.state().seed.exp_multiplier = c.exp_multiplier;
    ap.state().seed.dren_multiplier = c.dren_multiplier;
    ap.clear_log();
    // The hook changes its arguments in place, so it works on copies and the case table stays as
    // it is.
    std::int32_t exp = c.exp;
    std::int32_t dren = c.dren;
    ap_battle_rewards(exp, dren);
    EXPECT_EQ(exp, c.want_exp);
    EXPECT_EQ(dren, c.want_dren);
    if (*c.line == '\0') {
      EXPECT_TRUE(ap.ap_lines().empty());
    } else {
      EXPECT_EQ(ap.ap_lines(), std::vector<std::string>{c.line});
    }
  }
}

// The distance becomes distance * 100 / rate, rounded down: 1001 at rate 200 gives 500, at rate 50
// gives 2002. At rate 1 the result for 2000000000 passes the 32-bit range and stops at 2147483647.
// Rate 0 can't be divided by: the distance stays as it was and the other hook reports no battles.
TEST_F(ShopHooks, EncounterRateThinsOrStopsRandomBattles) {
  struct Case {
    bool seed;
    std::int32_t rate, distance, want;
    bool none;
  };
  const Case cases[] = {
      {false, 0, 1001, 1001, false}, {true, 0, 1001, 1001, true},   {true, 100, 1001, 1001, false},
      {true, 200, 1001, 500, false}, {true, 50, 1001, 2002, false}, {true, 1, 2'000'000'000, 2'147'483'647, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ap.state().active = c.seed;
    ap.state().seed.encounter_rate = c.rate;
    EXPECT_EQ(ap_no_random_battles(), c.none);
    EXPECT_EQ(ap_scale_encounter(c.distance), c.want);
  }
}

// Three things must hold together: the item is 48, 561 is among the goals and flag 53 is still
// clear. Once the flag is set the item can be sold again.
TEST_F(ShopHooks, GildedHornStaysOffTheSellListOnlyWhileItsSongIsNeeded) {
  struct Case {
    int item;
    bool goal_561, flag_53, off;
  };
  const Case cases[] = {
      {48, false, false, false}, {48, true, false, true}, {48, true, true, false}, {47, true, false, false},
  };
  ap.state().active = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item * 100 + c.goal_561 * 10 + c.flag_53);
    ap.state().seed.goal_all = c.goal_561 ? std::vector<std::int32_t>{17, 561} : std::vector<std::int32_t>{17};
    fld::set_field_flag(53, c.flag_53);
    ap.clear_log();
    EXPECT_EQ(shop_sell_list_filter(c.item), c.off);
    // The log line is expected exactly when the item is held back, so the log is cleared before
    // each case.
    EXPECT_EQ(ap.logged("the Gilded Horn stays off the sell list (The Dark Refrain, flag 53, not composed yet)"), c.off);
  }
}

// Shop 2 entry 5 names item 30 and refuses 31, while shop 4 entry 0 names no item and accepts
// whichever one is there.
TEST_F(ShopHooks, ShopSlotMatchesItsItemOrAnyUntilChecked) {
  ap.apply(shop_seed());
  struct Case {
    int shop, entry, item;
    bool match;
  };
  const Case cases[] = {
      {2, 5, 30, true}, {2, 5, 31, false}, {2, 4, 30, false}, {4, 0, 1, true}, {4, 0, 900, true},
      // An entry past a byte must not reach another shop's slot (shop 1 entry 261 would be key 2 * 256 + 5).
      {1, 261, 30, false}, {-1, 5, 30, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shop * 1000 + c.entry);
    EXPECT_EQ(ap_shop_slot_matches(c.shop, c.entry, c.item), c.match);
  }
  // The location is marked directly in the set, without a purchase, to show that the match depends
  // on this record alone.
  ap.state().checked_set.insert(kAnyItemSlot);
  EXPECT_FALSE(ap_shop_slot_matches(4, 0, 1));
  // Shop 2 entry 5 is still unchecked here, so only the inactive seed can make it stop matching.
  ap.state().active = false;
  EXPECT_FALSE(ap_shop_slot_matches(2, 5, 30));
}

TEST_F(ShopHooks, BuyingASlotSendsOneCheckAndGivesTheItemOnce) {
  ap.apply(shop_seed());
  hold(0);
  // Applying the seed writes its own summary lines, which would break the check for an empty log
  // below.
  ap.clear_log();
  // A count of 0 or a different item must leave the slot unchecked, so that a real purchase can
  // still send the check.
  EXPECT_FALSE(ap_shop_bought(2, 5, 30, 0));  // nothing bought
  EXPECT_FALSE(ap_shop_bought(2, 5, 31, 3));  // another item in the entry
  EXPECT_FALSE(location_checked(kShopSlot));
  EXPECT_TRUE(ap.ap_lines().empty());

  EXPECT_TRUE(ap_shop_bought(2, 5, 30, 3));
  EXPECT_TRUE(location_checked(kShopSlot));
  // The 2 is the item count of the location, not the number bought: buying three units still gives
  // the slot's item once.
  EXPECT_EQ(count_of(7), 2);
  EXPECT_TRUE(ap.logged("shop 2 entry 5 (item 30): 3 bought, and the slot's check"));
  ASSERT_FALSE(ap.state().notices.empty());
  EXPECT_EQ(ap.state().notices.back(), "Got 2 x Tonic");
  // Both units fitted, so nothing is left waiting in the queue.
  EXPECT_TRUE(ap.state().give_queue.empty());

  EXPECT_FALSE(ap_shop_bought(2, 5, 30, 3));  // checked now: the slot is an ordinary entry again
  EXPECT_EQ(count_of(7), 2);
}

TEST_F(ShopHooks, ASlotItemThatDoesNotFitWaitsAndTheCheckIsSent) {
  ap.apply(shop_seed());
  // One below the limit of 20 for this item: of the slot's two Tonics one fits and one has to
  // wait.
  hold(19);
  EXPECT_TRUE(ap_shop_bought(2, 5, 30, 1));
  // The check goes out even though the item didn't fit completely. The slot can't be bought for
  // its item a second time, so the queue record is what keeps the missing unit from being lost.
  EXPECT_TRUE(location_checked(kShopSlot));
  EXPECT_EQ(count_of(7), 20);
  ASSERT_EQ(ap.state().give_queue.size(), 1u);
  EXPECT_EQ(ap.state().give_queue.front().item.count, 1);
  EXPECT_EQ(ap.state().give_queue.front().item.game_id, 7);
  EXPECT_TRUE(ap.logged("the inventory is full; Tonic waits"));
}

TEST_F(ShopHooks, ACraftAttemptChecksItsLocationOnceEvenWhenItFails) {
  ap.apply(shop_seed());
  ap.clear_log();
  // Neither item belongs to a craft location, so whether the attempt succeeded makes no difference
  // and nothing is logged.
  ap_craft_made(13, true);  // not a craft location
  ap_craft_made(0, false);
  EXPECT_TRUE(ap.ap_lines().empty());

  // A failed attempt counts as well; the result only changes the word in the log line.
  ap_craft_made(12, false);
  EXPECT_TRUE(location_checked(kCraft));
  EXPECT_TRUE(ap.logged("craft: item 12 made (failure)"));
  // The item goes to the queue here even with room in the inventory, unlike the shop slot's item,
  // which is handed over at once.
  ASSERT_EQ(ap.state().give_queue.size(), 1u);
  const PendingGift& gift = ap.state().give_queue.front();
  EXPECT_EQ(gift.item.game_id, 9);
  EXPECT_TRUE(gift.found);
  EXPECT_EQ(gift.location, kCraft);

  ap.clear_log();
  // A later success at the same craft must not log again or queue a second gift.
  ap_craft_made(12, true);
  EXPECT_TRUE(ap.ap_lines().empty());
  EXPECT_EQ(ap.state().give_queue.size(), 1u);
}

TEST_F(ShopHooks, NoFailCraftingFollowsTheOptionWhileASeedIsActive) {
  // The option is set before a seed is active, to show that it has no effect by itself.
  ap.state().seed.no_fail_crafting = true;
  EXPECT_FALSE(ap_no_fail_crafting());
  ap.state().active = true;
  EXPECT_TRUE(ap_no_fail_crafting());
  ap.state().seed.no_fail_crafting = false;
  EXPECT_FALSE(ap_no_fail_crafting());
}

// A result of 1 means the hook has dealt with the order, and 0 leaves it to the caller. An order
// of no units or of item 0 gives 0 and queues nothing.
TEST_F(ShopHooks, CourierUnitsThatDoNotFitEachWaitAsTheirOwnRecord) {
  EXPECT_EQ(ap_courier_order(7, 5), 0);  // no seed: the world map keeps its own way
  ap.apply(shop_seed());
  hold(18);
  EXPECT_EQ(ap_courier_order(7, 0), 0);
  EXPECT_EQ(ap_courier_order(0, 5), 0);
  EXPECT_TRUE(ap.state().give_queue.empty());

  // With 18 held and room for 20, two of the five units fit. The other three become three records
  // of one unit each, not one record of three.
  EXPECT_EQ(ap_courier_order(7, 5), 1);
  EXPECT_EQ(count_of(7), 20);
  ASSERT_EQ(ap.state().give_queue.size(), 3u);
  for (const PendingGift& gift : ap.state().give_queue) {
    EXPECT_EQ(gift.item.kind, "item");
    EXPECT_EQ(gift.item.game_id, 7);
    EXPECT_EQ(gift.item.count, 1);
    // The call passes only the item number, so the name has to be looked up from the seed.
    EXPECT_EQ(gift.item.name, "Tonic");
    EXPECT_TRUE(gift.from.empty());
    EXPECT_TRUE(gift.found);
    // An ordered item comes from no location, which the record marks with -1.
    EXPECT_EQ(gift.location, -1);
  }
  EXPECT_TRUE(ap.logged("courier: 5 x item 7 ordered, 2 fit; 3 wait"));
}

}  // namespace
}  // namespace kv::game::ap::logic
