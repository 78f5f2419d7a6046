// The attack shot worked by hand, beside attack_shot_tests.cpp: the body point it aims at, the pause rules, the
// fade limit of its hit, the attribute bits lent for the hit, the follow-up shot's place, the trail sprites and
// the hit sprites' flight.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/movement.h"
#include "runtime/base/fixed_units.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/shot_test_fixture.h"

namespace kv::game::battle {
namespace {

using kv::test::PlainMemberRecord;
using kv::test::PlainMonsterRecord;

constexpr std::int32_t kFlightOne = 4096;  // one world unit

class AttackShotFlight : public kv::test::ShotPoolTest {
 protected:
  void SetUp() override {
    ShotPoolTest::SetUp();
    // A stage area wide enough that no shot here leaves it.
    stage_globals().area = {-2000 * kFlightOne, -2000 * kFlightOne, 2000 * kFlightOne, 2000 * kFlightOne};
  }
  BattleGlobals& g() { return battle_globals(); }
};

// A box of half extent `half` whole units around a point.
std::array<Vec4, 2> FlightBoxAround(std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t half) {
  return {Vec4{x - half * kFlightOne, y - half * kFlightOne, z - half * kFlightOne, 0},
          Vec4{x + half * kFlightOne, y + half * kFlightOne, z + half * kFlightOne, 0}};
}

// The live sprites of a kind, in pool order.
std::vector<Sprite*> FlightSprites(std::int16_t kind) {
  std::vector<Sprite*> out;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    Sprite* sp = sprite_at(i);
    if (sp != nullptr && sp->kind == kind) out.push_back(sp);
  }
  return out;
}

// The velocity step_toward (or direction_flat for a flat shot) gives from the start toward a point.
std::array<std::int32_t, 3> FlightToward(const Vec4& from, const Vec4& to, std::int32_t speed, bool flat) {
  Vec4 out{};
  if (flat) {
    direction_flat(out, from, to, runtime::Whole{speed});
  } else {
    step_toward(out, from, to, runtime::Whole{speed});
  }
  return {out[0], out[1], out[2]};
}

// Aiming at a target: its body point lies 2 x half width along x and 2 x height up from its position.
TEST_F(AttackShotFlight, AimsAtTheTargetsBodyPoint) {
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)}, {PlainMonsterRecord(17)});
  Unit* target = units->member(0);
  const Vec4 start{0, 0, 0, 0};
  // Half width 50 and height 30 at (0, 0, 100): the body point is (100, -60, 100).
  target->x = 0;
  target->y = 0;
  target->z = 100 * kFlightOne;
  target->half_width = 50;
  target->height = 30;
  const Vec4 body{100 * kFlightOne, -60 * kFlightOne, 100 * kFlightOne, 0};
  AttackShotParams& p = shot_params_reset(3);
  p.target = target;
  p.speed = 8;
  Shot* s = shot_spawn_attack(units->enemy(0), start, p, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->velocity, FlightToward(start, body, 8, false));
  shot_release(s);
  // Turned by 512: the body point lies at 512 (45 degrees in the floor plane), so the shot goes along +z.
  p.angle = 512;
  s = shot_spawn_attack(units->enemy(0), start, p, nullptr);
  EXPECT_EQ(s->velocity[0], 0);
  EXPECT_EQ(s->velocity[2], 8 * kFlightOne);
}

// Flag 0x200000 lets a shot run on while a spell is cast (pause flag 0x40) but under no other pause flag.
TEST_F(AttackShotFlight, SpellProofShotsStillStopForOtherPauses) {
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)}, {PlainMonsterRecord(17)});
  AttackShotParams& p = shot_params_reset(0);
  p.aim = {100 * kFlightOne, 0, 0, 0};
  p.speed = 1;
  p.flags = 0;
  Shot* held = shot_spawn_attack(units->enemy(0), Vec4{0, 0, 0, 0}, p, nullptr);
  p.flags = static_cast<std::int32_t>(kAttackDuringSpell);
  Shot* running = shot_spawn_attack(units->enemy(0), Vec4{0, 0, 0, 0}, p, nullptr);
  g().flags = kFlagSpellCast;
  frames(3);
  EXPECT_EQ(held->x, 0);
  EXPECT_EQ(running->x, 3 * running->velocity[0]);
  g().flags = kFlagSpellCast | kFlagPaused;
  frames(3);
  EXPECT_EQ(held->x, 0);
  EXPECT_EQ(running->x, 3 * running->velocity[0]);
}

