// The Bark enemy kind's spell routine: the whole effect of a spell cast of kind 54.
#pragma once

namespace kv::game::battle {

class SpellCast;

/// The per-frame routine of a cast of kind 54 (started by the Bark's attack): orb charge, flash, a turning
/// pillar around the caster, then every party member in the fight is hit and the cast's `done` is set with
/// 60 wait frames. Only draws while the battle's pause flags 0x04 or 0x08 are set.
void enemy_spell_routine_a(SpellCast* cast);

}  // namespace kv::game::battle
