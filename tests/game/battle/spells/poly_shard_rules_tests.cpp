// Polygon shards checked against hand-worked values: how a shard moves, spins and fades by the ticks, its gravity
// once a frame, where it ends below the floor line, and the frame it skips whole without room in the scene list.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/task_table.h"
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
  s.spin_a = 11;
  s.spin_b = -3;
  s.life = 5;
  s.update();
  EXPECT_EQ(s.pos, (std::array<std::int32_t, 3>{11 * kUnit, -102 * kUnit, 503 * kUnit}));
  EXPECT_EQ(s.angle_a, 11);
  EXPECT_EQ(s.angle_b, 4096 - 3);  // 12-bit wrap
  EXPECT_EQ(s.life, 4);
  game::battle::battle_globals().ticks = 2;
  s.update();
  EXPECT_EQ(s.pos, (std::array<std::int32_t, 3>{13 * kUnit, -106 * kUnit, 509 * kUnit}));
  EXPECT_EQ(s.angle_a, 11 + 22);
  EXPECT_EQ(s.angle_b, 4096 - 9);
  EXPECT_EQ(s.life, 2);
  EXPECT_EQ(s.colours[0], 0x405060u);  // still alive: no fading yet
}

TEST_F(PolyShardRules, ShardFadesByItsSpeedEachTickAndLeavesTheTasksAtBlack) {
  PolyShard& s = flat_shard();
  game::battle::task_add(&s, 3);
  s.life = 1;
  s.fade_speed = 0x10;
  game::battle::battle_globals().ticks = 2;
  // Life runs out in this frame, which already fades every channel by 0x10 x 2: (0x60, 0x50, 0x40) -> (0x40,
  // 0x30, 0x20), then (0x20, 0x10, 0), then black.
  s.update();
  EXPECT_EQ(s.colours[0], 0x203040u);
  s.update();
  EXPECT_EQ(s.colours[0], 0x001020u);
  EXPECT_TRUE(TaskRegistered(&s));
  s.update();
  EXPECT_EQ(s.type, 0);
  EXPECT_FALSE(TaskRegistered(&s));
}

TEST_F(PolyShardRules, ShardEndsOnceItPassesTheFloorLine) {
  struct Case {
    std::int32_t y;  // after this frame's move
    bool ends;
  };
  const Case cases[] = {{0, false}, {1, true}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    PolyShard& s = flat_shard();
    game::battle::task_add(&s, 3);
    s.pos[1] = c.y - 2 * kUnit;
    s.vel[1] = 2 * kUnit;
    s.life = 50;
    s.update();
    EXPECT_EQ(s.pos[1], c.y);
    EXPECT_EQ(s.type, c.ends ? 0 : 1);
    EXPECT_EQ(TaskRegistered(&s), !c.ends);
    game::battle::task_remove(&s);
  }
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
