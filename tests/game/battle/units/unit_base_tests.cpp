// Tests of the unit base operations (out test, placeholder, collision, falling, timers, enemy update) and of the
// enemy set-up from the enemy data kind (records, placement, sprite kinds, set-up flags, damaged data).
#include "game/battle/units/unit_base.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
#include "game/battle/enemies/enemy_setup.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "mods/loaded_mods.h"
#include "psyq/gpu_library.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/mods_builder.h"
#include "tests/support/temp_dir.h"

namespace kv::game::battle {
namespace {

using kv::test::BuildEnemyKindBlock;
using kv::test::BuildStageFloorGrid;
using kv::test::EnemyKindBlockRecipe;
using kv::test::EnemyKindRowLayout;
using kv::test::EnemyPlacement;
using kv::test::EnemyRosterBuilder;
using kv::test::PutEnemyRecordField;

using kv::test::kUnit;
// The floor of the fixture stage: every grid height is -10 world units.
constexpr std::int32_t kFloor = -10 * kUnit;

// Fixture for code that works on process-wide state: the battle globals, the stage globals, the
// owned enemy units and the pools. A test sets up only what it needs through UseStage, Body or
// enemy_data_install, and relies on Reset for everything else being empty. A new global that a
// test changes has to be put back in Reset or by the test itself, or it leaks into the next one.
class UnitBase : public ::testing::Test {
 protected:
  // Reset runs before as well as after a test, so a test does not depend on what an earlier suite
  // left in the globals.
  void SetUp() override { Reset(); }
  // The environment and the loaded mods outlive a test, so both are dropped here. Otherwise a
  // later test could still apply patches from a package whose temporary directory is gone.
  void TearDown() override {
    ::unsetenv("KV_MODS_DIR");
    ::unsetenv("KV_MOD_ORDER");
    mods::reset_loaded_mods();
    Reset();
  }
  // Units go first because they hold pointers to a sprite set and a texture cache; the pools
  // behind those are reset once no owned unit is left to use them.
  static void Reset() {
    enemy_units_clear();
    enemy_setup_reset();
    sprite_set_pool_reset();
    tex_cache_pool_reset();
    set_ground_offset_hook(nullptr);
    // Both tint accessors return references, so the globals are cleared by assigning through the
    // call.
    sprite_tint_override() = 0;
    sprite_tint_level() = 0;
    psyq::gpu_state_reset();
    // Forgets which warnings were already given. Tests that look for a report in stderr need this,
    // since a warning raised by an earlier test would not be printed again.
    runtime::warn_once_reset();
  }

  // A stage area of x -400..400 and z -100..200 world units with a flat floor 10 units up.
  static void UseStage(bool with_floor = true) {
    // The stage is global, so the reference writes straight into what collision, falling and enemy
    // placement read.
    auto& s = stage_globals();
    // The order is x minimum, z minimum, x maximum, z maximum.
    s.area = {-400 * kUnit, -100 * kUnit, 400 * kUnit, 200 * kUnit};
    // Without a floor a move keeps the unit's own y, which lets a test state its boxes directly.
    // The grid reaches 100 units past the area on every side, so the area edges still have floor
    // under them.
    if (with_floor) {
      s.floor_grid = BuildStageFloorGrid(-500, -200, 500, 300, 100, 100, 10, std::vector<std::int16_t>(80, -10));
      s.floor_present = 1;
    }
  }

  // A unit standing at whole-unit (x, z) on y with collision sizes hw, h, hd.
  struct Body {
    // An EnemyUnit also serves as a party unit in these tests, because the party slots and
    // party_unit_update take a plain Unit pointer.
    EnemyUnit unit;
    UnitStats stats;
    // Positions are whole world units, but the sizes are coarser: a half width or half depth step
    // is 2 world units and a height step is 4. The defaults 4, 8, 4 therefore give a box 16 wide,
    // 32 high and 16 deep. As y grows downwards, it spans y - 32 to y.
    Body(std::int32_t x, std::int32_t y, std::int32_t z, std::int16_t hw = 4, std::int16_t h = 8, std::int16_t hd = 4) {
      unit.x = x * kUnit;
      unit.y = y * kUnit;
      unit.z = z * kUnit;
      unit.half_width = hw;
      unit.height = h;
      unit.half_depth = hd;
      // The unit points at the stats beside it in the same Body. Copying or moving a Body would
      // leave the new unit pointing at the old object's stats, so tests keep each one as a local
      // and pass its address.
      unit.stats = &stats;
    }
  };

  // Runs f and returns what it wrote to stderr. GoogleTest allows one stderr capture at a time, so
  // f must not call Reports itself.
  template <typename F>
  static std::string Reports(F&& f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
  }

