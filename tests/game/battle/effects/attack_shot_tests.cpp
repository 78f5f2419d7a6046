// The attack shot (kind 22): the spawner's set-up from the parameter record and its aim, the life countdown and
// fade, the pause rules, the trailing sprites, the first hit with its damage, piercing, and what the hit spawns
// (hit sprites, a follow-up shot, dome and ring effects from the program image's tables).
#include "game/battle/effects/attack_shot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "game/battle/core/battle_debug.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;

// Addresses of the effect tables the attack shot reads.
constexpr std::uint32_t kRadius = 0x8006FFB8;
constexpr std::uint32_t kWidth = 0x8006FFBC;
constexpr std::uint32_t kSegments = 0x8006FFC0;
constexpr std::uint32_t kGrowth = 0x8006FFC4;
constexpr std::uint32_t kLife = 0x8006FFC8;
constexpr std::uint32_t kDomeColour = 0x8006CEE4;
constexpr std::uint32_t kScatterXz = 0x8006FFCC;
constexpr std::uint32_t kScatterY = 0x8006FFD4;
constexpr std::uint32_t kScale = 0x8006FFDC;

class AttackShotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    harness_ = std::make_unique<test::BattleHarness>();
    harness_->put_party_blocks();
    test::BattleProgramImage image;
    image.math_tables();
    // Colour row 1: radius 40, width 24; size row 2: 12 segments, growth 6, life 30; table row 5 colour.
    image.put_u8(kRadius + 1, 40).put_u8(kWidth + 1, 24);
    image.put_u8(kSegments + 2, 12).put_u8(kGrowth + 2, 6).put_u8(kLife + 2, 30);
    image.put_u32(kDomeColour + 4 * 5, 0x00FF8040u);
    // Scatter row 1: x/z within +-16, y within +-8; scale row 1: 4096..8192.
    image.put_u16(kScatterXz + 2, 16).put_u16(kScatterY + 2, 8);
    image.put_u16(kScale + 4, 4096).put_u16(kScale + 6, 8192);
    harness_->install_program_image(image);
    battle_globals().game_header = harness_->header();
    shot_pool_create();
    sprite_pool_create();
    // The enemy hits hard enough for every hit to take HP.
    units_ = test::MakeBattleUnits({test::PartyRecordBuilder().id(1).hp(1000, 1000, 1000)},
                                   {test::PartyRecordBuilder().id(17).hp(300, 300, 300).field(3, 200, 200, 200)});
    // A stage area of +-1000.0 around the origin, so that the shots stay inside it.
    stage_globals().area = {-1000 * kUnit, -1000 * kUnit, 1000 * kUnit, 1000 * kUnit};
    BattleGlobals& g = battle_globals();
    g.state = kStateFight;
    g.ticks = 1;
    g.flags = 0;
    for (Unit* u : {static_cast<Unit*>(units_->member(0)), static_cast<Unit*>(units_->enemy(0))}) give_body(*u);
  }
  void TearDown() override {
    units_.reset();
    sprite_pool_destroy();
    shot_pool_destroy();
    harness_.reset();
  }

  // Body box 0 of 16 world units around the unit, live.
  static void give_body(Unit& u) {
    u.boxes[0][0] = {u.x - 16 * kUnit, u.y - 16 * kUnit, u.z - 16 * kUnit, 0};
    u.boxes[0][1] = {u.x + 16 * kUnit, u.y + 16 * kUnit, u.z + 16 * kUnit, 0};
    u.box_valid |= 1;
  }
  // The point of unit u.
  static Vec4 at(const Unit& u) { return {u.x, u.y, u.z, 0}; }
  // One frame of the shot with its attack box (as the frame drawing gives it) 8 units around it.
  static void frame(Shot& s) {
    s.set_box_around(8, 8, 8);
    attack_shot_update(s);
  }
  // The enemy's shot placed on the member, with the usual flags.
  Shot* shot_on_member(AttackShotParams& p) {
    Unit& m = *units_->member(0);
    return shot_spawn_attack(units_->enemy(0), at(m), p, nullptr);
  }
  std::int32_t member_hp() { return units_->member_stats(0).s32(28); }
  static std::vector<Sprite*> sprites_of_kind(std::int32_t kind) {
    std::vector<Sprite*> out;
    for (int i = 0; i < 296; ++i) {
      Sprite* s = sprite_at(i);
      if (s != nullptr && s->kind == kind) out.push_back(s);
    }
    return out;
  }
  static std::vector<Shot*> shots_of_kind(std::uint16_t kind) {
    std::vector<Shot*> out;
    for (unsigned i = 0; i < kShotPoolSize; ++i) {
      if (Shot* s = shot_at(i); s != nullptr && s->kind == kind) out.push_back(s);
    }
    return out;
  }

  std::unique_ptr<test::BattleHarness> harness_;
  std::unique_ptr<test::BattleUnits> units_;
};

