// The copy a splitting enemy makes of itself in a free enemy slot (the gelatin, the slime and the fennik).
//
// The new half is a member copy of the splitting unit, with three exceptions that keep the two halves
// independent: it shares the origin's sprite set and texture-cache entry marked shared (as ghosts and
// afterimages do), it starts with no attached effect tasks (afterimage, extra effect task, ribbon trail) and no
// attached sprites (status marks), and its stats record is its own (a record embedded in the new half, filled
// from the origin's current record). Ending one half's effects or destroying one half thus leaves nothing of
// the other dangling.
#pragma once

#include <cstdint>
#include <memory>

#include "game/battle/core/battle_objects.h"

namespace kv::game::battle {

/// Monster types of the splitting family whose running split (action state 11) blocks another split.
[[nodiscard]] bool split_family_type(std::int32_t type);

/// Some enemy in the battle's eight enemy slots is of the splitting family and in action state 11.
[[nodiscard]] bool split_in_progress();

/// The lowest enemy slot 0..7 of the battle that holds no unit; -1 when all eight are taken.
[[nodiscard]] int split_free_enemy_slot();

/// `Collider::test_move` with flags 7 finds nothing `units` whole units to the unit's left, nor (probed only
/// when the left is clear) as far to its right.
[[nodiscard]] bool split_sides_clear(Unit& unit, std::int32_t units);

/// Turns `copy` (a new object of the origin's class, already a member copy of `origin`) into the other half in
/// enemy slot `slot` (0..7, free): the mend above (shared cache, no effect tasks, no attached sprites), stats
/// pointer = `copy_stats` (a record inside the copy) filled from the origin's record (zeroed when the origin has
/// none), enemy-slot byte and the battle's enemy unit and stats entries of the slot, ownership by the battle's
/// enemy list, task layer 2. Then the copy moves `shift` whole units left and the origin as far right, both
/// take HP / 2 of the origin's HP, and the count of enemies present goes up by one. The copy; null (nothing
/// done) when `copy` is null or `slot` is outside 0..7 or taken.
EnemyUnit* split_enemy_place(EnemyUnit& origin, std::unique_ptr<EnemyUnit> copy, UnitStats& copy_stats, int slot,
                             std::int32_t shift);

/// A half that draws from a texture cache it shares (marked shared, so it never clears the cache's in-use marks)
/// takes over clearing them once no standing unit of the battle's enemy slots owns that cache: without it, a half
/// left alone after the other was knocked out would fill the cache with marked images and draw no new one.
/// Nothing for a unit that owns its cache. Run by every enemy's shared update.
void split_keep_cache_marks(EnemyUnit& unit);

/// The split copy of a kind class `Kind` (derived from EnemyUnit, its own stats record in member `own`):
/// a member copy of `origin` made by Kind's copy constructor, then split_enemy_place. The copy; null when
/// `slot` is not a free enemy slot.
template <class Kind>
Kind* split_enemy(Kind& origin, UnitStats Kind::*own, int slot, std::int32_t shift) {
  auto copy = std::make_unique<Kind>(origin);
  Kind* half = copy.get();
  if (split_enemy_place(origin, std::move(copy), half->*own, slot, shift) == nullptr) return nullptr;
  return half;
}

}  // namespace kv::game::battle
