// Tests of the shared unit helpers (point ahead, debris bursts, random points, colour words, the can-act test,
// the camera mark) and of the four effect drawers read back from the scene ordering table: positions, texture
// words, entries (bounded for large biases), the depth limits and the scene counter charges.
#include "game/battle/effects/unit_draw.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/tex_cache.h"
#include "psyq/frame_buffers.h"
#include "psyq/gte.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/disc_builder.h"
#include "tests/support/gpu_packets.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleOtPacket;
using kv::test::BattleProgramImage;
using Words = std::vector<std::uint32_t>;

using kv::test::kUnit;

using kv::test::PackXy;

class UnitDrawTest : public ::testing::Test {
 protected:
  void SetUp() override { set_up(62000); }
  void TearDown() override { reset(); }
  void set_up(int pool_bytes) {
    shot_pool_destroy();
    scene_ = kv::test::MakeBattleScene(pool_bytes, kModelOtEntries);
    kv::test::SetGteView1000();
    // The battle view: identity rotation, the eye 1,000 units before the origin, so a world point (x, y, 0)
    // lands on (160 + x, 120 + y) at SZ 1,000 (AVSZ4 250, depth 31).
    ViewGlobals& v = view_globals();
    for (int i = 0; i < 3; ++i) v.rolled_view_matrix.m[i][i] = 4096;
    v.frame_eye = {0, 0, -1000 * kUnit};
  }
  void reset() {
    shot_pool_destroy();
    kv::test::ResetBattleScene();
  }
  std::vector<BattleOtPacket> all() const { return kv::test::ReadBattleOt(*scene_.list); }

  kv::test::BattleScene scene_;
};

// ---- Unit routines ----

TEST_F(UnitDrawTest, XAheadFollowsTheFacing) {
  struct Case {
    std::int32_t facing, d, expected;
  };
  const Case cases[] = {{4096, 10, 110 * kUnit}, {0, 10, 110 * kUnit}, {-4096, 10, 90 * kUnit}, {-1, -5, 105 * kUnit}};
  for (const Case& k : cases) {
    Unit u;
    u.x = 100 * kUnit;
    u.facing[0] = k.facing;
    EXPECT_EQ(u.x_ahead(runtime::Whole{k.d}).raw, k.expected) << k.facing << " " << k.d;
  }
}

TEST_F(UnitDrawTest, QuadColourWordByTintModeAndBlend) {
  struct Case {
    std::uint8_t mode;
    std::uint32_t flags;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0, 0, 0x2C808080},    {1, 0, 0x2C302010}, {2, 0x20, 0x2E101010},
      {1, 0x40, 0x2E302010}, {3, 0, 0x2C000000}, {0, 0x1F, 0x2C808080},
  };
  for (const Case& k : cases) {
    BObj o;
    o.tint_kind = k.mode;
    o.tint = {0x10, 0x20, 0x30};
    EXPECT_EQ(unit_quad_colour_word(&o, k.flags), k.expected) << int{k.mode} << " " << k.flags;
  }
}

TEST_F(UnitDrawTest, CannotActByStatusTimedStatusAndHitStop) {
  struct Case {
    const char* name;
    std::uint8_t status;
    std::uint32_t timed;
    std::uint16_t hit_stop;
    bool expected;
  };
  const Case cases[] = {
      {"free", 0x19, 0x37, 0, false},   {"status 0x02", 0x02, 0, 0, true}, {"status 0x80", 0x80, 0, 0, true},
      {"timed 0x08", 0, 0x08, 0, true}, {"timed 0x40", 0, 0x40, 0, true},  {"held", 0, 0, 3, true},
  };
  for (const Case& k : cases) {
    UnitStats stats;
    stats.set_u8(kStatsStatus, k.status);
    Unit u;
    u.stats = &stats;
    u.timed_status = k.timed;
    u.hit_stop = k.hit_stop;
    EXPECT_EQ(unit_cannot_act(&u), k.expected) << k.name;
  }
}

TEST_F(UnitDrawTest, RandomPointInCircle) {
  // Angle 1,024 + 4,096 (draw 5,120 mod 4,096) and distance 7 (draw 17 mod 10): 7 units along +z; y is the floor.
  {
    auto log = kv::test::RngDrawLog::Scripted({5120, 17});
    Vec4 out{};
    const Vec4 centre = {3 * kUnit, 9 * kUnit, 4 * kUnit, 5};
    EXPECT_EQ(&random_point_in_circle(out, centre, 10), &out);
    EXPECT_EQ(out, (Vec4{3 * kUnit, 0, 11 * kUnit, 0}));
    EXPECT_EQ(log.count(), 2u);
  }
  // Radius 0: the distance is 0 without a draw.
  {
    auto log = kv::test::RngDrawLog::Scripted({100});
    Vec4 out{};
    random_point_in_circle(out, {3 * kUnit, 9 * kUnit, 4 * kUnit, 0}, 0);
    EXPECT_EQ(out, (Vec4{3 * kUnit, 0, 4 * kUnit, 0}));
    EXPECT_EQ(log.count(), 1u);
  }
}

