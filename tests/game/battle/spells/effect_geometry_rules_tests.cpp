// Spell effect polygons checked against hand-worked values: the depth entries of the gouraud quad at their
// limits, the opaque disc fan with the triangles it skips, and a wave grid bent along both axes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/spells/effect_geometry.h"
#include "psyq/gte_library.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_scene.h"

namespace kv::test {
namespace {

class EffectGeometryRules : public ::testing::Test {
 protected:
  void SetUp() override {
    scene_ = MakeBattleScene(200000, 1569);
    SetStraightView();
    SetGteView1000();  // H 1000, centre (160, 120), average-Z scales 341 and 256
  }
  void TearDown() override { ResetBattleScene(); }
  static void load_transform(const psyq::GteMatrix& m) {
    psyq::gte_set_rotation(m);
    psyq::gte_set_translation(m);
  }
  /// Identity rotation, the origin `depth` units straight ahead.
  static void origin_ahead(std::int32_t depth) {
    psyq::GteMatrix m;
    m.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
    m.t = {0, 0, depth};
    load_transform(m);
  }
  /// Seen from above: model x stays x, model z goes down the screen, model y is depth; origin `depth` ahead.
  static void look_down(std::int32_t depth) {
    psyq::GteMatrix m;
    m.m = {{{4096, 0, 0}, {0, 0, 4096}, {0, 4096, 0}}};
    m.t = {0, 0, depth};
    load_transform(m);
  }
  std::vector<BattleOtPacket> packets() const { return ReadBattleOt(*scene_.list); }