TEST_F(AttackShotTest, ResetGivesTheDefaults) {
  AttackShotParams& p = shot_params_reset(7);
  p.power = 1;
  p.target = units_->member(0);
  EXPECT_EQ(&shot_params_reset(9), &attack_shot_params());
  EXPECT_EQ(p.target, nullptr);
  EXPECT_EQ(p.anim, 9);
  EXPECT_EQ(p.sprite_kind, 9);
  EXPECT_EQ(p.flags, 0x1000000);
  EXPECT_EQ(p.power, 256);
  EXPECT_EQ(p.hit_sprite_count, 1);
  EXPECT_EQ(p.hit_sprite_scale, 1);
  EXPECT_EQ(p.depth, 96);
  EXPECT_EQ(p.sound, 74);
}

TEST_F(AttackShotTest, SpawnPacksTheRecordIntoTheShot) {
  AttackShotParams& p = shot_params_reset(3);
  p.flags = static_cast<std::int32_t>(kAttackUsual);
  p.sprite_step = -6;
  p.sprite_kind = 11;
  p.life = 40;
  p.trail_colour = 0x102030;
  p.effect_kind = 3;
  p.effect_table = 5;
  p.effect_colour = 1;
  p.effect_size = 2;
  p.power = 300;
  p.hit_sprite = 13;
  p.next_shot = 2;
  p.hit_sprite_count = 4;
  p.hit_sprite_spread = 1;
  p.hit_sprite_owner = 3;
  p.hit_sprite_scale = 4096;  // as some enemy kinds store it: only the low two bits select the row (row 0)
  p.hit_sprite_palette = 6;
  p.depth = 50;
  p.sound = 80;
  p.trail_sprite = 0x185;  // low 8 bits kept: 0x85
  p.attr = 0x40;
  p.pierce = 1;
  BObj giver;
  Shot* s = shot_spawn_attack(units_->enemy(0), {0, 0, 0, 0}, p, &giver);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, kAttackShotKind);
  EXPECT_EQ(s->owner, units_->enemy(0));
  EXPECT_EQ(s->anim, 3);
  EXPECT_EQ(s->work3, 11);
  EXPECT_EQ(s->work2, static_cast<std::int32_t>((40u << 16) | 0xFFFAu));
  EXPECT_EQ(s->trail_colour, 0x102030);
  // 0x100006 | 1 (sprites) | 0x2000000 (life) | 3 << 3 | 5 << 6 | 1 << 10 | 2 << 12 | 1 << 14 | 3 << 16 |
  // 4096 << 18 (bit 30).
  EXPECT_EQ(static_cast<std::uint32_t>(s->work4),
            0x100006u | 0x1u | 0x2000000u | 0x18u | 0x140u | 0x400u | 0x2000u | 0x4000u | 0x30000u | 0x40000000u);
  EXPECT_EQ(s->param0, 300);
  EXPECT_EQ(s->param1, (2 << 16) | 13);
  EXPECT_EQ(s->param2, (6 << 16) | 4);
  EXPECT_EQ(s->trail_sprite, 0x85);
  EXPECT_EQ(s->aux, 0x40);
  EXPECT_EQ(s->aux2, 80);
  EXPECT_EQ(s->depth, 50);
  EXPECT_EQ(s->depth_bias, 1);
  EXPECT_EQ(s->shared_cache, 1);  // the giver shared its sprite set

  // No hit sprite and no follow-up: the hit-sprite words and flags stay clear.
  AttackShotParams& q = shot_params_reset(0);
  q.hit_sprite_count = 3;
  q.hit_sprite_owner = 2;
  Shot* t = shot_spawn_attack(nullptr, {0, 0, 0, 0}, q, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->param1, 0);
  EXPECT_EQ(t->param2, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(t->work4), 0x1000000u);
  EXPECT_EQ(t->trail_sprite, 0);
}

