// Tests of the movement and targeting helpers: distances and directions from the integer parts of 1.12 points,
// aims under gravity, reach speeds, random points with their draws in order, the stage-edge and obstacle tests
// of unit_move_on_stage, and the walking steps of units.
#include "game/battle/units/movement.h"

#include <gtest/gtest.h>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"

namespace kv::game::battle {
namespace {

using kv::test::RngDrawLog;
using runtime::Fx12;

using kv::test::kUnit;

class Movement : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    kv::test::BattleProgramImage image;
    image.math_tables();
    harness_.install_program_image(image);
    // A stage area of x -100..100 and z -50..50 whole units, no floor grid, no volumes.
    stage_globals().area = {-100 * kUnit, -50 * kUnit, 100 * kUnit, 50 * kUnit};
  }

  // A unit at whole-unit (x, y, z) with collision sizes 1 (2.0 units each side, 4.0 high) and look-ahead 32.
  struct Body {
    EnemyUnit unit;
    UnitStats stats;
    Body(std::int32_t x, std::int32_t y, std::int32_t z) {
      unit.x = x * kUnit;
      unit.y = y * kUnit;
      unit.z = z * kUnit;
      unit.half_width = unit.height = unit.half_depth = 1;
      unit.look_ahead = 32;
      unit.stats = &stats;
    }
  };

  kv::test::BattleHarness harness_;
};