  BattleScene scene_;
};

TEST_F(EffectGeometryRules, GouraudQuadEntryFollowsItsDepth) {
  struct Case {
    std::int32_t depth;
    bool near_flag;
    int entry;  // -1: counted but not linked
  };
  // AVSZ4 of four points at depth Z: 256 x 4Z >> 12 = Z / 4, e = that / 8. Z 1000: e 31, entry 1557 - 31.
  // Z 100: e 3 (below 5): 1552. Z 128: e 4, still 1552. Z 192: e 6, 1551. Z 49280: OTZ 12320, e 1540 still
  // linked at 17. Z 49312: e 1541, not linked. Z 50000: e 1562, not linked even with the near flag.
  const Case cases[] = {{1000, false, 1526}, {1000, true, 1552}, {100, false, 1552},  {128, false, 1552},
                        {192, false, 1551},  {49280, false, 17}, {49312, false, -1}, {50000, false, -1},
                        {50000, true, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << (c.near_flag ? " near" : ""));
    scene_ = MakeBattleScene(200000, 1569);
    SetStraightView();
    SetGteView1000();
    origin_ahead(c.depth);
    const std::array<psyq::ShortVector, 4> pts{{{0, 0, 0, 0}, {10, 0, 0, 0}, {0, 10, 0, 0}, {10, 10, 0, 0}}};
    game::battle::spell_gte_point(pts, {0x38000011, 0xFF000021, 0x00000031, 0x00000041}, c.near_flag);
    EXPECT_EQ(game::battle::scene_packet_bytes(), 36);
    const auto ps = packets();
    if (c.entry < 0) {
      EXPECT_TRUE(ps.empty());
      continue;
    }
    ASSERT_EQ(ps.size(), 1u);
    EXPECT_EQ(ps[0].entry, c.entry);
    ASSERT_EQ(ps[0].words.size(), 8u);
    // The code from colour word 0, the colours from the low three bytes of each word, points 0..3 in order.
    EXPECT_EQ(ps[0].words[0], 0x38000011u);
    EXPECT_EQ(ps[0].words[1], PackXy(160, 120));
    EXPECT_EQ(ps[0].words[2], 0x21u);
    EXPECT_EQ(ps[0].words[4], 0x31u);
    EXPECT_EQ(ps[0].words[6], 0x41u);
    if (c.depth == 1000) {  // 10 units at depth 1000 under H 1000: 10 pixels
      EXPECT_EQ(ps[0].words[3], PackXy(170, 120));
      EXPECT_EQ(ps[0].words[5], PackXy(160, 130));
      EXPECT_EQ(ps[0].words[7], PackXy(170, 130));
    }
  }
}

TEST_F(EffectGeometryRules, PolygonBuildersStopQuietlyWhenThePacketPoolIsEmpty) {
  scene_ = MakeBattleScene(8, 1569);  // no room for a single primitive
  SetStraightView();
  SetGteView1000();
  origin_ahead(1000);
  const std::array<psyq::ShortVector, 4> pts{{{0, 0, 0, 0}, {10, 0, 0, 0}, {0, 10, 0, 0}, {10, 10, 0, 0}}};
  game::battle::spell_gte_point(pts, {0x38000010, 0x20, 0x30, 0x40});
  look_down(1000);
  game::battle::spell_ring_polys(4, 100, 0x0000FF, 0x00FF00, 1, 0);
  EXPECT_TRUE(packets().empty());
}

TEST_F(EffectGeometryRules, DiscTrianglesFanFromTheCentreColourToTheRim) {
  look_down(1000);
  // Four triangles of radius 100: rim points (100, 0), (0, 100), (-100, 0), (0, -100) land at screen
  // (260, 120), (160, 220), (60, 120), (160, 20). AVSZ3 at depth 1000: 341 x 3000 >> 12 = 249, e 31:
  // entry 0 - 31 + 1558 = 1527.
  game::battle::spell_ring_polys(4, 100, 0x0000FF, 0x00FF01, 0, 0);
  const auto ps = packets();
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(game::battle::scene_packet_bytes(), 4 * 28);
  const std::uint32_t rims[5] = {PackXy(260, 120), PackXy(160, 220), PackXy(60, 120), PackXy(160, 20),
                                 PackXy(260, 120)};
  int matched = 0;
  for (const BattleOtPacket& p : ps) {
    EXPECT_EQ(p.entry, 1527);
    ASSERT_EQ(p.words.size(), 6u);
    EXPECT_EQ(p.words[0], 0x300000FFu);
    EXPECT_EQ(p.words[1], PackXy(160, 120));
    EXPECT_EQ(p.words[2], 0x00FF01u);
    EXPECT_EQ(p.words[4], 0x00FF01u);
    for (int i = 1; i <= 4; ++i) {
      if (p.words[3] == rims[i - 1] && p.words[5] == rims[i]) ++matched;
    }
  }
  EXPECT_EQ(matched, 4);
}

TEST_F(EffectGeometryRules, DiscTrianglesOffTheScreenOrTooDeepAreSkipped) {
  struct Case {
    std::int32_t tx, ty;  // the disc's centre moved on the screen by (tx, ty) pixels at depth 1000
    std::size_t drawn;
  };
  // Each triangle is the centre and two rim points 100 pixels out; one is skipped when all three x lie outside
  // 0..319 or all three y outside -64..279. Centre x 320: the two triangles on the right side (x 320, 420, 320)
  // go; at 319 all four stay. Likewise a centre x of -1, y of -65 and y of 280 each lose two.
  const Case cases[] = {{160, 0, 2},    {159, 0, 4},  {-161, 0, 2}, {-160, 0, 4}, {0, -185, 2},
                        {0, -184, 4},   {0, 160, 2},  {0, 159, 4},  {2000, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tx << ", " << c.ty);
    scene_ = MakeBattleScene(200000, 1569);
    SetStraightView();
    SetGteView1000();
    psyq::GteMatrix m;
    m.m = {{{4096, 0, 0}, {0, 0, 4096}, {0, 4096, 0}}};
    m.t = {c.tx, c.ty, 1000};
    load_transform(m);
    game::battle::spell_ring_polys(4, 100, 0x0000FF, 0x00FF00, 0, 0);
    EXPECT_EQ(packets().size(), c.drawn);
  }
  scene_ = MakeBattleScene(200000, 1569);
  SetStraightView();
  SetGteView1000();
  // Bias 1499 at e 31: 31 is not below 1530 - 1499 = 31, so skipped.
  look_down(1000);
  game::battle::spell_ring_polys(4, 100, 0x0000FF, 0x00FF00, 0, 1499);
  EXPECT_TRUE(packets().empty());
  game::battle::spell_ring_polys(4, 100, 0x0000FF, 0x00FF00, 0, 1498);
  EXPECT_EQ(packets().size(), 4u);
}

TEST_F(EffectGeometryRules, DiscNeedsRoomForAllItsTrianglesAndBlendedOnesCostForty) {
  look_down(1000);
  // Blend 1 (mode 0): four triangles of 40 bytes with their mode packets.
  game::battle::spell_ring_polys(4, 100, 0x0000FF, 0x00FF00, 1, 0);
  EXPECT_EQ(packets().size(), 8u);
  EXPECT_EQ(game::battle::scene_packet_bytes(), 4 * 40);
  // Four plain triangles need 112 bytes: with one byte less left under the 61744 budget nothing is drawn.
  scene_ = MakeBattleScene(200000, 1569);
  SetStraightView();
  SetGteView1000();
  look_down(1000);
  game::battle::scene_packet_bytes() = 61744 - 111;
  game::battle::spell_ring_polys(4, 100, 0x0000FF, 0x00FF00, 0, 0);
  EXPECT_TRUE(packets().empty());
  game::battle::scene_packet_bytes() = 61744 - 112;
  game::battle::spell_ring_polys(4, 100, 0x0000FF, 0x00FF00, 0, 0);
  EXPECT_EQ(packets().size(), 4u);
}

TEST_F(EffectGeometryRules, WaveGridBendsRowsSidewaysAndColumnsUpAndDown) {
  // Row wave: amplitude 2^18, phase 1024, span 2048: edge 0 sin 4096 -> 4096 x 2^18 >> 24 = 64; edge 1 phase
  // 3072, sin -4096 -> -64. Column wave: amplitude 2^17 and phase 1024, span 0: +32 on every column edge.
  const game::battle::EffectWave rows{1 << 18, 1024, 2048};
  const game::battle::EffectWave columns{1 << 17, 1024, 0};
  game::battle::spell_wave_grid({0, 0, 64, 32}, {10, 20, 110, 220}, rows, columns, 0, 0, 0, 0x2C808080, 1);
  const auto ps = packets();
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].words[1], PackXy(10 + 64, 20 + 32));
  EXPECT_EQ(ps[0].words[3], PackXy(110 + 64, 20 + 32));
  EXPECT_EQ(ps[0].words[5], PackXy(10 - 64, 220 + 32));
  EXPECT_EQ(ps[0].words[7], PackXy(110 - 64, 220 + 32));
}

}  // namespace
}  // namespace kv::test
