// The spell effect runtime worked by hand: re-targeting, the sepia palette filter with its rise and fade, the
// final hits under each clash role, and the clash aim point.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/spells/effect_runtime.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "psyq/gpu.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/spell_fight_fixture.h"

namespace kv::game::battle {
namespace {

std::uint16_t& runtime_rules_vram(int x, int y) {
  return psyq::gpu_state().vram[static_cast<std::size_t>(y) * psyq::kVramWidth + static_cast<std::size_t>(x)];
}

class EffectRuntimeRulesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    battle_globals().state = kStateFight;
    battle_globals().flags = 0;
    battle_globals().ticks = 1;
  }
  void TearDown() override { spell_cast_reset(); }
  SpellCast* start(Unit* caster, Unit* target) {
    SpellCast* cast = start_spell_cast(3, caster, target, 1, nullptr);
    if (cast != nullptr) cast->handler = &spell_cast_end_at_once;
    return cast;
  }
  kv::test::SpellFight fight_;
};

TEST_F(EffectRuntimeRulesFixture, RetargetWalksOnToTheNextLivingUnitOfTheRequestedSide) {
  SpellCast* cast = start(&fight_.member(0), &fight_.enemy(0));
  ASSERT_NE(cast, nullptr);
  // The caster's own side is returned as asked, out or not.
  kv::test::SpellFight::knock_out(fight_.member(1));
  EXPECT_EQ(spell_retarget(cast, &fight_.member(1)), &fight_.member(1));
  // Enemy 1 out: on to enemy 2; enemy 2 out as well: slots 3..7 are empty, 7 wraps to 0.
  kv::test::SpellFight::knock_out(fight_.enemy(1));
  EXPECT_EQ(spell_retarget(cast, &fight_.enemy(1)), &fight_.enemy(2));
  kv::test::SpellFight::knock_out(fight_.enemy(2));
  EXPECT_EQ(spell_retarget(cast, &fight_.enemy(1)), &fight_.enemy(0));
  // All three out: null after nine tries.
  kv::test::SpellFight::knock_out(fight_.enemy(0));
  EXPECT_EQ(spell_retarget(cast, &fight_.enemy(1)), nullptr);
  // A party caster with no unit: null.
  EXPECT_EQ(spell_retarget(cast, nullptr), nullptr);
  // An enemy caster with no unit searches the party from slot 3: 3, 0, 1, 2.
  cast->caster = &fight_.enemy(0);
  EXPECT_EQ(spell_retarget(cast, nullptr), &fight_.member(3));
  kv::test::SpellFight::knock_out(fight_.member(3));
  EXPECT_EQ(spell_retarget(cast, nullptr), &fight_.member(0));
  // An enemy caster's request of a party unit: member 1 and 3 out, on from 3 to 0.
  EXPECT_EQ(spell_retarget(cast, &fight_.member(3)), &fight_.member(0));
  // No caster: the unit as asked.
  cast->caster = nullptr;
  EXPECT_EQ(spell_retarget(cast, &fight_.enemy(2)), &fight_.enemy(2));
}

TEST_F(EffectRuntimeRulesFixture, FilterTonesLayerZeroTowardSepiaOverThirtyTwoFramesAndFadesBack) {
  // Pure red 31: Y = 93 / 10 = 9; at amount 32 red 9, green 27 >> 2 = 6, blue 0. (At amount 30 red would be
  // 31 + (-22 x 30 >> 5) = 10.)
  const std::uint16_t source = 31;
  const std::uint16_t sepia = 6 << 5 | 9;
  runtime_rules_vram(0, 464) = source;
  runtime_rules_vram(1, 464) = 0;                         // a zero pixel beside a coloured one stays 0
  runtime_rules_vram(7, 500) = source | 0x8000;           // half 1, bit 15 kept
  runtime_rules_vram(0, 489) = source;                    // the spell's own palette row is not toned
  SpellCast* cast = start(&fight_.member(0), &fight_.enemy(0));
  ASSERT_NE(cast, nullptr);
  spell_filter_begin(cast, 0);
  ASSERT_EQ(cast->filter_state, 1);
  EXPECT_EQ(filter_layers_taken()[0], 1);
  // Amount + 2 after every half-1 frame: 32 after frame 32; frame 33 writes half 0 with 32, frame 34 half 1
  // and ends the rise.
  for (int frame = 1; frame <= 32; ++frame) cast->filter_step();
  EXPECT_EQ(cast->filter_amount, 32);
  EXPECT_NE(runtime_rules_vram(0, 464), sepia);
  cast->filter_step();
  EXPECT_EQ(runtime_rules_vram(0, 464), sepia);
  EXPECT_EQ(runtime_rules_vram(1, 464), 0);
  EXPECT_EQ(cast->filter_state, 1);
  cast->filter_step();
  EXPECT_EQ(runtime_rules_vram(7, 500), sepia | 0x8000);
  EXPECT_EQ(cast->filter_state, 0);
  EXPECT_EQ(runtime_rules_vram(0, 489), source);
  // End: the layer is free at once; the fade goes down 2 per half-1 frame and restores the captured colours.
  spell_filter_end(cast);
  EXPECT_EQ(cast->filter_state, 2);
  EXPECT_EQ(filter_layers_taken()[0], 0);
  for (int frame = 0; frame < 34 && cast->filter_state != 0; ++frame) cast->filter_step();
  EXPECT_EQ(cast->filter_state, 0);
  EXPECT_EQ(runtime_rules_vram(0, 464), source);
  EXPECT_EQ(runtime_rules_vram(7, 500), source | 0x8000);
}