TEST_F(AttackShotTest, SpawnAimsAtTheTargetOrThePoint) {
  Unit target;
  target.x = 30 * kUnit;
  target.y = -40 * kUnit;  // above the start (y grows downward): 50.0 away
  struct Case {
    const char* what;
    bool with_target;
    std::int32_t angle;
    std::uint32_t flags;
    std::array<std::int32_t, 3> velocity;
  };
  // Speed 5 over the integer distance, which the table square root gives as 49 for 50.0 (sqrt 2500):
  // 5 x (30.0 / 49) = 5 x 2507, 5 x (-40.0 / 49) = 5 x -3343 (truncated); flat: 5 x (30.0 / 30).
  const Case cases[] = {
      {"target", true, 0, 0, {12535, -16715, 0}},
      {"flat toward the target above", true, 0, kAttackFlat, {5 * kUnit, 0, 0}},
      {"target, quarter turn", true, 1024, 0, {0, -16715, 5 * kUnit}},
      {"flat, quarter turn", true, 1024, kAttackFlat, {0, 0, 5 * kUnit}},
      {"aim point", false, 1024, 0, {0, 0, -5 * 4179}},  // the angle counts only with a target; 5 x (-50.0 / 49)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackShotParams& p = shot_params_reset(0);
    p.speed = 5;
    p.angle = c.angle;
    p.flags = static_cast<std::int32_t>(c.flags);
    p.target = c.with_target ? &target : nullptr;
    p.aim = {0, 0, -50 * kUnit, 0};
    Shot* s = shot_spawn_attack(nullptr, {0, 0, 0, 0}, p, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->velocity, c.velocity);
    EXPECT_EQ(s->target, p.target);
    if ((c.flags & kAttackFlat) != 0) {
      attack_shot_update(*s);  // a flat shot follows the floor (no stage: height 0)
      EXPECT_EQ(s->y, 0);
      EXPECT_EQ(s->velocity[1], 0);
    }
    shot_release(s);
  }
}

TEST_F(AttackShotTest, FullPoolGivesNoShot) {
  AttackShotParams& p = shot_params_reset(0);
  for (int i = 0; i < kShotPoolSize; ++i) ASSERT_NE(shot_spawn_attack(nullptr, {0, 0, 0, 0}, p, nullptr), nullptr);
  EXPECT_EQ(shot_spawn_attack(nullptr, {0, 0, 0, 0}, p, nullptr), nullptr);
}

TEST_F(AttackShotTest, LifeCountsDownThenFadesUntilTheLifeRunsOut) {
  AttackShotParams& p = shot_params_reset(0);
  p.life = 25;
  p.flags = 0;
  Shot* s = shot_spawn_attack(nullptr, {0, 0, 0, 0}, p, nullptr);
  ASSERT_NE(s, nullptr);
  for (int f = 1; f <= 5; ++f) {
    attack_shot_update(*s);
    EXPECT_EQ(s->work1, 0) << "frame " << f;
    EXPECT_EQ(s->work2 >> 16, 25 - f);
  }
  attack_shot_update(*s);  // frame 6: the life passes below 20, the fade starts
  EXPECT_EQ(s->work2 >> 16, 19);
  EXPECT_EQ(s->tint_kind, 2);
  EXPECT_EQ(s->tint[0], 124);
  EXPECT_EQ(s->work1, 2);
  for (int f = 7; f <= 25; ++f) attack_shot_update(*s);
  EXPECT_EQ(s->kind, kAttackShotKind);  // life 0, fade counter 21: still there
  EXPECT_EQ(s->work1, 21);
  attack_shot_update(*s);  // frame 26: the life is below 0 before the fade counter passes 24
  EXPECT_EQ(s->kind, 0);
}

