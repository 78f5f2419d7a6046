// The enemy slot contract: which EnemyUnit slot the shared enemy update (EnemyUnit::common_update) hands a
// frame to in each action state, and the two developer diagnostics of the enemy side that run first in every
// enemy's frame: KV_ENEMY_HP (set one enemy's HP once, a chosen number of vblanks into the run's first fight)
// and KV_ENEMY_TRACE (one line per frame with every enemy's and party member's state).
#pragma once

#include <cstdint>
#include <string>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Who takes the frame of an enemy in an action state (stagger ticks 0).
enum class EnemyStateSlot : std::uint8_t {
  Idle,         // the pending command, the crowding check and the idle decision, then slot 21
  Walk,         // slot 22 (EnemyUnit::walk)
  Slide,        // the shared update moves by velocity; at the end slot 12
  HitReaction,  // slot 23 (EnemyUnit::hit_reaction), every frame
  DeathFade,    // slot 24 (EnemyUnit::death_fade), every frame
  FlyOff,       // Unit slot 8, then slot 21, every frame
  Attack1,      // slot 26 (EnemyUnit::attack)
  Attack2,      // slot 27
  Attack3,      // slot 28
  Attack4,      // slot 29
  Attack5,      // slot 30
  Charge,       // enemy_charge_step
  CastWait,     // slot 34 (EnemyUnit::cast_wait)
};

/// The taker of the frame for action state `state`: 0 idle, 1 walk, 2 slide, 3-4 hit reaction, 5 fade, 6 fly
/// off, 9-13 attacks 1-5, 14 charge, 15 cast wait; 7, 8 and 16 and above are treated like idle.
EnemyStateSlot enemy_state_slot(std::uint8_t state);

/// The enemy-side diagnostics, run by EnemyUnit::common_update with the enemy as the first step of every frame
/// (before the battle-frozen test): the KV_ENEMY_HP poke and the KV_ENEMY_TRACE line. Neither changes the game
/// otherwise nor draws random numbers.
void enemy_common_update(EnemyUnit* enemy);

/// The KV_ENEMY_TRACE line the enemy would print this frame (without the "[enemy] vblank .. rng .." prefix) for
/// trace mode `mode` ('1', '2' or '3'); empty when another enemy writes the line this frame.
std::string enemy_trace_line(const EnemyUnit* enemy, char mode);

/// Forgets the run-wide diagnostics state: the variables are read again on next use, the KV_ENEMY_HP start
/// vblank and done flag are cleared (tests; a process runs once).
void enemy_diagnostics_reset();

}  // namespace kv::game::battle