TEST_F(EffectRuntimeRulesFixture, FilterIsRefusedOnATakenLayerUnderAnOpposingCastOrRoleThree) {
  SpellCast* a = start(&fight_.member(0), &fight_.enemy(0));
  spell_filter_begin(a, 0);
  ASSERT_EQ(a->filter_state, 1);
  SpellCast* b = start(&fight_.member(1), &fight_.enemy(0));
  ASSERT_NE(b, nullptr);
  spell_filter_begin(b, 0);  // layer 0 taken
  EXPECT_EQ(b->filter_state, 0);
  spell_filter_begin(b, 5);  // layer 1, same side as the other caster
  EXPECT_EQ(b->filter_state, 1);
  EXPECT_EQ(filter_layers_taken()[1], 1);
  spell_filter_end(b);
  spell_filter_end(a);
  b->caster = &fight_.enemy(0);  // now the casters oppose each other
  b->filter_state = 0;
  spell_filter_begin(b, 1);
  EXPECT_EQ(b->filter_state, 0);
  b->caster = &fight_.member(1);
  b->combo = 3;
  spell_filter_begin(b, 1);
  EXPECT_EQ(b->filter_state, 0);
}

TEST_F(EffectRuntimeRulesFixture, LayerOneWritesHalfZeroEverySecondFrameAndStillCountsTheAmount) {
  const std::uint16_t source = 5 << 10 | 10 << 5 | 20;
  runtime_rules_vram(3, 506) = source;
  SpellCast* cast = start(&fight_.member(0), &fight_.enemy(0));
  spell_filter_begin(cast, 1);
  ASSERT_EQ(cast->filter_state, 1);
  cast->filter_step();  // half 0 at amount 0
  cast->filter_step();  // half 1: no rows, amount 2
  EXPECT_EQ(cast->filter_amount, 2);
  runtime_rules_vram(3, 506) = 0x1111;
  cast->filter_step();  // half 0 written with amount 2 from the captured colour
  // Y 12: red 20 + (-8 x 2 >> 5) = 19, green 10 + (-1 x 2 >> 5) = 9, blue 5 + (-10 >> 5) = 4.
  EXPECT_EQ(runtime_rules_vram(3, 506), 4 << 10 | 9 << 5 | 19);
  runtime_rules_vram(3, 506) = 0x1111;
  cast->filter_step();  // half 1: nothing written
  EXPECT_EQ(runtime_rules_vram(3, 506), 0x1111);
  EXPECT_EQ(cast->filter_amount, 4);
  spell_filter_end(cast);
}