// Flag 0x4000000 makes a shot pulse: grey 224 and 128 on alternate frames (the phase bit flips each frame); a
// fading shot takes its fade grey instead, and a shot without the flag keeps its tint.
TEST_F(AttackShotFlight, PulsingShotAlternatesItsGrey) {
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)}, {PlainMonsterRecord(17)});
  AttackShotParams& p = shot_params_reset(0);
  p.aim = {100 * kFlightOne, 0, 0, 0};
  p.flags = static_cast<std::int32_t>(kAttackPulse);
  Shot* s = shot_spawn_attack(units->enemy(0), Vec4{0, 0, 0, 0}, p, nullptr);
  p.flags = 0;
  Shot* plain = shot_spawn_attack(units->enemy(0), Vec4{0, 0, 0, 0}, p, nullptr);
  ASSERT_NE(plain, nullptr);
  std::vector<int> greys;
  std::vector<bool> phases;
  for (int i = 0; i < 3; ++i) {
    frames(1);
    EXPECT_EQ(s->tint_kind, 2);
    greys.push_back(s->tint[0]);
    phases.push_back((static_cast<std::uint32_t>(s->work4) & kAttackPulsePhase) != 0);
  }
  EXPECT_EQ(greys, (std::vector<int>{224, 128, 224}));
  EXPECT_EQ(phases, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(plain->tint_kind, 0);

  s->work1 = 3;  // fading: 128 - 4 x 3, and the pulse holds still
  frames(1);
  EXPECT_EQ(s->tint[0], 116);
  EXPECT_NE(static_cast<std::uint32_t>(s->work4) & kAttackPulsePhase, 0u);
}

// A shot marked to fade at the fight's end flies on while the fight runs; one that leaves the stage area starts
// its fade (counter 1) that frame, still moving; the age counts the ticks (the drawing offset decays by it); a
// flat shot keeps to the floor.
TEST_F(AttackShotFlight, FadeStartsAtTheFightsEndOrOutsideTheStage) {
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)}, {PlainMonsterRecord(17)});
  g().state = kStateFight;
  g().ticks = 2;
  AttackShotParams& p = shot_params_reset(0);
  p.aim = {100 * kFlightOne, 0, 0, 0};
  p.speed = 1;
  p.flags = static_cast<std::int32_t>(kAttackFadeAtEnd);
  Shot* marked = shot_spawn_attack(units->enemy(0), Vec4{0, 0, 0, 0}, p, nullptr);
  p.flags = 0;
  p.aim = {2100 * kFlightOne, 0, 0, 0};
  Shot* leaving = shot_spawn_attack(units->enemy(0), Vec4{1990 * kFlightOne, 0, 0, 0}, p, nullptr);
  p.flags = static_cast<std::int32_t>(kAttackFlat);
  p.aim = {100 * kFlightOne, -50 * kFlightOne, 0, 0};
  Shot* flat = shot_spawn_attack(units->enemy(0), Vec4{0, -50 * kFlightOne, 0, 0}, p, nullptr);
  ASSERT_NE(flat, nullptr);
  frames(3);
  EXPECT_EQ(marked->work1, 0);
  EXPECT_EQ(marked->age, 6);
  EXPECT_EQ(leaving->work1, 0);  // still inside at 1990 + 2 x 2 x step
  EXPECT_EQ(flat->y, 0);         // on the floor (no stage grid: height 0)

  leaving->x = 2001 * kFlightOne;  // past the area's x maximum of 2000
  const std::int32_t x = leaving->x;
  frames(1);
  EXPECT_EQ(leaving->work1, 1);
  EXPECT_EQ(leaving->x, x + 2 * leaving->velocity[0]);
  frames(1);
  EXPECT_EQ(leaving->work1, 3);  // fading by the ticks
}

