// Growth and protection played through whole casts: neither asks whether its target is in action, so a target
// knocked out meanwhile still gets the flag.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/support/battle/cast_checks.h"
#include "tests/support/battle/cast_runner.h"

namespace {

namespace kt = kv::test;

constexpr int kGrowthOutRow = 15;
constexpr int kProtectionOutRow = 17;

struct OutTargetSpell {
  const char* name;
  int row;
  std::uint32_t flag;
};

constexpr OutTargetSpell kOutTargetSpells[] = {{"growth", kGrowthOutRow, 0x1000},
                                               {"protection", kProtectionOutRow, 0x400}};

TEST(BuffSpellPlay, AnOutTargetStillGetsTheFlag) {
  for (const OutTargetSpell& spell : kOutTargetSpells) {
    SCOPED_TRACE(spell.name);
    kt::CastRunner runner(kt::StillUnits());
    kt::CastPlan plan = kt::PlanFor(spell.row, 100);
    plan.target_side = 0;
    plan.target_slot = 1;
    ASSERT_NE(runner.start(plan), nullptr);
    kt::KnockOut(runner.member(1));
    const kt::CastRun run = runner.run(3000);
    ASSERT_TRUE(run.done);
    EXPECT_EQ(runner.member(1).timed_status, spell.flag);
  }
}

}  // namespace
