// Hallowed verse played through a whole cast: the battle holds still (units and the shots made outside the cast)
// from the end of the load until the descent, and runs again after it.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/handlers/handlers_hallowed_verse.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace {

namespace kt = kv::test;
namespace gb = kv::game::battle;
namespace sh = kv::game::battle::spell_handlers;

constexpr int kHallowedVerseHoldRow = 19;

// Enemy 0 casts at member 0.
kt::CastPlan VerseFromEnemy() {
  kt::CastPlan plan = kt::PlanFor(kHallowedVerseHoldRow, 100);
  plan.caster_side = 1;
  plan.target_side = 0;
  return plan;
}

TEST(HallowedVersePlay, TheBattleHoldsStillFromTheLoadUntilTheDescent) {
  kt::CastRunner runner(kt::StillUnits());
  ASSERT_NE(runner.start(VerseFromEnemy()), nullptr);
  ASSERT_TRUE(kt::RunToPhase(runner, 2, 600));
  EXPECT_EQ(gb::battle_globals().unit_freeze, 1);
  EXPECT_EQ(gb::battle_globals().cut_in, 1);
  EXPECT_NE(sh::hallowed_verse_ring_of(runner.cast()), nullptr);
  ASSERT_TRUE(kt::RunToPhase(runner, 3, 3000));
  EXPECT_EQ(gb::battle_globals().unit_freeze, 1);
  EXPECT_EQ(gb::battle_globals().cut_in, 1);
  ASSERT_TRUE(kt::RunToPhase(runner, 5, 3000));
  EXPECT_EQ(gb::battle_globals().unit_freeze, 0);
  EXPECT_EQ(gb::battle_globals().cut_in, 0);
  EXPECT_TRUE(runner.run(4000).done);
}

}  // namespace
