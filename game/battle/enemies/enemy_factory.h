// The enemy factory: the combatant object of an enemy from its monster type. Common monster kinds get their
// native class (common_enemies.h), a few types the plain EnemyUnit, and every other type the class of the
// enemy kind recognised in the code slot whose routine it needs (enemy_registry.h); a type whose slot holds
// no such kind fights as a reported plain EnemyUnit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// The code slot (0..3) and console entry address of the routine a slot-driven monster type needs.
struct EnemyTypeRoute {
  int slot = 0;
  std::uint32_t entry = 0;
};

/// The route of a slot-driven monster type; none for the common types, the plain types (4-6, 62-64) and types
/// outside 1..207.
std::optional<EnemyTypeRoute> enemy_type_route(int monster_type);

/// Whether the type fights as a plain EnemyUnit with no report (4-6 and 62-64).
bool enemy_type_plain(int monster_type);

/// A new object of the common class of the monster type (with the hit sounds and hover the type is given at
/// creation), or null for any other type.
std::unique_ptr<EnemyUnit> create_common_enemy(int monster_type);

/// The combatant for an enemy of the monster type: its common class, a plain EnemyUnit, or the class of the kind
/// its code slot holds (a plain EnemyUnit reported once per type under "battle-enemy-module-<type>" when the slot
/// holds no kind with the routine, or a kind without a factory). Null only for types with no entry (0,
/// negative, 208 and above). The caller owns the result.
std::unique_ptr<EnemyUnit> create_enemy_unit(int monster_type);

}  // namespace kv::game::battle
