// The SpellCast task worked by hand where no other test looks: no cast once the fight is over, the tail wait
// after done, the first of a pair to finish staying in its slot until the other finishes, the stream and the
// filter run by the update, and the clash role of a lone cast.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/commands/info_windows.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/spell_cast.h"
#include "runtime/base/log.h"
#include "tests/support/battle/report_checks.h"
#include "tests/support/battle/spell_fight_fixture.h"

namespace kv::game::battle {
namespace {

// What the test handler saw: its calls and the cast's combo at each call; it sets done (with a tail wait) on
// the call given.
struct CastSlotsHandlerLog {
  int calls = 0;
  int done_on_call = 0;
  std::int32_t tail_wait = 0;
  std::vector<int> combos;
};
CastSlotsHandlerLog& cast_slots_handler_log() {
  static CastSlotsHandlerLog log;
  return log;
}
void cast_slots_test_handler(SpellCast* cast) {
  CastSlotsHandlerLog& log = cast_slots_handler_log();
  ++log.calls;
  log.combos.push_back(cast->combo);
  if (log.calls == log.done_on_call) {
    cast->done = 1;
    cast->wait_frames = log.tail_wait;
  }
}

class SpellCastSlotsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    cast_slots_handler_log() = {};
    battle_globals().state = kStateFight;
    battle_globals().flags = 0;
    battle_globals().ticks = 1;
    close_battle_info_windows();
  }
  void TearDown() override {
    spell_cast_reset();
    close_battle_info_windows();  // the second cast of a pair opened the clash window
  }
  SpellCast* start(std::int32_t kind, std::unique_ptr<SpellBytes> data = nullptr) {
    return start_spell_cast(kind, &fight_.member(0), &fight_.enemy(0), 50, std::move(data));
  }

  kv::test::SpellFight fight_;
};

TEST_F(SpellCastSlotsFixture, NoCastOnceTheFightIsOver) {
  battle_globals().state = kStateOver;
  EXPECT_EQ(start(3), nullptr);
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);
}

TEST_F(SpellCastSlotsFixture, DoneWithATailWaitFinishesThatManyTicksLaterWithoutAnotherCall) {
  SpellCast* cast = start(3);
  ASSERT_NE(cast, nullptr);
  cast->handler = &cast_slots_test_handler;
  cast_slots_handler_log().done_on_call = 2;
  cast_slots_handler_log().tail_wait = 30;
  cast->update();
  cast->update();  // done, wait 30
  battle_globals().ticks = 4;
  for (int frame = 0; frame < 8; ++frame) cast->update();  // 30 - 8 x 4 floors at 0
  ASSERT_EQ(spell_cast_in_slot(0), cast);
  EXPECT_EQ(cast->wait_frames, 0);
  EXPECT_EQ(cast_slots_handler_log().calls, 2);
  EXPECT_NE(battle_globals().flags & kFlagSpellCast, 0);
  cast->update();
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);
  EXPECT_EQ(cast_slots_handler_log().calls, 2);
}

TEST_F(SpellCastSlotsFixture, FirstOfAPairToFinishStaysInItsSlotUntilTheOtherFinishes) {
  fight_.member(0).combo = 3;
  SpellCast* a = start(3);
  SpellCast* b = start(3);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->combo, 3);
  a->handler = &cast_slots_test_handler;
  b->handler = &spell_cast_end_at_once;
  cast_slots_handler_log().done_on_call = 1;
  a->update();  // done
  a->update();  // finishes first: stays in slot 0
  EXPECT_EQ(spell_cast_in_slot(0), a);
  EXPECT_EQ(a->done, 1);
  EXPECT_EQ(casts_running(), 1);
  EXPECT_NE(battle_globals().flags & kFlagSpellCast, 0);
  battle_globals().camera_idle_ticks = 0;
  b->update();  // done
  b->update();  // the last: both go
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(spell_cast_in_slot(1), nullptr);
  EXPECT_EQ(casts_running(), 0);
  EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);
  EXPECT_EQ(battle_globals().camera_idle_ticks, 120);
  // Both slots are free again: the next cast takes slot 0 and is no clash.
  close_battle_info_windows();
  SpellCast* next = start(3);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->slot, 0);
  EXPECT_EQ(battle_info_windows().clash, nullptr);
}

// At one tick a frame a tail wait of 3 takes three frames; the cast finishes in the fourth.
TEST_F(SpellCastSlotsFixture, TailWaitOfThreeFinishesInTheFourthFrame) {
  SpellCast* cast = start(3);
  ASSERT_NE(cast, nullptr);
  cast->handler = &cast_slots_test_handler;
  cast_slots_handler_log().done_on_call = 1;
  cast_slots_handler_log().tail_wait = 3;
  cast->update();  // done, wait 3
  for (int frame = 1; frame <= 3; ++frame) {
    cast->update();
    ASSERT_EQ(spell_cast_in_slot(0), cast) << frame;
  }
  cast->update();
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
}