TEST_F(Movement, DistancesUseTheIntegerPartsOfTheDifferences) {
  struct Case {
    const char* name;
    psyq::LongVector a, b;
    std::int32_t point, flat;
  };
  const Case cases[] = {
      {"3-4-5 in x-y", {0, 0, 0}, {3 * kUnit, 4 * kUnit, 0}, 5 * kUnit, 3 * kUnit},
      {"5-12-13 in x-z", {0, 0, 0}, {5 * kUnit, 0, 12 * kUnit}, 13 * kUnit, 13 * kUnit},
      {"2-3-6 gives 7", {2 * kUnit, 3 * kUnit, 6 * kUnit}, {0, 0, 0}, 7 * kUnit, 6 * kUnit},
      {"closer than one unit is 0", {kUnit - 1, kUnit - 1, kUnit - 1}, {0, 0, 0}, 0, 0},
      // (0 - 0.5) >> 12 is -1: the fraction rounds down.
      {"half a unit below rounds to -1", {0, 0, 0}, {kUnit / 2, 0, 0}, kUnit, kUnit},
      // A difference of 65536 units is 0 as a 16-bit integer part.
      {"16-bit integer parts wrap", {0, 0, 0}, {65536 * kUnit, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(point_distance(c.a, c.b).raw, c.point) << c.name;
    EXPECT_EQ(flat_distance(c.a, c.b).raw, c.flat) << c.name;
  }
}

TEST_F(Movement, DirectionsDivideByTheIntegerDistance) {
  const Vec4 origin{0, 0, 0, 9};
  Vec4 out{};
  // n = 5: 12288 / 5 = 2457, 16384 / 5 = 3276 (truncated), w = 0.
  direction_unit(out, origin, {3 * kUnit, 4 * kUnit, 0, 0});
  EXPECT_EQ(out, (Vec4{2457, 3276, 0, 0}));
  direction_unit(out, origin, {-3 * kUnit, -4 * kUnit, 0, 0});
  EXPECT_EQ(out, (Vec4{-2457, -3276, 0, 0}));
  // Closer than one unit: n = 1, the raw difference.
  direction_unit(out, origin, {0x800, 0x400, 0x100, 0});
  EXPECT_EQ(out, (Vec4{0x800, 0x400, 0x100, 0}));
  // Flat: y ignored in n and written 0.
  direction_flat_unit(out, origin, {3 * kUnit, 99 * kUnit, 4 * kUnit, 0});
  EXPECT_EQ(out, (Vec4{2457, 0, 3276, 0}));
  direction_flat(out, origin, {3 * kUnit, 99 * kUnit, 4 * kUnit, 0}, runtime::Whole{2});
  EXPECT_EQ(out, (Vec4{4914, 0, 6552, 0}));
  // 3D step: n = 7: 8192 / 7 = 1170, 12288 / 7 = 1755, 24576 / 7 = 3510.
  step_toward(out, origin, {2 * kUnit, 3 * kUnit, 6 * kUnit, 0}, runtime::Whole{3});
  EXPECT_EQ(out, (Vec4{3510, 5265, 10530, 0}));
}

TEST_F(Movement, VectorAnglesGiveYawAndPitch) {
  Vec4 out{};
  vector_angles(out, {4096, 0, 0, 0});
  EXPECT_EQ(out, (Vec4{0, 0, 0, 0}));
  vector_angles(out, {0, 0, 4096, 0});
  EXPECT_EQ(out, (Vec4{0, 1024, 0, 0}));
  // Straight down (y grows downward): pitch = atan2(4096, 0) = 1024.
  vector_angles(out, {0, 4096, 0, 0});
  EXPECT_EQ(out[0], 1024);
}

TEST_F(Movement, AimAtUnitFliesUnderGravityWithTheFixedZFactor) {
  Body from(0, 0, 0), to(6, 0, 8);
  to.unit.height = 3;
  struct Case {
    const char* name;
    std::int32_t speed, kind;
    Vec4 v;
    std::int32_t time;
  };
  // Flat distance 10 units = 40960. Speed 2: T = 20480, T >> 12 = 5; n = 10: 24576 / 10 = 2457,
  // 32768 / 10 = 3276; z always x 24.
  const Case cases[] = {
      {"ground aim", 2, 0, {4914, -10240, 3276 * 24, 0}, 20480},
      // Body: h = 3 x 2.0: vy = -24576 / 5 - 10240 = -4915 - 10240.
      {"body aim", 2, 1, {4914, -15155, 3276 * 24, 0}, 20480},
      // Head: h = 3 x 4.0: -49152 / 5 = -9830.
      {"head aim", 2, 2, {4914, -20070, 3276 * 24, 0}, 20480},
      // Speed 0 counts as 1: T = 40960, vy = 0 / 10 - 20480; x factor 1.
      {"speed 0", 0, 0, {2457, -20480, 3276 * 24, 0}, 40960},
  };
  for (const Case& c : cases) {
    Vec4 out{};
    EXPECT_EQ(aim_at_unit(out, from.unit, to.unit, runtime::Whole{c.speed}, c.kind), runtime::Fx12{c.time}) << c.name;
    EXPECT_EQ(out, c.v) << c.name;
  }
}

TEST_F(Movement, ReachSpeedAndJumpReach) {
  // point.y = -8 units: k = -16. n = 4: sqrt(25 - 16) = 3.
  const Vec4 point{0, -8 * kUnit, 0, 0};
  EXPECT_EQ(reach_speed_of(2, runtime::Whole{4}, runtime::Fx12{point[1]}), (3 + 5) * 2);
  // r = -8 is not positive: the second formula, sqrt(81 - 16) = sqrt(65) = 8 through the table: -(8 + 9).
  EXPECT_EQ(reach_speed_of(-1, runtime::Whole{4}, runtime::Fx12{point[1]}), -17);
  Body b(0, 0, 0);
  b.unit.speed = 3;
  EXPECT_EQ(b.unit.reach_speed(runtime::Whole{4}, &point), 24);

  PartyUnit m;
  // m = 5: j = (5 - 3) x speed; speed 20: 40 / 5 = 8; speed 2: 4 < 5 gives 1.
  m.speed = 20;
  EXPECT_EQ(m.jump_reach(4, point), 8);
  m.speed = 2;
  EXPECT_EQ(m.jump_reach(4, point), 1);
  m.speed = -20;
  EXPECT_EQ(m.jump_reach(4, point), 1);
}

TEST_F(Movement, RandomPointNearDrawsTheAnglesInOrder) {
  const Vec4 centre{10 * kUnit, 20 * kUnit, 30 * kUnit, 5};
  Vec4 out{};
  // A = 1024 (straight up: cos 0, sin 1.0), then B from raw 0: -1024.
  auto log = RngDrawLog::Scripted({1024, 0});
  random_point_near(out, centre, runtime::Whole{3});
  EXPECT_EQ(out, (Vec4{10 * kUnit, 20 * kUnit - 3 * 4096, 30 * kUnit, 0}));
  EXPECT_EQ(log.values(), (std::vector<std::uint32_t>{1024, 0}));
  // A = 0 (raw 4096 mod 4096), B = -1024 + 1024 = 0: along +x.
  log = RngDrawLog::Scripted({4096, 1024});
  random_point_near(out, centre, runtime::Whole{3});
  EXPECT_EQ(out, (Vec4{10 * kUnit + 3 * 4096, 20 * kUnit, 30 * kUnit, 0}));
  // A = 0, B = -1024 + 2048 mod 2048 = -1024: along -z.
  log = RngDrawLog::Scripted({0, 2048});
  random_point_near(out, centre, runtime::Whole{3});
  EXPECT_EQ(out, (Vec4{10 * kUnit, 20 * kUnit, 30 * kUnit - 3 * 4096, 0}));
  EXPECT_EQ(log.count(), 2u);
}

TEST_F(Movement, RandomBetweenCountsFromA) {
  auto log = RngDrawLog::Scripted({13, 13});
  EXPECT_EQ(random_between(5, 5), 5);
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(random_between(10, 0), 13);  // range 10 counted from 10
  EXPECT_EQ(random_between(-75, 100), -75 + 13);
}

TEST_F(Movement, MoveOnStageStopsAtTheStageEdges) {
  struct Case {
    const char* name;
    std::int32_t x, z;    // whole units
    std::int32_t dx, dz;  // whole units per tick
    std::int32_t reach;   // whole units
    bool free;
    Vec4 point;
    std::uint8_t edge;
  };
  // hd = 1: ZMAX = 50 + 2 + 4 = 56, stop point 50 + 2 + 14 = 66; x stop points -110 and 110. The moved box
  // lies (dx x 32 + 8) units on: any step of a whole unit or none pushes it past x = 100 from x = 95.
  const Case cases[] = {
      {"inside: free whatever the reach", 0, 0, 1, 0, 1000, true, {}, 0},
      {"still with a corner outside: own position", 95, 0, 0, 0, 50, false, {95 * kUnit, 0, 0, 0}, 0},
      {"along x within reach of the edge", 95, 0, 1, 0, 5, false, {110 * kUnit, 0, 0, 0}, 1},
      {"along x farther than the reach", 95, 0, 1, 0, 4, true, {}, 0},
      {"along z within reach", 0, 45, 0, 1, 11, false, {0, 0, 66 * kUnit, 0}, 1},
      {"along z farther than the reach", 0, 45, 0, 1, 10, true, {}, 0},
      // E = |95 - 100| = 5 <= DZ = 11: stopped at z without the edge flag, whatever the reach.
      {"along z near the right edge", 95, 45, 0, 1, 0, false, {95 * kUnit, 0, 66 * kUnit, 0}, 0},
      // Diagonal: DX = 5 < DZ = 11: the x bound.
      {"diagonal, x bound nearer", 95, 45, 1, 1, 5, false, {110 * kUnit, 0, 45 * kUnit, 0}, 1},
      {"diagonal out of reach", 95, 45, 1, 1, 4, true, {}, 0},
      // From x = 0, z = 45: DZ = 11 < DX = 100: the z bound.
      {"diagonal, z bound nearer", 0, 45, 1, 1, 11, false, {0, 0, 66 * kUnit, 0}, 1},
  };
  for (const Case& c : cases) {
    Body b(c.x, 0, c.z);
    b.unit.ground_state = 1;  // no floor step
    b.unit.stopped_at_edge = 1;
    Vec4 out{};
    unit_move_on_stage(out, b.unit, Fx12{c.dx * kUnit}, Fx12{c.dz * kUnit}, Fx12{c.reach * kUnit});
    EXPECT_EQ(way_is_free(out), c.free) << c.name;
    if (!c.free) {
      EXPECT_EQ(out, c.point) << c.name;
    }
    EXPECT_EQ(b.unit.stopped_at_edge, c.edge) << c.name;
  }
}

TEST_F(Movement, MoveOnStageIsBlockedByAUnitWithinReach) {
  auto& g = battle_globals();
  Body mover(0, 0, 0), other(20, 0, 0);
  g.party_units[0] = &mover.unit;
  g.enemy_units[0] = &other.unit;
  struct Case {
    const char* name;
    std::int32_t reach;
    bool pass_through, other_out;
    bool free;
  };
  // The other unit is one cell centred 20 units ahead; the swept solid between the current and the moved box
  // holds its centre.
  const Case cases[] = {
      {"within reach", 30, false, false, false},
      {"cell centre beyond the reach", 19, false, false, true},
      {"pass-through byte", 30, true, false, true},
      {"other unit out of action", 30, false, true, true},
  };
  for (const Case& c : cases) {
    mover.unit.overlap_check = c.pass_through ? 1 : 0;
    other.stats.set_u8(kStatsStatus, c.other_out ? 0x01 : 0);
    Vec4 out{};
    unit_move_on_stage(out, mover.unit, Fx12{kUnit}, Fx12{0}, Fx12{c.reach * kUnit});
    EXPECT_EQ(way_is_free(out), c.free) << c.name;
    if (!c.free) {
      EXPECT_EQ(out, (Vec4{20 * kUnit, 0, 0, 0})) << c.name;
    }
  }
  g.party_units[0] = nullptr;
  g.enemy_units[0] = nullptr;
}

TEST_F(Movement, MoveOnStageCutsVolumesIntoCellsOf400Units) {
  Body mover(0, 0, 0);
  // 800 units long: two cells along x (20..420 and 420..820), one along z; y -50..0 (centre -25).
  stage_globals().volumes[3] = {20 * kUnit, -50 * kUnit, -10 * kUnit, 820 * kUnit, 0, 10 * kUnit, kVolumeSolid};
  struct Case {
    const char* name;
    std::int32_t reach;
    bool free;
  };
  // The first cell's centre (220) lies inside the swept solid (its right side is the moved box's 41 plus half
  // the cell, 200); the volume's own centre (420) would not.
  const Case cases[] = {{"first cell within reach", 230, false}, {"no cell centre within reach", 200, true}};
  for (const Case& c : cases) {
    Vec4 out{};
    unit_move_on_stage(out, mover.unit, Fx12{kUnit}, Fx12{0}, Fx12{c.reach * kUnit});
    EXPECT_EQ(way_is_free(out), c.free) << c.name;
    if (!c.free) {
      EXPECT_EQ(out, (Vec4{220 * kUnit, -25 * kUnit, 0, 0})) << c.name;
    }
  }
  // An unused volume (kind 0) is skipped.
  stage_globals().volumes[3].kind = kVolumeUnused;
  Vec4 out{};
  unit_move_on_stage(out, mover.unit, Fx12{kUnit}, Fx12{0}, Fx12{230 * kUnit});
  EXPECT_TRUE(way_is_free(out));
}

TEST_F(Movement, WalkToTargetStepsArrivesOrStops) {
  auto& g = battle_globals();
  g.ticks = 2;
  Body walker(0, 0, 0), target(60, 0, 0);
  g.party_units[0] = &walker.unit;
  g.enemy_units[0] = &target.unit;
  Unit& w = walker.unit;
  w.speed = 2 * kUnit;
  w.hovering = 1;  // keeps its height: no floor below the target
  w.target = &target.unit;
  w.keep_distance = 10;
  // Near side (0) with the unit left of the target: x = 60 - (10 + 2 + 2) = 46.
  w.heading = 700;
  w.turn_remainder = 300;
  w.look_ahead = 12;
  w.head_for_destination();
  EXPECT_EQ(w.heading, 0);
  EXPECT_EQ(w.turn_remainder, 0);
  EXPECT_EQ(w.look_ahead, 32);
  // One frame: straight along +x by speed x ticks.
  EXPECT_EQ(w.walk_to_target(1), 0);
  EXPECT_EQ(w.x, 4 * kUnit);
  EXPECT_EQ(w.velocity, (std::array<std::int32_t, 3>{2 * kUnit, 0, 0}));
  // 46 units to the point, through the table square root: sqrt(2116) gives 45 (index 132: 5882 << 5 >> 12).
  EXPECT_EQ(w.walk_distance, 45 * kUnit);
  // Planning only: velocity set, position kept.
  EXPECT_EQ(w.walk_to_target(0), 0);
  EXPECT_EQ(w.x, 4 * kUnit);
  // Within a step of the point: put on it.
  w.x = 43 * kUnit;
  EXPECT_EQ(w.walk_to_target(1), 1);
  EXPECT_EQ(w.x, 46 * kUnit);
  // Side 1 with the target exactly at the unit's x fixes side 3.
  Body straight(60, 0, -20);
  straight.unit.keep_distance = 2;  // gap 6
  straight.unit.target = &target.unit;
  straight.unit.approach_side = 1;
  straight.unit.hovering = 1;
  Vec4 p{};
  EXPECT_TRUE(straight.unit.next_move_point(p));
  EXPECT_EQ(straight.unit.approach_side, 3);
  EXPECT_EQ(p[0], (60 + 6) * kUnit);
  // Side 1 with the target left of the unit fixes side 2: x = 60 - 6.
  Body right(90, 0, 30);
  right.unit.keep_distance = 2;
  right.unit.target = &target.unit;
  right.unit.approach_side = 1;
  right.unit.hovering = 1;
  EXPECT_TRUE(right.unit.next_move_point(p));
  EXPECT_EQ(right.unit.approach_side, 2);
  EXPECT_EQ(p, (Vec4{54 * kUnit, 0, 0, 0}));
  // No target: 2.
  w.target = nullptr;
  EXPECT_EQ(w.walk_to_target(1), 2);
  g.party_units[0] = nullptr;
  g.enemy_units[0] = nullptr;
}

TEST_F(Movement, ApproachAnswersByDestinationApproachPointAndDistance) {
  auto& g = battle_globals();
  struct Case {
    const char* name;
    bool with_object;
    std::int16_t keep;
    std::uint8_t fixed;
    std::int32_t destination_x;  // whole units (the stage ends at 100)
    std::int32_t object_x;
    bool object_out;
    bool expected;
  };
  const Case cases[] = {
      {"no object", false, 10, 0, 0, 50, false, true},
      {"keep distance 0", true, 0, 0, 0, 50, false, true},
      {"fixed destination free", true, 10, 1, 20, 50, false, true},
      {"fixed destination off the stage, object far", true, 10, 1, 500, 50, false, false},
      {"fixed destination off the stage, object within keep", true, 10, 1, 500, 8, false, true},
      {"approach point free", true, 10, 0, 0, 50, false, true},
      {"target out of action and far", true, 10, 0, 0, 50, true, false},
  };
  for (const Case& c : cases) {
    Body unit(0, 0, 0), object(c.object_x, 0, 0);
    g.party_units[0] = &unit.unit;
    g.enemy_units[0] = &object.unit;
    unit.unit.hovering = 1;
    unit.unit.keep_distance = c.keep;
    unit.unit.fixed_destination = c.fixed;
    unit.unit.destination = {c.destination_x * kUnit, 0, 0, 0};
    unit.unit.target = &object.unit;
    unit.unit.direct_approach = 1;
    if (c.object_out) object.stats.set_u8(kStatsStatus, 0x01);
    EXPECT_EQ(unit.unit.approach(c.with_object ? &object.unit : nullptr, 1), c.expected) << c.name;
    if (c.with_object && c.keep != 0) {
      EXPECT_EQ(unit.unit.direct_approach, 0) << c.name;
    }
  }
  g.party_units[0] = nullptr;
  g.enemy_units[0] = nullptr;
}

TEST_F(Movement, WalkSteersAroundAUnitInTheWay) {
  auto& g = battle_globals();
  g.ticks = 1;
  for (const bool blocked : {false, true}) {
    Body walker(0, 0, 0), blocker(40, 0, 0);
    g.party_units[0] = &walker.unit;
    g.enemy_units[0] = blocked ? &blocker.unit : nullptr;
    Unit& w = walker.unit;
    w.speed = 2 * kUnit;
    w.hovering = 1;
    w.fixed_destination = 1;
    w.destination = {80 * kUnit, 0, 0, 0};
    w.head_for_destination();
    EXPECT_EQ(w.walk_to_target(1), 0) << blocked;
    if (!blocked) {
      EXPECT_EQ(w.turn_remainder, 0);
      EXPECT_EQ(w.velocity, (std::array<std::int32_t, 3>{2 * kUnit, 0, 0}));
    } else {
      // The first block turns the walk by whole steps of 113 (toward +z: the blocking point lies straight ahead).
      EXPECT_GT(w.turn_remainder, 0);
      EXPECT_EQ(w.turn_remainder % 113, 0);
      EXPECT_GT(w.velocity[2], 0);
      EXPECT_EQ(w.z, w.velocity[2]);
    }
  }
  g.party_units[0] = nullptr;
  g.enemy_units[0] = nullptr;
}

}  // namespace
}  // namespace kv::game::battle
