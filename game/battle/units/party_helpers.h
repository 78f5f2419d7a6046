// Small routines that the party-member classes and the player's control share: landing after a push, breaking
// off an action, the level of a use counter, two camera requests, starting the controlled member's killer move
// and stopping a unit's trailing effect tasks. The PartyUnit and Unit members are declared in
// battle_objects.h (land_step, interrupt_action, counter_level, camera_follow_target, camera_follow_15,
// Unit::stop_effects); their bodies are in party_helpers.cpp.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// The controlled member sets off toward the cursor enemy for its killer move of slot pos (0 or 1): 1 when it
/// walks (sound 2, order pos + 2); 0 for pos above 1, no member, a move not available, a sealed member or too
/// little MP (sound 7 but for the first two), or an unreachable target (sound 7, cursor timer 32 and the
/// unreachable-target note for 180 ticks).
std::int32_t player_start_killer_move(int pos);

/// Unit::stop_effects on the unit; nothing for a null unit.
void end_attached_effects(Unit* unit);

/// The party member action that ends a move.
inline constexpr std::uint8_t kActionEndOfMove = 18;

}  // namespace kv::game::battle