  // As a fixture member it is built before SetUp and destroyed after TearDown, so both Reset calls
  // run while the harness exists.
  kv::test::BattleHarness harness_;
};

// ---- Out test, placeholder, counting ----

TEST_F(UnitBase, OutTestCoversNullPlaceholderStatusBitsAndRemoval) {
  struct Case {
    const char* name;
    std::uint8_t status;
    std::uint8_t removed;
    bool out;
  };
  // The low three status bits each put a unit out by themselves, while 0x08 does not, so the test
  // amounts to status & 0x07 or the removed flag.
  const Case cases[] = {{"fit", 0x00, 0, false},        {"knocked out", 0x01, 0, true}, {"condition 1", 0x02, 0, true},
                        {"condition 2", 0x04, 0, true}, {"bit 3 only", 0x08, 0, false}, {"removed", 0x00, 1, true}};
  for (const Case& c : cases) {
    Body b(0, 0, 0);
    b.stats.set_u8(kStatsStatus, c.status);
    b.unit.removed = c.removed;
    EXPECT_EQ(unit_is_out(&b.unit), c.out) << c.name;
  }
  // Null and the placeholder both count as out, so code walking the unit slots can skip empty
  // places with the same test it uses for beaten units.
  EXPECT_TRUE(unit_is_out(nullptr));
  EXPECT_TRUE(unit_is_out(null_unit()));
}

TEST_F(UnitBase, PlaceholderIsBuiltOnceWithItsOwnZeroedStats) {
  // The placeholder is one shared object: a second call returns the same address. Callers can
  // recognise it by comparing pointers.
  Unit* p = null_unit();
  EXPECT_EQ(p, null_unit());
  EXPECT_EQ(p->slot, 2);
  EXPECT_EQ(p->shadow_scale, 0);
  EXPECT_EQ(p->shadow_size, 0);
  EXPECT_EQ(p->is_enemy, 0);
  EXPECT_EQ(p->active, 0);
  // The placeholder has real stats, so code may read HP through it without testing for null first.
  // The third HP value, 8 bytes in, reads as 0.
  ASSERT_NE(p->stats, nullptr);
  EXPECT_EQ(p->stats->s32(kStatsHpBase + 8), 0);
  // test_move returns stage_wall() for edges and volumes, so it must differ from the placeholder
  // for a caller to tell a wall from an empty slot.
  EXPECT_NE(stage_wall(), p);
}

TEST_F(UnitBase, CountFightingUnitsSkipsMissingOutRemovedDownAndKnockedOut) {
  // Every unit here would count if left alone; each of the others gets one change below, so a
  // wrong total points at a single rule.
  Body fit(0, 0, 0), down(0, 0, 0), ko(0, 0, 0), walking(0, 0, 0), out(0, 0, 0), removed(0, 0, 0);
  down.unit.state = 5;
  ko.unit.state = 6;
  // State 2 is there to show that a non-zero state alone does not exclude a unit; 5 and 6 do.
  walking.unit.state = 2;
  out.stats.set_u8(kStatsStatus, 0x01);
  removed.unit.removed = 1;
  const std::array<Unit*, 8> units{&fit.unit, &down.unit,    &ko.unit,    &walking.unit,
                                   &out.unit, &removed.unit, null_unit(), nullptr};
  // The two are fit and walking. The placeholder and the null pointer at the end of the array are
  // passed over without being counted.
  EXPECT_EQ(count_fighting_units(units), 2);
}

// ---- Collision ----

TEST_F(UnitBase, TestMoveAnswersEdgesUnitsAndVolumesByFlag) {
  // No floor, so the boxes stay at the y given here and the expected results follow from the x and
  // z distances alone.
  UseStage(false);
  auto& g = battle_globals();
  // With half widths of 8 world units, two units overlap once their centres are less than 16
  // apart. The party unit at 20 and the enemy at -20 are clear of the mover at 0, and a step of 15
  // leaves a distance of 5.
  Body mover(0, 0, 0), party(20, 0, 0), enemy(-20, 0, 0), far_party(200, 0, 100);
  // Slots are filled with gaps between them, so the search has to pass over null entries.
  g.party_units[0] = &party.unit;
  g.party_units[1] = &far_party.unit;
  g.enemy_units[2] = &enemy.unit;
  g.enemy_units[3] = &mover.unit;  // the mover itself is never in its own way
  auto& vol = stage_globals().volumes[5];
  // The box covers x 0..10, y -50..0 and z 50..60. Moving 45 along z puts the mover's depth at
  // 37..53, which reaches into it.
  vol = {0 * kUnit, -50 * kUnit, 50 * kUnit, 10 * kUnit, 0, 60 * kUnit, kVolumeSolid};

  // The expected pointer identifies the obstacle: a unit, stage_wall() for an edge or volume, or
  // null for a free move.
  struct Case {
    const char* name;
    std::array<std::int32_t, 3> delta;
    std::uint32_t flags;
    Unit* expected;
  };
  // Half width 4 is 4 x 8192 = 8 world units on each side; the margins keep 4 more units from the edges.
  const Case cases[] = {
      {"free move", {2 * kUnit, 0, 0}, kMoveParty | kMoveEnemies | kMoveVolumes, nullptr},
      {"into party unit", {15 * kUnit, 0, 0}, kMoveParty, &party.unit},
      {"party unit ignored without flag 1", {15 * kUnit, 0, 0}, kMoveEnemies, nullptr},
      {"into enemy", {-15 * kUnit, 0, 0}, kMoveEnemies, &enemy.unit},
      {"enemy ignored without flag 2", {-15 * kUnit, 0, 0}, kMoveParty, nullptr},
      {"into volume", {0, 0, 45 * kUnit}, kMoveVolumes, stage_wall()},
      {"volume ignored without flag 4", {0, 0, 45 * kUnit}, kMoveParty | kMoveEnemies, nullptr},
      {"left edge", {-389 * kUnit, 0, 0}, 0, stage_wall()},
      {"just inside the left edge", {-388 * kUnit, 0, 0}, 0, nullptr},
      {"right edge", {388 * kUnit, 0, 0}, 0, stage_wall()},
      {"just inside the right edge", {388 * kUnit - 1, 0, 0}, 0, nullptr},
      {"z maximum is outside", {0, 0, 200 * kUnit}, 0, stage_wall()},
      {"z minimum is inside", {0, 0, -100 * kUnit}, 0, nullptr},
      {"edges ignored with flag 8", {500 * kUnit, 0, 0}, kMoveNoEdges, nullptr},
      {"above the party unit", {20 * kUnit, -40 * kUnit, 0}, kMoveParty, nullptr},
  };
  // test_move only answers and does not move the unit, so all cases start from the mover at the
  // origin. On the left edge, -400 + 8 + 4 = -388 is the last free x. On the right, 388 is already
  // refused and one fixed-point step less is free. The z limits take no such margin.
  for (const Case& c : cases) EXPECT_EQ(mover.unit.test_move(c.delta, c.flags), c.expected) << c.name;

  // A unit that is out of action no longer blocks.
  party.stats.set_u8(kStatsStatus, 0x02);
  // The same step was blocked by this party unit in the table above, so only the status bit can
  // explain the free answer.
  EXPECT_EQ(mover.unit.test_move({15 * kUnit, 0, 0}, kMoveParty), nullptr);
  // The velocity form multiplies by the frame ticks: 5 x 3 reaches the enemy 20 units away.
  g.ticks = 3;
  // The enemy was last blocked at a step of -15, and -5 x 3 ticks gives the same distance.
  EXPECT_EQ(mover.unit.test_velocity_move({-5 * kUnit, 0, 0}, kMoveEnemies), &enemy.unit);
}

TEST_F(UnitBase, TestMoveOnTheFloorFollowsItUpward) {
  UseStage();
  auto& g = battle_globals();
  // The mover stands 40 units below the floor height of -10: a move lifts its bottom to the floor.
  Body mover(0, 30, 0), above(10, -12, 0, 4, 1, 4);
  // This unit is a thin box of one height step, 4 world units, placed just above the floor. It can
  // be hit only by a box whose bottom has been lifted to the floor.
  g.party_units[0] = &above.unit;
  // Moving 10 units: the box rises to the floor (-10), top -10 - 8 x 4 = -42; the other spans -16..-12.
  EXPECT_EQ(mover.unit.test_move({10 * kUnit, 0, 0}, kMoveParty), &above.unit);
  // A zero move keeps the bottom at 30 (top -2): no overlap.
  mover.unit.x = 10 * kUnit;
  // The mover now stands at the x it tried to reach before, so the two boxes share the same x and
  // z range and only the height decides.
  EXPECT_EQ(mover.unit.test_move({0, 0, 0}, kMoveParty), nullptr);
  // In the air the bottom does not follow the floor.
  mover.unit.x = 0;
  // Ground state 1 marks a unit in the air. Its box stays at -2..30, below the other unit's
  // -16..-12, so the same move that was blocked on the ground is free.
  mover.unit.ground_state = 1;
  EXPECT_EQ(mover.unit.test_move({10 * kUnit, 0, 0}, kMoveParty), nullptr);
}

// ---- Falling and hovering ----

TEST_F(UnitBase, FallStepCases) {
  // A flat floor is needed here, as every expected height and return value is measured from it.
  UseStage();
  struct Case {
    const char* name;
    std::int32_t y;
    std::uint8_t ground, launched, hovering, state;
    std::int32_t vy, speed, hover_height;
    std::uint8_t battle_flags;
    std::int32_t ticks;
    // expected
    std::int32_t ret, y_after;
    std::uint8_t ground_after;
    std::int32_t vy_after;
  };
  // Heights are written relative to the floor. Negative is up, so f - 8 * kUnit is 8 world units
  // above it.
  const std::int32_t f = kFloor;
  // With one tick the gravity term is (1 / 2) x 4096 = 0 in whole numbers, so "falls with its
  // speed" keeps 8.0 and drops from 64 to 56 units. "lands" would pass the floor by one unit, is
  // set on it and loses its speed. "hovers up" rises 4 units, a quarter of its speed 8 x 2 ticks.
  const Case cases[] = {
      // Gravity: default speed 4096 x 2 ticks, then + (2 / 2) x 4096; still 8.0 - 2.0 units above: (6 x 4096) >> 15.
      {"falls", f - 8 * kUnit, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, f - 6 * kUnit, 1, 4096},
      {"falls with its speed", f - 64 * kUnit, 1, 0, 0, 0, 8 * kUnit, 0, 0, 0, 1, (56 * kUnit) >> 15, f - 56 * kUnit, 1,
       8 * kUnit},
      {"lands", f - 1 * kUnit, 1, 0, 0, 0, 2 * kUnit, 0, 0, 0, 1, 0, f, 0, 0},
      {"launched stays up", f - 32 * kUnit, 2, 1, 0, 0, 0, 0, 0, 0, 1, 4, f - 32 * kUnit, 1, 0},
      {"launched on the floor is put down", f - 32 * kUnit, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, f, 0, 0},
      {"stands on the floor", f - 3 * kUnit, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, f, 0, 0},
      {"hovers up towards its height", f - 2 * kUnit, 0, 0, 1, 0, 0, 8 * kUnit, f - 100 * kUnit, 0, 2,
       (4 * kUnit + 2 * kUnit) / 32768, f - 2 * kUnit - 4 * kUnit, 0, 0},
      {"hover reaches its height", f - 99 * kUnit, 1, 0, 1, 0, 0, 0, f - 100 * kUnit, 0, 4, 100 * kUnit / 32768,
       f - 100 * kUnit, 0, 0},
      {"no hover step outside state 0", f - 2 * kUnit, 0, 0, 1, 3, 0, 0, f - 100 * kUnit, 0, 2, 0, f - 2 * kUnit, 0, 0},
      {"frozen battle only measures", f - 64 * kUnit, 1, 0, 0, 0, 0, 0, 0, 0x04, 1, 8, f - 64 * kUnit, 1, 0},
  };
  for (const Case& c : cases) {
    // A fresh unit for each case, since fall_step changes position, speed and ground state, and
    // one case's result must not feed the next.
    Body b(0, 0, 0);
    b.unit.y = c.y;
    b.unit.ground_state = c.ground;
    b.unit.launched = c.launched;
    b.unit.hovering = c.hovering;
    b.unit.state = c.state;
    b.unit.velocity[1] = c.vy;
    b.unit.speed = c.speed;
    b.unit.hover_height = c.hover_height;
    // The flags are global and are written for every case, including those with 0, so the freeze
    // bit of one row cannot affect another.
    battle_globals().flags = c.battle_flags;
    battle_globals().ticks = c.ticks;
    // The return value is the height left above the floor in steps of 8 world units, rounded down:
    // 56 x 4096 >> 15 = 7, while 6 units give 0. A result of 0 therefore does not prove that the
    // unit is standing; ground_state tells that.
    EXPECT_EQ(b.unit.fall_step(), c.ret) << c.name;
    EXPECT_EQ(b.unit.y, c.y_after) << c.name;
    EXPECT_EQ(b.unit.ground_state, c.ground_after) << c.name;
    EXPECT_EQ(b.unit.velocity[1], c.vy_after) << c.name;
  }
  // Falling 63.0 x 4 ticks: y rises by 252 units, the speed would reach 63.0 + 8.0 but stops at 64.0.
  Body b(0, 0, 0);
  b.unit.y = f - 300 * kUnit;
  b.unit.ground_state = 1;
  b.unit.velocity[1] = 63 * kUnit;
  // The last row of the table left the freeze bit 0x04 in the global flags; with it set the unit
  // would not fall at all.
  battle_globals().flags = 0;
  battle_globals().ticks = 4;
  // 300 - 252 leaves 48 units, and 48 / 8 = 6. The whole fall uses the speed from before the step;
  // the limit of 64.0 applies to the speed kept for the next one.
  EXPECT_EQ(b.unit.fall_step(), (48 * kUnit) >> 15);
  EXPECT_EQ(b.unit.velocity[1], 64 * kUnit);
}

TEST_F(UnitBase, FallIntoAnotherUnitStopsInTheAir) {
  UseStage();
  // The lower unit stands on the floor and spans -42..-10. The faller's feet at -40 would go to -8
  // after one tick at 32 units, right through it.
  Body faller(0, -40, 0), below(0, -10, 0);
  battle_globals().party_units[1] = &below.unit;
  faller.unit.ground_state = 1;
  faller.unit.launched = 1;
  faller.unit.velocity[1] = 32 * kUnit;
  // Out of action: gravity applies even though the unit was launched.
  faller.stats.set_u8(kStatsStatus, 0x01);
  battle_globals().ticks = 1;
  // The height is still measured to the floor at -10, not to the unit below: -10 - (-40) = 30
  // units, and 30 / 8 = 3.
  EXPECT_EQ(faller.unit.fall_step(), 30 * kUnit / 32768);
  // A blocked fall is refused as a whole. The unit is not moved to the top of the obstacle but
  // keeps its old y.
  EXPECT_EQ(faller.unit.y, -40 * kUnit);
  // Ground state 2 marks a unit held up by another one, apart from 1 for plain falling. Speed and
  // the launched mark are cleared along with it.
  EXPECT_EQ(faller.unit.ground_state, 2);
  EXPECT_EQ(faller.unit.velocity[1], 0);
  EXPECT_EQ(faller.unit.launched, 0);
}

// ---- Shake, timers, tint ----

std::vector<std::array<std::int32_t, 3>> g_hook_calls;
// Stands in for the ground offset hook and keeps its arguments. It returns a non-zero offset so
// that the test can see whether the unit's own y stays unchanged by it.
std::int32_t RecordingHook(std::int32_t x, std::int32_t y, std::int32_t z) {
  g_hook_calls.push_back({x, y, z});
  return 7;
}

TEST_F(UnitBase, ProjectShakenShakesAndOffsetsOnlyForTheProjection) {
  Body b(10, -5, 30);
  b.unit.shake_time = 3;
  b.unit.shake_amp = 2;
  battle_globals().ticks = 2;
  // The list lives at namespace scope, so calls recorded by an earlier run of this test in the
  // same process must be dropped.
  g_hook_calls.clear();
  set_ground_offset_hook(&RecordingHook);
  b.unit.project_shaken();
  // Both the shake in x and the hook's offset of 7 in y are undone after the projection. Code that
  // reads the position later, such as collision, sees the unit where it really stands.
  EXPECT_EQ(b.unit.x, 10 * kUnit);
  EXPECT_EQ(b.unit.y, -5 * kUnit);
  EXPECT_EQ(b.unit.shake_time, 1);
  // The amplitude changes sign with each shaken call, so the unit swings to the other side next
  // time. The time drops by the ticks: 3 - 2 = 1.
  EXPECT_EQ(b.unit.shake_amp, -2);
  // The hook sees the shaken x (10 + 2 units) in whole units.
  ASSERT_EQ(g_hook_calls.size(), 1u);
  // The y argument is 0 here although the unit stands at y -5, so a hook cannot learn the unit's
  // height from it.
  EXPECT_EQ(g_hook_calls[0], (std::array<std::int32_t, 3>{12, 0, 30}));
  // Shake time does not go below 0; a hovering unit or one in the air (ground state 1) skips the hook.
  b.unit.project_shaken();
  EXPECT_EQ(b.unit.shake_time, 0);
  b.unit.hovering = 1;
  b.unit.project_shaken();
  b.unit.hovering = 0;
  b.unit.ground_state = 1;
  b.unit.project_shaken();
  EXPECT_EQ(g_hook_calls.size(), 2u);
}

TEST_F(UnitBase, TimersCountDownByTicksUnlessTheBattleIsFlagged) {
  struct Case {
    std::uint8_t flags;
    std::int32_t ticks;
    std::int16_t cooldown, untouchable;
    std::int16_t cooldown_after, untouchable_after;
  };
  // The first row takes the cooldown to 5 - 2 = 3 and holds 1 - 2 at 0. The second shows that a
  // timer already at 0 stays there while the other runs on. Flag 0x20 stops both.
  const Case cases[] = {{0, 2, 5, 1, 3, 0}, {0, 4, 0, 9, 0, 5}, {0x20, 2, 5, 1, 5, 1}};
  for (const Case& c : cases) {
    Body b(0, 0, 0);
    b.unit.cooldown = c.cooldown;
    b.unit.untouchable = c.untouchable;
    battle_globals().flags = c.flags;
    battle_globals().ticks = c.ticks;
    b.unit.count_down_timers();
    EXPECT_EQ(b.unit.cooldown, c.cooldown_after);
    EXPECT_EQ(b.unit.untouchable, c.untouchable_after);
  }
}

TEST_F(UnitBase, TintOverrideAppliesToPartyUnitsAndEnemies) {
  struct Case {
    std::uint8_t override_kind;
    std::uint8_t tint_kind_after;
    std::uint8_t grey;
  };
  // Override 0 leaves the unit's own tint. Override 1 forces kind 2 and writes the level 77 into
  // the colour. Override 2 sets kind 0 but leaves the colour bytes alone, so the old 9 is still
  // there.
  const Case cases[] = {{0, 1, 9}, {1, 2, 77}, {2, 0, 9}};
  for (const Case& c : cases) {
    sprite_tint_override() = c.override_kind;
    sprite_tint_level() = 77;
    Body party(0, 0, 0), enemy(0, 0, 0);
    // The casts give both elements the type Unit*, which the braced list needs to be a single
    // type.
    for (Unit* u : {static_cast<Unit*>(&party.unit), static_cast<Unit*>(&enemy.unit)}) {
      u->tint_kind = 1;
      u->tint = {9, 9, 9};
    }
    // Party units and enemies are updated through different functions, and both have to honour the
    // same override.
    party_unit_update(&party.unit);
    enemy.unit.update();
    for (const Unit* u : {static_cast<Unit*>(&party.unit), static_cast<Unit*>(&enemy.unit)}) {
      EXPECT_EQ(u->tint_kind, c.tint_kind_after);
      EXPECT_EQ(u->tint[0], c.grey);
    }
  }
}

TEST_F(UnitBase, EnemyUpdateClearsOverlapCheckOnceClearAndCountsDown) {
  UseStage(false);
  auto& g = battle_globals();
  // The centres are 6 units apart and the half widths add up to 16, so the enemy starts inside the
  // other unit.
  Body enemy(0, 0, 0), other(6, 0, 0);
  g.enemy_units[0] = &enemy.unit;
  g.enemy_units[1] = &other.unit;
  // The mark stays set while a unit is still inside another and is dropped by the first update
  // that finds it clear.
  enemy.unit.overlap_check = 1;
  enemy.unit.cooldown = 4;
  g.ticks = 1;
  enemy.unit.update();
  EXPECT_EQ(enemy.unit.overlap_check, 1);  // still inside the other unit
  EXPECT_EQ(enemy.unit.cooldown, 3);
  other.stats.set_u8(kStatsStatus, 0x01);  // an out unit is no obstacle
  enemy.unit.update();
  EXPECT_EQ(enemy.unit.overlap_check, 0);
  // A removed enemy does nothing at all.
  enemy.unit.removed = 1;
  enemy.unit.update();
  // The cooldown went from 4 to 3 to 2 in the two updates before. It stays at 2 now, because a
  // removed enemy returns before its timers.
  EXPECT_EQ(enemy.unit.cooldown, 2);
}

TEST_F(UnitBase, EnemyUpdateDropsCameraFollowOnlyWhenTheCameraLooksElsewhere) {
  UseStage(false);
  Camera camera;
  battle_globals().camera = &camera;
  Body enemy(0, 0, 0), other(50, 0, 0);
  struct Case {
    BObj* focus;
    std::uint8_t follow_after;
  };
  // No focus counts as no objection, so the follow mark survives it. It is dropped just when the
  // camera has a focus that is some other object.
  for (const Case c : {Case{nullptr, 1}, Case{&enemy.unit, 1}, Case{&other.unit, 0}}) {
    camera.focus = c.focus;
    enemy.unit.camera_follow = 1;
    enemy.unit.update();
    EXPECT_EQ(enemy.unit.camera_follow, c.follow_after);
  }
  // The camera is a local of this test, so the global pointer must be cleared before it goes out
  // of scope.
  battle_globals().camera = nullptr;
}

TEST_F(UnitBase, EnemyDrawBobsOnlyForTheProjectionAndAdvancesThePhaseUnlessFlagged) {
  UseStage();
  struct Case {
    std::uint8_t flags;
    std::int16_t phase_after;
  };
  // The phase advances by the ticks, 3 + 2 = 5. Flag 0x04, which also freezes falling, holds it at
  // 3.
  for (const Case c : {Case{0, 5}, Case{0x04, 3}}) {
    Body b(0, -30, 0);
    b.unit.hovering = 1;
    // The unit is already at its hover height, so any change in y after the draw could come only
    // from the bob.
    b.unit.hover_height = -30 * kUnit;
    b.unit.hover_amp = 4;
    b.unit.hover_phase = 3;
    battle_globals().flags = c.flags;
    battle_globals().ticks = 2;
    b.unit.draw();
    // The bob is applied for drawing and taken back, so it does not build up in the position from
    // frame to frame.
    EXPECT_EQ(b.unit.y, -30 * kUnit);
    EXPECT_EQ(b.unit.hover_phase, c.phase_after);
    EXPECT_EQ(b.unit.ground_state, 0);
  }
}

// ---- Owned lists ----

TEST_F(UnitBase, ClearDestroysOwnedUnitsAndEmptiesTheirPlaces) {
  auto& g = battle_globals();
  EnemyUnit* a = enemy_create(0, 5);
  EnemyUnit* b = enemy_create(3, 6);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Ownership passes to the list and the returned pointer is only borrowed. Unlike enemy_create,
  // this call neither fills an enemy slot nor adds a task, which is why task_add follows.
  Unit* spawned = enemy_units_append(std::make_unique<EnemyUnit>());
  task_add(spawned, 2);
  EXPECT_EQ(enemy_units_owned(), 3u);
  EXPECT_EQ(g.task_count, 3);
  // The roster keeps the pointer and not a copy, as the address comparison below shows, so the
  // bytes have to outlive it. Static storage ensures that.
  static const std::uint8_t extra[4] = {1, 2, 3, 4};
  ASSERT_TRUE(enemy_roster_append(extra));
  EXPECT_EQ(enemy_roster_entry(0), extra);

  enemy_units_clear();
  EXPECT_EQ(enemy_units_owned(), 0u);
  EXPECT_EQ(g.enemy_units[0], nullptr);
  EXPECT_EQ(g.enemy_units[3], nullptr);
  // The tasks must go together with the units. An entry left in the table would point at a
  // destroyed unit the next time the tasks run.
  for (const Task* t : g.tasks) EXPECT_EQ(t, nullptr);
  EXPECT_EQ(enemy_roster_entry(0), nullptr);
  // Indices outside 0..15 answer null like an empty place, so a caller has one result to test for.
  EXPECT_EQ(enemy_roster_entry(-1), nullptr);
  EXPECT_EQ(enemy_roster_entry(16), nullptr);
}

// ---- Enemy creation and records ----

TEST_F(UnitBase, EnemyCreateFillsTheSlotOrEmptiesItForBadTypes) {
  auto& g = battle_globals();
  Body stale(0, 0, 0);
  const struct {
    int type;
    bool made;
  } cases[] = {{0, false}, {1, true}, {207, true}, {208, false}, {-3, false}};
  // Types 1 to 207 are accepted. For the others the slot is emptied, so an earlier unit does not
  // stay there under a refused type.
  for (const auto& c : cases) {
    g.enemy_units[2] = &stale.unit;
    // Leftover status bits from an earlier battle would make the new enemy count as out at once.
    // They are set here to show that creation clears the record.
    enemy_stats_record(2).set_u8(kStatsStatus, 0x07);
    EnemyUnit* u = enemy_create(2, c.type);
    EXPECT_EQ(u != nullptr, c.made) << c.type;
    EXPECT_EQ(g.enemy_units[2], u) << c.type;
    // The remaining checks read through the unit, so they apply just to the accepted types.
    if (u == nullptr) continue;
    EXPECT_EQ(u->slot, 2);
    EXPECT_EQ(u->stats, &enemy_stats_record(2));
    EXPECT_EQ(g.enemy_stats[2], u->stats);
    EXPECT_EQ(u->stats->s16(kStatsType), c.type);
    EXPECT_EQ(u->stats->u8(kStatsStatus), 0);
    EXPECT_NE(u->sprite_set, nullptr);
    // The new unit is the last task added, and its layer is 2. That equals the slot number here
    // only by the choice of slot.
    EXPECT_EQ(g.task_layers[static_cast<std::size_t>(g.task_count - 1)], 2);
    EXPECT_EQ(g.tasks[static_cast<std::size_t>(g.task_count - 1)], u);
  }
  EXPECT_EQ(enemy_create(8, 1), nullptr);
}

// A record with a distinct value in every field the set-up reads.
std::array<std::uint8_t, 92> FullRecord() {
  // A record is 92 bytes, with multi-byte fields written as offset, value and size. Distinct
  // values mean that a field read from a wrong offset shows up as a wrong number.
  std::array<std::uint8_t, 92> r{};
  PutEnemyRecordField(r, 0, 1000, 4);
  PutEnemyRecordField(r, 4, 0x10258, 4);  // MP: only the low 16 bits (600) are used
  PutEnemyRecordField(r, 8, 0x01020304, 4);
  PutEnemyRecordField(r, 12, 4321, 4);
  PutEnemyRecordField(r, 16, 11, 2);
  PutEnemyRecordField(r, 18, 12, 2);
  PutEnemyRecordField(r, 20, 13, 2);
  PutEnemyRecordField(r, 22, 3, 2);
  PutEnemyRecordField(r, 24, 501, 2);
  PutEnemyRecordField(r, 26, 502, 2);
  PutEnemyRecordField(r, 28, 302, 2);
  PutEnemyRecordField(r, 30, 40, 2);
  PutEnemyRecordField(r, 32, 90, 2);
  PutEnemyRecordField(r, 34, 25, 2);
  PutEnemyRecordField(r, 36, 36, 2);
  PutEnemyRecordField(r, 38, 50, 2);
  PutEnemyRecordField(r, 40, 60, 2);
  for (int i = 0; i < 12; ++i) r[static_cast<std::size_t>(42 + i)] = static_cast<std::uint8_t>(100 + i);
  r[54] = 70;
  r[55] = 55;
  r[56] = 56;
  r[57] = 57;
  PutEnemyRecordField(r, 58, 580, 2);
  for (int i = 60; i < 69; ++i) r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  // From here the values are the offset plus 100, so they do not clash with the bytes 60..68,
  // which equal their own offsets.
  r[69] = 169;
  r[70] = 170;
  r[71] = 171;
  r[72] = 172;
  r[73] = 173;
  r[74] = 2;
  r[75] = 175;
  // Offsets 76..91 become 176..191, which still fit in a byte.
  for (int i = 76; i < 92; ++i) r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 100);
  return r;
}

TEST_F(UnitBase, SetStatsCopiesEveryRecordField) {
  EnemyUnit* u = enemy_create(1, 9);
  ASSERT_NE(u, nullptr);
  const auto r = FullRecord();
  // The return value points just past the record, which lets the installer walk from one record to
  // the next.
  EXPECT_EQ(enemy_slot_set_stats(1, r), r.data() + 92);
  const UnitStats& s = *u->stats;
  // Each of these values is stored three times in a row. HP takes 4 bytes a copy and the others 2,
  // hence the different strides.
  for (int i = 0; i < 3; ++i) {
    const auto k = static_cast<std::size_t>(i);
    EXPECT_EQ(s.s32(kStatsHpBase + 4 * k), 1000);
    EXPECT_EQ(s.s16(kStatsMpBase + 2 * k), 600);
    EXPECT_EQ(s.s16(kStatsAttack + 2 * k), 302);
    EXPECT_EQ(s.s16(kStatsDefence + 2 * k), 40);
    EXPECT_EQ(s.s16(kStatsEvasion + 2 * k), 50);
    EXPECT_EQ(s.s16(kStatsAccuracy + 2 * k), 60);
    EXPECT_EQ(s.s16(kStatsSpellPower + 2 * k), 90);
    EXPECT_EQ(s.s16(kStatsLuck + 2 * k), 70);
  }
  EXPECT_EQ(s.s32(kStatsRecordWord8), 0x01020304);
  EXPECT_EQ(s.s16(kStatsRecordValue36), 36);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.u8(kStatsResist + static_cast<std::size_t>(i)), 100 + i);
  EXPECT_EQ(s.s16(kStatsCritical), 169);
  EXPECT_EQ(s.s16(kStatsKnockback), 170);
  EXPECT_EQ(s.s16(kStatsWeight), 171);
  EXPECT_EQ(s.s16(kStatsElementBits), 175);
  EXPECT_EQ(s.s16(kStatsType), 9);  // the type stays

