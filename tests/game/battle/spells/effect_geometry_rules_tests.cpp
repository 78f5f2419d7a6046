// Effect helpers worked by hand: the effects' own xorshift generator and its ranged draw, the held-fix switch
// list, and the search of a battle model's vertices near given points.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "game/battle/core/battle_math.h"
#include "game/battle/spells/effect_geometry.h"
#include "tests/support/battle/battle_harness.h"

namespace kv::game::battle {
namespace {

TEST(EffectGeometryRules, FxRandomIsXorshift13_17_5AndItsRangedDrawTakesOneStep) {
  const std::uint32_t saved = fx_random_state();
  fx_random_state() = 0x2545F491u;
  // Worked from the rule: x ^= x << 13; x ^= x >> 17; x ^= x << 5 (32-bit).
  EXPECT_EQ(fx_random(), 0xE124B63Au);
  EXPECT_EQ(fx_random(), 0x8B9A74ABu);
  EXPECT_EQ(fx_random(), 0x64E1B3ACu);
  fx_random_state() = 0x2545F491u;
  // Equal bounds: 3 << 12 and no step.
  EXPECT_EQ(fx_random_between(runtime::Whole{3}, runtime::Whole{3}).raw, 3 << 12);
  EXPECT_EQ(fx_random_state(), 0x2545F491u);
  // (5, 2): 0xE124B63A mod (20480 - 8192) + 8192 = 17978.
  EXPECT_EQ(fx_random_between(runtime::Whole{5}, runtime::Whole{2}).raw, 17978);
  EXPECT_EQ(fx_random_state(), 0xE124B63Au);
  fx_random_state() = saved;
}

TEST(EffectGeometryRules, HeldFixesAreExactCommaPiecesOrAllInSmallLetters) {
  struct Case {
    const char* value;
    bool s5;
    bool s12;
    bool s17;
  };
  const Case cases[] = {{"S5,S12", true, true, false}, {"S5, S12", true, false, false}, {"ALL", false, false, false},
                        {"all", true, true, true},     {"", false, false, false},       {"s5", false, false, false},
                        {"S17", false, false, true}};
  for (const Case& c : cases) {
    ::setenv("KV_HELD_FIXES", c.value, 1);
    held_fixes_reload();
    EXPECT_EQ(held_fix_enabled("S5"), c.s5) << c.value;
    EXPECT_EQ(held_fix_enabled("S12"), c.s12) << c.value;
    EXPECT_EQ(held_fix_enabled("S17"), c.s17) << c.value;
  }
  ::unsetenv("KV_HELD_FIXES");
  held_fixes_reload();
  EXPECT_FALSE(held_fix_enabled("S5"));
}

// A model of one block: kind 0 holds one record (three vertices at bytes 24, 32, 40: words 6, 8, 10) and kind 6
// one record (four vertices at bytes 84, 92, 100, 108: words 21, 23, 25, 27); every other kind is empty.
std::vector<std::uint8_t> geometry_rules_model(const std::array<std::array<std::int16_t, 3>, 7>& vertices) {
  std::vector<std::uint8_t> m;
  const auto u32 = [&m](std::uint32_t v) {
    for (int b = 0; b < 4; ++b) m.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  };
  const auto vertex = [&m](const std::array<std::int16_t, 3>& v) {
    for (const std::int16_t c : v) {
      m.push_back(static_cast<std::uint8_t>(c & 0xFF));
      m.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
    }
    m.push_back(0);
    m.push_back(0);
  };
  u32(1);  // blocks
  u32(0);  // the block's unused word
  u32(1);  // kind 0: one 36-byte record, vertices from byte 12
  m.resize(m.size() + 12, 0);
  for (int i = 0; i < 3; ++i) vertex(vertices[i]);
  for (int kind = 1; kind <= 5; ++kind) u32(0);
  u32(1);  // kind 6: one 44-byte record, vertices from byte 12
  m.resize(m.size() + 12, 0);
  for (int i = 3; i < 7; ++i) vertex(vertices[i]);
  for (int kind = 7; kind <= 19; ++kind) u32(0);
  return m;
}

TEST(EffectGeometryRules, VerticesWithinTwelveThousandOfTheFirstPointAreListedWithTheirDistances) {
  kv::test::BattleHarness h;
  h.set_up_party_and_math();
  const std::vector<std::uint8_t> model = geometry_rules_model({{{3000, -500, 4000},   // d0 5000
                                                                 {20000, 0, 0},        // far
                                                                 {0, 900, 0},          // d0 0
                                                                 {-6000, 0, 8000},     // d0 10000
                                                                 {13000, 0, 0},        // far
                                                                 {0, 0, -11000},       // d0 11000
                                                                 {-12500, 0, 0}}});    // far
  std::vector<ModelVertexNear> out{ModelVertexNear{}};
  const std::array<std::array<std::int32_t, 2>, 2> points{{{0, 0}, {3000, 4000}}};
  ASSERT_EQ(collect_model_vertices_near(out, model, std::span(points.data(), 2)), 4);
  ASSERT_EQ(out.size(), 4u);
  const std::uint32_t words[] = {6, 10, 21, 25};
  // Distances are the battle's square root (a table with interpolation) of dx^2 + dz^2: to (0, 0) of 5000^2,
  // 0, 10000^2, 11000^2; to (3000, 4000) of 0, 5000^2, 9000^2 + 4000^2, 3000^2 + 15000^2.
  const int d0[] = {battle_sqrt(25000000), 0, battle_sqrt(100000000), battle_sqrt(121000000)};
  const int d1[] = {0, battle_sqrt(25000000), battle_sqrt(97000000), battle_sqrt(234000000)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].word_index, words[i]) << i;
    EXPECT_EQ(out[i].distance[0], d0[i]) << i;
    EXPECT_EQ(out[i].distance[1], d1[i]) << i;
    EXPECT_EQ(out[i].distance[2], 0) << i;
    EXPECT_EQ(out[i].distance[3], 0) << i;
  }
  // A model cut short ends the walk; one under 4 bytes lists nothing.
  EXPECT_EQ(collect_model_vertices_near(out, std::span(model.data(), 3), std::span(points.data(), 1)), 0);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace kv::game::battle
