// Checks shared by the spell handler tests on what a CastRunner run recorded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "game/battle/core/battle_objects.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::test {

/// The spell power the handler tests give their casters where a test needs no other.
inline constexpr std::int16_t kCasterMagic = 400;

/// One play of a handler's table of casts: the cast slot, the clash role and the power.
struct CastPlay {
  int slot;
  std::int32_t combo;
  std::int32_t power;
};

/// Both cast slots, every clash role and powers on either side of 100.
inline constexpr CastPlay kCastPlays[] = {{0, 0, 100}, {1, 0, 40}, {0, 1, 250}, {1, 2, 100}, {0, 3, -20}, {1, 4, 300}};

/// One play of a handler's table of casts where the power plays no part: the cast slot and the clash role.
struct SlotRole {
  int slot;
  std::int32_t combo;
};

/// Both cast slots and every clash role.
inline constexpr SlotRole kSlotRoles[] = {{0, 0}, {1, 0}, {0, 1}, {1, 2}, {0, 3}, {1, 4}};

/// An enemy that counts how often it was given its control back.
class ReviveCountingEnemy : public game::battle::EnemyUnit {
 public:
  void on_revive() override { ++revived; }
  int revived = 0;
};

/// A cast of handler-table row `row` at `power` with clash role `combo` in cast slot `slot`; its partner cast (in
/// the other slot, or for a clash role) holds `partner_strength`.
CastPlan PlanFor(int row, std::int32_t power, std::int32_t combo = 0, int slot = 0, std::int32_t partner_strength = 0);

/// CastRunner options whose units stand where the test puts them (no own step: no walking, no knock-back drift).
CastRunnerOptions StillUnits();

/// CastRunner options whose sound probe knows the sound effects up to 90.
CastRunnerOptions WideSounds();

/// Sets the unit's knocked-out status bit (bit 0 of its status byte), keeping the other bits.
void KnockOut(game::battle::Unit& unit);

/// The live kind-33 shot of the shot pool that steps with `callback`, or null.
game::battle::Shot* LiveShotWith(void (*callback)(game::battle::Shot*));

/// Runs the cast a frame at a time until it reaches `phase` (at most `frames` frames); false when the cast is gone
/// or the frames run out first.
bool RunToPhase(CastRunner& runner, std::int32_t phase, int frames);

/// How many of the taken shots, sprites or particles are of the kind, among those taken in frames from..to-1.
std::size_t CountKind(const std::vector<CastTaken>& taken, std::int32_t kind, int from = 0, int to = 1 << 30);

/// Gives the casters in slot 0 of both sides the spell power (magic) `magic`.
void SetCastersMagic(CastRunner& runner, std::int16_t magic);

/// Stands a unit on the ground at (x, z) whole units.
void PlaceUnit(game::battle::Unit& unit, std::int32_t x, std::int32_t z);

/// Stands the runner's four members and three enemies at the (x, z) whole-unit places given, and gives the casters
/// in slot 0 of both sides the spell power `magic`.
void PlaceFight(CastRunner& runner, const std::array<std::array<std::int32_t, 2>, 4>& party,
                const std::array<std::array<std::int32_t, 2>, 3>& enemies, std::int16_t magic);

/// A spell hit of `strength` on a unit with `hp` left takes the strength plus up to a tenth more (the random
/// spread), never more than the HP; no hit takes nothing. Fails the running test otherwise.
void ExpectSpellHit(std::int32_t damage, bool hit, std::int32_t strength, std::int32_t hp);

}  // namespace kv::test