// Hits need a fade counter of 15 or less: a shot at 15 (16 after its fade step) hits nothing and flies on.
TEST_F(AttackShotFlight, AFadingShotPastFifteenHitsNothing) {
  struct Case {
    const char* name;
    std::int16_t pierce;
    std::int32_t fade;
    bool hits;
    bool alive_after;
  };
  for (const Case c :
       {Case{"fade 14 (15 after its step) hits", 0, 14, true, false}, Case{"fade 15 does not", 0, 15, false, true}}) {
    SCOPED_TRACE(c.name);
    auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)}, {PlainMonsterRecord(17)});
    PartyUnit& m = *units->member(0);
    m.boxes[0] = FlightBoxAround(m.x, m.y, m.z, 20);
    m.box_valid = 1;
    units->enemy_stats(0).set_s16(46, 60);  // attack
    AttackShotParams& p = shot_params_reset(0);
    p.aim = {m.x, m.y, m.z + 100 * kFlightOne, 0};
    p.speed = 1;
    p.flags = static_cast<std::int32_t>(kAttackHitTest);
    p.pierce = c.pierce;
    Shot* s = shot_spawn_attack(units->enemy(0), Vec4{m.x, m.y, m.z, 0}, p, nullptr);
    ASSERT_NE(s, nullptr);
    s->boxes[2] = FlightBoxAround(m.x, m.y, m.z, 10);
    s->box_valid = 4;
    s->work1 = c.fade;
    const std::int32_t hp_before = units->member_stats(0).s32(28);
    frames(1);
    const std::int32_t hp_after = units->member_stats(0).s32(28);
    EXPECT_EQ(hp_after < hp_before, c.hits);
    EXPECT_EQ(s->kind == kAttackShotKind, c.alive_after);
    if (c.alive_after) {
      EXPECT_EQ(s->hit_landed, c.hits ? 1 : 0);
      s->boxes[2] = FlightBoxAround(m.x, m.y, m.z, 10);
      s->box_valid = 4;
      frames(1);
      EXPECT_EQ(units->member_stats(0).s32(28), hp_after) << "a second hit";
    }
    shot_release(s);
  }
}

// The owner's attack element word is widened by the shot's attribute bits only for the hit. The fixture's element
// table is all 0, so a hit carrying any element does no damage: a plain blow hurts, the same blow with attribute
// 0x2 does not, and afterwards the owner's word is as it was. A fixed-power hit (flag 0x800000) makes no spark.
TEST_F(AttackShotFlight, HitLendsTheAttributeBitsToTheOwnerOnlyForTheHit) {
  struct Case {
    const char* name;
    std::int16_t owner_elements;
    std::int16_t attr;
    std::int32_t flags;
    bool hurts;
  };
  const Case cases[] = {
      {"plain", 0, 0, 0, true},
      {"attribute 0x2 lent", 0, 0x2, 0, false},
      {"the owner's own element", 0x0100, 0, 0, false},
      {"resolved at fixed power", 0, 0, static_cast<std::int32_t>(kAttackResolveHits), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sprite_pool_create();  // a fresh pool: the sparks of the blows before are gone
    auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)}, {PlainMonsterRecord(17)});
    PartyUnit& m = *units->member(0);
    m.boxes[0] = FlightBoxAround(m.x, m.y, m.z, 20);
    m.box_valid = 1;
    units->enemy_stats(0).set_s16(46, 60);  // attack
    units->enemy_stats(0).set_s16(92, c.owner_elements);
    AttackShotParams& p = shot_params_reset(0);
    p.aim = {m.x, m.y, m.z + 100 * kFlightOne, 0};
    p.flags = static_cast<std::int32_t>(kAttackHitTest) | c.flags;
    p.attr = c.attr;
    p.power = 256;
    Shot* s = shot_spawn_attack(units->enemy(0), Vec4{m.x, m.y, m.z, 0}, p, nullptr);
    s->boxes[2] = FlightBoxAround(m.x, m.y, m.z, 10);
    s->box_valid = 4;
    const std::int32_t hp = units->member_stats(0).s32(28);
    frames(1);
    EXPECT_EQ(s->kind, 0);
    EXPECT_EQ(units->member_stats(0).s32(28) < hp, c.hurts);
    EXPECT_EQ(units->enemy_stats(0).s16(92), c.owner_elements);
    if (c.flags != 0) EXPECT_TRUE(FlightSprites(17).empty()) << "no spark";
  }
}

