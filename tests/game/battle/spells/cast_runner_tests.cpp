// Tests of the cast runner: a test handler in a row is played from phase 0 to its finish, in either cast slot
// and with a clash role beside a partner that holds the other slot.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/handlers/spell_handler_table.h"
#include "game/battle/spells/spell_cast.h"
#include "tests/support/battle/cast_runner.h"

namespace kv::game::battle {
namespace {

using test::ScopedRowHandler;

// Phase 0 waits 3 frames, phase 1 sets the strength to the power plus the caster's clash role and ends with a
// tail of 2 frames.
void two_phases(SpellCast* cast) {
  if (cast->wait_step()) return;
  if (cast->phase == 0) {
    cast->phase = 1;
    cast->wait_frames = 3;
  } else if (cast->phase == 1) {
    cast->strength = cast->power + cast->combo;
    cast->phase = 2;
    cast->done = 1;
    cast->wait_frames = 2;
  }
}

TEST(CastRunnerTest, PlaysTheRowsHandlerInEitherSlotAndClashRole) {
  struct Case {
    int slot;
    std::int32_t combo;
  };
  for (const Case k : {Case{0, 0}, Case{1, 0}, Case{0, 2}, Case{1, 4}}) {
    ScopedRowHandler row(22, two_phases);
    test::CastRunner runner;
    test::CastPlan plan;
    plan.row = 22;
    plan.power = 50;
    plan.slot = k.slot;
    plan.combo = k.combo;
    SpellCast* cast = runner.start(plan);
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->slot, k.slot);
    EXPECT_EQ(cast->handler_row, 22);
    const test::CastRun run = runner.run(60);
    // Frame 0: phase 1 with a wait of 3; frames 1-3 wait; frame 4 ends with a tail of 2 frames, counted down in
    // frames 5 and 6; frame 7 finishes (with a partner, its last frame also ends it).
    ASSERT_GE(run.phases.size(), 2u);
    EXPECT_EQ(run.phases[0].phase, 1);
    EXPECT_EQ(run.phases[0].frame, 0);
    EXPECT_EQ(run.phase_frame(2), 4);
    EXPECT_TRUE(run.done);
    EXPECT_EQ(run.done_frame, 4);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.strength, 50 + k.combo) << k.slot << " " << k.combo;
    EXPECT_EQ(spell_cast_in_slot(0), nullptr);
    EXPECT_EQ(spell_cast_in_slot(1), nullptr);
  }
}

}  // namespace
}  // namespace kv::game::battle
