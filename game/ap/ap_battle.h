// The Archipelago hooks of the battle's result screen: reward multipliers and the first-drop rule (the
// skillsanity learn points are `skillsanity_learn_point_reached` of ap_hooks.h, shared with the field). Until
// the seed logic is wired they answer as when no seed is active.
#pragma once

#include <cstdint>

#include "game/ap/ap_hooks.h"

namespace kv::game::ap {

/// Applies the active seed's EXP and money multipliers (logging "battle rewards: exp ..."); nothing without
/// a seed.
void ap_battle_rewards(std::int32_t& exp, std::int32_t& money);

/// True when the dropped item is given normally; false when the seed's first-drop rule sends its check
/// instead. True without a seed.
bool ap_first_drop(std::int32_t enemy_type, std::int32_t item);

}  // namespace kv::game::ap