// The blow pushes along the shot's flight in x: a shot flying toward -x pushes its target toward -x, one flying
// toward +x (or straight along z) toward +x.
TEST_F(AttackShotFlight, HitPushesTheWayTheShotFlies) {
  struct Case {
    const char* name;
    std::int32_t aim_dx, aim_dz;
    int sign;
  };
  for (const Case c : {Case{"toward -x", -100, 0, -1}, Case{"toward +x", 100, 0, 1}, Case{"along z", 0, 100, 1},
                       Case{"slowly toward +x (1.5 a tick)", 0, 0, 1}}) {
    SCOPED_TRACE(c.name);
    auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)}, {PlainMonsterRecord(17)});
    PartyUnit& m = *units->member(0);
    m.boxes[0] = FlightBoxAround(m.x, m.y, m.z, 20);
    m.box_valid = 1;
    units->enemy_stats(0).set_s16(46, 60);   // attack
    units->enemy_stats(0).set_s16(82, 200);  // push power
    AttackShotParams& p = shot_params_reset(0);
    p.aim = {m.x + c.aim_dx * kFlightOne, m.y, m.z + c.aim_dz * kFlightOne, 0};
    p.speed = 4;
    p.flags = static_cast<std::int32_t>(kAttackHitTest);
    Shot* s = shot_spawn_attack(units->enemy(0), Vec4{m.x, m.y, m.z, 0}, p, nullptr);
    if (c.aim_dx == 0 && c.aim_dz == 0) s->velocity = {0x1800, 0, 0};
    s->boxes[2] = FlightBoxAround(m.x, m.y, m.z, 10);
    s->box_valid = 4;
    m.push = {};
    frames(1);
    ASSERT_EQ(s->kind, 0);
    ASSERT_NE(m.push[0], 0);
    EXPECT_EQ(m.push[0] > 0 ? 1 : -1, c.sign);
  }
}

// Without the hit-test flag (0x4) a shot overlapping a member hits nothing.
TEST_F(AttackShotFlight, ShotWithoutTheHitTestFlagHitsNothing) {
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)}, {PlainMonsterRecord(17)});
  PartyUnit& m = *units->member(0);
  m.boxes[0] = FlightBoxAround(m.x, m.y, m.z, 20);
  m.box_valid = 1;
  units->enemy_stats(0).set_s16(46, 60);  // attack
  AttackShotParams& p = shot_params_reset(0);
  p.aim = {m.x, m.y, m.z + 100 * kFlightOne, 0};
  p.flags = static_cast<std::int32_t>(kAttackShadow | kAttackFadeAtEnd);
  Shot* s = shot_spawn_attack(units->enemy(0), Vec4{m.x, m.y, m.z, 0}, p, nullptr);
  s->boxes[2] = FlightBoxAround(m.x, m.y, m.z, 10);
  s->box_valid = 4;
  frames(1);
  EXPECT_EQ(s->kind, kAttackShotKind);
  EXPECT_EQ(s->hit_landed, 0);
  EXPECT_EQ(units->member_stats(0).s32(28), 500);
}

// The effect tables of the battle program image: colour row 2 (radius 40, width 36), size row 1 (12 segments,
// growth 6, life 30).
void InstallFlightEffectTables(kv::test::BattleHarness& harness) {
  kv::test::BattleProgramImage image;
  image.math_tables();
  image.put_u8(0x8006FFB8u + 2, 40).put_u8(0x8006FFBCu + 2, 36);
  image.put_u8(0x8006FFC0u + 1, 12).put_u8(0x8006FFC4u + 1, 6).put_u8(0x8006FFC8u + 1, 30);
  harness.install_program_image(image);
}

