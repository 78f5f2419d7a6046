// Silence played through a whole cast: of the opposing side it seals only the units in action that are not
// silenced yet, whatever the clash role.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/battle/spells/handlers/handlers_dispel_silence.h"
#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"
#include "tests/support/battle/rng_draw_log.h"

namespace {

namespace kt = kv::test;
namespace sh = kv::game::battle::spell_handlers;

constexpr int kSilenceChoiceRow = 18;
constexpr std::size_t kSilencePhysicalEvadeAt = 14;  // u8 of the stats record: the physical evasion
constexpr std::size_t kSilenceMagicEvadeAt = 15;     // u8 of the stats record: the magic evasion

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
    // The silenced-already enemy 0 shows the no-effect marker (kind 46).
    EXPECT_EQ(run.sprites_of_kind(46), 1u);
    EXPECT_EQ(run.sound_count(10), 1u);
    EXPECT_EQ(run.sound_count(11), 0u);
  }
}

TEST(SilencePlay, ChanceIsAFourteenthOfThePowerPlus130AgainstTheRoll) {
  // power 182: chance 182 / 14 + 130 = 143 against a magic evasion of 0. Every draw of the roll is scripted to
  // the same value r: a unit is silenced when r < 143, so r = 142 silences all three enemies and r = 143 none.
  for (const std::uint32_t r : {142u, 143u}) {
    SCOPED_TRACE(r);
    kt::CastRunner runner(kt::StillUnits());
    StatusPlaceAll(runner);
    // A high physical evasion beside it shows that the roll is the magic one.
    for (int i = 0; i < 3; ++i) {
      runner.enemy(i).stats->set_u8(kSilenceMagicEvadeAt, 0);
      runner.enemy(i).stats->set_u8(kSilencePhysicalEvadeAt, 200);
    }
    ASSERT_NE(runner.start(kt::PlanFor(kSilenceChoiceRow, 182)), nullptr);
    ASSERT_TRUE(kt::RunToPhase(runner, 3, 600));
    // The roll comes in the first phase-3 frame in which the burst has faded: script each frame's draws.
    for (int f = 0; f < 600 && runner.cast() != nullptr && runner.cast()->phase == 3; ++f) {
      kt::RngDrawLog::Scripted({}, r);
      runner.run(1, false);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(runner.enemy(i).timed_status & 0x04u, r < 143 ? 0x04u : 0u) << "enemy " << i;
  }
}

}  // namespace
