// Shops, crafting, courier and battle rewards under the seed's options.
#include "game/ap/logic/shops.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "game/ap/logic/ap_state.h"
#include "game/ap/logic/checks.h"
#include "game/ap/logic/gifts.h"
#include "game/ap/logic/logic_hooks.h"
#include "game/field/core/field_context.h"
#include "game/field/party/inventory.h"

namespace kv::game::ap::logic {

namespace {

/// The item that stays off the sell list, the flag that frees it and the goal encounter that asks for it.
constexpr int kGildedHornItem = 48;
constexpr std::int32_t kGildedHornFlag = 53;
constexpr std::int32_t kGildedHornEncounter = 561;
/// Shop numbers and entries each fit in a byte of the slot key.
constexpr std::int32_t kShopSlotLimit = 256;

std::int64_t capped_product(std::int32_t value, std::int32_t multiplier) {
  const std::int64_t product = static_cast<std::int64_t>(value) * multiplier;
  return std::min(product, kRewardCap);
}

/// The shop-slot location under the key, or null.
const SeedLocation* shop_slot_location(int shop, int entry) {
  const std::int32_t key = shop_slot_key(shop, entry);
  if (key < 0) return nullptr;
  const ApState& st = ap_state();
  const auto it = st.location_by_shop_slot.find(key);
  if (it == st.location_by_shop_slot.end() || it->second >= st.seed.locations.size()) return nullptr;
  return &st.seed.locations[it->second];
}

}  // namespace

std::int32_t shop_slot_key(std::int32_t shop, std::int32_t entry) {
  // A shop or entry outside a byte would alias another shop's slot: no key.
  if (shop < 0 || shop >= kShopSlotLimit || entry < 0 || entry >= kShopSlotLimit) return -1;
  return shop * kShopSlotLimit + entry;
}

void ap_battle_rewards(std::int32_t& exp, std::int32_t& money) {
  if (!ap_active()) return;
  const Seed& seed = ap_state().seed;
  if (seed.exp_multiplier == 1 && seed.dren_multiplier == 1) return;
  const std::int32_t old_exp = exp;
  const std::int32_t old_money = money;
  // The cap holds for both totals whenever either multiplier applies.
  exp = static_cast<std::int32_t>(capped_product(old_exp, seed.exp_multiplier));
  money = static_cast<std::int32_t>(capped_product(old_money, seed.dren_multiplier));
  ap_log("battle rewards: exp " + std::to_string(old_exp) + " -> " + std::to_string(exp) + ", dren " +
         std::to_string(old_money) + " -> " + std::to_string(money));
}

bool ap_no_random_battles() { return ap_active() && ap_state().seed.encounter_rate == 0; }

std::int32_t ap_scale_encounter(std::int32_t steps) {
  if (!ap_active()) return steps;
  const std::int32_t rate = ap_state().seed.encounter_rate;
  if (rate <= 0 || rate == 100) return steps;
  // Signed 64-bit and cut toward zero: a rate of 200 halves the distance, 50 doubles it.
  const std::int64_t scaled = static_cast<std::int64_t>(steps) * 100 / rate;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(scaled, std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max()));
}

bool shop_sell_list_filter(int item) {
  if (!ap_active() || item != kGildedHornItem || script_flag_set(kGildedHornFlag)) return false;
  const auto& goal_all = ap_state().seed.goal_all;
  if (std::find(goal_all.begin(), goal_all.end(), kGildedHornEncounter) == goal_all.end()) return false;
  ap_log("the Gilded Horn stays off the sell list (The Dark Refrain, flag 53, not composed yet)");
  return true;
}

bool ap_no_fail_crafting() { return ap_active() && ap_state().seed.no_fail_crafting; }

bool ap_shop_slot_matches(int shop, int index, int item) {
  if (!ap_active()) return false;
  const SeedLocation* location = shop_slot_location(shop, index);
  if (location == nullptr || location_checked(location->id)) return false;
  // A negative item (-1: the seed names none) matches whatever the entry sells.
  return location->shop_item < 0 || location->shop_item == item;
}

bool ap_shop_bought(int shop, int index, int item, int quantity) {
  if (!ap_active() || quantity <= 0 || !ap_shop_slot_matches(shop, index, item)) return false;
  const SeedLocation location = *shop_slot_location(shop, index);
  send_check(location.id, true);
  if (location.own) {
    const SeedItem& definition = location.item;
    const std::int32_t given = give_seed_item(definition, nullptr);
    const bool units = definition.kind == "item";
    if (given > 0) {
      SeedItem shown = definition;
      if (units) shown.count = given;
      ap_state().notices.push_back("Got " + seed_item_text(shown));
    }
    const std::int32_t needed = units ? definition.count : 1;
    if (given < needed) {
      ApState& st = ap_state();
      const std::size_t before = st.give_queue.size();
      give_queue_push_rest(definition, given, std::string(), 1, location.id);
      if (st.give_queue.size() > before) {
        ap_log("the inventory is full; " + seed_item_text(st.give_queue.back().item) + " waits");
      }
    }
  }
  ap_log("shop " + std::to_string(shop) + " entry " + std::to_string(index) + " (item " + std::to_string(item) +
         "): " + std::to_string(quantity) + " bought, and the slot's check");
  return true;
}

void ap_craft_made(int item, bool success) {
  if (!ap_active() || item <= 0) return;
  const ApState& st = ap_state();
  const auto it = st.location_by_craft.find(item);
  if (it == st.location_by_craft.end() || it->second >= st.seed.locations.size()) return;
  const SeedLocation location = st.seed.locations[it->second];
  if (location_checked(location.id)) return;
  // A failed attempt counts as well: making the item was tried at this location.
  ap_log("craft: item " + std::to_string(item) + " made (" + (success ? "success" : "failure") + ")");
  send_check(location.id, true);
  if (location.own) {
    PendingGift gift;
    gift.item = location.item;
    gift.found = true;
    gift.location = location.id;
    give_queue_push(std::move(gift));
  }
}

int ap_courier_order(int id, int count) {
  if (!ap_active() || id <= 0 || count <= 0) return 0;
  const kv::game::field::BlockView inventory = kv::game::field::field_context().inventory_block;
  int fit = 0;
  // One unit at a time, so a partly full stack takes what it can.
  while (fit < count && inventory.valid() && kv::game::field::inventory_add(inventory, id, 1, 1) != 0) ++fit;
  SeedItem rest;
  rest.kind = "item";
  rest.game_id = id;
  rest.count = 1;
  rest.ap_id = 0;
  for (const auto& [key, entry] : ap_state().seed.items) {
    if (entry.kind == "item" && entry.game_id == id) rest.name = entry.name;
  }
  // Every unit that did not fit waits as its own record, so none is lost.
  for (int i = fit; i < count; ++i) {
    PendingGift gift;
    gift.item = rest;
    gift.found = true;
    gift.location = -1;
    give_queue_push(std::move(gift));
  }
  ap_log("courier: " + std::to_string(count) + " x item " + std::to_string(id) + " ordered, " + std::to_string(fit) +
         " fit; " + std::to_string(count - fit) + " wait");
  return 1;
}

}  // namespace kv::game::ap::logic