// After the hit: a follow-up shot of the owner at the shot's place and speed, aimed at the unit hit; then a ring
// at the shot's own height (no floor flag). The new shots take the lower free slots, so they have not run yet
// when looked at.
TEST_F(AttackShotFlight, HitSpawnsTheFollowUpWhereTheShotIsAndARingAtItsHeight) {
  InstallFlightEffectTables(harness_);
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)}, {PlainMonsterRecord(17)});
  PartyUnit& m = *units->member(0);
  m.boxes[0] = FlightBoxAround(m.x, m.y, m.z, 20);
  m.box_valid = 1;
  std::vector<Shot*> fillers;
  for (int i = 0; i < 3; ++i) fillers.push_back(shot_spawn(99));
  AttackShotParams& p = shot_params_reset(0);
  p.aim = {m.x, -20 * kFlightOne, m.z + 100 * kFlightOne, 0};
  p.speed = 1;
  p.flags = static_cast<std::int32_t>(kAttackHitTest);
  p.next_shot = 22;
  p.effect_kind = 3;
  p.effect_table = 5;
  p.effect_colour = 2;
  p.effect_size = 1;
  Shot* s = shot_spawn_attack(units->enemy(0), Vec4{m.x, -20 * kFlightOne, m.z, 0}, p, nullptr);
  ASSERT_EQ(s, shot_at(3));
  for (Shot* f : fillers) shot_release(f);
  s->boxes[2] = FlightBoxAround(m.x, m.y, m.z, 10);
  s->box_valid = 4;
  frames(1);
  EXPECT_EQ(s->kind, 0);

  Shot* next = shot_at(0);
  ASSERT_EQ(next->kind, kAttackShotKind);
  EXPECT_EQ(next->owner, units->enemy(0));
  EXPECT_EQ(next->target, &m);
  const std::int32_t step = next->velocity[2];  // the attack shot's own
  EXPECT_GT(step, 0);
  EXPECT_EQ(next->velocity, (std::array<std::int32_t, 3>{0, 0, step}));
  EXPECT_EQ(next->x, m.x);
  EXPECT_EQ(next->y, -20 * kFlightOne);
  EXPECT_EQ(next->z, m.z + step);

  Shot* ring = shot_at(1);
  ASSERT_EQ(ring->kind, 17);
  EXPECT_EQ(ring->y, -20 * kFlightOne);
  EXPECT_EQ(ring->z, m.z + step);
  EXPECT_EQ(ring->param0, 9);      // width 36 >> 2
  EXPECT_EQ(ring->param1, 52);     // height 36 + 16
  EXPECT_EQ(ring->work4, 40);      // radius
  EXPECT_EQ(shot_at(2)->kind, 0);  // no second effect without flag 0x20
}

// The trail-sprite byte drops a small overlay sprite of kind 4 every frame, also while the shot fades (unlike the
// sprite-step sprites, of kind 5 here), with pause class 2 while a spell is cast.
TEST_F(AttackShotFlight, TrailSpriteByteDropsASpriteEveryFrameEvenWhileFading) {
  sprite_pool_create();
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)}, {PlainMonsterRecord(17)});
  AttackShotParams& p = shot_params_reset(0);
  p.aim = {100 * kFlightOne, 0, 0, 0};
  p.speed = 1;
  p.flags = static_cast<std::int32_t>(kAttackDuringSpell);
  p.sprite_step = -8;
  p.sprite_kind = 4;
  p.trail_sprite = 6;
  Shot* s = shot_spawn_attack(units->enemy(0), Vec4{0, 0, 0, 0}, p, nullptr);
  ASSERT_NE(s, nullptr);
  frames(1);
  ASSERT_EQ(FlightSprites(5).size(), 1u);
  const std::vector<Sprite*> fours = FlightSprites(4);
  ASSERT_EQ(fours.size(), 1u);
  EXPECT_EQ(fours[0]->count, 1);
  EXPECT_EQ(fours[0]->pause_class, 1);
  EXPECT_EQ(fours[0]->fade_step, -4);
  EXPECT_EQ(fours[0]->x, 0);  // where the shot was before it moved

  s->work1 = 1;  // fading
  g().flags = kFlagSpellCast;
  frames(1);
  EXPECT_EQ(FlightSprites(5).size(), 1u);
  const std::vector<Sprite*> later = FlightSprites(4);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0]->pause_class + later[1]->pause_class, 1 + 2);
}

