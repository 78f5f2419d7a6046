// The shot behaviours of the spell and item shot kinds: the charge visuals (3-5), the spells that run as plain
// shots (6-15, 29) with their spawners, the built-in cast shots (19, 21), the line and band shots (18, 49), and
// the hand-off of the item shots (46-48) to the item code.
#pragma once

#include <cstdint>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Runs the behaviour of the shot's kind for one frame: true when the kind is one of 3-15, 18, 19, 21, 29 or
/// 46-49, false otherwise (the Shot's own update then handles the kind).
bool shot_behaviour_step(Shot& shot);

/// The reaction rule: reads and clears the shot's `reaction`: 2 adds `aux2` to the power (`aux`), 3 reverses the
/// velocity (or starts the fade when fade_on_reverse), 1 starts the fade.
void shot_take_reaction(Shot& shot, bool fade_on_reverse);

/// Impact sprites over the target for power p: variant 0 (rocks and dust), 1 adds outward sparks, 2 adds a
/// cloud around the target.
void shot_impact_particles(Shot& shot, Unit* target, std::int32_t variant);

/// A thank-you line of the target for the caster's help, by the pair's affinity in the game header and a draw.
void battle_thanks_voice(Unit* caster, Unit* target);

/// The spawners of the spells that run as plain shots (caster, target, power); a full pool leaves the spell
/// without its shot.
void shot_spell_1(Unit* caster, Unit* target, std::int32_t power);
void shot_spell_4(Unit* caster, Unit* target, std::int32_t power);
void shot_spell_8(Unit* caster, Unit* target, std::int32_t power);
void shot_spell_13(Unit* caster, Unit* target, std::int32_t power);
void shot_spell_23(Unit* caster, Unit* target, std::int32_t power);
void shot_spell_30(Unit* caster, Unit* target, std::int32_t power);
void shot_spell_43(Unit* caster, Unit* target, std::int32_t power);
void shot_spell_47(Unit* caster, Unit* target, std::int32_t power);
void shot_spell_48(Unit* caster, Unit* target, std::int32_t power);
void shot_spell_53(Unit* caster, Unit* target, std::int32_t power);

/// The shot kind of spell 1's bolts; no other spawner makes it.
inline constexpr std::uint16_t kSpell1BoltKind = 7;

/// The spawner of a spell that runs as plain shots: the one of the spell id, null for any other spell.
using ShotSpellSpawner = void (*)(Unit* caster, Unit* target, std::int32_t power);
ShotSpellSpawner shot_spell_spawner(std::int32_t spell);

}  // namespace kv::game::battle