TEST_F(UnitDrawTest, DebrisBurstByFreeShots) {
  struct Case {
    int free;
    int debris;
  };
  const Case cases[] = {{31, 0}, {32, 4}, {48, 4}, {49, 8}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.free);
    shot_pool_create();
    for (int i = 0; i < kShotPoolSize - k.free; ++i) ASSERT_NE(shot_spawn(std::uint16_t{1}), nullptr);
    SpriteSet set;
    Unit u;
    u.x = 10 * kUnit;
    u.y = -2 * kUnit;
    u.facing[0] = -4096;
    u.sprite_set = &set;
    // Per shot: x speed 8 + 4 mod 12 = 12 units (negated, facing -x), y -0xC000 + 0x100, z -0xC000 + 0x200.
    std::vector<std::uint32_t> draws;
    for (int i = 0; i < k.debris; ++i) draws.insert(draws.end(), {4, 0x100, 0x200});
    auto log = kv::test::RngDrawLog::Scripted(draws);
    spawn_debris_burst(&u, 2);
    EXPECT_EQ(log.count(), static_cast<std::uint32_t>(3 * k.debris));
    int found = 0;
    for (unsigned i = 0; i < kShotPoolSize; ++i) {
      const Shot* s = shot_at(i);
      if (s->kind != 44) continue;
      ++found;
      EXPECT_EQ(s->x, -22 * kUnit);  // 32 units ahead of 10 facing -x
      EXPECT_EQ(s->y, -98 * kUnit);  // 96 up
      EXPECT_EQ(s->velocity, (std::array<std::int32_t, 3>{-12 * kUnit, -0xC000 + 0x100, -0xC000 + 0x200}));
      EXPECT_EQ(s->owner, &u);
      EXPECT_EQ(s->work2, 2);  // the value is the piece's variant, which the debris step reads
      EXPECT_EQ(s->sprite_set, &set);
    }
    EXPECT_EQ(found, k.debris);
    shot_pool_destroy();
  }
}

TEST_F(UnitDrawTest, CameraFocusOnMarkedOwner) {
  for (const std::uint8_t mark : {std::uint8_t{0}, std::uint8_t{1}}) {
    battle_globals_clear();
    Unit owner;
    owner.camera_follow = mark;
    Shot s;
    s.owner = &owner;
    camera_focus_marked_unit(&s);
    const BattleGlobals& g = battle_globals();
    EXPECT_EQ(g.camera_request_mode, mark != 0 ? 7 : 0);
    EXPECT_EQ(g.camera_request_value, mark != 0 ? 60 : 0);
    EXPECT_EQ(g.camera_request_data, mark != 0 ? &owner : nullptr);
  }
}

// ---- Triangle ----

TEST_F(UnitDrawTest, TriangleEntriesDepthLimitAndModePacket) {
  struct Case {
    const char* name;
    std::int32_t tz;
    bool front;
    std::uint32_t command;
    int entry;  // -1: dropped
  };
  const Case cases[] = {
      // SZ 1,000: AVSZ3 = 341 x 3,000 >> 12 = 249, 249 / 8 = 31: entry 1,560 - 31.
      {"behind the front", 1000, false, 0x30, 1529},
      {"front flag", 1000, true, 0x30, 1552},
      // SZ 100: AVSZ3 24, 24 / 8 = 3 below 8.
      {"near", 100, false, 0x30, 1552},
      // SZ 60,000: AVSZ3 14,985 is above 0x2FFF.
      {"too deep", 60000, false, 0x30, -1},
      {"too deep in front", 60000, true, 0x30, -1},
      {"semi-transparent", 1000, false, 0x32, 1529},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    set_up(62000);
    psyq::GteState& gte = psyq::gte_state();
    for (int i = 0; i < 3; ++i) gte.rotation[i][i] = 4096;
    gte.translation = {0, 0, k.tz};
    const std::array<std::uint32_t, 3> colours = {(k.command << 24) | 0x112233, 0x445566, 0x778899};
    draw_effect_triangle({{{-50, -40, 0, 0}, {50, -40, 0, 0}, {0, 40, 0, 0}}}, colours, k.front);
    const auto got = all();
    if (k.entry < 0) {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(scene_packet_bytes(), 0);
      continue;
    }
    const bool semi = k.command == 0x32;
    ASSERT_EQ(got.size(), semi ? 2u : 1u);
    const BattleOtPacket& tri = got.back();
    EXPECT_EQ(tri.entry, k.entry);
    if (k.tz == 1000) {
      EXPECT_EQ(tri.words,
                (Words{colours[0], PackXy(110, 80), colours[1], PackXy(210, 80), colours[2], PackXy(160, 160)}));
    }
    if (semi) {
      EXPECT_EQ(got[0].entry, k.entry);
      EXPECT_EQ(got[0].words[0], kv::test::BuildDrawMode(0x20, true));
    }
    EXPECT_EQ(scene_packet_bytes(), semi ? 40 : 28);
  }
}