  EXPECT_EQ(u->reward, 4321);
  EXPECT_EQ(u->half_width, 11);
  EXPECT_EQ(u->height, 12);
  EXPECT_EQ(u->half_depth, 13);
  // The record holds speed in whole world units and the unit holds it in fixed point, so 3 becomes
  // 3 x 4096. The same value is kept as the base speed.
  EXPECT_EQ(u->speed, 3 * 4096);
  EXPECT_EQ(u->base_speed, 3 * 4096);
  EXPECT_EQ(u->record_values, (std::array<std::uint16_t, 2>{501, 502}));
  EXPECT_EQ(u->action_value, 100);
  EXPECT_EQ(u->record_bytes, (std::array<std::uint8_t, 2>{55, 56}));
  EXPECT_EQ(u->record_byte_57, 57);
  EXPECT_EQ(u->sight_range, 580);
  EXPECT_EQ(u->spell_slots, (std::array<std::uint8_t, 4>{60, 61, 62, 63}));
  EXPECT_EQ(u->ai_odds, (std::array<std::uint8_t, 5>{64, 65, 66, 67, 68}));
  EXPECT_EQ(u->kind_params_b[0], 176);
  EXPECT_EQ(u->kind_params_b[15], 191);
  EXPECT_EQ(u->inflict_bits, 172);
  EXPECT_EQ(u->inflict_chance, 173);
  EXPECT_EQ(u->kill_class(), 2);
}

