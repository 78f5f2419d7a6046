// Tests of the effect helpers: the held-fix switches, the effects' own generator, the vertex search over a
// battle model (truncated models included) and the budget rules of two polygon builders.
#include "game/battle/spells/effect_geometry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "psyq/frame_buffers.h"
#include "psyq/gte_library.h"
#include "tests/support/battle/battle_model_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_scene.h"

namespace kv::game::battle {
namespace {

using runtime::Fx12;
using runtime::Whole;

// ---- Held fixes ----

class HeldFixesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("KV_HELD_FIXES");
    unsetenv("KV_ORIGINAL_S1");
    held_fixes_reload();
    original_s1_reload();
  }
};

TEST_F(HeldFixesTest, ValueIsACommaListOfExactIdsOrAll) {
  struct Case {
    std::optional<std::string> value;
    std::vector<std::pair<const char*, bool>> answers;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {{"S5", false}, {"", false}}},
      {"", {{"S5", false}, {"", false}}},
      {"S5,S12", {{"S5", true}, {"S12", true}, {"S11", false}, {"S1", false}}},
      // The piece after a blank keeps it: only " S12" matches.
      {"S5, S12", {{"S5", true}, {"S12", false}, {" S12", true}}},
      {"ALL", {{"S5", false}, {"ALL", true}, {"all", false}}},
      {"all", {{"S5", true}, {"S19", true}, {"anything", true}}},
      {"s5", {{"S5", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value) {
      setenv("KV_HELD_FIXES", c.value->c_str(), 1);
    } else {
      unsetenv("KV_HELD_FIXES");
    }
    held_fixes_reload();
    for (const auto& [id, on] : c.answers) EXPECT_EQ(held_fix_enabled(id), on) << id;
  }
}

TEST_F(HeldFixesTest, ValuesAreReadOnceAndOriginalS1CountsWhenPresent) {
  setenv("KV_HELD_FIXES", "S11", 1);
  held_fixes_reload();
  EXPECT_TRUE(held_fix_enabled("S11"));
  setenv("KV_HELD_FIXES", "S17", 1);  // not read again
  EXPECT_TRUE(held_fix_enabled("S11"));
  EXPECT_FALSE(held_fix_enabled("S17"));

  original_s1_reload();
  EXPECT_FALSE(original_s1_enabled());
  setenv("KV_ORIGINAL_S1", "", 1);
  EXPECT_FALSE(original_s1_enabled());  // kept from the first read
  original_s1_reload();
  EXPECT_TRUE(original_s1_enabled());  // present with an empty value
}

// ---- Effect generator ----

TEST(FxRandomTest, XorshiftStepsAndRangesInFixedPoint) {
  std::uint32_t& state = fx_random_state();
  const std::uint32_t saved = state;
  state = 0x2545F491u;
  // By hand: s ^= s << 13; s ^= s >> 17; s ^= s << 5 from 0x2545F491.
  EXPECT_EQ(fx_random(), 0xE124B63Au);
  // Equal bounds return b << 12 and leave the state.
  EXPECT_EQ(fx_random_between(Whole{3}, Whole{3}), Fx12{3 << 12});
  EXPECT_EQ(state, 0xE124B63Au);
  // The next state is 0x8B9A74AB: 0x8B9A74AB mod 12288 = 1195, plus 2 << 12.
  EXPECT_EQ(fx_random_between(Whole{5}, Whole{2}), Fx12{1195 + 8192});
  EXPECT_EQ(state, 0x8B9A74ABu);
  state = saved;
}

// ---- Vertex search ----

class ModelVerticesTest : public ::testing::Test {
 protected:
  void SetUp() override { scene_ = kv::test::MakeBattleScene(62000, 1569); }
  void TearDown() override { kv::test::ResetBattleScene(); }

  // One object: a group-0 triangle (vertices at record words 3, 5, 7), a group-8 record (no vertices) and a
  // group-12 triangle (vertices at record words 1, 3, 5).
  static std::vector<std::uint8_t> model() {
    kv::test::BattleModelObject object;
    auto tri = kv::test::ModelRecord(0);
    kv::test::PutModelVertex(tri, 3, {300, -20, 400});  // 500 from (0, 0), 400 from (300, 0)
    kv::test::PutModelVertex(tri, 5, {20000, 0, 0});    // too far
    kv::test::PutModelVertex(tri, 7, {0, -50, 9000});   // 9000 from (0, 0)
    object.groups[0].push_back(tri);
    object.groups[8].push_back(kv::test::ModelRecord(8));
    auto plain = kv::test::ModelRecord(12);
    kv::test::PutModelVertex(plain, 1, {-600, 7, 800});  // 1000 from (0, 0)
    kv::test::PutModelVertex(plain, 3, {0, 0, -16000});  // too far
    kv::test::PutModelVertex(plain, 5, {0, 0, 0});
    object.groups[12].push_back(plain);
    return kv::test::BuildBattleModel({object});
  }
  kv::test::BattleScene scene_;
};

// Word layout of model(): 0 object count, 1 unused word, 2 group-0 count, 3..11 the triangle (vertices at words
// 6, 8, 10), 12..18 counts of groups 1..7, 19 group-8 count, 20..31 its record, 32..34 counts of groups 9..11,
// 35 group-12 count, 36..42 the triangle (vertices at words 37, 39, 41).
TEST_F(ModelVerticesTest, ListsVerticesWithinReachWithTheirDistances) {
  const auto bytes = model();
  std::vector<ModelVertexNear> found{{99, {1, 2, 3, 4}}};
  const std::array<std::array<std::int32_t, 2>, 2> two{{{0, 0}, {300, 0}}};
  ASSERT_EQ(collect_model_vertices_near(found, bytes, two), 4);
  // The distances come from the battle's table square root, which may fall a little short of the exact root.
  const auto near = [](const ModelVertexNear& v, std::uint32_t word, const std::array<int, 4>& d) {
    EXPECT_EQ(v.word_index, word);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_LE(v.distance[i], d[i]) << i;
      EXPECT_GE(v.distance[i] * 100, d[i] * 99) << i;
    }
  };
  near(found[0], 6, {500, 400, 0, 0});
  near(found[1], 10, {9000, 9005, 0, 0});  // sqrt(300^2 + 9000^2) = 9004.99
  near(found[2], 37, {1000, 1204, 0, 0});  // sqrt(900^2 + 800^2) = 1204.2
  near(found[3], 41, {0, 300, 0, 0});

  // One point: the other distances stay 0. The points' low 16 bits count (0x10000 + 300 is 300).
  const std::array<std::array<std::int32_t, 2>, 1> one{{{0x10000 + 300, 0}}};
  ASSERT_EQ(collect_model_vertices_near(found, bytes, one), 4);
  near(found[0], 6, {400, 0, 0, 0});
}