TEST_F(AttackShotTest, FightEndFadesAShotMarkedForIt) {
  struct Case {
    const char* what;
    std::uint32_t flags;
    bool ends;
  };
  const Case cases[] = {{"fade at fight end", kAttackFadeAtEnd, true}, {"not marked", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    battle_globals().state = kStateOver;
    AttackShotParams& p = shot_params_reset(0);
    p.flags = static_cast<std::int32_t>(c.flags);
    Shot* s = shot_spawn_attack(nullptr, {0, 0, 0, 0}, p, nullptr);
    ASSERT_NE(s, nullptr);
    // The first frame starts the fade (counter 1); frame k leaves it at k: released when it passes 24.
    for (int f = 0; f < 24; ++f) attack_shot_update(*s);
    EXPECT_EQ(s->kind, kAttackShotKind);
    attack_shot_update(*s);
    EXPECT_EQ(s->kind == 0, c.ends);
    shot_release(s);
  }
}

TEST_F(AttackShotTest, FirstHitDamagesTheOtherSideOnce) {
  struct Case {
    const char* what;
    std::int16_t pierce;
  };
  for (const Case& c : {Case{"ends at the hit", 0}, Case{"pierces", 1}}) {
    SCOPED_TRACE(c.what);
    units_->member_stats(0).set_s32(28, 1000);
    AttackShotParams& p = shot_params_reset(0);
    p.flags = static_cast<std::int32_t>(kAttackUsual);
    p.pierce = c.pierce;
    p.speed = 1;
    p.aim = {-1000 * kUnit, 0, -60 * kUnit, 0};
    Shot* s = shot_on_member(p);
    ASSERT_NE(s, nullptr);
    frame(*s);
    const std::int32_t after_hit = member_hp();
    EXPECT_LT(after_hit, 1000);
    EXPECT_EQ(s->kind == 0, c.pierce == 0);
    if (c.pierce != 0) {
      EXPECT_EQ(s->hit_landed, 1);
      const std::int32_t x = s->x;
      for (int f = 0; f < 3; ++f) frame(*s);
      EXPECT_EQ(member_hp(), after_hit);        // never hits again
      EXPECT_EQ(s->x, x + 3 * s->velocity[0]);  // but flies on
      EXPECT_LT(s->velocity[0], 0);
      shot_release(s);
    }
  }
}

TEST_F(AttackShotTest, AResolvedHitNeedsAnOwner) {
  struct Case {
    const char* what;
    bool with_owner;
  };
  for (const Case& c : {Case{"owned", true}, Case{"without owner", false}}) {
    SCOPED_TRACE(c.what);
    units_->enemy_stats(0).set_s32(28, 300);
    AttackShotParams& p = shot_params_reset(0);
    p.flags = static_cast<std::int32_t>(kAttackUsual | kAttackResolveHits);
    p.power = 40;
    const Unit& e = *units_->enemy(0);
    Shot* s = shot_spawn_attack(c.with_owner ? units_->member(0) : nullptr, at(e), p, nullptr);
    ASSERT_NE(s, nullptr);
    frame(*s);
    EXPECT_EQ(s->kind, 0);  // the hit ends the shot either way
    EXPECT_EQ(units_->enemy_stats(0).s32(28) < 300, c.with_owner);
  }
}

TEST_F(AttackShotTest, SpellPauseHoldsShotsNotMarkedToRunOn) {
  struct Case {
    const char* what;
    std::uint32_t flags;
    bool runs;
  };
  const Case cases[] = {{"held", kAttackUsual, false}, {"runs on", kAttackUsual | kAttackDuringSpell, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    units_->member_stats(0).set_s32(28, 1000);
    battle_globals().flags = kFlagSpellCast;
    AttackShotParams& p = shot_params_reset(0);
    p.flags = static_cast<std::int32_t>(c.flags);
    p.speed = 2;
    p.aim = {-1000 * kUnit, 0, -60 * kUnit, 0};
    Shot* s = shot_on_member(p);
    ASSERT_NE(s, nullptr);
    const std::int32_t x = s->x;
    frame(*s);
    EXPECT_EQ(s->x != x, c.runs);
    EXPECT_EQ(member_hp() < 1000, c.runs);
    EXPECT_EQ(s->hit_landed != 0, c.runs);
    if (s->kind != 0) shot_release(s);
    battle_globals().flags = 0;
  }
}

TEST_F(AttackShotTest, TrailingSpritesFollowTheSelection) {
  struct Case {
    const char* what;
    std::int32_t sprite_kind;
    std::int32_t expected_kind;
    std::uint8_t palette;
    bool overlay;  // drawn over the scene rather than among it
  };
  const Case cases[] = {
      {"overlay kind 5, palette 3", -(5 * 65536 + 3), 5, 3, true},
      {"own sprite of kind v + 1", 8, 9, 0, false},
  };
  battle_globals().scene_list = test::MakeBattleDrawList(62000, 1569);
  battle_globals().overlay_list = test::MakeBattleDrawList(3200, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackShotParams& p = shot_params_reset(0);
    p.flags = 0;
    p.sprite_step = -8;
    p.sprite_kind = c.sprite_kind;
    Shot* s = shot_spawn_attack(nullptr, {10 * kUnit, 0, 20 * kUnit, 0}, p, nullptr);
    ASSERT_NE(s, nullptr);
    attack_shot_update(*s);
    attack_shot_update(*s);
    const std::vector<Sprite*> dropped = sprites_of_kind(c.expected_kind);
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0]->x, 10 * kUnit);
    EXPECT_EQ(dropped[0]->z, 20 * kUnit);
    EXPECT_EQ(dropped[0]->palette_override, c.palette);
    EXPECT_EQ(dropped[0]->fade_step, -8);
    EXPECT_EQ(dropped[0]->tint[0], 128);
    EXPECT_EQ(dropped[0]->draw_list,
              c.overlay ? battle_globals().overlay_list : battle_globals().scene_list);
    for (Sprite* d : dropped) sprite_release(d);
    shot_release(s);
  }
}