TEST_F(UnitBase, DifficultyRaisesTheRecordValues) {
  // The difficulty is read from the game header, so the harness has to provide one before the
  // header can be written.
  harness_.put_party_blocks();
  struct Case {
    std::uint8_t difficulty;
    std::int32_t hp;
    std::int16_t mp, attack, evasion, accuracy, spell_power;
  };
  // Record: HP 1000, MP 600, attack 302, evasion 50, accuracy 60, spell power 90; attack at 2 is
  // 302 + (2 x 302) / 3 = 503 (not 302 + 2 x (302 / 3)).
  const Case cases[] = {
      {0, 1000, 600, 302, 50, 60, 90},
      {1, 1500, 600, 453, 50, 60, 90},
      {2, 2000, 999, 503, 178, 140, 120},
      {3, 1000, 600, 302, 50, 60, 90},
  };
  // Difficulty 1 gives half as much again, 302 + 151 = 453. At 2 the MP would be 2 x 600 = 1200
  // and stops at 999. A value of 3 behaves like 0.
  for (const Case& c : cases) {
    ASSERT_NE(harness_.header(), nullptr);
    harness_.header()[79] = c.difficulty;
    battle_globals().game_header = harness_.header();
    // The enemy is created anew for each case, so raised values from the last one cannot carry
    // over.
    EnemyUnit* u = enemy_create(0, 9);
    ASSERT_NE(u, nullptr);
    // The record is a temporary that ends with this statement. The pointer returned by the call
    // would dangle afterwards, so it is not kept.
    enemy_slot_set_stats(0, FullRecord());
    const UnitStats& s = *u->stats;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(s.s32(kStatsHpBase + 4 * i), c.hp) << int{c.difficulty};
      EXPECT_EQ(s.s16(kStatsMpBase + 2 * i), c.mp) << int{c.difficulty};
      EXPECT_EQ(s.s16(kStatsAttack + 2 * i), c.attack) << int{c.difficulty};
      EXPECT_EQ(s.s16(kStatsEvasion + 2 * i), c.evasion) << int{c.difficulty};
      EXPECT_EQ(s.s16(kStatsAccuracy + 2 * i), c.accuracy) << int{c.difficulty};
      EXPECT_EQ(s.s16(kStatsSpellPower + 2 * i), c.spell_power) << int{c.difficulty};
    }
  }
  // Difficulty 2 with a small MP doubles it: 2 x 100.
  harness_.header()[79] = 2;
  auto r = FullRecord();
  PutEnemyRecordField(r, 4, 100, 4);
  enemy_slot_set_stats(0, r);
  // Reads the third MP copy, 4 bytes in. 600 alone could not show the doubling, because it ends at
  // the limit.
  EXPECT_EQ(battle_globals().enemy_units[0]->stats->s16(kStatsMpBase + 4), 200);
}