TEST_F(ModelVerticesTest, TruncatedModelsStopAtTheirEnd) {
  const auto bytes = model();
  const std::array<std::array<std::int32_t, 2>, 1> origin{{{0, 0}}};
  std::vector<ModelVertexNear> found;
  struct Case {
    std::size_t length;
    int expected;
  };
  // Cut inside the group-12 record: only the first triangle counts; cut inside the first one: nothing; under
  // four bytes: nothing.
  for (const Case c : {Case{bytes.size(), 4}, Case{40 * 4, 2}, Case{8 * 4, 0}, Case{3, 0}, Case{0, 0}}) {
    SCOPED_TRACE(c.length);
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.length));
    EXPECT_EQ(collect_model_vertices_near(found, cut, origin), c.expected);
  }
  // Counts far past the bytes: a block count of 0xFFFFFFFF, and a group-0 count of 0xFFFFFFFF in a model that
  // ends after the first triangle.
  auto huge = bytes;
  huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
  EXPECT_EQ(collect_model_vertices_near(found, huge, origin), 4);
  std::vector<std::uint8_t> endless(bytes.begin(), bytes.begin() + 12 * 4);
  endless[8] = endless[9] = endless[10] = endless[11] = 0xFF;
  EXPECT_EQ(collect_model_vertices_near(found, endless, origin), 2);
  // A block count of 0.
  auto none = bytes;
  none[0] = 0;
  EXPECT_EQ(collect_model_vertices_near(found, none, origin), 0);
  EXPECT_TRUE(found.empty());
}

// ---- Polygon builders ----

class EffectPolysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene_ = kv::test::MakeBattleScene(62000, 1569);
    kv::test::SetGteView1000();
    scene_packet_bytes() = 0;
  }
  void TearDown() override { kv::test::ResetBattleScene(); }
  static void place(std::int32_t z) {
    psyq::GteMatrix m{};
    m.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
    m.t = {0, 0, z};
    psyq::gte_set_rotation(m);
    psyq::gte_set_translation(m);
  }
  kv::test::BattleScene scene_;
};

TEST_F(EffectPolysTest, RingOfNoTrianglesCountsFourBytes) {
  place(1000);
  spell_ring_polys(0, 100, 0xFFFFFF, 0x000000, 1, 0);
  EXPECT_TRUE(kv::test::ReadBattleOt(*scene_.list).empty());
  EXPECT_EQ(scene_packet_bytes(), 4);
}

