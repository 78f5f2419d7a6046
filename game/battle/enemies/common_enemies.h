// The sixteen common enemy classes: ordinary monsters that need no console code module. The enemy factory
// creates one of them from the monster type alone; each overrides a few slots of the EnemyUnit contract and
// keeps the base bodies for the rest. The classes themselves live in an unnamed namespace of
// common_enemies.cpp; callers see only their creation functions. The shared target routines that these
// classes and most enemy kinds use (EnemyUnit::try_attack, EnemyUnit::try_attack_nearest) are declared with
// EnemyUnit in battle_objects.h and defined in common_enemies.cpp.
#pragma once

#include <cstdint>
#include <memory>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Monster types 1-3, 121-124: contact attack, afterimage strikes (122-124), returning blades.
std::unique_ptr<EnemyUnit> create_enemy_knight();
/// Types 7-9, 125-127: the blinking guard stance (125, 127), a debris burst on a heavy hit (127).
std::unique_ptr<EnemyUnit> create_enemy_guard();
/// Types 13-15: a ring of eight attack shots.
std::unique_ptr<EnemyUnit> create_enemy_plant();
/// Types 19-21: one in four walks end in a looping two-part attack.
std::unique_ptr<EnemyUnit> create_enemy_kobold();
/// Types 22-24, 132-133: the fleeing thief (132), the double-striking thief with an afterimage (133).
std::unique_ptr<EnemyUnit> create_enemy_thief();
/// Types 25-27, 134-135: the bouncing attack; `last_hit` cleared.
std::unique_ptr<EnemyUnit> create_enemy_magius();
/// Types 28-30, 136-137: debris shots on a heavy hit (137).
std::unique_ptr<EnemyUnit> create_enemy_axe();
/// Types 41-43, 146: animation table by HP, self-heal, time stop (146), the ring on fading out.
std::unique_ptr<EnemyUnit> create_enemy_sandglass();
/// Types 50-52: one attack shot; hit sounds 76 and 77.
std::unique_ptr<EnemyUnit> create_enemy_ooze();
/// Types 65-67: heals and calls its wolves; hit sounds 77 and 78.
std::unique_ptr<EnemyUnit> create_enemy_beastmaster();
/// Types 68-70: the beastmaster's wolves; hit sounds 76 and 78.
std::unique_ptr<EnemyUnit> create_enemy_wolf();
/// Types 74-77, 153-155: a heavy blow with an effect sprite; hit sounds 76 and 78.
std::unique_ptr<EnemyUnit> create_enemy_giant();
/// Types 78-80, 156-157: the glowing pyramid after a heavy hit; hover amplitude 8.
std::unique_ptr<EnemyUnit> create_enemy_goat();
/// Types 96-98, 161-162: one arrow or a volley; hit sounds 75 and 73.
std::unique_ptr<EnemyUnit> create_enemy_archer();
/// Types 110-112: drains the target's MP through a stream of shots.
std::unique_ptr<EnemyUnit> create_enemy_shout();
/// Types 179-183: one attack shot with a growing spark; hit sounds 76 and 78.
std::unique_ptr<EnemyUnit> create_enemy_wizard();

}  // namespace kv::game::battle