TEST_F(UnitBase, SetStatsRefusesShortRecordsAndBadSlots) {
  EnemyUnit* u = enemy_create(0, 9);
  ASSERT_NE(u, nullptr);
  const auto r = FullRecord();
  // The span is one byte short of a full record. Null tells the caller to stop, as there is no
  // valid place to continue from.
  std::string reports =
      Reports([&] { EXPECT_EQ(enemy_slot_set_stats(0, std::span<const std::uint8_t>(r.data(), 91)), nullptr); });
  EXPECT_NE(reports.find("enemy data refused (record reaches past its block)"), std::string::npos) << reports;
  // The length is checked before anything is written, so a refused record leaves the stats
  // untouched and not half filled.
  EXPECT_EQ(u->stats->s32(kStatsHpBase), 0);
  // A slot outside 0..7 gives null even for a complete record, unlike the empty slot below.
  EXPECT_EQ(enemy_slot_set_stats(8, r), nullptr);
  // A slot without a unit changes nothing and still moves past the record.
  EXPECT_EQ(enemy_slot_set_stats(5, r), r.data() + 92);
}

// ---- Installing the enemy data ----

TEST_F(UnitBase, InstallPlacesEnemiesOnTheStage) {
  UseStage();
  EnemyRosterBuilder roster;
  // x, z from -2050..2050 span the stage area; y 0 stands on the floor, y -100 hovers 100 units up.
  roster.place({1, 0, 0, 0, 0, 0}).place({2, 2050, 2050, -100, 1, 1}).setup_flags(0x0B);
  // The first number is the HP; it differs between the two so that swapped records would be
  // noticed.
  roster.stats(0, 10, 0, 0).stats(1, 20, 0, 0);
  enemy_data_install(roster.build());
  auto& g = battle_globals();
  EXPECT_EQ(g.enemies_present, 2);
  // Bit 0 of the flags 0x0B is set, which forbids escape; the same byte yields placement mode 3.
  EXPECT_EQ(g.escape_allowed, 0);
  EXPECT_EQ(g.placement_mode, 3);
  Unit* a = g.enemy_units[0];
  Unit* b = g.enemy_units[1];
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // x: (0 x 800) / 4100 + 0; z: middle of -100..200 = 50.
  EXPECT_EQ(a->x, 0);
  EXPECT_EQ(a->z, 50 * kUnit);
  EXPECT_EQ(a->y, kFloor);
  EXPECT_EQ(a->hovering, 0);
  // A standing enemy gets the floor height as its hover height, so the field is filled even when
  // hovering is 0.
  EXPECT_EQ(a->hover_height, kFloor);
  EXPECT_EQ(a->facing, (std::array<std::int32_t, 3>{-100 * kUnit, 0, 0}));
  // x: 2050 x 800 / 4100 = 400; z: 2050 x 300 / 4100 + 50 = 200.
  EXPECT_EQ(b->x, 400 * kUnit);
  EXPECT_EQ(b->z, 200 * kUnit);
  // The y of the entry is a stage height, not a distance from the floor: the enemy is at -100 and
  // not at -110.
  EXPECT_EQ(b->y, -100 * kUnit);
  EXPECT_EQ(b->hovering, 1);
  EXPECT_EQ(b->hover_height, -100 * kUnit);
  // Home is the position the enemy was placed at, in the order x, y, z.
  EXPECT_EQ(b->home, (std::array<std::int32_t, 3>{400 * kUnit, -100 * kUnit, 200 * kUnit}));
  EXPECT_EQ(b->facing, (std::array<std::int32_t, 3>{100 * kUnit, 0, 0}));
  EXPECT_EQ(a->stats->s32(kStatsHpBase + 8), 10);
  EXPECT_EQ(b->stats->s32(kStatsHpBase + 8), 20);
  EXPECT_EQ(enemy_units_owned(), 2u);
}