TEST_F(EffectPolysTest, RingTrianglesGoBehindTheirBiasWithTheirModes) {
  place(1000);
  spell_ring_polys(4, 100, 0x102030, 0x405060, 2, 3);
  // A disc in the x-z plane at depth 1000 with rim points at depths 1000, 1100, 1000, 900: OTZ = 341 x (sum of
  // the three depths) >> 12 is 258, 258, 241, 241, so the entries are 3 - OTZ / 8 + 1558 = 1529, 1529, 1531,
  // 1531. Each semi-transparent triangle (0x32) has a draw mode of blend 1 before it; 40 bytes each.
  const auto packets = kv::test::ReadBattleOt(*scene_.list);
  ASSERT_EQ(packets.size(), 8u);
  EXPECT_EQ(scene_packet_bytes(), 4 * 40);
  const std::array<int, 4> entries{1529, 1529, 1531, 1531};
  for (std::size_t i = 0; i < packets.size(); i += 2) {
    EXPECT_EQ(packets[i].words.at(0) >> 24, 0xE1u);
    EXPECT_EQ(packets[i].words.at(0) & 0x60u, 0x20u);
    EXPECT_EQ(packets[i + 1].words.at(0), 0x32102030u);
    EXPECT_EQ(packets[i + 1].words.at(2), 0x405060u);
    EXPECT_EQ(packets[i].entry, entries[i / 2]);
    EXPECT_EQ(packets[i + 1].entry, entries[i / 2]);
  }
}

TEST_F(EffectPolysTest, GtePointLinksByDepthAndCountsAFarQuadWithoutLinkingIt) {
  const std::array<psyq::ShortVector, 4> square{{{-10, -10, 0, 0}, {10, -10, 0, 0}, {-10, 10, 0, 0}, {10, 10, 0, 0}}};
  const std::array<std::uint32_t, 4> plain{0x38112233u, 0x445566u, 0x778899u, 0xAABBCCu};
  // Depth 1000: OTZ = 256 x 4000 >> 12 = 250, e = 31, entry 1557 - 31.
  place(1000);
  spell_gte_point(square, plain);
  auto packets = kv::test::ReadBattleOt(*scene_.list);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].entry, 1526);
  EXPECT_EQ(packets[0].words.at(0), 0x38112233u);
  EXPECT_EQ(packets[0].words.at(2), 0x445566u);
  EXPECT_EQ(scene_packet_bytes(), 36);

  // The near flag puts it at 1552; a semi-transparent word adds the additive mode packet and 12 bytes.
  scene_.list->ot = psyq::ot_clear(scene_.list->ot_slot);
  scene_packet_bytes() = 0;
  std::array<std::uint32_t, 4> semi = plain;
  semi[0] = 0x3A112233u;
  spell_gte_point(square, semi, true);
  packets = kv::test::ReadBattleOt(*scene_.list);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].entry, 1552);
  EXPECT_EQ(packets[0].words.at(0) & 0xFF000060u, 0xE1000020u);
  EXPECT_EQ(packets[1].words.at(0), 0x3A112233u);
  EXPECT_EQ(scene_packet_bytes(), 48);

  // Depth 50000: OTZ = 256 x 200000 >> 12 = 12500, e = 1562 is past 1540: counted, not linked.
  scene_.list->ot = psyq::ot_clear(scene_.list->ot_slot);
  scene_packet_bytes() = 0;
  place(50000);
  spell_gte_point(square, plain);
  EXPECT_TRUE(kv::test::ReadBattleOt(*scene_.list).empty());
  EXPECT_EQ(scene_packet_bytes(), 36);
}

TEST_F(EffectPolysTest, StarIsTwentyAdditiveTrianglesInAlternatingColours) {
  place(1000);
  spell_star_polys(200, 80, 100, 0x0000FF, 0x00FF00);
  const auto packets = kv::test::ReadBattleOt(*scene_.list);
  ASSERT_EQ(packets.size(), 40u);
  EXPECT_EQ(scene_packet_bytes(), 640);
  int red = 0;
  int green = 0;
  for (std::size_t i = 0; i < packets.size(); i += 2) {
    EXPECT_EQ(packets[i].words.at(0) & 0xFF000060u, 0xE1000020u);
    const std::uint32_t w = packets[i + 1].words.at(0);
    EXPECT_EQ(w >> 24, 0x22u);
    red += (w & 0xFFFFFFu) == 0x0000FFu ? 1 : 0;
    green += (w & 0xFFFFFFu) == 0x00FF00u ? 1 : 0;
  }
  EXPECT_EQ(red, 10);
  EXPECT_EQ(green, 10);
  // Without room for its 640 bytes it draws nothing.
  scene_.list->ot = psyq::ot_clear(scene_.list->ot_slot);
  scene_packet_bytes() = 61744 - 639;
  spell_star_polys(200, 80, 100, 0x0000FF, 0x00FF00);
  EXPECT_TRUE(kv::test::ReadBattleOt(*scene_.list).empty());
}

