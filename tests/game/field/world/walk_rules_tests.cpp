// Walking rules worked by hand beside the walk region tests: the floor's clamp to a region's corner heights, the
// radius each side of a block contributes, and the marker's height allowance.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "game/field/core/field_context.h"
#include "game/field/world/actor_system.h"
#include "game/field/world/walk_regions.h"
#include "tests/game/field/map_units.h"
#include "tests/support/field/actor_harness.h"
#include "tests/support/field/walk_data_builder.h"

namespace kv::game::field {
namespace {

using kv::test::ActorHarness;
using kv::test::FieldMathDisc;
using kv::test::WalkDataBuilder;

// An actor harness on a map holding the given walk data, with the field's math tables as the current disc.
struct WalkRulesWorld {
  explicit WalkRulesWorld(const WalkDataBuilder& walk, kv::test::MapEntryBuilder map = ActorHarness::DefaultMap()) {
    walk.place(map);
    h.set_map(map);
  }
  ActorHarness h;
  FieldMathDisc math;
};

// A region record with the given triangle (x, y, z) and normal; the other fields as the builder makes them.
kv::test::WalkRegion WalkRulesRegion(const std::array<std::array<std::int16_t, 3>, 3>& v,
                                     const std::array<std::int32_t, 3>& normal) {
  kv::test::WalkRegion r;
  r.vertices = v;
  r.normal = normal;
  return r;
}

TEST(WalkRules, FloorPutsTheActorOnTheFirstRegionPlaneClampedToItsCorners) {
  // Plane y = -x / 2 (nx 32, ny 64): at x = 100 the plane lies at -50; the first region is switched off.
  kv::test::WalkRegion off = WalkRulesRegion({{{0, 0, 0}, {0, 0, 400}, {400, 300, 0}}}, {0, 128, 0});
  off.enabled = 0;
  kv::test::WalkRegion slope = WalkRulesRegion({{{0, 0, 0}, {0, 0, 400}, {400, -200, 0}}}, {32, 64, 0});
  slope.sets_layer = 1;
  slope.layer = 9;
  // The same plane over corners that only reach -40: the height stops at -40.
  kv::test::WalkRegion low = WalkRulesRegion({{{1000, 0, 0}, {1000, 0, 400}, {1400, -40, 0}}}, {32, 64, 0});
  // A plane falling along x (y = -40 + (x - 2000) / 2) over corners from -40 down to 0: the height stops at 0.
  kv::test::WalkRegion deep = WalkRulesRegion({{{2000, -40, 0}, {2000, -40, 400}, {2400, 0, 0}}}, {-32, 64, 0});
  WalkDataBuilder w;
  w.region(off).region(slope).region(low).region(deep);
  WalkRulesWorld world(w);
  Actor* a = world.h.spawn(5, 0, {0, 0, 0});
  ASSERT_NE(a, nullptr);

  a->set_pos(fx_point(U(100), U(7), U(50)));
  a->layer = 3;
  actor_floor_update(a);
  EXPECT_EQ(a->position[1], U(-50));
  EXPECT_EQ(a->layer, 9);  // the region sets the layer of actors with a layer
  EXPECT_TRUE(a->walk_region.valid());

  // y = (0 - (x - 1000 x 4096) x 32) / 64 = -50 units at x = 1100, below the corners' -40.
  a->set_pos(fx_point(U(1100), 0, U(50)));
  actor_floor_update(a);
  EXPECT_EQ(a->position[1], U(-40));
  a->set_pos(fx_point(U(2100), 0, U(50)));  // the plane lies at +10 there, below the lowest corner
  actor_floor_update(a);
  EXPECT_EQ(a->position[1], 0);

  // Layer 0 (not linked) and the layer-kept flag keep their layer.
  a->set_pos(fx_point(U(100), 0, U(50)));
  a->layer = 0;
  actor_floor_update(a);
  EXPECT_EQ(a->layer, 0);
  a->layer = 4;
  a->flags |= actor_flag::kLayerKept;
  actor_floor_update(a);
  EXPECT_EQ(a->layer, 4);

  // Outside every region: nothing changes.
  a->set_pos(fx_point(U(3000), U(12), U(3000)));
  actor_floor_update(a);
  EXPECT_EQ(a->position[1], U(12));
}

TEST(WalkRules, BlockingActorsUseTheOthersRadiusForTheBoxAndTheMeanForTheDistance) {
  WalkDataBuilder w;
  WalkRulesWorld world(w);
  Actor* self = world.h.spawn(1, 0, {0, 0, 0});
  Actor* other = world.h.spawn(2, 0, {0, 0, 0});
  ASSERT_NE(self, nullptr);
  ASSERT_NE(other, nullptr);
  self->radius = 40;
  other->radius = 40;
  other->flags |= actor_flag::kBlocksActors;
  struct Case {
    int x, y, z;
    bool blocked;
  };
  // R 40 and 40: within 40 a side, 40 high, and sqrt(d^2) <= (40 + 40) / 2.
  const Case cases[] = {
      {40, 0, 0, true}, {41, 0, 0, false}, {0, 0, 40, true}, {0, 0, 41, false}, {24, 0, 32, true},  // 24-32-40
      {0, 40, 0, true}, {0, 41, 0, false}, {30, 30, 0, false},  // sqrt(1800) = 42
  };
  for (const Case& c : cases) {
    EXPECT_EQ(actor_blocked_by_actors(self, fx_point(U(c.x), U(c.y), U(c.z)), true), c.blocked)
        << c.x << "," << c.y << "," << c.z;
  }
  // Relative points are added to the actor's own position.
  self->set_pos(fx_point(U(-20), 0, 0));
  EXPECT_TRUE(actor_blocked_by_actors(self, fx_point(U(60), 0, 0), false));
  EXPECT_FALSE(actor_blocked_by_actors(self, fx_point(U(61), 0, 0), false));

  // The other's radius bounds the box; the distance is the mean of both radii: 118 and 0 block up to 59. (The
  // table root of 60^2 is exactly 60; near roots can come out one low, so the bound is tested from above.)
  self->radius = 0;
  other->radius = 118;
  EXPECT_TRUE(actor_blocked_by_actors(self, fx_point(U(59), 0, 0), true));
  EXPECT_FALSE(actor_blocked_by_actors(self, fx_point(U(60), 0, 0), true));

  // An actor that does not block, or one past slot 127, is never in the way.
  other->flags &= ~actor_flag::kBlocksActors;
  EXPECT_FALSE(actor_blocked_by_actors(self, fx_point(0, 0, 0), true));
  Actor* far = world.h.spawn(130, 0, {0, 0, 0});
  ASSERT_NE(far, nullptr);
  far->radius = 100;
  far->flags |= actor_flag::kBlocksActors;
  EXPECT_FALSE(actor_blocked_by_actors(self, fx_point(0, 0, 0), true));
}

TEST(WalkRules, MarkerRangeAllowsTheFullHeightOf180WhateverTheRadius) {
  WalkDataBuilder w;
  WalkRulesWorld world(w);
  Actor* a = world.h.spawn(1, 0, {0, 0, 0});
  ASSERT_NE(a, nullptr);
  a->radius = 18;
  EXPECT_FALSE(actor_in_marker_range(a));  // no marker in slot 128
  Actor* marker = world.h.spawn(128, 0, {0, 0, 0});
  ASSERT_NE(marker, nullptr);
  marker->radius = 100;
  struct Case {
    int x, y, z;
    bool in;
  };
  // (100 + 18) / 2 = 59 across the ground (the table root of 60^2 is exact); up to 180 in height.
  const Case cases[] = {{59, 0, 0, true}, {60, 0, 0, false}, {24, 0, 32, true}, {36, 0, 48, false},
                        {0, 180, 0, true}, {0, -180, 0, true}, {0, 181, 0, false}};
  for (const Case& c : cases) {
    a->set_pos(fx_point(U(c.x), U(c.y), U(c.z)));
    EXPECT_EQ(actor_in_marker_range(a), c.in) << c.x << "," << c.y << "," << c.z;
  }
  // A wide actor: (100 + 120) / 2 = 110 reaches past the marker's own box, which still ends at 100 a side.
  // Radius 20: (100 + 20) / 2 = 60 exactly is still in range.
  struct Wide {
    std::int32_t radius;
    int x, z;
    bool in;
  };
  const Wide wide[] = {{120, 100, 0, true}, {120, 101, 0, false}, {120, 0, 100, true}, {120, 0, 101, false},
                       {20, 60, 0, true}};
  for (const Wide& c : wide) {
    a->radius = c.radius;
    a->set_pos(fx_point(U(c.x), 0, U(c.z)));
    EXPECT_EQ(actor_in_marker_range(a), c.in) << c.radius << ": " << c.x << "," << c.z;
  }
}

}  // namespace
}  // namespace kv::game::field
