// The rules of two helpers every member class leans on, worked from their definitions: the level of a use
// counter, and the end check that breaks off a running move when the battle is about to end.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/units/party_helpers.h"
#include "tests/support/battle/battle_harness.h"

namespace kv::game::battle {
namespace {

// A member whose draw answers what the test sets and which counts its begin-action calls.
class HelperRuleMember : public PartyUnit {
 public:
  std::int16_t draw_answer = 0;
  int begun = 0;
  std::int16_t draw(std::int32_t) override { return draw_answer; }
  void begin_action() override { ++begun; }
};

// The level of use counter n is counter[n & 3] / step (truncating toward zero), at most the record's maximum;
// 0 without a record or with a step of 0.
TEST(MemberHelperRules, CounterLevelDividesTruncatingAndStopsAtTheMaximum) {
  struct Case {
    const char* name;
    std::int16_t counter;
    std::uint8_t step;
    std::uint8_t maximum;
    std::int32_t n;
    std::int32_t level;
  };
  const Case cases[] = {
      {"25 by 10, at most 2", 25, 10, 2, 0, 2},  {"25 by 10, at most 5", 25, 10, 5, 0, 2},
      {"a negative counter", -25, 10, 5, 0, -2}, {"past the maximum", 99, 10, 5, 0, 5},
      {"step 0", 25, 0, 5, 0, 0},                {"counter n & 3", 39, 10, 5, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HelperRuleMember m;
    const std::array<std::uint8_t, 4> record{c.step, 0, c.maximum, 0};
    m.move_growth[0] = record;
    m.move_proficiency[0] = c.counter;
    EXPECT_EQ(m.counter_level(c.n), c.level);
  }
  HelperRuleMember without;
  without.move_proficiency[1] = 50;
  EXPECT_EQ(without.counter_level(1), 0);  // no use record
}

// The end check draws the member and breaks the move off when the draw reports the end of the animation, or,
// whatever the animation does, once the battle is past the fight (state 3 or more) with 19 ticks or fewer left
// on its end countdown: then action 18 and begin-action.
TEST(MemberHelperRules, EndCheckBreaksOffARunningAnimationOnlyInTheLastNineteenTicksOfTheBattle) {
  test::BattleHarness harness;
  struct Case {
    const char* name;
    std::uint8_t state;
    std::int8_t end_countdown;
    std::int16_t draw_answer;
    bool broken;
  };
  const Case cases[] = {
      {"fighting, the animation runs", kStateFight, 0, 3, false},
      {"fighting, the animation is over", kStateFight, 0, -1, true},
      {"over, 20 ticks left", kStateOver, 20, 3, false},
      {"over, 19 ticks left", kStateOver, 19, 3, true},
      {"result, 0 ticks left", kStateResult, 0, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BattleGlobals& g = battle_globals();
    g.state = c.state;
    g.end_timer = c.end_countdown;
    HelperRuleMember m;
    m.draw_answer = c.draw_answer;
    m.action = 9;
    EXPECT_EQ(m.interrupt_action(), c.broken ? 1 : 0);
    EXPECT_EQ(m.begun, c.broken ? 1 : 0);
    EXPECT_EQ(m.action, c.broken ? kActionEndOfMove : 9);
  }
}

}  // namespace
}  // namespace kv::game::battle
