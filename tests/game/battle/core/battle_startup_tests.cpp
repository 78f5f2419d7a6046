// Battle start-up: the per-battle reset and pushing overlapping units apart, with the expected places worked out
// by hand from the start-up rules.
#include "game/battle/core/battle_startup.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/stage.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;

TEST(BattleStartupReset, TakesTheControlledSlotFromTheHeaderAndOpensInSetUp) {
  kv::test::BattleHarness h;
  h.set_up_party_and_math();
  h.header()[0x41] = 2;
  BattleGlobals& g = h.g();
  // Leftovers of an earlier battle in every field the reset names.
  g.state = 4;
  g.flags = 0x24;
  g.slow_motion_acc = 3;
  g.all_flee = 1;
  g.unit_freeze = 1;
  g.result_fade_started = 1;
  g.enemies_present = 5;
  g.battle_frames = 900;
  g.fight_frames = 800;
  g.voice_sets_left = 2;
  g.voice_gate = 8;
  g.stage_hidden = 1;
  g.closing_music_started = 1;
  g.display_delay = 2;
  g.time_limit_ticks = 77;
  g.item_bonus_bits = 7;
  g.anchor_hold = 1;
  g.palette_countdown = 1;
  DrawList stray;
  g.window_slots[4] = &stray;
  g.enemy_units[7] = reinterpret_cast<Unit*>(&stray);
  g.enemy_stats[3] = reinterpret_cast<UnitStats*>(&stray);
  g.tasks[10] = reinterpret_cast<Task*>(&stray);
  g.task_count = 11;
  view_globals().depth_cue_flag = 1;
  view_globals().alt_background_flag = 1;
  stage_globals().backdrop_flag = 1;
  stage_globals().lights_changed = 1;
  stage_globals().floor_present = 1;
  stage_globals().glow_flag = 1;
  sprite_tint_override() = 1;

  battle_reset_globals();

  EXPECT_EQ(g.controlled_slot, 2);
  EXPECT_EQ(g.previous_slot, 2);
  EXPECT_EQ(g.state, 0);
  EXPECT_EQ(g.flags, 0x01);
  EXPECT_EQ(g.palette_countdown, 4);
  EXPECT_EQ(g.slow_motion_acc, 0);
  EXPECT_EQ(g.all_flee, 0);
  EXPECT_EQ(g.unit_freeze, 0);
  EXPECT_EQ(g.result_fade_started, 0);
  EXPECT_EQ(g.enemies_present, 0);
  EXPECT_EQ(g.battle_frames, 0);
  EXPECT_EQ(g.fight_frames, 0);
  EXPECT_EQ(g.voice_sets_left, 0);
  EXPECT_EQ(g.voice_gate, 0);
  EXPECT_EQ(g.stage_hidden, 0);
  EXPECT_EQ(g.closing_music_started, 0);
  EXPECT_EQ(g.display_delay, 0);
  EXPECT_EQ(g.time_limit_ticks, 0);
  EXPECT_EQ(g.item_bonus_bits, 0);
  EXPECT_EQ(g.anchor_hold, 0);
  EXPECT_EQ(g.window_slots[4], nullptr);
  EXPECT_EQ(g.enemy_units[7], nullptr);
  EXPECT_EQ(g.enemy_stats[3], nullptr);
  EXPECT_EQ(g.tasks[10], nullptr);
  EXPECT_EQ(g.task_count, 0);
  EXPECT_EQ(view_globals().depth_cue_flag, 0);
  EXPECT_EQ(view_globals().alt_background_flag, 0);
  EXPECT_EQ(stage_globals().backdrop_flag, 0);
  EXPECT_EQ(stage_globals().lights_changed, 0);
  EXPECT_EQ(stage_globals().floor_present, 0);
  EXPECT_EQ(stage_globals().glow_flag, 0);
  EXPECT_EQ(sprite_tint_override(), 0);
}

