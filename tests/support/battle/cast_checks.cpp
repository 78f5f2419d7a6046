/*
 * Sets up and judges spell casts for the handler tests. Some functions build the plan or options
 * that a CastRunner takes, others write positions, status or spell power straight into its live
 * units, and the rest step the runner or examine what it recorded. They keep no state of their
 * own. LiveShotWith reads the battle's global shot pool, so its answer holds only for the moment
 * of the call.
 */
#include "tests/support/battle/cast_checks.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "game/battle/effects/shot_pool.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/member_status.h"

namespace kv::test {

CastPlan PlanFor(int row, std::int32_t power, std::int32_t combo, int slot, std::int32_t partner_strength) {
  CastPlan plan;
  plan.row = row;
  plan.power = power;
  plan.combo = combo;
  plan.slot = slot;
  plan.partner_strength = partner_strength;
  return plan;
}

CastRunnerOptions StillUnits() {
  CastRunnerOptions o;
  o.update_units = false;
  return o;
}

CastRunnerOptions WideSounds() {
  CastRunnerOptions options;
  options.sound_effects = 90;
  return options;
}

void KnockOut(game::battle::Unit& unit) {
  unit.stats->set_u8(game::battle::kStatsStatus,
                     static_cast<std::uint8_t>(unit.stats->u8(game::battle::kStatsStatus) | 1));
}

game::battle::Shot* LiveShotWith(void (*callback)(game::battle::Shot*)) {
  for (unsigned i = 0; i < static_cast<unsigned>(game::battle::kShotPoolSize); ++i) {
    game::battle::Shot* s = game::battle::shot_at(i);
    if (s != nullptr && s->kind == 33 && s->callback == callback) return s;
  }
  return nullptr;
}

bool RunToPhase(CastRunner& runner, std::int32_t phase, int frames) {
  for (int i = 0; i < frames; ++i) {
    const game::battle::SpellCast* cast = runner.cast();
    if (cast == nullptr) return false;
    // Tested before the frame is run, so a cast already at or past the phase returns true without
    // a step. Each one-frame run's record is dropped.
    if (cast->phase >= phase) return true;
    runner.run(1, false);
  }
  return false;
}

std::size_t CountKind(const std::vector<CastTaken>& taken, std::int32_t kind, int from, int to) {
  return static_cast<std::size_t>(std::count_if(taken.begin(), taken.end(), [&](const CastTaken& t) {
    return t.kind == kind && t.frame >= from && t.frame < to;
  }));
}

void SetCastersMagic(CastRunner& runner, std::int16_t magic) {
  for (int side = 0; side < 2; ++side) {
    game::battle::Unit& u = runner.unit(side, 0);
    if (u.stats != nullptr) u.stats->set_s16(game::battle::kStatsSpellPowerNow, magic);
  }
}

void PlaceUnit(game::battle::Unit& unit, std::int32_t x, std::int32_t z) {
  // Positions are fixed point with 4096 steps to a whole unit: x = 3 is stored as 12288.
  constexpr std::int32_t kWholeUnit = 4096;
  unit.x = x * kWholeUnit;
  unit.y = 0;
  unit.z = z * kWholeUnit;
}

void PlaceFight(CastRunner& runner, const std::array<std::array<std::int32_t, 2>, 4>& party,
                const std::array<std::array<std::int32_t, 2>, 3>& enemies, std::int16_t magic) {
  for (std::size_t i = 0; i < party.size(); ++i) PlaceUnit(runner.member(static_cast<int>(i)), party[i][0], party[i][1]);
  for (std::size_t i = 0; i < enemies.size(); ++i) PlaceUnit(runner.enemy(static_cast<int>(i)), enemies[i][0], enemies[i][1]);
  SetCastersMagic(runner, magic);
}

void ExpectSpellHit(std::int32_t damage, bool hit, std::int32_t strength, std::int32_t hp) {
  if (!hit) {
    EXPECT_EQ(damage, 0);
    return;
  }
  // The HP caps both bounds. Strength 105 allows 105 to 115 on a unit with 5000 HP (105 / 10 is 10
  // in integers), but exactly 60 on one with 60 HP.
  EXPECT_GE(damage, std::min(strength, hp));
  EXPECT_LE(damage, std::min(strength + strength / 10, hp));
}

}  // namespace kv::test