// The update runs the data commands, tones the palette while the spell runs, and after done waits for the
// filter's fade-out before the cast finishes.
TEST_F(SpellCastSlotsFixture, UpdateRunsTheStreamTheFilterAndWaitsForTheFadeOut) {
  SpellCast* cast = start(3, std::make_unique<SpellBytes>(SpellBytes{0, 0, 0, 0}));
  ASSERT_NE(cast, nullptr);
  cast->handler = &cast_slots_test_handler;
  spell_filter_begin(cast, 0);
  ASSERT_EQ(cast->filter_state, 1);
  cast->update();  // the stream ends (op 0); filter half 0
  EXPECT_EQ(cast->data_commands, nullptr);
  cast->update();  // filter half 1: the amount rises by 2
  EXPECT_EQ(cast->filter_amount, 2);
  spell_filter_end(cast);
  cast_slots_handler_log().done_on_call = 3;
  cast->update();  // done; the fade goes on (half 0)
  ASSERT_EQ(cast->done, 1);
  int frames = 0;
  while (spell_cast_in_slot(0) != nullptr && frames < 10) {
    cast->update();
    ++frames;
  }
  // Half 1: amount 2 -> 0; half 0; half 1: amount 0 ends the fade; then the finish.
  EXPECT_EQ(frames, 4);
}

// A lone cast loses any clash role, role 1 included, before its handler runs.
TEST_F(SpellCastSlotsFixture, LoneCastDropsItsClashRoleBeforeTheHandler) {
  for (const std::uint16_t role : {1, 2, 3, 4}) {
    spell_cast_reset();
    fight_.member(0).combo = role;
    SpellCast* cast = start(3);
    ASSERT_NE(cast, nullptr);
    EXPECT_EQ(cast->combo, role);
    cast->handler = &cast_slots_test_handler;
    cast->update();
    EXPECT_EQ(cast_slots_handler_log().combos.back(), 0) << role;
  }
}

// Run as battle tasks, whichever cast of a pair ends first leaves the task table and keeps its slot; the last
// one frees both slots, so the next two casts take slots 0 and 1 again.
TEST_F(SpellCastSlotsFixture, EitherOrderOfFinishingFreesBothSlotsThroughTheTaskTable) {
  for (const int first : {0, 1}) {
    spell_cast_reset();
    close_battle_info_windows();
    SpellCast* pair[2] = {start(3), start(3)};
    ASSERT_NE(pair[0], nullptr);
    ASSERT_NE(pair[1], nullptr);
    pair[first]->handler = &spell_cast_end_at_once;      // done in frame 1, finished in frame 2
    pair[first ^ 1]->handler = &cast_slots_test_handler;  // done in frame 3, finished in frame 4
    cast_slots_handler_log() = {};
    cast_slots_handler_log().done_on_call = 3;
    for (int frame = 1; frame <= 3; ++frame) run_battle_tasks();
    EXPECT_EQ(spell_cast_in_slot(first), pair[first]) << first;
    EXPECT_EQ(casts_running(), 1) << first;
    EXPECT_NE(battle_globals().flags & kFlagSpellCast, 0) << first;
    run_battle_tasks();
    EXPECT_EQ(spell_cast_in_slot(0), nullptr) << first;
    EXPECT_EQ(spell_cast_in_slot(1), nullptr) << first;
    EXPECT_EQ(casts_running(), 0) << first;
    EXPECT_EQ(cast_slots_handler_log().calls, 3) << first;
    SpellCast* next0 = start(3);
    SpellCast* next1 = start(3);
    ASSERT_NE(next0, nullptr) << first;
    ASSERT_NE(next1, nullptr) << first;
    EXPECT_EQ(next0->slot, 0) << first;
    EXPECT_EQ(next1->slot, 1) << first;
  }
}

// The update runs the built-in kinds and the two enemy routines without a handler of their own: the bolt's first
// frame (phase 1, a wait of 40), the flash's (phase 1, no wait), the transformation routine that ends at once for
// a caster that is not the transforming enemy, and the Bark's routine, which is no handler-less cast.
TEST_F(SpellCastSlotsFixture, KindsWithoutAHandlerRunTheirBuiltInStep) {
  runtime::warn_once_reset();
  struct Case {
    std::int32_t kind;
    std::int32_t phase;
    std::int32_t wait;
    std::uint8_t done;
  };
  for (const Case c : {Case{1, 1, 40, 0}, Case{2, 1, 0, 0}, Case{59, 0, 0, 1}, Case{54, -1, -1, 0}}) {
    spell_cast_reset();
    SpellCast* cast = start(c.kind);
    ASSERT_NE(cast, nullptr) << c.kind;
    cast->update();
    if (c.phase >= 0) EXPECT_EQ(cast->phase, c.phase) << c.kind;
    if (c.wait >= 0) EXPECT_EQ(cast->wait_frames, c.wait) << c.kind;
    EXPECT_EQ(cast->done, c.done) << c.kind;
    EXPECT_FALSE(kv::test::Warned("battle-spellcast-kind-" + std::to_string(c.kind))) << c.kind;
  }
}

}  // namespace
}  // namespace kv::game::battle
