// Silence played through a whole cast: of the opposing side it seals only the units in action that are not
// silenced yet, whatever the clash role.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/battle/spells/handlers/handlers_dispel_silence.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace {

namespace kt = kv::test;
namespace sh = kv::game::battle::spell_handlers;

constexpr int kSilenceChoiceRow = 18;

void StatusPlaceAll(kt::CastRunner& runner) {
  kt::PlaceFight(runner, {{{-300, 1500}, {-100, 1500}, {100, 1500}, {300, 1500}}},
                 {{{-300, -1000}, {0, -1000}, {300, -1000}}}, 400);
}

TEST(SilencePlay, SealsEveryOpposingUnitInActionThatFailsTheRollAndIsNotSilencedYet) {
  // power 1800: chance 1800 / 14 + 130 = 258, above every roll (0..254) against an evade of 0: every roll lands.
  // Enemy 0 is silenced already (marker, no seal), enemy 2 is out (skipped); enemy 1 and nobody else is sealed.
  for (const std::int32_t combo : {0, 3}) {
    SCOPED_TRACE(combo);
    kt::CastRunner runner(kt::StillUnits());
    StatusPlaceAll(runner);
    kt::CastPlan plan = kt::PlanFor(kSilenceChoiceRow, 1800, combo);
    ASSERT_NE(runner.start(plan), nullptr);
    runner.enemy(0).timed_status = 0x04;
    kt::KnockOut(runner.enemy(2));
    const kt::CastRun run = runner.run(3000);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(runner.enemy(1).timed_status & 0x04u, 0x04u);
    EXPECT_EQ(runner.enemy(2).timed_status & 0x04u, 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(runner.member(i).timed_status & 0x04u, 0u) << "member " << i;
    EXPECT_EQ(run.shots_with(&sh::silence_seal_step), 1u);
    EXPECT_EQ(run.sound_count(10), 1u);
    EXPECT_EQ(run.sound_count(11), 0u);
  }
}

}  // namespace
