// Polygon shards worked by hand: a burst's centres, offsets, speeds and fade speed, the shard at the origin,
// the pool that fills at 192, and the reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/poly_shards.h"
#include "tests/support/battle/battle_model_builder.h"
#include "tests/support/battle/spell_fight_fixture.h"

namespace kv::game::battle {
namespace {

// A model of one object whose group 12 (flat untextured triangles, vertices from word 1) holds the triangles.
std::vector<std::uint8_t> shard_burst_model(const std::vector<std::array<kv::test::ModelPoint, 3>>& triangles) {
  kv::test::BattleModelObject object;
  for (const auto& t : triangles) {
    std::vector<std::uint32_t> record = kv::test::ModelRecord(12);
    record[0] = kv::test::ModelColour(200, 100, 50);
    kv::test::PutModelVertex(record, 1, t[0]);
    kv::test::PutModelVertex(record, 3, t[1]);
    kv::test::PutModelVertex(record, 5, t[2]);
    object.groups[12].push_back(record);
  }
  return kv::test::BuildBattleModel({object});
}

int shard_burst_in_use() {
  int n = 0;
  for (const PolyShard& s : shard_pool()) n += s.type != 0 ? 1 : 0;
  return n;
}

class PolyShardBurstFixture : public ::testing::Test {
 protected:
  void SetUp() override { reset_shard_pool(); }
  void TearDown() override { reset_shard_pool(); }
  kv::test::SpellFight fight_;
};

TEST_F(PolyShardBurstFixture, ShardsFlyFromTheOriginAtTheBurstSpeedWithAQuarterOfItAsFadeSpeed) {
  // Burst at (100, -50, 0) whole units, no turn, scale 1.0: the first triangle's vertices land at x 110, 120,
  // 130 (centre 120, offsets -10, 0, 10), 20 units from the origin along x: velocity 4096 x 40 = 163840 on x.
  // The second lies on the origin: distance 1, no speed, only the gravity lift.
  const auto model = shard_burst_model({{{{10, 0, 0}, {20, 0, 0}, {30, 0, 0}}}, {{{-5, 0, 0}, {5, 0, 0}, {0, 0, 0}}}});
  spawn_shard_burst(model, Vec4{100 << 12, -50 << 12, 0, 0}, Vec4{0, 0, 0, 0}, Vec4{4096, 4096, 4096, 0}, 0, 0,
                    kShardGravity, 32, 7, 16, 40);
  ASSERT_EQ(shard_burst_in_use(), 2);
  std::vector<const PolyShard*> used;
  for (const PolyShard& s : shard_pool()) {
    if (s.type != 0) used.push_back(&s);
  }
  const PolyShard& a = *used[0];
  EXPECT_EQ(a.type, 1);
  EXPECT_EQ(a.pos, (std::array<std::int32_t, 3>{120 << 12, -50 << 12, 0}));
  EXPECT_EQ(a.vertices[0].x, -10);
  EXPECT_EQ(a.vertices[1].x, 0);
  EXPECT_EQ(a.vertices[2].x, 10);
  EXPECT_EQ(a.vel, (std::array<std::int32_t, 3>{163840, -8192, 0}));
  EXPECT_EQ(a.fade_speed, 10);
  EXPECT_EQ(a.life, 16);
  EXPECT_EQ(a.depth_bias, 7);
  EXPECT_EQ(a.blend, 32);
  const PolyShard& b = *used[1];
  EXPECT_EQ(b.pos, (std::array<std::int32_t, 3>{100 << 12, -50 << 12, 0}));
  EXPECT_EQ(b.vel, (std::array<std::int32_t, 3>{0, -8192, 0}));
  EXPECT_EQ(shard_burst_last_depth_bias(), 7);
  reset_shard_pool();
  EXPECT_EQ(shard_burst_in_use(), 0);
  EXPECT_EQ(shard_burst_last_depth_bias(), 0);
}

TEST_F(PolyShardBurstFixture, SlowBurstFadesAtLeastTwoPerTick) {
  const auto model = shard_burst_model({{{{10, 0, 0}, {20, 0, 0}, {30, 0, 0}}}});
  spawn_shard_burst(model, Vec4{}, Vec4{}, Vec4{4096, 4096, 4096, 0}, 0, 0, 0, 0, 0, 1, 4);
  ASSERT_EQ(shard_burst_in_use(), 1);
  for (const PolyShard& s : shard_pool()) {
    if (s.type != 0) {
      EXPECT_EQ(s.fade_speed, 2);
      EXPECT_EQ(s.vel[1], 0);  // no gravity lift without the flag
    }
  }
}

TEST_F(PolyShardBurstFixture, ABurstOfTwoHundredPolygonsFillsThePoolAndStops) {
  std::vector<std::array<kv::test::ModelPoint, 3>> many(200, {{{10, 0, 0}, {20, 0, 0}, {30, 0, 0}}});
  spawn_shard_burst(shard_burst_model(many), Vec4{}, Vec4{}, Vec4{4096, 4096, 4096, 0}, 0, 0, 0, 0, 0, 16, 8);
  EXPECT_EQ(shard_burst_in_use(), kShardPoolSize);
  reset_shard_pool();
  EXPECT_EQ(shard_burst_in_use(), 0);
}

TEST_F(PolyShardBurstFixture, EmptyModelMakesNothing) {
  spawn_shard_burst({}, Vec4{}, Vec4{}, Vec4{4096, 4096, 4096, 0}, 0, 0, 0, 0, 3, 16, 8);
  EXPECT_EQ(shard_burst_in_use(), 0);
}

}  // namespace
}  // namespace kv::game::battle