// The life countdown shares its word with the trailing sprites' fade step: counting the life down keeps the step.
TEST_F(AttackShotFlight, LifeCountdownKeepsTheTrailingSpritesFadeStep) {
  sprite_pool_create();
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)}, {PlainMonsterRecord(17)});
  AttackShotParams& p = shot_params_reset(0);
  p.aim = {100 * kFlightOne, 0, 0, 0};
  p.speed = 1;
  p.flags = 0;
  p.life = 40;
  p.sprite_step = -7;
  p.sprite_kind = 4;
  ASSERT_NE(shot_spawn_attack(units->enemy(0), Vec4{0, 0, 0, 0}, p, nullptr), nullptr);
  // A shot without a sprite step drops none (its selection 0 would be sprites of kind 1).
  p.sprite_step = 0;
  p.sprite_kind = 0;
  ASSERT_NE(shot_spawn_attack(units->enemy(0), Vec4{0, 0, 0, 0}, p, nullptr), nullptr);
  frames(3);
  const std::vector<Sprite*> dropped = FlightSprites(5);
  ASSERT_EQ(dropped.size(), 3u);
  for (const Sprite* d : dropped) EXPECT_EQ(d->fade_step, -7);
  EXPECT_TRUE(FlightSprites(1).empty());
}

// Hit sprites: count 3 of kind 9 at the shot (no scatter row) scaled by the scale row's range (row 1:
// 2048..2049); the second and later ones fly off sideways; they keep running through spells like their shot.
// Every draw here hands out 0: velocities -0x6000 in x and z.
TEST_F(AttackShotFlight, HitSpritesAfterTheFirstFlyOffSideways) {
  kv::test::BattleProgramImage image;
  image.math_tables();
  image.put_u16(0x8006FFDCu + 4, 2048).put_u16(0x8006FFDEu + 4, 2049);
  harness_.install_program_image(image);
  sprite_pool_create();
  auto units = kv::test::MakeBattleUnits({PlainMemberRecord(1)}, {PlainMonsterRecord(17)});
  PartyUnit& m = *units->member(0);
  m.boxes[0] = FlightBoxAround(m.x, m.y, m.z, 20);
  m.box_valid = 1;
  AttackShotParams& p = shot_params_reset(0);
  p.aim = {m.x, m.y, m.z + 100 * kFlightOne, 0};
  p.speed = 1;
  p.flags = static_cast<std::int32_t>(kAttackHitTest | kAttackDuringSpell);
  p.hit_sprite = 9;
  p.hit_sprite_count = 3;
  p.hit_sprite_scale = 1;
  p.hit_sprite_palette = 6;
  Shot* s = shot_spawn_attack(units->enemy(0), Vec4{m.x, m.y, m.z, 0}, p, nullptr);
  s->boxes[2] = FlightBoxAround(m.x, m.y, m.z, 10);
  s->box_valid = 4;
  kv::test::RngDrawLog::Scripted({}, 0);
  frames(1);
  const std::vector<Sprite*> hits = FlightSprites(9);
  ASSERT_EQ(hits.size(), 3u);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hits[i]->scale_x, 2048);
    EXPECT_EQ(hits[i]->scale_y, 2048);
    EXPECT_EQ(hits[i]->fade_step, -4);
    EXPECT_EQ(hits[i]->pause_class, 1);  // flag 0x200000
    EXPECT_EQ(hits[i]->x, m.x);
    EXPECT_GT(hits[i]->z, m.z);  // where the shot had moved to
    const std::int32_t side = i == 0 ? 0 : -0x6000;
    EXPECT_EQ(hits[i]->velocity[0], side);
    EXPECT_EQ(hits[i]->velocity[2], side);
  }
}

}  // namespace
}  // namespace kv::game::battle
