// Tests of the walk regions, zones and obstacles: zone cells and shapes, the lists bounded by the walk data,
// floor heights, obstacle tests and steering, the leader's walking step, groups and the proximity tests.
#include "game/field/world/walk_regions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/field/core/field_context.h"
#include "game/field/core/map_loading.h"
#include "game/field/script/script_triggers.h"
#include "game/field/world/actor_motion.h"
#include "runtime/host/controller.h"
#include "tests/game/field/map_units.h"
#include "tests/game/field/world/walk_ground.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/walk_data_builder.h"

namespace kv::game::field {
namespace {

using kv::test::ActorHarness;
using kv::test::MapEntryBuilder;
using kv::test::WalkDataBuilder;
using kv::test::ZoneShape;

// Base of the tests that need a loaded map. The leader's steering state lives outside the actors,
// in what leader_control_reset() clears, so it is reset on both sides of a test. Both resets run
// while h_ and math_ exist, because members are built before the constructor body and destroyed
// after the destructor body.
class WalkTest : public ::testing::Test {
 protected:
  WalkTest() { leader_control_reset(); }
  ~WalkTest() override { leader_control_reset(); }

  // Takes the map entry by value, so placing the walk data changes this copy and not the caller's.
  // The data must be placed before set_map() hands the entry to the harness.
  void set_walk(const WalkDataBuilder& walk, MapEntryBuilder map = ActorHarness::DefaultMap()) {
    walk.place(map);
    h_.set_map(map);
  }

  /// An actor in a slot at a place in whole units, facing +x, on layer 5.
  Actor* actor(int slot, WholePoint place, std::uint32_t flags = actor_flag::kDefaults) {
    // Spawning already looks up the floor, so call set_walk() first: the returned actor may have
    // another height or layer than the ones passed in, which the floor tests rely on.
    return h_.spawn(slot, 0, place, 0, 5, flags);
  }

  // The counter is in the same fixed-point units as speeds and positions, 4,096 to a unit, so one
  // base step adds 12,288.
  static std::int32_t walked() { return field_context().script_globals.s32(fs::kWalkCounter); }