TEST_F(UnitBase, PlacementFlagsAndCoordinates) {
  UseStage();
  struct Case {
    EnemyPlacement entry;
    std::int32_t x, z;
    std::uint8_t no_evade, ground_state, hovering;
  };
  // -2050 x 800 / 4100 = -400; 1000 x 800 / 4100 = 195 (truncated); -1025 x 300 / 4100 = -75, + 50.
  const Case cases[] = {
      {{3, -2050, 0, 0, 0, 0}, -400, 50, 0, 0, 0},
      {{3, 2049, 0, 0, 0, 0}, 399, 50, 0, 0, 0},  // 2049 x 800 / 4100 = 399.8
      {{3, 1000, -1025, 0, 0, 2}, 195, -25, 1, 0, 0},
      {{3, 0, 0, -30, 0, 4}, 0, 50, 0, 1, 0},
      {{3, 0, 0, 0, 0, 6}, 0, 50, 1, 1, 0},
  };
  for (const Case& c : cases) {
    // Frees slot 0, so the unit checked below must come from this case and not from the one
    // before.
    enemy_units_clear();
    EnemyRosterBuilder roster;
    roster.place(c.entry);
    enemy_data_install(roster.build());
    // The slots hold plain Unit pointers. The cast gives null for an empty slot, which the
    // assertion then catches.
    const auto* u = dynamic_cast<EnemyUnit*>(battle_globals().enemy_units[0]);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->x, c.x * kUnit) << c.entry.x;
    EXPECT_EQ(u->z, c.z * kUnit) << c.entry.z;
    EXPECT_EQ(u->no_evade, c.no_evade) << c.entry.flags;
    EXPECT_EQ(u->ground_state, c.ground_state) << c.entry.flags;
    EXPECT_EQ(u->hovering, c.hovering) << c.entry.flags;
  }
}