// ---- Textured quad and mesh ----

const std::array<EffectQuadVertex, 4> kEffectQuad = {{{static_cast<std::int32_t>(PackXy(-50, -40)), 0},
                                                      {static_cast<std::int32_t>(PackXy(50, -40)), 0},
                                                      {static_cast<std::int32_t>(PackXy(-50, 40)), 0},
                                                      {static_cast<std::int32_t>(PackXy(50, 40)), 0}}};
constexpr EffectTexRect kRect = {1, 2, 30, 40};
constexpr std::uint16_t kClut = 0x7C40;
constexpr std::uint16_t kPage = 0x0012;

TEST_F(UnitDrawTest, QuadPacketAndBoundedEntries) {
  struct Case {
    std::int32_t bias;
    int entry;  // -1: dropped by depth
  };
  // Depth 31: entry 1,552 + bias - 31; bias 100 would give 1,621, past the table's last entry 1,568.
  const Case cases[] = {{0, 1521}, {10, 1531}, {100, 1568}, {1505, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bias);
    set_up(62000);
    const std::array<std::uint32_t, 4> colours = {0x3C808080, 0x112233, 0x445566, 0x778899};
    draw_effect_quad(kRect, kEffectQuad, kClut, kPage, k.bias, colours);
    EXPECT_EQ(scene_packet_bytes(), 52);  // charged even when the quad is dropped
    const auto got = all();
    if (k.entry < 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].entry, k.entry);
    EXPECT_EQ(got[0].words, (Words{0x3C808080, PackXy(110, 80), 0x7C400201, 0x112233, PackXy(210, 80), 0x0012021E,
                                   0x445566, PackXy(110, 160), 0x2801, 0x778899, PackXy(210, 160), 0x281E}));
  }
}

const std::array<Vec4, 4> kMeshCorners = {{{-50 * kUnit, -40 * kUnit, 0, 0},
                                           {50 * kUnit, -40 * kUnit, 0, 0},
                                           {-50 * kUnit, 40 * kUnit, 0, 0},
                                           {50 * kUnit, 40 * kUnit, 0, 0}}};

TEST_F(UnitDrawTest, MeshCellsTextureAndEntries) {
  // One cell: the whole texture rectangle over the four corners.
  draw_effect_mesh(kRect, kMeshCorners, kClut, kPage, 0, 0x2E808080, 1);
  auto got = all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].entry, 1521);
  EXPECT_EQ(got[0].words, (Words{0x2E808080, PackXy(110, 80), 0x7C400201, PackXy(210, 80), 0x0012021E, PackXy(110, 160),
                                 0x2801, PackXy(210, 160), 0x281E}));
  EXPECT_EQ(scene_packet_bytes(), 4 + 40);

  // Two by two: cell (1, 0) spans x 110..160, y 120..160 and u 1..15 (1 + 29 / 2), v 21 (2 + 38 / 2)..40.
  set_up(62000);
  draw_effect_mesh(kRect, kMeshCorners, kClut, kPage, 100, 0x2C808080, 2);
  got = all();
  ASSERT_EQ(got.size(), 4u);
  for (const auto& p : got) EXPECT_EQ(p.entry, kModelOtEntries - 1);  // 1,552 + 100 - 31 bounded
  // Linked row by row; within the one entry the last linked is drawn first: cell (1, 0) is third from the end.
  EXPECT_EQ(got[1].words, (Words{0x2C808080, PackXy(110, 120), 0x7C401501, PackXy(160, 120), 0x0012150F,
                                 PackXy(110, 160), 0x2801, PackXy(160, 160), 0x280F}));
  EXPECT_EQ(scene_packet_bytes(), 4 + 4 * 40);
}

TEST_F(UnitDrawTest, MeshCellCountOutsideOneToEightDrawsNothing) {
  for (const std::int32_t n : {0, -1, 9}) {
    set_up(62000);
    draw_effect_mesh(kRect, kMeshCorners, kClut, kPage, 0, 0x2C808080, n);
    EXPECT_TRUE(all().empty()) << n;
    EXPECT_EQ(scene_packet_bytes(), 0) << n;
  }
}

