// Shops, crafting, courier and battle rewards: the seed's multipliers and encounter rate, shop slots and item
// creation as locations, and courier deliveries that wait instead of being lost.
#pragma once

#include <cstdint>

namespace kv::game::ap::logic {

/// Experience and Dren after a battle are capped here whenever a multiplier applies.
inline constexpr std::int64_t kRewardCap = 999'999'999;

/// The key of a shop slot location: shop * 256 + entry (entry in the low 8 bits).
std::int32_t shop_slot_key(std::int32_t shop, std::int32_t entry);

}  // namespace kv::game::ap::logic
