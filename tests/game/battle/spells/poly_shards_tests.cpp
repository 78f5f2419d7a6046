// Tests of the polygon shards: how a burst turns model primitives into shards (types, texture words, counts, a
// full pool, truncated models), the fade speed and velocity rules, and the flight, fall and fade of a shard
// frame by frame under the battle's pause flags.
#include "game/battle/spells/poly_shards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/task_table.h"
#include "game/battle/scene/model_render.h"
#include "psyq/frame_buffers.h"
#include "tests/support/battle/battle_model_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_scene.h"

namespace kv::game::battle {
namespace {

constexpr Vec4 kOrigin{0, 0, 0, 0};
constexpr Vec4 kUnitScale{4096, 4096, 4096, 0};

class PolyShardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene_ = kv::test::MakeBattleScene(62000, 1569);
    battle_globals().state = kStateFight;
    reset_shard_pool();
  }
  void TearDown() override {
    reset_shard_pool();
    kv::test::ResetBattleScene();
  }
  static int in_use() {
    int n = 0;
    for (const PolyShard& s : shard_pool()) n += s.type != 0 ? 1 : 0;
    return n;
  }
  static std::vector<const PolyShard*> used() {
    std::vector<const PolyShard*> out;
    for (const PolyShard& s : shard_pool()) {
      if (s.type != 0) out.push_back(&s);
    }
    return out;
  }
  static bool in_tasks(const Task* t) { return kv::test::TaskRegistered(t); }
  static void frame() { kv::test::RunSceneFrame(); }
  // A plain triangle (group 12) with its three vertices.
  static std::vector<std::uint32_t> triangle(kv::test::ModelPoint a, kv::test::ModelPoint b, kv::test::ModelPoint c) {
    auto r = kv::test::ModelRecord(12);
    kv::test::PutModelVertex(r, 1, a);
    kv::test::PutModelVertex(r, 3, b);
    kv::test::PutModelVertex(r, 5, c);
    return r;
  }
  static void burst(const std::vector<std::uint8_t>& model, std::int16_t flags, std::uint8_t life, std::int32_t speed,
                    std::uint8_t bias = 0) {
    spawn_shard_burst(model, kOrigin, kOrigin, kUnitScale, 0x100, 0x20, flags, 32, bias, life, speed);
  }
  kv::test::BattleScene scene_;
};

TEST_F(PolyShardsTest, EachPrimitiveKindBecomesItsShardType) {
  kv::test::BattleModelObject object;
  object.groups[0].push_back(kv::test::ModelRecord(0));
  object.groups[8].push_back(kv::test::ModelRecord(8));  // no shard
  auto textured = kv::test::ModelRecord(10);
  textured[0] = kv::test::ModelTex0(1, 2, 0x0005);
  textured[1] = kv::test::ModelTex1(3, 4, 0x0063);
  textured[2] = kv::test::ModelTex2(5, 6, 7, 8);
  object.groups[10].push_back(textured);
  object.groups[13].push_back(kv::test::ModelRecord(13));
  object.groups[19].push_back(kv::test::ModelRecord(19));
  burst(kv::test::BuildBattleModel({object}), 0, 10, 8, 6);
  const auto shards = used();
  ASSERT_EQ(shards.size(), 4u);
  std::vector<int> types;
  for (const PolyShard* s : shards) {
    types.push_back(s->type);
    EXPECT_TRUE(in_tasks(s));
  }
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<int>{1, 3, 6, 8}));
  for (const PolyShard* s : shards) {
    if (s->type != 6) continue;
    // tpage = blend | ((0x20 + 0x63) & 0xFF9F); clut = 0x100 + 5; the four uv words.
    EXPECT_EQ(s->tpage, 32 | (0x83 & 0xFF9F));
    EXPECT_EQ(s->clut, 0x105);
    EXPECT_EQ(s->uv, (std::array<std::uint16_t, 4>{0x0201, 0x0403, 0x0605, 0x0807}));
    EXPECT_EQ(s->life, 10);
    EXPECT_EQ(s->depth_bias, 6);
    EXPECT_EQ(s->blend, 32);
  }
  EXPECT_EQ(shard_burst_last_depth_bias(), 6);
  reset_shard_pool();
  EXPECT_EQ(shard_burst_last_depth_bias(), 0);
  EXPECT_EQ(in_use(), 0);
  for (const PolyShard& s : shard_pool()) EXPECT_FALSE(in_tasks(&s));
}

TEST_F(PolyShardsTest, FadeSpeedIsAQuarterOfTheSpeedAtLeastTwo) {
  kv::test::BattleModelObject object;
  object.groups[12].push_back(triangle({0, 0, 0}, {0, 0, 0}, {0, 0, 0}));
  const auto model = kv::test::BuildBattleModel({object});
  for (const auto& [speed, fade] :
       std::vector<std::pair<int, int>>{{4, 2}, {40, 10}, {9, 2}, {11, 2}, {12, 3}, {-40, 2}}) {
    SCOPED_TRACE(speed);
    reset_shard_pool();
    burst(model, 0, 1, speed);
    ASSERT_EQ(used().size(), 1u);
    EXPECT_EQ(used()[0]->fade_speed, fade);
  }
}

