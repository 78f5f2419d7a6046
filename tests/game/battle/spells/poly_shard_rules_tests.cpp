// Polygon shards checked against hand-worked values: how a shard moves and spins by the ticks, its gravity once a
// frame, and the frame it skips whole when the scene list has no room for it.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/spells/poly_shards.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/world_unit.h"

namespace kv::test {
namespace {

using game::battle::PolyShard;

class PolyShardRules : public ::testing::Test {
 protected:
  void SetUp() override {
    scene_ = MakeBattleScene(200000, 1569);
    SetStraightView();
    SetGteView1000();
    game::battle::reset_shard_pool();
    game::battle::battle_globals().ticks = 1;
  }
  void TearDown() override {
    game::battle::reset_shard_pool();
    ResetBattleScene();
  }
  /// A free-standing flat shard of the pool, 100 units up at x 10, for the update rules.
  static PolyShard& flat_shard() {
    PolyShard& s = game::battle::shard_pool()[5];
    s.type = 1;
    s.pos = {10 * kUnit, -100 * kUnit, 500 * kUnit};
    s.vel = {kUnit, -2 * kUnit, 3 * kUnit};
    s.life = 2;
    s.fade_speed = 0x30;
    s.colours = {0x405060, 0, 0, 0};
    s.vertices = {{{-5, 0, 0, 0}, {5, 0, 0, 0}, {0, 5, 0, 0}, {}}};
    return s;
  }

  BattleScene scene_;
};

TEST_F(PolyShardRules, ShardMovesAndSpinsByItsSpeedsEachTick) {
  PolyShard& s = flat_shard();
  s.spin_a = 10;
  s.spin_b = -3;
  s.update();
  EXPECT_EQ(s.pos, (std::array<std::int32_t, 3>{11 * kUnit, -102 * kUnit, 503 * kUnit}));
  EXPECT_EQ(s.angle_a, 10);
  EXPECT_EQ(s.angle_b, 4096 - 3);  // 12-bit wrap
  EXPECT_EQ(s.life, 1);
  EXPECT_EQ(s.colours[0], 0x405060u);
}

TEST_F(PolyShardRules, GravityPullsTheShardDownOncePerFrame) {
  PolyShard& s = flat_shard();
  s.flags = game::battle::kShardGravity;
  game::battle::battle_globals().ticks = 2;
  s.update();
  EXPECT_EQ(s.pos[1], -100 * kUnit - 4 * kUnit);  // moved by the old speed, two ticks
  EXPECT_EQ(s.vel[1], -2 * kUnit + 2048);         // once per frame, whatever the ticks
  EXPECT_EQ(s.life, 0);
}

TEST_F(PolyShardRules, ShardWithoutRoomInTheSceneListIsSkippedWhole) {
  PolyShard& s = flat_shard();
  game::battle::scene_packet_bytes() = 61744 - 51;  // 52 more bytes do not fit
  s.update();
  EXPECT_EQ(s.pos[0], 10 * kUnit);
  EXPECT_EQ(s.life, 2);
  game::battle::scene_packet_bytes() = 61744 - 52;
  s.update();
  EXPECT_EQ(s.pos[0], 11 * kUnit);
}

}  // namespace
}  // namespace kv::test
