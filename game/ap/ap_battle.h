// The Archipelago hooks of the battle: reward multipliers, the first-drop rule and the DeathLink check of the
// battle frame (the skillsanity learn points are `skillsanity_learn_point_reached` of ap_hooks.h, shared with the
// field). Each calls the logic's operation through the table of ap_hooks.h; without it they answer as when no seed
// is active.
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

/// Once per battle frame: a received DeathLink that waits makes the party fall; nothing without a seed.
void deathlink_in_battle();

}  // namespace kv::game::ap