TEST_F(AttackShotTest, TheHitSpawnsSpritesAFollowUpAndTheEffects) {
  struct Case {
    const char* what;
    std::int32_t effect_kind;
    bool twice;
  };
  const Case cases[] = {{"dome", 2, false}, {"ring", 3, false}, {"dome twice", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AttackShotParams& p = shot_params_reset(0);
    p.flags = static_cast<std::int32_t>(kAttackUsual | (c.twice ? kAttackEffectTwice : 0u));
    p.aim = {-1000 * kUnit, 0, -60 * kUnit, 0};
    p.effect_kind = c.effect_kind;
    p.effect_table = 5;
    p.effect_colour = 1;
    p.effect_size = 2;
    p.hit_sprite = 14;
    p.hit_sprite_count = 3;
    p.hit_sprite_spread = 1;
    p.hit_sprite_scale = 1;
    p.hit_sprite_palette = 4;
    p.next_shot = 2;
    Shot* s = shot_on_member(p);
    ASSERT_NE(s, nullptr);
    const Vec4 where{s->x, s->y, s->z, 0};
    frame(*s);
    EXPECT_EQ(s->kind, 0);

    const std::vector<Sprite*> hit = sprites_of_kind(14);
    ASSERT_EQ(hit.size(), 3u);
    for (std::size_t i = 0; i < hit.size(); ++i) {
      EXPECT_LE(std::abs(hit[i]->x - where[0]), 16);
      EXPECT_LE(std::abs(hit[i]->y - where[1]), 8);
      EXPECT_GE(hit[i]->scale_x, 4096);
      EXPECT_LT(hit[i]->scale_x, 8192);
      EXPECT_EQ(hit[i]->scale_y, hit[i]->scale_x);
      EXPECT_EQ(hit[i]->palette_override, 4);
      EXPECT_LT(hit[i]->half_depth, static_cast<std::int16_t>(8 * (i + 1)));  // start delay
      if (i == 0) {
        EXPECT_EQ(hit[i]->half_depth, 0);  // the first sprite starts at once
      }
      sprite_release(hit[i]);
    }

    const std::vector<Shot*> follow = shots_of_kind(2);
    ASSERT_EQ(follow.size(), 1u);
    EXPECT_EQ(follow[0]->owner, units_->enemy(0));
    EXPECT_EQ(follow[0]->target, units_->member(0));
    shot_release(follow[0]);

    const std::vector<Shot*> effects = shots_of_kind(c.effect_kind == 2 ? 16 : 17);
    ASSERT_EQ(effects.size(), c.twice ? 2u : 1u);
    for (std::size_t i = 0; i < effects.size(); ++i) {
      const Shot& e = *effects[i];
      EXPECT_EQ(e.x, where[0]);
      EXPECT_EQ(e.y, 0);                   // effects start at floor height (the default flag); no stage: floor 0
      EXPECT_EQ(e.work2, i == 0 ? 6 : 3);  // growth, halved for the extra one
      EXPECT_EQ(e.work3, 30);
      EXPECT_EQ(e.work4, 40);
      if (c.effect_kind == 2) {
        EXPECT_EQ(e.work0, 12);
        EXPECT_EQ(e.work1, 12);
        EXPECT_EQ(e.param0, 0x00FF8040);
        EXPECT_EQ(e.aux2, 4096);
      } else {
        EXPECT_EQ(e.work0, 12);
        EXPECT_EQ(e.param0, 6);   // width 24 >> 2
        EXPECT_EQ(e.param1, 40);  // height 24 + 16
        EXPECT_EQ(e.work1, 5);    // palette row = table row
        EXPECT_EQ(e.param2, 1);
      }
      shot_release(effects[i]);
    }
  }
}

TEST_F(AttackShotTest, TheDrawingOffsetMovesThePictureNotTheHit) {
  units_->member_stats(0).set_s32(28, 1000);
  AttackShotParams& p = shot_params_reset(0);
  p.flags = static_cast<std::int32_t>(kAttackUsual);
  const Unit& m = *units_->member(0);
  Shot* s = shot_spawn_attack(units_->enemy(0), {m.x, m.y, m.z, 0}, p, nullptr);
  ASSERT_NE(s, nullptr);
  // Drawn 200.0 to the right for the first 4 ticks, fading out: at age 1 the offset is 200.0 x 3 / 4 = 150.0.
  s->offset = {200 * kUnit, 0, 0};
  s->offset_time = 4;
  s->age = 1;
  // The frame drawn at the offset position leaves its attack box there (as the drawing would).
  s->x += 150 * kUnit;
  s->set_box_around(8, 8, 8);
  s->x -= 150 * kUnit;
  attack_shot_update(*s);
  // The box was moved back to the true position, over the member: the shot hits though drawn far from it.
  EXPECT_EQ(s->boxes[2][0][0], m.x - 8 * kUnit);
  EXPECT_EQ(s->boxes[2][1][0], m.x + 8 * kUnit);
  EXPECT_EQ(s->x, m.x);
  EXPECT_LT(member_hp(), 1000);
  EXPECT_EQ(s->kind, 0);
}

TEST_F(AttackShotTest, ThePoolRunsTheShotToItsHitUnderTheShotsTrace) {
  ::setenv("KV_BATTLE_SHOTS", "1:6", 1);
  battle_debug_reset();
  AttackShotParams& p = shot_params_reset(0);
  p.flags = static_cast<std::int32_t>(kAttackUsual);
  const Unit& m = *units_->member(0);
  Shot* s = shot_spawn_attack(units_->enemy(0), {m.x + 40 * kUnit, m.y, m.z, 0}, p, nullptr);
  ASSERT_NE(s, nullptr);
  s->velocity = {-4 * kUnit, 0, 0};
  test::LogCapture log;
  for (int f = 1; f <= 6; ++f) {
    if (s->kind != 0) s->set_box_around(8, 8, 8);  // the box of the frame drawn before the move
    shot_pool_update();
    battle_globals().battle_frames = f;
    battle_traces();
  }
  ::unsetenv("KV_BATTLE_SHOTS");
  battle_debug_reset();
  // 40.0 right of the member at 4.0 per tick: the 8-unit box meets the 16-unit body after the fifth move, and
  // the box of that position is tested on the sixth frame, which hits and ends the shot.
  const std::string text = log.text();
  EXPECT_NE(text.find("[battle] shots v1 0:k16 x-164 y0 z-60 v-16384,0,0 h0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[battle] shots v5 0:k16 x-180 y0 z-60 v-16384,0,0 h0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[battle] shots v6 \n"), std::string::npos) << text;
  EXPECT_LT(member_hp(), 1000);
}

}  // namespace
}  // namespace kv::game::battle