TEST_F(PolyShardsTest, VelocityPointsAwayFromTheOriginAndAShardAtItOnlyLifts) {
  kv::test::BattleModelObject object;
  object.groups[12].push_back(triangle({-10, 0, 0}, {10, 0, 0}, {0, 0, 0}));     // centre (0, 0, 0)
  object.groups[12].push_back(triangle({20, 0, 0}, {40, 0, 0}, {30, 0, 0}));     // centre (30, 0, 0)
  object.groups[12].push_back(triangle({0, -60, 0}, {0, -30, 0}, {0, -90, 0}));  // centre (0, -60, 0)
  burst(kv::test::BuildBattleModel({object}), kShardGravity, 10, 3);
  const auto shards = used();
  ASSERT_EQ(shards.size(), 3u);
  std::vector<std::array<std::int32_t, 3>> vel;
  std::vector<std::array<std::int32_t, 3>> pos;
  for (const PolyShard* s : shards) {
    vel.push_back(s->vel);
    pos.push_back(s->pos);
  }
  // Distance 1 at the origin: no velocity but the lift of -8192. Along +x at 30: 30 x 4096 x 3 / 30.
  EXPECT_NE(std::find(vel.begin(), vel.end(), std::array<std::int32_t, 3>{0, -8192, 0}), vel.end());
  EXPECT_NE(std::find(vel.begin(), vel.end(), std::array<std::int32_t, 3>{3 * 4096, -8192, 0}), vel.end());
  EXPECT_NE(std::find(vel.begin(), vel.end(), std::array<std::int32_t, 3>{0, -3 * 4096 - 8192, 0}), vel.end());
  EXPECT_NE(std::find(pos.begin(), pos.end(), std::array<std::int32_t, 3>{30 * 4096, 0, 0}), pos.end());
  for (const PolyShard* s : shards) {
    if (s->pos[0] != 30 * 4096) continue;
    EXPECT_EQ(s->vertices[0].x, -10);
    EXPECT_EQ(s->vertices[1].x, 10);
    EXPECT_EQ(s->vertices[2].x, 0);
  }
}

TEST_F(PolyShardsTest, ABurstLargerThanThePoolFillsItAndStops) {
  kv::test::BattleModelObject object;
  for (int i = 0; i < 200; ++i) object.groups[12].push_back(triangle({i, -1, 0}, {i, -2, 0}, {i, -3, 0}));
  const auto model = kv::test::BuildBattleModel({object});
  burst(model, 0, 10, 4);
  EXPECT_EQ(in_use(), kShardPoolSize);
  burst(model, 0, 10, 4);  // nothing free
  EXPECT_EQ(in_use(), kShardPoolSize);
}

TEST_F(PolyShardsTest, ModelCountsPastItsBytesStopTheBurstAtTheEnd) {
  kv::test::BattleModelObject object;
  object.groups[12].push_back(triangle({1, -1, 0}, {2, -1, 0}, {3, -1, 0}));
  object.groups[12].push_back(triangle({4, -1, 0}, {5, -1, 0}, {6, -1, 0}));
  const auto full = kv::test::BuildBattleModel({object});
  // Words: 0 object count, 1 unused, 2..13 counts of groups 0..11, 14 group-12 count, 15..21 and 22..28 the
  // two triangles. Cut inside the second one: one shard.
  std::vector<std::uint8_t> cut(full.begin(), full.begin() + 25 * 4);
  burst(cut, 0, 10, 4);
  EXPECT_EQ(in_use(), 1);
  reset_shard_pool();
  // A group-12 count of 0xFFFFFFFF over the whole model: the two triangles and then whatever fits.
  auto endless = std::vector<std::uint8_t>(full.begin(), full.begin() + 29 * 4);
  endless[14 * 4] = endless[14 * 4 + 1] = endless[14 * 4 + 2] = endless[14 * 4 + 3] = 0xFF;
  burst(endless, 0, 10, 4);
  EXPECT_EQ(in_use(), 2);
  reset_shard_pool();
  // A block count of 0xFFFFFFFF, a group-8 count of 0xFFFFFFFF, an empty and a 3-byte model.
  auto blocks = full;
  blocks[0] = blocks[1] = blocks[2] = blocks[3] = 0xFF;
  burst(blocks, 0, 10, 4);
  EXPECT_EQ(in_use(), 2);
  reset_shard_pool();
  auto skipped = full;
  skipped[10 * 4] = skipped[10 * 4 + 1] = skipped[10 * 4 + 2] = skipped[10 * 4 + 3] = 0xFF;
  burst(skipped, 0, 10, 4);
  EXPECT_EQ(in_use(), 0);
  burst({}, 0, 10, 4);
  burst(std::vector<std::uint8_t>{1, 0, 0}, 0, 10, 4);
  EXPECT_EQ(in_use(), 0);
}