  ActorHarness h_;
  kv::test::FieldMathDisc math_;
};

/// The shape tests need only the field's square root.
class MathTest : public ::testing::Test {
 protected:
  kv::test::FieldMathDisc math_;
};
using ZoneShapeTest = MathTest;
using ObstacleTest = MathTest;

// ---- Zones ----

TEST_F(WalkTest, ZoneCellIndexCountsCellsFromTheGridOriginTruncatingTowardsZero) {
  // Cells are 128 units wide, and the expected values follow (x - origin) / 128 + 1 on both axes,
  // with index = row * 4 + column. For (1100, 2100) both quotients are 0, giving 1 * 4 + 1 = 5.
  // For z = 2255 the quotient is 1, giving row 2 and cell 9.
  set_walk(WalkDataBuilder().grid(4, 3).origin(1000, 2000));
  struct Case {
    int x, z, cell;
  };
  // Truncation sends distances -127 to 127 to quotient 0, so column 1 is wider than the others. At
  // 871 the distance is -129, whose quotient -1 would still name column 0, so the lower bound has
  // to be taken on the distance itself.
  const std::vector<Case> cases{
      {1100, 2100, 5},   // one cell in on both axes
      {900, 2100, 5},    // 100 units left of the origin: still column 1
      {872, 2000, 4},    // exactly 128 to the left: column 0
      {871, 2000, -1},   // further left: outside
      {1383, 2000, 7},   // the last column
      {1384, 2000, -1},  // (width - 1) x 128 from the origin: outside
      {1000, 2255, 9},  {1000, 2256, -1}, {1000, 1871, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zone_cell_index(c.x, c.z), c.cell) << c.x << "," << c.z;
    EXPECT_EQ(zone_cell_index(nullptr, c.x, c.z), c.cell) << "the service's actor is not used";
  }
}

TEST_F(WalkTest, ZoneCellIndexIsMinusOneWithoutWalkData) {
  // An empty block stands for a map without walk data. Both lookups must answer with their
  // "nothing here" value, and a list count is 0 rather than -1.
  h_.field().set_map_data({});
  EXPECT_EQ(zone_cell_index(0, 0), -1);
  EXPECT_EQ(zone_list_count(0, zone_kind::kWalkRegions), 0);
}

// Shape, bounding box, height range and enabled byte must all agree before a point is inside.
// Limits are inclusive: x = 100 is in the box and 101 is out, y = 10 is in the range and 11 is
// out.
TEST_F(ZoneShapeTest, ContainmentFollowsEachShapeItsBoxHeightAndEnabledByte) {
  const ZoneShape triangle = ZoneShape::Triangle({{{0, 0}, {0, 100}, {100, 0}}});
  // The same three corners in the opposite order. The side tests are signed, so vertex order is
  // part of the data's contract and a reversed triangle contains no point, not even (10, 10).
  const ZoneShape reversed = ZoneShape::Triangle({{{0, 0}, {100, 0}, {0, 100}}});
  const ZoneShape square = ZoneShape::Quad({{{0, 0}, {0, 100}, {100, 100}, {100, 0}}});
  const ZoneShape diamond = ZoneShape::Quad({{{50, 0}, {0, 50}, {50, 100}, {100, 50}}});
  const ZoneShape box = ZoneShape::Box(0, 0, 100, 100);
  const ZoneShape ellipse = ZoneShape::Ellipse(100, 100, 50, 20);
  // This variant and the next are copies of the plain box with one field changed, so a miss at
  // (50, 50) can come from that field alone.
  ZoneShape disabled = box;
  disabled.enabled = 0;
  ZoneShape unknown = box;
  unknown.shape = 7;
  struct Case {
    std::string name;
    ZoneShape shape;
    int x, z, y;
    bool inside;
  };
  // The ellipse has centre (100, 100) and radii 50 and 20. Point (110, 118) gives (10/50)^2 +
  // (18/20)^2 = 0.85 and is inside; (130, 118) gives 0.36 + 0.81 = 1.17 and is outside, although
  // both lie in the bounding box. Likewise (10, 10) is in the diamond's box, but its sum 20 falls
  // short of the edge x + z = 50.
  const std::vector<Case> cases{
      {"triangle inside", triangle, 10, 10, 0, true},
      {"triangle, in its box beyond the long edge", triangle, 60, 60, 0, false},
      {"triangle on its long edge", triangle, 50, 50, 0, true},
      {"the other winding holds nothing", reversed, 10, 10, 0, false},
      {"square inside", square, 50, 50, 0, true},
      {"square corner", square, 100, 100, 0, true},
      {"diamond centre", diamond, 50, 50, 0, true},
      {"diamond, in its box outside a corner", diamond, 10, 10, 0, false},
      {"box", box, 100, 0, 0, true},
      {"box edge passed", box, 101, 50, 0, false},
      {"ellipse on the x radius", ellipse, 150, 100, 0, true},
      {"ellipse inside near the z radius", ellipse, 110, 118, 0, true},
      {"ellipse outside near the z radius", ellipse, 130, 118, 0, false},
      {"ellipse outside its box", ellipse, 151, 100, 0, false},
      {"height at the top of the range", box.heights(-10, 10), 50, 50, 10, true},
      {"height above the range", box.heights(-10, 10), 50, 50, 11, false},
      {"disabled", disabled, 50, 50, 0, false},
      {"unknown shape", unknown, 50, 50, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = kv::test::BuildZoneShape(c.shape, WalkDataBuilder::kShapeHeadBytes);
    EXPECT_EQ(zone_region_contains(BlockView{bytes}, c.x, c.z, c.y), c.inside) << c.name;
  }
}

// Counts and offsets in the walk data are not taken at face value: a list is shortened to the
// whole records that fit in the block.
TEST_F(WalkTest, ZoneListsAreCutToTheWalkDataBlock) {
  // One layer zone in cell 5; the damaged variants name more records than the block holds, or lie outside it.
  const WalkDataBuilder good = WalkDataBuilder().grid(4, 4).layer_zone(5, ZoneShape::Box(0, 0, 10, 10), 3);
  struct Case {
    std::string name;
    WalkDataBuilder walk;
    int count;
  };
  // Offset 4 + 16 * 96 = 1,540 still reaches the single record, so a count of 500 is cut to 1.
  // Twenty bytes further on no whole record is left, and a count of 3 becomes 0. Offset 0x7FFFFFF0
  // is 15 short of the largest signed 32-bit value, so adding a list size to it in that type would
  // overflow.
  const std::vector<Case> cases{
      {"as built", good, 1},
      {"count past the end", WalkDataBuilder(good).damage_list(5, 2, 500, 4 + 16 * 96), 1},
      {"offset past the end", WalkDataBuilder(good).damage_list(5, 2, 1, 0x7FFFFFF0), 0},
      {"offset leaving half a record", WalkDataBuilder(good).damage_list(5, 2, 3, 4 + 16 * 96 + 20), 0},
  };
  for (const Case& c : cases) {
    h_.field().set_map_data(c.walk.map_data(ActorHarness::DefaultMap()));
    EXPECT_EQ(zone_list_count(5, zone_kind::kLayer), c.count) << c.name;
    const ZoneList list = zone_list(5, zone_kind::kLayer);
    // Holds for damaged lists too: the records counted fit in the bytes the list covers, and the
    // record just past the last is invalid. Code that loops up to count therefore stays inside the
    // block.
    EXPECT_LE(list.count * list.stride, list.bytes.size()) << c.name;
    EXPECT_FALSE(list.record(list.count).valid()) << c.name;
  }
  // A cell whose header lies past the block has no lists.
  h_.field().set_map_data(good.map_data(ActorHarness::DefaultMap()));
  // A 4 by 4 grid has cells 0 to 15, so 16 is the first one past it, and -1 is what
  // zone_cell_index() gives outside the grid. Passing that result straight on must yield an empty
  // list.
  EXPECT_EQ(zone_list_count(16, zone_kind::kLayer), 0);
  EXPECT_EQ(zone_list_count(-1, zone_kind::kLayer), 0);
  // The list kind is bounded as well as the cell, here for a cell that does have a list.
  EXPECT_EQ(zone_list_count(5, 16), 0);
}

TEST_F(WalkTest, TalkProbeQueriesAndTheServiceTestTheCellsProbeShapes) {
  set_walk(WalkDataBuilder()
               .grid(4, 4)
               .probe_shape(5, ZoneShape::Box(0, 0, 20, 20))
               .probe_shape(5, ZoneShape::Box(30, 0, 60, 20)));
  // The query table works in steps: find the cell, count its shapes, then test one shape by index.
  // Point (40, 10) misses shape 0, which ends at x = 20, and hits shape 1, which spans 30 to 60.
  const TalkZoneQueries& q = talk_zone_queries();
  EXPECT_EQ(q.cell_at(0, 40, 10), 5);
  EXPECT_EQ(q.shape_count(5), 2);
  EXPECT_EQ(q.test_point(0, 0, 40, 10, 0), 0);
  EXPECT_EQ(q.test_point(0, 1, 40, 10, 0), 1);
  EXPECT_EQ(q.test_point(0, 2, 40, 10, 0), 0) << "no third shape";
  // This form is given no cell, so it has to find the cell from the point itself before testing
  // shape 0.
  EXPECT_TRUE(zone_region_contains(nullptr, 0, 10, 10, 0));
}

TEST_F(WalkTest, LayerZonesGiveTheLayerOfTheZoneUnderTheScreenPosition) {
  set_walk(WalkDataBuilder().grid(4, 4).layer_zone(5, ZoneShape::Box(0, 0, 50, 50).heights(-5, 5), 9));
  struct Case {
    std::string name;
    std::int16_t sx, sy;
    std::uint16_t layer;
    std::uint32_t flags;
    std::int32_t y;
    std::uint16_t expected;
  };
  // The screen position serves as x and z, while the height comes from the actor's fixed-point y.
  // At 70 the cell is still 5 but the box has ended; at -200 there is no cell; 6 units is one
  // above the range. In each of these the old layer stays.
  const std::vector<Case> cases{
      {"inside", 20, 20, 5, actor_flag::kDefaults, 0, 9},
      {"outside the zone", 70, 20, 5, actor_flag::kDefaults, 0, 5},
      {"outside the grid", -200, 20, 5, actor_flag::kDefaults, 0, 5},
      {"above its height range", 20, 20, 5, actor_flag::kDefaults, 6 * kUnit, 5},
      {"layer kept", 20, 20, 5, actor_flag::kDefaults | actor_flag::kLayerKept, 0, 5},
      {"not linked (layer 0)", 20, 20, 0, actor_flag::kDefaults, 0, 0},
  };
  for (const Case& c : cases) {
    // A bare actor rather than a spawned one, so no floor lookup can change the height or layer
    // before the call under test.
    Actor a;
    a.screen_pos = {c.sx, c.sy};
    a.layer = c.layer;
    a.flags = c.flags;
    a.position[1] = c.y;
    actor_zone_layer(&a);
    EXPECT_EQ(a.layer, c.expected) << c.name;
  }
}

// ---- Floor ----

TEST_F(WalkTest, FloorPutsTheActorOnTheFirstRegionUnderIt) {
  // Its plane lies under every place used here, so it has to be the last region added: the first
  // match wins, and placed earlier it would hide the others. Its height range of -100 to 100 is
  // what leaves the actor at y = 500 without a region.
  kv::test::WalkRegion low = Ground(10);
  low.y_min = -100;
  low.y_max = 100;
  kv::test::WalkRegion slope = WalkDataBuilder::Plane({{{0, 0, 1000}, {0, 0, 1512}, {512, -256, 1000}}});
  kv::test::WalkRegion off = WalkDataBuilder::Plane({{{0, 40, 2000}, {0, 40, 2512}, {512, 40, 2000}}});
  off.enabled = 0;
  kv::test::WalkRegion layered = WalkDataBuilder::Plane({{{0, 30, 3000}, {0, 30, 3512}, {512, 30, 3000}}});
  layered.sets_layer = 1;
  layered.layer = 12;
  // A region whose plane stands upright: the actor goes to its first vertex's height, in 1.12.
  kv::test::WalkRegion upright = WalkDataBuilder::Plane({{{0, 7, 4000}, {0, 7, 4512}, {512, 7, 4000}}});
  // With a zero y component the plane equation cannot be solved for y, as that would divide by
  // zero. This is what forces the fall back to the first vertex.
  upright.normal = {128, 0, 0};
  set_walk(WalkDataBuilder().region(slope).region(off).region(layered).region(upright).region(low));
  struct Case {
    std::string name;
    WholePoint at;
    std::int32_t y;
    std::uint16_t layer;
    bool has_region;
  };
  // The slope drops 256 over 512 units of x, so y = -x / 2 and x = 100 gives -50. The disabled
  // region would give 40; the lookup goes on to the level ground at 10 instead.
  const std::vector<Case> cases{
      {"level ground", {100, 50, 100}, 10 * kUnit, 5, true},
      {"slope rising along x", {100, 0, 1100}, -50 * kUnit, 5, true},
      {"slope at its low edge", {0, 0, 1100}, 0, 5, true},
      {"a disabled region is passed over", {100, 0, 2100}, 10 * kUnit, 5, true},
      {"a region that sets the layer", {100, 30, 3100}, 30 * kUnit, 12, true},
      {"upright plane", {100, 7, 4100}, 7 * kUnit, 5, true},
      {"out of every height range", {100, 500, 100}, 500 * kUnit, 5, false},
  };
  // No update is called here: spawning does the lookup. An actor without a region keeps the height
  // it was given.
  for (const Case& c : cases) {
    Actor* a = actor(1, c.at);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->position[1], c.y) << c.name;
    EXPECT_EQ(a->layer, c.layer) << c.name;
    EXPECT_EQ(a->walk_region.valid(), c.has_region) << c.name;
  }
}

TEST_F(WalkTest, FloorLeavesTheLayerOfAnActorThatKeepsIt) {
  kv::test::WalkRegion layered = Ground(0);
  layered.sets_layer = 1;
  layered.layer = 12;
  set_walk(WalkDataBuilder().region(layered));
  Actor* a = actor(1, WholePoint{0, 0, 0}, actor_flag::kDefaults | actor_flag::kLayerKept);
  EXPECT_EQ(a->layer, 5);
  a->flags &= ~actor_flag::kFollowsFloor;
  // A raw value of 77 is a small fraction of a unit above no whole height, so any placement on the
  // floor at 0 would show.
  a->position[1] = 77;
  actor_walk_region_update(a);
  EXPECT_FALSE(a->walk_region.valid()) << "cleared, and not looked up again without flags bit 1";
  EXPECT_EQ(a->position[1], 77);
}

// ---- Obstacles ----

TEST_F(ObstacleTest, NearPointMeasuresToTheVerticesAndEdges) {
  const std::vector<std::uint8_t> wall = kv::test::BuildObstacle(WalkDataBuilder::Edge({100, 0, 0}, {100, 0, 300}));
  kv::test::Obstacle point;
  point.vertices = {{{100, 0, 0}}, {{100, 0, 0}}};
  const std::vector<std::uint8_t> dot = kv::test::BuildObstacle(point);
  struct Case {
    std::string name;
    const std::vector<std::uint8_t>* obstacle;
    int x, z, r;
    bool near;
  };
  // Near means strictly closer than half of r: with r = 40, a distance of 19 counts and 20 does
  // not. The point (115, -20) is 15 from the wall's line but beyond its end, so the vertex
  // decides: sqrt(15^2 + 20^2) = 25, too far.
  const std::vector<Case> cases{
      {"beside the edge", &wall, 115, 150, 40, true},
      {"at half the range from the edge", &wall, 120, 150, 40, false},
      {"beside the edge, other side", &wall, 81, 150, 40, true},
      {"past the end, near the vertex", &wall, 100, -15, 40, true},
      {"past the end, beyond half the range", &wall, 100, 330, 40, false},
      {"beside the end, outside the edge's span", &wall, 115, -20, 40, false},
      {"a zero-length edge has only its vertex", &dot, 100, 19, 40, true},
      {"a zero-length edge beyond the range", &dot, 100, 21, 40, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = *c.obstacle;
    EXPECT_EQ(obstacle_near_point(BlockView{bytes}, c.x, c.z, c.r), c.near) << c.name;
  }
}

TEST_F(WalkTest, WalkBlockedNamesTheFirstObstacleInReach) {
  kv::test::Obstacle high = WalkDataBuilder::Edge({50, 0, -100}, {50, 0, 100});
  high.y_min = -200;
  high.y_max = -100;
  kv::test::Obstacle off = WalkDataBuilder::Edge({50, 0, -100}, {50, 0, 100});
  off.enabled = 0;
  const kv::test::Obstacle wall = WalkDataBuilder::Edge({60, 0, -100}, {60, 0, 100});
  set_walk(WalkDataBuilder().region(Ground()).obstacle(high).obstacle(off).obstacle(wall));
  Actor* a = actor(1, WholePoint{0, 0, 0});
  // The cases below rest on this radius. Half of it, 45, is the reach measured from the point to
  // an obstacle.
  ASSERT_EQ(a->radius, 90);  // scale 100: reaches 45 units
  struct Case {
    std::string name;
    WholePoint p;
    bool blocked;
    int index;
  };
  // From x = 20 the wall at 60 is 40 away and blocks. The two obstacles at 50 are nearer but are
  // skipped, one for its height range and one because it is disabled. From x = 10 the wall is 50
  // away, and the index reported is 3, the number of obstacles.
  const std::vector<Case> cases{
      {"within reach of the enabled wall", {20, 0, 0}, true, 2},
      {"out of reach", {10, 0, 0}, false, 3},
      {"within the first obstacle's height range", {16, -150, 0}, true, 0},
  };
  for (const Case& c : cases) {
    int index = -1;
    EXPECT_EQ(actor_walk_blocked(a, from_whole(c.p), &index), c.blocked) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
  }
  EXPECT_FALSE(actor_walk_blocked(nullptr, FxPoint{}, nullptr));
}

// ---- The walking step ----

TEST_F(WalkTest, LeaderStopsFacingTheHeadingWhenBothSidesAreBlocked) {
  // A dead end: walls 30 units to either side and 40 ahead, all within the leader's reach of 45.
  set_walk(WalkDataBuilder()
               .region(Ground())
               .obstacle(WalkDataBuilder::Edge({-100, 0, -30}, {100, 0, -30}))
               .obstacle(WalkDataBuilder::Edge({-100, 0, 30}, {100, 0, 30}))
               .obstacle(WalkDataBuilder::Edge({40, 0, -30}, {40, 0, 30})));
  Actor* a = actor(0, WholePoint{0, 0, 0}, actor_flag::kDefaults | actor_flag::kSteers);
  // Starts away from 0 so that the turn shows: a leader who cannot move still turns to the heading
  // asked for.
  a->angle = 700;
  actor_walk_step(a, 0, true);
  EXPECT_EQ(a->position[0], 0);
  EXPECT_EQ(a->position[2], 0);
  EXPECT_EQ(a->angle, 0) << "faces the heading of pad direction 0";
  EXPECT_EQ(a->moved, 0);
  EXPECT_EQ(walked(), 0);
}

TEST_F(WalkTest, LeaderSteersToTheOpenSideOfASlantedWall) {
  // A wall along x - z = 64: straight ahead and to the right (-z) it is within reach, to the left it is not.
  set_walk(WalkDataBuilder().region(Ground()).obstacle(WalkDataBuilder::Edge({164, 0, 100}, {-36, 0, -100})));
  // The wall is 64 / sqrt(2), about 45.3 units, from the start, just beyond the reach of 45. A
  // step of 3 along +x would cut that to 61 / sqrt(2), about 43.1, so the way ahead is blocked at
  // once.
  Actor* a = actor(0, WholePoint{0, 0, 0}, actor_flag::kDefaults | actor_flag::kSteers);
  actor_walk_step(a, 0, true);
  // Angles run 4,096 to a turn with +z at 1,024. The check allows a range instead of fixing the
  // steering angle: towards +z, but less than 896, which is 78.75 degrees.
  EXPECT_GT(a->angle, 0);
  EXPECT_LT(a->angle, 896);
  EXPECT_GT(a->position[0], 0);
  EXPECT_GT(a->position[2], 0);
  EXPECT_EQ(a->walk_state[0], 1) << "avoiding";
  EXPECT_EQ(walked(), kBaseSpeed);
}

TEST_F(WalkTest, LeaderWalkingIntoADeadEndStopsAtItsEndWall) {
  set_walk(WalkDataBuilder()
               .region(Ground())
               .obstacle(WalkDataBuilder::Edge({-100, 0, -70}, {400, 0, -70}))
               .obstacle(WalkDataBuilder::Edge({-100, 0, 70}, {400, 0, 70}))
               .obstacle(WalkDataBuilder::Edge({300, 0, -70}, {300, 0, 70})));
  Actor* a = actor(0, WholePoint{0, 0, 0}, actor_flag::kDefaults | actor_flag::kSteers);
  std::vector<FxPoint> track;
  // Unhindered, 160 frames of 3 units would cover 480, well past the end wall at 300. The side
  // walls are 70 from the centre line, beyond the reach of 45, so they do not disturb the straight
  // part.
  for (int frame = 0; frame < 160; ++frame) {
    actor_walk_step(a, 0, true);
    track.push_back(a->pos());
  }
  // Straight ahead for the first 80 frames (240 units), still short of the end wall's reach.
  EXPECT_EQ(track[79].x.raw, 240 * kUnit);
  EXPECT_EQ(track[79].z.raw, 0);
  // Then it comes to rest within reach of the end wall, inside the corridor, and stays there.
  const FxPoint& rest = track.back();
  // The reach of 45 puts the limit at x = 255, and the bounds 250 and 260 leave room for a
  // sideways attempt. In z the limit is 70 - 45 = 25 to either side.
  EXPECT_LT(rest.x.raw, 300 * kUnit - 40 * kUnit);
  EXPECT_GT(rest.x.raw, 250 * kUnit);
  EXPECT_LT(std::abs(rest.z.raw), 25 * kUnit);
  // Twenty equal positions rule out a leader that keeps swinging between the two sides without
  // getting anywhere.
  for (std::size_t i = track.size() - 20; i < track.size(); ++i) {
    EXPECT_EQ(track[i].x, rest.x);
    EXPECT_EQ(track[i].z, rest.z);
  }
  EXPECT_EQ(a->angle, 0);
}

TEST_F(WalkTest, SteeringLeaderCannotStepInsideAnObstacleTriangle) {
  // Far from the triangle's edges nothing is near, but the target lies inside it.
  kv::test::Obstacle block;
  // The nearest edge, x + z = 200, is about 141 units from the start, far beyond the reach of 45.
  // Edge distance alone would let the step through, so a containment test has to stop it.
  block.vertices = {{{-200, 0, -200}}, {{-200, 0, 400}}, {{400, 0, -200}}};
  set_walk(WalkDataBuilder().region(Ground()).obstacle(block));
  Actor* a = actor(0, WholePoint{0, 0, 0}, actor_flag::kDefaults | actor_flag::kSteers);
  a->angle = 300;
  actor_walk_step(a, 0, true);
  EXPECT_EQ(a->position[0], 0);
  EXPECT_EQ(a->angle, 0);
  EXPECT_EQ(walked(), 0);
  // Without steering the obstacles are not looked at.
  a->flags &= ~actor_flag::kSteers;
  actor_walk_step(a, 0, true);
  EXPECT_EQ(a->position[0], kBaseSpeed);
}

TEST_F(WalkTest, WalkCounterGrowsBySpeedTimesTheFramesOfEachStep) {
  set_walk(WalkDataBuilder().region(Ground()));
  struct Case {
    int frames;
    std::int32_t speed;
    std::int32_t moved;
  };
  const std::vector<Case> cases{
      {1, kBaseSpeed, kBaseSpeed}, {2, kBaseSpeed, 2 * kBaseSpeed}, {1, 4 * kBaseSpeed, 4 * kBaseSpeed}};
  for (const Case& c : cases) {
    // The counter starts at 1,000 so that adding to it can be told from overwriting it.
    field_context().script_globals.set_s32(fs::kWalkCounter, 1000);
    h_.set_frames_per_tick(c.frames);
    Actor* a = actor(0, WholePoint{0, 0, 0});
    a->speed = c.speed;
    actor_walk_step(a, 0, true);
    EXPECT_EQ(a->position[0], c.moved) << c.frames;
    EXPECT_EQ(walked(), 1000 + c.moved) << c.frames;
  }
  // Standing still counts nothing.
  field_context().script_globals.set_s32(fs::kWalkCounter, 1000);
  // The last argument false means no walking this step, even though a direction is passed.
  actor_walk_step(actor(0, WholePoint{0, 0, 0}), 0, false);
  EXPECT_EQ(walked(), 1000);
}

TEST_F(WalkTest, StepIntoABlockingActorIsTakenBack) {
  set_walk(WalkDataBuilder().region(Ground()));
  Actor* a = actor(0, WholePoint{0, 0, 0});
  Actor* b = actor(1, WholePoint{90, 0, 0});  // reaches 90: blocks from (90 + 90) / 2 = 90 units
  ASSERT_NE(b, nullptr);
  // The two actors already stand at the limit of 90 units, so a step to x = 3 leaves 87 and is
  // undone. The position, moved and the counter go back or stay at 0, but the new facing is kept.
  a->angle = 300;
  actor_walk_step(a, 0, true);
  EXPECT_EQ(a->position[0], 0);
  EXPECT_EQ(a->angle, 0);
  EXPECT_EQ(a->moved, 0);
  EXPECT_EQ(walked(), 0);
  // Without flags bit 2 it walks on.
  a->flags &= ~actor_flag::kStopsAtActors;
  actor_walk_step(a, 0, true);
  EXPECT_EQ(a->position[0], kBaseSpeed);
}

TEST_F(WalkTest, RegionHeadingsReplaceTheMapsForThePadDirection) {
  kv::test::WalkRegion own = Ground();
  own.own_headings = 1;
  // Indexed by pad direction: entry 0 turns direction 0 from +x to 1,024, which is +z.
  own.headings = {1024, 0, 0, 0, 2048, 0, 0, 0};
  set_walk(WalkDataBuilder().region(own));
  Actor* a = actor(0, WholePoint{0, 0, 0});
  actor_walk_step(a, 0, true);
  EXPECT_EQ(a->angle, 1024);
  EXPECT_EQ(a->position[0], 0);
  EXPECT_EQ(a->position[2], kBaseSpeed);
  // The stick gives the heading itself.
  a->stick_mode = 1;
  // In stick mode the second argument is an angle and not a pad direction, so the region's table
  // is bypassed: 2,048 is half a turn, towards -x.
  actor_walk_step(a, 2048, true);
  EXPECT_EQ(a->angle, 2048);
  EXPECT_EQ(a->position[0], -kBaseSpeed);
}

TEST_F(WalkTest, SlopeShortensTheStepAndSetsTheHeight) {
  // y = -x / 2 (up is -y): walking along +x climbs half a unit per unit.
  set_walk(WalkDataBuilder().region(
      WalkDataBuilder::Plane({{{-1000, 500, -1000}, {-1000, 500, 3000}, {3000, -1500, -1000}}})));
  Actor* a = actor(0, WholePoint{0, 0, 0});
  // The y component of the normal, in a scale where 128 is length one. The slope of one half gives
  // 128 * 0.894 = 114.5, stored as 114.
  ASSERT_EQ(a->walk_region.s32(walk_rec::kNormal + 4), 114);
  actor_walk_step(a, 0, true);
  // The flat step of 3 units shrinks by 4,096 / sqrt(4,096^2 + 2,048^2): about 2.683 units.
  EXPECT_NEAR(a->position[0], 10990, 4);
  EXPECT_EQ(a->position[2], 0);
  // The height follows the shortened x, about -5,495 for 10,990. Small tolerances cover the
  // rounding of the stored normal.
  EXPECT_NEAR(a->position[1], -a->position[0] / 2, 2);
  EXPECT_EQ(walked(), kBaseSpeed) << "the counter takes the full speed";
}

TEST_F(WalkTest, HostilePlanesKeepTheActorWithinTheTriangleHeights) {
  kv::test::WalkRegion steep = WalkDataBuilder::Plane({{{-1000, 20, -1000}, {-1000, -30, 3000}, {3000, 20, -1000}}});
  // Extreme x and z over a y component of 1 give plane heights far outside 32 bits. As y is not
  // zero, this is not the upright case of the floor test. The result must still stay between the
  // lowest and highest vertex, -30 and 20.
  steep.normal = {INT32_MAX, 1, INT32_MIN};
  set_walk(WalkDataBuilder().region(steep));
  Actor* a = actor(0, WholePoint{100, 0, 100});
  EXPECT_GE(a->position[1], -30 * kUnit);
  EXPECT_LE(a->position[1], 20 * kUnit);
  for (int i = 0; i < 3; ++i) actor_walk_step(a, 2, true);
  EXPECT_GE(a->position[1], -30 * kUnit);
  EXPECT_LE(a->position[1], 20 * kUnit);
}

// ---- Groups ----

TEST_F(WalkTest, GroupSwitchesAreRecordedAndApplied) {
  kv::test::WalkRegion r = Ground();
  r.group = 3;
  kv::test::Obstacle o = WalkDataBuilder::Edge({0, 0, 0}, {10, 0, 0});
  o.group = 3;
  set_walk(WalkDataBuilder().region(r).obstacle(o));
  // A view of the live script globals, so later reads through it see what the group calls write.
  const BlockView sg = field_context().script_globals;
  walk_group_set_enabled(3, false);
  EXPECT_EQ(walk_regions().record(0).u8(walk_rec::kEnabled), 0);
  EXPECT_EQ(walk_obstacles().record(0).u8(walk_rec::kEnabled), 0);
  EXPECT_EQ(sg.u8(145), 1);
  // One entry byte holds the group in the low seven bits and "switched off" in the top bit: 0x80 |
  // 3 = 0x83. Byte 145 counts the entries, which start at byte 137.
  EXPECT_EQ(sg.u8(137), 0x83);
  walk_group_set_enabled(3, true);  // rewrites its entry
  EXPECT_EQ(walk_regions().record(0).u8(walk_rec::kEnabled), 1);
  EXPECT_EQ(sg.u8(145), 1);
  EXPECT_EQ(sg.u8(137), 0x03);
  // Seven more groups fill the eight entries, bytes 137 to 144, so group 16 lands in the last one.
  // Byte 145 right behind them is the count, which a ninth entry would overwrite.
  for (int g = 10; g < 17; ++g) walk_group_set_enabled(g, false);
  EXPECT_EQ(sg.u8(145), 8);
  EXPECT_EQ(sg.u8(144), 0x80 | 16);
  // A ninth group is applied but not recorded.
  r.group = 40;
  // Loading new walk data leaves the recorded entries in place, so the list is still full when
  // group 40 is switched.
  set_walk(WalkDataBuilder().region(r));
  walk_group_set_enabled(40, false);
  EXPECT_EQ(walk_regions().record(0).u8(walk_rec::kEnabled), 0);
  EXPECT_EQ(sg.u8(145), 8);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NE(sg.u8(137 + i) & 0x7F, 40);
}

// ---- Proximity ----

TEST_F(WalkTest, BlockingActorsBlockWithinTheirMeanRadius) {
  set_walk(WalkDataBuilder().region(Ground()));
  Actor* a = actor(0, WholePoint{0, 0, 0});
  Actor* b = actor(1, WholePoint{0, 0, 0});
  a->radius = 40;
  b->radius = 40;
  struct Case {
    std::string name;
    WholePoint at;  // relative
    std::uint32_t flags;
    bool blocked;
  };
  // With both radii at 40 the limit is 40, inclusive. The diagonals compare 28^2 + 28^2 = 1,568
  // and 30^2 + 30^2 = 1,800 with 40^2 = 1,600. Height is checked separately from the horizontal
  // distance.
  const std::vector<Case> cases{
      {"40 units apart", {40, 0, 0}, actor_flag::kDefaults, true},
      {"41 units apart", {41, 0, 0}, actor_flag::kDefaults, false},
      {"diagonal 28, 28 (39.6)", {28, 0, 28}, actor_flag::kDefaults, true},
      {"diagonal 30, 30 (42.4)", {30, 0, 30}, actor_flag::kDefaults, false},
      {"40 units below", {0, 40, 0}, actor_flag::kDefaults, true},
      {"41 units below", {0, 41, 0}, actor_flag::kDefaults, false},
      {"a non-blocking actor", {10, 0, 0}, actor_flag::kDefaults & ~actor_flag::kBlocksActors, false},
  };
  for (const Case& c : cases) {
    b->flags = c.flags;
    // The point passed in is tested, not where a stands. The last case also shows that a does not
    // block itself, since it stands 10 units from that point.
    EXPECT_EQ(actor_blocked_by_actors(a, from_whole(c.at), false), c.blocked) << c.name;
  }
}

TEST_F(WalkTest, MarkerRangeNeedsTheMarkerActor) {
  set_walk(WalkDataBuilder().region(Ground()));
  Actor* a = actor(0, WholePoint{0, 0, 0});
  a->radius = 40;
  EXPECT_FALSE(actor_in_marker_range(a));
  Actor* marker = actor(kMarkerActorSlot, WholePoint{30, 0, 0});
  marker->radius = 60;
  EXPECT_TRUE(actor_in_marker_range(a));  // 30 <= (60 + 40) / 2
  marker->position[0] = 55 * kUnit;
  EXPECT_FALSE(actor_in_marker_range(a));
  // Back on the same x, so that only the height difference can put the marker out of range.
  marker->position[0] = 0;
  marker->position[1] = 181 * kUnit;
  EXPECT_FALSE(actor_in_marker_range(a));
}

// ---- Input ----

TEST(PadDirection, TopFourButtonsGiveEightDirections) {
  // The four top bits stand for directions 0, 2, 4 and 6, and two neighbours give the odd one
  // between them, with 0x9000 wrapping round to 7. Opposite pairs and all four together give -1.
  // The low twelve bits are ignored, so 0x1FFF is still 0.
  const std::vector<std::pair<std::uint16_t, int>> cases{
      {0x1000, 0}, {0x3000, 1},  {0x2000, 2},  {0x6000, 3},  {0x4000, 4},  {0xC000, 5},  {0x8000, 6},
      {0x9000, 7}, {0x5000, -1}, {0xA000, -1}, {0x0000, -1}, {0xF000, -1}, {0x0FFF, -1}, {0x1FFF, 0},
  };
  for (const auto& [held, direction] : cases) EXPECT_EQ(pad_direction_of(held), direction) << std::hex << held;
}

TEST_F(WalkTest, PadDirectionReadsPortZero) {
  // Port one holds a button that would give direction 4, so a mix-up of the ports would show.
  field_context().pad_held = {pad_button::kUp | 0x2000, 0x4000};
  EXPECT_EQ(pad_direction(), 1);
}

}  // namespace
}  // namespace kv::game::field