TEST_F(UnitDrawTest, MeshStopsWhenThePoolRunsOutKeepingTheCellsDrawn) {
  // A pool of 2 x 56 bytes holds two mesh packets (nine words behind the packet header, rounded to 56 bytes):
  // cells (0, 0) and (0, 1) are drawn, then the mesh stops.
  set_up(56);
  draw_effect_mesh(kRect, kMeshCorners, kClut, kPage, 0, 0x2C808080, 2);
  const auto got = all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].words[1], PackXy(110, 80));
  EXPECT_EQ(got[0].words[1], PackXy(160, 80));
  EXPECT_EQ(scene_packet_bytes(), 4 + 2 * 40);
}

// ---- Frame span ----

TEST_F(UnitDrawTest, FrameSpanStretchesTheMeasuredFrameOverTheCorners) {
  // One 32 x 48 resident image (U 16..48, V 32..80) in cell 0 of row 0; animation 0 plays it once for a tick.
  kv::test::SpriteDataBuilder b;
  b.animation(0, 0, 0).sequence(0, {{0, 0, 1}});
  b.resident_image(0, 0, {2, 0, 16, 32, 48, 80, 16, 40});
  b.cell(0, 0, {0, 40, 50, 0});
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> keep;
  const auto block = [&keep](const std::vector<std::uint8_t>& bytes) -> SpriteBlock {
    if (bytes.empty()) return {};
    keep.push_back(std::make_unique<std::vector<std::uint8_t>>(bytes));
    return {keep.back()->data(), keep.back()->size()};
  };
  SpriteSet set;
  set.animations = block(b.animations);
  set.sequences = block(b.sequences);
  set.images[0] = block(b.images[0]);
  set.layouts[0] = block(b.layouts[0]);
  set.tpage[0] = 8;
  set.palette[0] = 0x7800;
  BObj o;
  o.sprite_set = &set;
  o.draw_list = scene_.list;
  o.reset_animation();
  // Corner B takes x from `to` (flags bit 0) and y, z from `from`: A (-50, -40), B (50, -40), C (-50, 40),
  // D (50, 40) around the object at the origin; the measured rectangle is U 16..47, V 32..79.
  const std::int32_t result = o.draw_frame_span({-50 * kUnit, -40 * kUnit, 0, 0}, {50 * kUnit, 40 * kUnit, 0, 0}, 1, 1);
  EXPECT_EQ(result, 0);
  const FrameRect& r = last_frame_rect();
  const auto got = all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].entry, 1521);
  EXPECT_EQ(got[0].words, (Words{0x2C808080, PackXy(110, 80), 0x2010u | (r.palette << 16), PackXy(210, 80),
                                 0x202Fu | (r.tpage << 16), PackXy(110, 160), 0x4F10, PackXy(210, 160), 0x4F2F}));
}

// ---- Tube ----

TEST_F(UnitDrawTest, RingBandsByLength) {
  struct Case {
    std::int32_t length;
    int bands;
  };
  const Case cases[] = {{319, 1}, {320, 2}, {5000, 8}, {-319, 1}, {-320, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.length);
    set_up(62000);
    // Along +z from the origin, red 128 to black, radius 50, four segments.
    draw_effect_ring({0, 0, 0, 0}, {0, 0, 4096, 0}, 0x80, 0, k.length, 50, 0, 4);
    const auto got = all();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(2 * 4 * k.bands));
    EXPECT_EQ(scene_packet_bytes(), 4 * k.bands * (36 + 12));
    if (k.bands == 0 || k.length < 0) continue;
    // The first quad (linked first, so last in its entry's draw order): corners (50, 0, 0) and (0, 50, 0) at
    // the near end in band 0's colour, the far corners in band 1's (red 128 x (1 - 1 / bands)).
    const int entry = got.back().entry;
    const auto same = kv::test::ReadBattleOtEntry(*scene_.list, entry);
    const BattleOtPacket& first = same.back();
    EXPECT_EQ(first.words[0], 0x3A000080u);
    EXPECT_EQ(first.words[1], PackXy(210, 120));
    EXPECT_EQ(first.words[2], 0x80u);
    EXPECT_EQ(first.words[3], PackXy(160, 170));
    EXPECT_EQ(first.words[4], static_cast<std::uint32_t>(128 - 128 / k.bands));
    EXPECT_EQ(same[same.size() - 2].words[0], kv::test::BuildDrawMode(0x20, true));
  }
}

TEST_F(UnitDrawTest, RingWithoutSegmentsDrawsAndChargesNothing) {
  draw_effect_ring({0, 0, 0, 0}, {0, 0, 4096, 0}, 0x80, 0, 1000, 50, 0, 0);
  EXPECT_TRUE(all().empty());
  EXPECT_EQ(scene_packet_bytes(), 0);
}

}  // namespace
}  // namespace kv::game::battle