// Two units on one line of z (both slot 0: z = -60), on a wide stage without a floor grid (floor height 0).
// A unit's box: x +- half_width x 8192, y - height x 16384 .. y, z +- half_depth x 8192.
class BattleStartupPush : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.set_up_party_and_math();
    stage_globals().area = {-2000 * kUnit, -2000 * kUnit, 2000 * kUnit, 2000 * kUnit};
    units_ = kv::test::MakeBattleUnits({kv::test::PartyRecordBuilder().id(1).hp(500, 500, 500)},
                                       {kv::test::PartyRecordBuilder().id(17).hp(300, 300, 300)});
    for (Unit* u : {static_cast<Unit*>(member()), static_cast<Unit*>(enemy())}) {
      u->half_width = 4;  // +- 8.0
      u->height = 4;      // 16.0 tall
      u->half_depth = 4;
      u->y = 0;
      u->ground_state = 0;
    }
  }
  PartyUnit* member() { return units_->member(0); }
  EnemyUnit* enemy() { return units_->enemy(0); }

  kv::test::BattleHarness h_;
  std::unique_ptr<kv::test::BattleUnits> units_;
};

TEST_F(BattleStartupPush, UnitAtZeroGoesToPositiveXAndPartyIsPushedBeforeEnemies) {
  // Member at 0: box [-8, 8); enemy at 8: box [0, 16): they overlap. The member comes first: one step of +48
  // puts it at 48 (box [40, 56)), clear of the enemy; the enemy (x > 0, step -48) then overlaps nothing and stays.
  member()->x = 0;
  enemy()->x = 8 * kUnit;
  battle_prepare_units();
  EXPECT_EQ(member()->x, 0x30000);
  EXPECT_EQ(enemy()->x, 8 * kUnit);
}

TEST_F(BattleStartupPush, UnitRightOfZeroGoesToNegativeXWhateverItOverlaps) {
  // Member at +1 overlaps the enemy at +9 (which lies further right): still pushed by -48, to -47.
  member()->x = kUnit;
  enemy()->x = 9 * kUnit;
  battle_prepare_units();
  EXPECT_EQ(member()->x, kUnit - 0x30000);
  EXPECT_EQ(enemy()->x, 9 * kUnit);
}

TEST_F(BattleStartupPush, PushRepeatsUntilClearAndSetsTheHeightOnlyForAGroundedWalker) {
  // The enemy is 24 wide each way at x = 20: box [-4, 44). The member at 0 needs two steps: at 48 its box
  // [40, 56) still meets 40..44; at 96 it is clear.
  struct Case {
    const char* what;
    std::uint8_t hovering, ground_state;
    std::int32_t y_after;
  };
  const std::array<Case, 3> cases{{
      {"walker on the floor: y follows the floor (0)", 0, 0, 0},
      {"hovering: keeps its height", 1, 0, -4 * kUnit},
      {"in the air: keeps its height", 0, 1, -4 * kUnit},
  }};
  enemy()->half_width = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    member()->x = 0;
    member()->y = -4 * kUnit;  // box -20..-4 high, inside the enemy's -16..0
    member()->hovering = c.hovering;
    member()->ground_state = c.ground_state;
    enemy()->x = 20 * kUnit;
    battle_prepare_units();
    EXPECT_EQ(member()->x, 2 * 0x30000);
    EXPECT_EQ(member()->y, c.y_after);
    EXPECT_EQ(enemy()->x, 20 * kUnit);
  }
}

TEST_F(BattleStartupPush, UnitsThatOverlapNothingStayPut) {
  member()->x = -100 * kUnit;
  member()->y = -3 * kUnit;  // not moved, so its height is not touched either
  enemy()->x = 100 * kUnit;
  battle_prepare_units();
  EXPECT_EQ(member()->x, -100 * kUnit);
  EXPECT_EQ(member()->y, -3 * kUnit);
  EXPECT_EQ(enemy()->x, 100 * kUnit);
}

}  // namespace
}  // namespace kv::game::battle