TEST_F(UnitBase, NinthEntryIsReadAsTheSetupFlags) {
  UseStage();
  EnemyRosterBuilder roster;
  for (int i = 0; i < 8; ++i) roster.place({static_cast<std::int16_t>(10 + i), 0, 0, 0, 0, 0});
  // Only the first four bytes of a ninth entry are written: its type, then the set-up flags (bit 0 forbids
  // escape, bit 2 is mode 2).
  roster.place({50, 0, 0, 0, 0, 0}).setup_flags(0x05);
  // HP values 100 to 107 run in step with types 10 to 17, so a record read one place off would
  // show in the checks below.
  for (std::size_t i = 0; i < 8; ++i) roster.stats(i, static_cast<std::int32_t>(100 + i), 0, 0);
  enemy_data_install(roster.build());
  auto& g = battle_globals();
  EXPECT_EQ(g.enemies_present, 8);
  EXPECT_EQ(enemy_units_owned(), 8u);
  // Bit 0 of 0x05 is set, so escape is forbidden. The ninth entry's type 50 creates no enemy and
  // the count stays at 8.
  EXPECT_EQ(g.escape_allowed, 0);
  EXPECT_EQ(g.placement_mode, 2);
  // Records follow the 4-byte end entry, one per placed enemy.
  for (std::size_t i = 0; i < 8; ++i) {
    ASSERT_NE(g.enemy_units[i], nullptr);
    EXPECT_EQ(g.enemy_units[i]->stats->s32(kStatsHpBase), static_cast<std::int32_t>(100 + i));
    EXPECT_EQ(g.enemy_units[i]->stats->s16(kStatsType), static_cast<std::int16_t>(10 + i));
  }
}

TEST_F(UnitBase, EmptySlotsStillAdvanceTheRecords) {
  UseStage();
  EnemyRosterBuilder roster;
  // Type 208 is just past the accepted range, so its slot stays empty.
  roster.place({208, 0, 0, 0, 0, 0}).place({4, 0, 0, 0, 0, 0});
  roster.stats(0, 111, 0, 0).stats(1, 222, 0, 0);
  enemy_data_install(roster.build());
  auto& g = battle_globals();
  // Entries are counted whether or not an enemy was made, so this number can be larger than the
  // number of units.
  EXPECT_EQ(g.enemies_present, 2);
  EXPECT_EQ(g.enemy_units[0], nullptr);
  ASSERT_NE(g.enemy_units[1], nullptr);
  // The record of the refused entry was still stepped over. Otherwise this enemy would have
  // received 111.
  EXPECT_EQ(g.enemy_units[1]->stats->s32(kStatsHpBase), 222);
}

