// Checks shared by the spell handler tests on what a CastRunner run recorded.
#pragma once

#include <array>
#include <cstdint>

#include "game/battle/core/battle_objects.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::test {

/// A cast of handler-table row `row` at `power` with clash role `combo` in cast slot `slot`; its partner cast (in
/// the other slot, or for a clash role) holds `partner_strength`.
CastPlan PlanFor(int row, std::int32_t power, std::int32_t combo = 0, int slot = 0, std::int32_t partner_strength = 0);

/// CastRunner options whose units stand where the test puts them (no own step: no walking, no knock-back drift).
CastRunnerOptions StillUnits();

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