TEST_F(EffectRuntimeRulesFixture, AreaHitLandsOnTheSideTheClashRoleChooses) {
  struct Case {
    const char* what;
    std::uint8_t combo;
    bool party_hurt;
    bool enemies_hurt;
  };
  const Case cases[] = {{"no role: the enemies", 0, false, true},
                        {"role 3: the caster's own side", 3, true, false},
                        {"role 1: nothing", 1, false, false},
                        {"role 2: nothing", 2, false, false}};
  for (const Case& c : cases) {
    spell_cast_reset();
    *spell_trigger_flag() = 0;
    const std::int32_t party_hp = kv::test::SpellFight::hp(fight_.member(2));
    const std::int32_t enemy_hp = kv::test::SpellFight::hp(fight_.enemy(2));
    SpellCast* cast = start(&fight_.member(0), &fight_.enemy(0));
    ASSERT_NE(cast, nullptr) << c.what;
    cast->combo = c.combo;
    cast->strength = 300;
    cast->phase = 4;
    spell_hit_all(cast, 0, 0);
    EXPECT_EQ(kv::test::SpellFight::hp(fight_.member(2)) < party_hp, c.party_hurt) << c.what;
    EXPECT_EQ(kv::test::SpellFight::hp(fight_.enemy(2)) < enemy_hp, c.enemies_hurt) << c.what;
    EXPECT_EQ(cast->phase, 5) << c.what;
    EXPECT_EQ(*spell_trigger_flag(), 1) << c.what;
  }
}

TEST_F(EffectRuntimeRulesFixture, TargetHitTakesThePartnersStrengthOrTurnsOnTheCaster) {
  SpellCast* a = start(&fight_.member(0), &fight_.enemy(0));
  SpellCast* b = start(&fight_.enemy(1), &fight_.member(1));
  ASSERT_NE(b, nullptr);
  a->strength = 100;
  b->strength = 40;
  // Role 4 adds the partner's strength even when the target is out.
  kv::test::SpellFight::knock_out(fight_.enemy(0));
  a->combo = 4;
  *spell_trigger_flag() = 0;
  spell_hit_target(a, 0, 0);
  EXPECT_EQ(a->strength, 140);
  EXPECT_EQ(a->phase, 1);
  EXPECT_EQ(*spell_trigger_flag(), 0);
  // Role 3: the caster takes the hit.
  const std::int32_t caster_hp = kv::test::SpellFight::hp(fight_.enemy(1));
  const std::int32_t target_hp = kv::test::SpellFight::hp(fight_.member(1));
  b->combo = 3;
  spell_hit_target(b, 0, 0);
  EXPECT_LT(kv::test::SpellFight::hp(fight_.enemy(1)), caster_hp);
  EXPECT_EQ(kv::test::SpellFight::hp(fight_.member(1)), target_hp);
  EXPECT_EQ(b->strength, 40);
}

TEST_F(EffectRuntimeRulesFixture, AimPointFollowsTheRoleWithOneJitterDrawPerAxis) {
  SpellCast* a = start(&fight_.member(0), &fight_.enemy(0));
  SpellCast* b = start(&fight_.enemy(1), &fight_.member(1));
  ASSERT_NE(b, nullptr);
  a->aim_point = Vec4{1000000, -3, 400000, 9};
  b->aim_point = Vec4{2000001, 5, -400000, 7};
  for (const std::uint16_t role : {0, 4}) {
    a->combo = static_cast<std::uint8_t>(role);
    Vec4 p{11, 22, 33, 44};
    kv::test::RngDrawLog log;
    EXPECT_EQ(spell_aim_point(a, p), 0);
    EXPECT_EQ(p[0], 11);
    EXPECT_EQ(p[3], 44);
    EXPECT_EQ(log.count(), 0u);
  }
  // Role 1 and 3: midpoint 1000000 + 1000001 / 2 = 1500000, -3 + 8 / 2 = 1, 400000 - 400000 = 0, w 0; then
  // jitter within 0x80000 on each axis.
  for (const std::uint16_t role : {1, 3}) {
    a->combo = static_cast<std::uint8_t>(role);
    Vec4 p{};
    kv::test::RngDrawLog log;
    EXPECT_EQ(spell_aim_point(a, p), role);
    EXPECT_EQ(log.count(), 3u);
    EXPECT_LE(std::abs(p[0] - 1500000), 0x80000);
    EXPECT_LE(std::abs(p[1] - 1), 0x80000);
    EXPECT_LE(std::abs(p[2]), 0x80000);
    EXPECT_EQ(p[3], 0);
  }
  a->combo = 2;
  Vec4 p{};
  EXPECT_EQ(spell_aim_point(a, p), 2);
  EXPECT_LE(std::abs(p[0] - 2000001), 0x80000);
  EXPECT_LE(std::abs(p[2] + 400000), 0x80000);
}

}  // namespace
}  // namespace kv::game::battle