TEST_F(EffectPolysTest, WaveGridSplitsTheRectanglesAndShiftsRowsByTheWave) {
  // Row wave: amplitude 8 << 12 at phase 1024 (sine 1.0) moves every row edge (4096 x 32768) >> 24 = 8 to the
  // right; no column wave.
  spell_wave_grid({0, 0, 64, 32}, {0, 0, 100, 50}, {8 << 12, 1024, 0}, {0, 0, 0}, 0x1234, 0x5678, 4, 0x2C808080u, 2);
  EXPECT_EQ(scene_packet_bytes(), 4 * 40);
  const auto packets = kv::test::ReadBattleOt(*scene_.list);
  ASSERT_EQ(packets.size(), 4u);
  for (const auto& p : packets) EXPECT_EQ(p.entry, 1552 - 4);
  // The quad of row 1, column 1 (linked first, drawn last): corners (8, 0), (58, 0), (8, 25), (58, 25); uv
  // (0, 0), (32, 0), (0, 16), (32, 16); palette with the first uv, page with the second.
  EXPECT_EQ(packets.back().words, (std::vector<std::uint32_t>{0x2C808080u, 8u, 0x12340000u, 58u, 0x56780020u,
                                                              (25u << 16) | 8u, 0x1000u, (25u << 16) | 58u, 0x1020u}));
}

// ---- Shots and detached sprites ----

class EffectSpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scene_ = kv::test::MakeBattleScene(62000, 1569);
    shot_pool_create();
    sprite_pool_create();
  }
  void TearDown() override {
    sprite_pool_destroy();
    shot_pool_destroy();
    kv::test::ResetBattleScene();
  }
  kv::test::BattleScene scene_;
};

TEST_F(EffectSpawnTest, ShotSpawnersFillTheirFieldsAndFailOnAFullPool) {
  Shot* line = spawn_orbit_shot({1, 2, 3, 0}, {4, 5, 6, 0}, 0x101010, 0xFFFFFF, 96, 4096, 512, 1);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->kind, 18);
  EXPECT_EQ((std::array<std::int32_t, 3>{line->x, line->y, line->z}), (std::array<std::int32_t, 3>{1, 2, 3}));
  EXPECT_EQ((std::array<std::int32_t, 3>{line->param0, line->param1, line->param2}),
            (std::array<std::int32_t, 3>{4, 5, 6}));
  EXPECT_EQ((std::array<std::int32_t, 5>{line->work0, line->work1, line->work2, line->work3, line->work4}),
            (std::array<std::int32_t, 5>{512, 0x101010, 0xFFFFFF, 4096, 96}));
  EXPECT_EQ(line->aux2, 1);
  Shot* s49 = spawn_shot_49({7, 8, 9, 0}, 10, 11, 12, 13, 14, 15, 16, 17, 18);
  ASSERT_NE(s49, nullptr);
  EXPECT_EQ(s49->kind, 49);
  EXPECT_EQ((std::array<std::int32_t, 5>{s49->work0, s49->work1, s49->work2, s49->work3, s49->work4}),
            (std::array<std::int32_t, 5>{10, 11, 12, 13, 16}));
  EXPECT_EQ(s49->param0, 14);
  EXPECT_EQ(s49->param1, 15);
  EXPECT_EQ(s49->velocity[0], 17);
  EXPECT_EQ(s49->aux, 18);
  while (shot_spawn(1) != nullptr) {
  }
  EXPECT_EQ(spawn_orbit_shot({}, {}, 0, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(spawn_shot_49({}, 0, 0, 0, 0, 0, 0, 0, 0, 0), nullptr);
}

TEST_F(EffectSpawnTest, DetachedSpritesTakeClearedFlagsOfTheirRing) {
  BObj owner;
  Sprite* a = spawn_detached_sprite(&owner, 5);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->done_flag, nullptr);
  EXPECT_EQ(*a->done_flag, 0);
  EXPECT_TRUE(sprite_is_detached(a));
  Sprite* b = spawn_detached_sprite(&owner, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->done_flag, a->done_flag + 1);
  std::uint8_t own = 0;
  Sprite* c = sprite_spawn(5, 0, &owner, &own);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(sprite_is_detached(c));
  EXPECT_FALSE(sprite_is_detached(nullptr));
  // The ring wraps after 256 flags and clears the byte it hands out again.
  *a->done_flag = 1;
  std::uint8_t* first = a->done_flag;
  for (int i = 0; i < 254; ++i) (void)spawn_detached_sprite(nullptr, 5);
  (void)spawn_detached_sprite(nullptr, 5);
  EXPECT_EQ(*first, 0);
}

}  // namespace
}  // namespace kv::game::battle