TEST_F(PolyShardsTest, ShardFallsBelowTheFloorOrFadesToBlackAfterItsLife) {
  kv::test::BattleModelObject object;
  object.groups[12].push_back(triangle({-10, 0, 0}, {10, 0, 0}, {0, 0, 0}));
  const auto model = kv::test::BuildBattleModel({object});
  BattleGlobals& g = battle_globals();
  g.ticks = 1;

  // Gravity: y after frame k is -8192, -14336, -18432, -20480, -20480, -18432, -14336, -8192, 0; in the 10th
  // frame it reaches 10240 and the shard is freed.
  burst(model, kShardGravity, 200, 4);
  PolyShard* s = const_cast<PolyShard*>(used().at(0));
  const std::vector<std::int32_t> heights{-8192, -14336, -18432, -20480, -20480, -18432, -14336, -8192, 0};
  for (const std::int32_t y : heights) {
    frame();
    EXPECT_EQ(s->pos[1], y);
  }
  frame();
  EXPECT_EQ(s->type, 0);
  EXPECT_FALSE(in_tasks(s));

  // No gravity, at the origin: life 3 runs out in the third frame, which takes the first fade step of 2 (speed
  // 4); from 16 the colour is black in the 10th frame.
  reset_shard_pool();
  burst(model, 0, 3, 4);
  s = const_cast<PolyShard*>(used().at(0));
  s->colours[0] = 0x100010;
  for (int f = 1; f <= 9; ++f) {
    frame();
    const std::uint32_t c = f < 3 ? 16u : 16u - 2u * static_cast<std::uint32_t>(f - 2);
    EXPECT_EQ(s->colours[0], c | (c << 16)) << f;
  }
  frame();
  EXPECT_EQ(s->type, 0);
}

TEST_F(PolyShardsTest, PauseFlagsHoldShardsAndACastHoldsOnlyThoseWithoutTheirBit) {
  kv::test::BattleModelObject object;
  object.groups[12].push_back(triangle({-10, 0, 0}, {10, 0, 0}, {0, 0, 0}));
  const auto model = kv::test::BuildBattleModel({object});
  BattleGlobals& g = battle_globals();
  burst(model, kShardGravity, 200, 4);
  burst(model, kShardGravity | kShardMovesInCast, 200, 4);
  const auto shards = used();
  ASSERT_EQ(shards.size(), 2u);
  g.flags = kFlagPaused;
  frame();
  for (const PolyShard* s : shards) EXPECT_EQ(s->pos[1], 0);
  g.flags = kFlagSpellCast;
  frame();
  for (const PolyShard* s : shards) {
    EXPECT_EQ(s->pos[1], (s->flags & kShardMovesInCast) != 0 ? -8192 : 0);
    EXPECT_EQ(s->life, (s->flags & kShardMovesInCast) != 0 ? 199 : 200);
  }
  g.flags = 0;
}

TEST_F(PolyShardsTest, ShardDrawsAtItsDepthEntryWithItsModeAndCountsItsBytes) {
  kv::test::BattleModelObject object;
  object.groups[12].push_back(triangle({-10, 0, 0}, {10, 0, 0}, {0, -10, 0}));
  spawn_shard_burst(kv::test::BuildBattleModel({object}), {0, 0, 1000 * 4096, 0}, kOrigin, kUnitScale, 0, 0, kShardSemi,
                    64, 5, 200, 4);
  ASSERT_EQ(used().size(), 1u);
  PolyShard* s = const_cast<PolyShard*>(used()[0]);
  s->colours[0] = 0x203040;
  kv::test::SetGteView1000();
  view_globals().view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
  battle_globals().flags = kFlagPaused;  // drawn, not moved
  frame();
  // Depth 1000 at all three vertices: OTZ = 341 x 3000 >> 12 = 249, z = 31, entry 1552 + 5 - 31 = 1526. A flat
  // triangle with the semi-transparent bit (0x22) after its draw mode (blend bits 64): 20 + 12 bytes.
  const auto packets = kv::test::ReadBattleOt(*scene_.list);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].entry, 1526);
  EXPECT_EQ(packets[0].words.at(0) & 0xFF000060u, 0xE1000040u);
  EXPECT_EQ(packets[1].entry, 1526);
  EXPECT_EQ(packets[1].words.at(0), 0x22203040u);
  EXPECT_EQ(packets[1].words.size(), 4u);
  EXPECT_EQ(scene_packet_bytes(), 32);
  EXPECT_EQ(s->pos[2], 1000 * 4096);
  battle_globals().flags = 0;
}

}  // namespace
}  // namespace kv::game::battle