TEST_F(UnitBase, DamagedEnemyDataStopsAtTheLastCompletePart) {
  UseStage();
  EnemyRosterBuilder roster;
  roster.place({4, 0, 0, 0, 0, 0}).place({5, 0, 0, 0, 0, 0}).setup_flags(1);
  roster.stats(0, 111, 0, 0).stats(1, 222, 0, 0);
  const auto full = roster.build();
  // Directory, palette and code list ends (12 bytes), two entries (24), end entry (4), records (2 x 92).
  ASSERT_EQ(full.size(), 12u + 24 + 4 + 184);
  struct Case {
    const char* name;
    std::size_t cut;
    std::uint8_t present;
    std::uint8_t escape;
    std::int32_t hp0, hp1;
    const char* report;
  };
  const Case cases[] = {
      {"whole", 0, 2, 0, 111, 222, nullptr},
      {"second record cut", 12 + 24 + 4 + 92 + 50, 2, 0, 111, 0, "(record reaches"},
      {"end entry cut", 12 + 24 + 2, 2, 1, 0, 0, "(placement table reaches"},
      {"second entry cut", 12 + 12 + 6, 1, 1, 0, 0, "(placement table reaches"},
      {"code list cut", 10, 0, 1, 0, 0, "(table reaches"},
      {"under four bytes", 3, 0, 1, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    enemy_units_clear();
    // Two rows expect the same report text, and the second would find nothing if the warning
    // counted as already given.
    runtime::warn_once_reset();
    auto& g = battle_globals();
    // Both globals start at values that the damaged cases must overwrite, so a set-up that
    // returned early without setting them would fail.
    g.escape_allowed = 0;
    g.enemies_present = 9;
    const std::string reports = Reports([&] { enemy_data_install(roster.build(c.cut)); });
    EXPECT_EQ(g.enemies_present, c.present) << c.name;
    EXPECT_EQ(g.escape_allowed, c.escape) << c.name;
    // Gives 0 for an empty slot as well as for a unit without a record, so the table needs only
    // one number for both.
    const auto hp = [&](std::size_t i) { return g.enemy_units[i] ? g.enemy_units[i]->stats->s32(kStatsHpBase) : 0; };
    EXPECT_EQ(hp(0), c.hp0) << c.name;
    EXPECT_EQ(hp(1), c.hp1) << c.name;
    if (c.report != nullptr) {
      EXPECT_NE(reports.find(c.report), std::string::npos) << c.name << reports;
    }
  }
}

TEST_F(UnitBase, SpriteKindsAreUploadedAndGivenToTheirEnemies) {
  UseStage();
  EnemyKindRowLayout row0;
  row0.palette = {0x1111, 0x0000, 0x2222};
  row0.width = 8;
  row0.height = 2;
  // One fill byte makes two equal halves of a 16-bit VRAM word, so 0x21 appears as 0x2121. Row 1
  // uses 0x43 to show which upload came last where two of them share a place.
  row0.pixel_fill = 0x21;
  row0.further_pages = 1;
  row0.cache_area = {0, 0, 40, 255};
  EnemyKindRowLayout row1;
  row1.width = 4;
  row1.height = 1;
  row1.pixel_fill = 0x43;
  EnemyKindRowLayout shared;
  EnemyKindBlockRecipe kind;
  kind.own_rows = {row0, row1};
  kind.shared_rows = {shared};
  kind.extra_blocks = {{9, 9, 9, 9}, {8, 8, 8, 8}};
  std::vector<std::uint32_t> layout_at, image_at, extra_at;
  const auto block = BuildEnemyKindBlock(kind, &layout_at, &image_at, &extra_at);

  EnemyRosterBuilder roster;
  // Sharing one block means any difference between the kinds comes from the upload order and the
  // palette list, not from their data.
  roster.kind_block(block, 2);  // kinds 0 and 1 read the same block
  roster.palette(1, {0x7C00, 0x03E0});
  roster.place({7, 0, 0, 0, 1, 0});
  enemy_data_install(roster.build());

  const auto& vram = psyq::gpu_state().vram;
  // VRAM is 1024 words of 16 bits across, so a word is at y x 1024 + x.
  const auto at = [&](int x, int y) { return vram[static_cast<std::size_t>(y) * 1024 + static_cast<std::size_t>(x)]; };
  // Kind 0: row 0 at (832, 0) with its further page at (896, 0); row 1 at (832, 256). Kind 1 then finds the
  // counter at 3: its row 0 at (896, 256), and from the fifth page on the last position again.
  EXPECT_EQ(at(832, 0), 0x2121);
  EXPECT_EQ(at(833, 1), 0x2121);
  EXPECT_EQ(at(896, 0), 0x2121);
  // Kind 1's further page wraps from 960 to (832, 256) over kind 0's row 1, and its row 1 reuses (896, 256).
  EXPECT_EQ(at(832, 256), 0x2121);
  EXPECT_EQ(at(896, 256), 0x4343);
  const EnemyKindData& k0 = enemy_kind_data(0);
  const EnemyKindData& k1 = enemy_kind_data(1);
  // Texture-page words: x / 64 | (y / 256) << 4.
  EXPECT_EQ(k0.pages[0], 13);
  EXPECT_EQ(k0.pages[1], 29);
  EXPECT_EQ(k0.pages[2], 13);  // the shared row takes row 0's page
  EXPECT_EQ(k1.pages[0], 30);
  EXPECT_EQ(k1.pages[1], 30);
  // Two rows of its own and one shared row.
  EXPECT_EQ(k0.rows, 3);
  // Kind 0's own palette from its row 0 block at (0, 506): CLUT word 506 << 6; colours, then with bit 15.
  EXPECT_EQ(k0.palette, 506 << 6);
  EXPECT_EQ(at(0, 506), 0x1111);
  EXPECT_EQ(at(2, 506), 0x2222);
  EXPECT_EQ(at(128, 506), 0x9111);
  // The copy sets bit 15, but a colour of 0 stays 0. That value is transparent on the PlayStation,
  // while 0x8000 would be drawn as black.
  EXPECT_EQ(at(129, 506), 0x0000);
  // Kind 1's palette list entry replaced its palette at (0, 507).
  EXPECT_EQ(k1.palette, 507 << 6);
  EXPECT_EQ(at(0, 507), 0x7C00);
  EXPECT_EQ(at(1, 507), 0x03E0);
  // The cache area from row 0's bytes (0, 0, 40, 255): (X + 1, Y + 1, X + 10, Y + 254).
  EXPECT_EQ(k0.cache_area, (std::array<std::int32_t, 4>{833, 1, 842, 254}));
  // The extra blocks of the first kind only.
  ASSERT_NE(enemy_roster_entry(0), nullptr);
  EXPECT_EQ(enemy_roster_entry(0)[0], 9);
  EXPECT_EQ(enemy_roster_entry(1)[0], 8);
  // Both kinds carry the same two extra blocks, so a null third entry shows that kind 1 added
  // none.
  EXPECT_EQ(enemy_roster_entry(2), nullptr);

  // The enemy of kind 1 holds its kind's tables, pages and palette.
  const auto* u = dynamic_cast<EnemyUnit*>(battle_globals().enemy_units[0]);
  ASSERT_NE(u, nullptr);
  ASSERT_NE(u->sprite_set, nullptr);
  // Comparing addresses shows that the sprite set refers to the kind's tables and holds no copy of
  // its own.
  EXPECT_EQ(u->sprite_set->layouts[1].data(), k1.layouts[1].data());
  EXPECT_EQ(u->sprite_set->tpage[0], 30);
  for (std::uint16_t p : u->sprite_set->palette) EXPECT_EQ(p, 507 << 6);
  // The palette word is in the low half and the texture page in the high half.
  EXPECT_EQ(u->own_palette, static_cast<std::uint32_t>((507 << 6) | (30 << 16)));
  EXPECT_EQ(u->row_layouts[0], k1.layouts[1].data());
  EXPECT_EQ(u->own_sprite_data[0], k1.animation.data());
  ASSERT_NE(u->tex_cache, nullptr);
  // Kind 1's first row has its page at (896, 256), and the cache area starts one word and one line
  // inside it.
  EXPECT_EQ(u->tex_cache->x0, 897);
  EXPECT_EQ(u->tex_cache->y0, 257);
  EXPECT_EQ(u->shared_cache, 0);
  // Layout offsets are those of the block the builder made.
  EXPECT_EQ(k0.layouts[0].size() + layout_at[0], block.size());
}

TEST_F(UnitBase, DamagedKindBlocksAreRefused) {
  UseStage();
  EnemyKindRowLayout row;
  row.image_outside = true;
  EnemyKindBlockRecipe kind;
  kind.own_rows = {row};
  kind.extra_blocks = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  // The first extra offset points past the block while the second stays valid, so the test can
  // tell skipping one entry from dropping the whole list.
  kind.extra_offset_outside = true;
  EnemyRosterBuilder roster;
  roster.kind_block(BuildEnemyKindBlock(kind));
  roster.kind_block(std::vector<std::uint8_t>(15, 1));  // 15 bytes describe nothing, whatever they hold
  // The enemy uses kind 1, the one whose block is refused.
  roster.place({7, 0, 0, 0, 1, 0});
  std::string reports = Reports([&] { enemy_data_install(roster.build()); });
  EXPECT_NE(reports.find("(row image reaches past its block)"), std::string::npos) << reports;
  EXPECT_NE(reports.find("(extra block reaches past its block)"), std::string::npos) << reports;
  // The offset past the block is skipped; the second listed block is kept.
  ASSERT_NE(enemy_roster_entry(0), nullptr);
  EXPECT_EQ(enemy_roster_entry(0)[0], 5);
  // A refused block leaves the kind with no rows, and kind numbers do not shift: it is still kind
  // 1.
  EXPECT_EQ(enemy_kind_data(1).rows, 0);
  EXPECT_EQ(reports.find("(kind row"), std::string::npos) << reports;  // the 15-byte block was never read
  // A row whose image is refused gets no texture page, so the entry keeps its 0.
  EXPECT_EQ(enemy_kind_data(0).pages[0], 0);
  // Missing sprite data does not stop the enemy from being created.
  ASSERT_NE(battle_globals().enemy_units[0], nullptr);
}

TEST_F(UnitBase, RecordsPassThroughTheEnemyPatches) {
  UseStage();
  kv::test::TempDir dir;
  kv::test::BuildModPackage(dir.path(), {"a", "1", {{"a.patch", "enemy 7 hp 1000 1234\n"}}});
  // Mods loaded earlier are dropped first, so that the source set next is the one that gets read.
  mods::reset_loaded_mods();
  mods::set_mods_source(dir.path().string(), "a");
  EnemyRosterBuilder roster;
  roster.place({7, 0, 0, 0, 0, 0}).place({8, 0, 0, 0, 0, 0});
  // Both records hold HP 1000, the old value named in the patch line, so only the enemy type can
  // decide which of them changes.
  roster.stats(0, 1000, 0, 0).stats(1, 1000, 0, 0);
  const auto bytes = roster.build();
  (void)Reports([&] { enemy_data_install(bytes); });
  auto& g = battle_globals();
  EXPECT_EQ(g.enemy_units[0]->stats->s32(kStatsHpBase), 1234);
  EXPECT_EQ(g.enemy_units[1]->stats->s32(kStatsHpBase), 1000);  // no line names type 8
}

}  // namespace
}  // namespace kv::game::battle
