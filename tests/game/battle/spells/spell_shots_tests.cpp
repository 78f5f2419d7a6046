// Tests of the spell shot kinds: what each spawner makes, and how the kinds move, hit and end, run through the
// shot pool update on placed units.
#include "game/battle/spells/spell_shots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/camera.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "psyq/frame_buffers.h"
#include "psyq/gte.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_model_builder.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/shot_test_fixture.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/fx_packet_check.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;

class SpellShotsTest : public kv::test::ShotPoolTest {
 protected:
  void SetUp() override {
    ShotPoolTest::SetUp();
    kv::test::PartyRecordBuilder fighter;
    fighter.id(1).hp(1000, 1000, 400).field(3, 100, 100, 100);
    units_ = kv::test::MakeBattleUnits({fighter, fighter}, {fighter});
    battle_globals().state = kStateFight;
    battle_globals().ticks = 1;
    battle_globals().flags = 0;
  }
  void TearDown() override {
    units_.reset();
    ShotPoolTest::TearDown();
  }
  static std::int32_t hp(const Unit& u) { return u.stats->s32(28); }
  /// Gives the shot an attack box of +-20 units around the unit's body.
  static void aim_box_at(Shot& s, const Unit& u) {
    s.boxes[2] = {Vec4{u.x - 20 * kUnit, u.y - 60 * kUnit, u.z - 20 * kUnit, 0},
                  Vec4{u.x + 20 * kUnit, u.y + 10 * kUnit, u.z + 20 * kUnit, 0}};
    s.box_valid = 0x4;
  }
  void give_body_box(Unit& u) {
    u.boxes[0] = {Vec4{u.x - 40 * kUnit, u.y - 80 * kUnit, u.z - 40 * kUnit, 0},
                  Vec4{u.x + 40 * kUnit, u.y, u.z + 40 * kUnit, 0}};
    u.box_valid = 1;
  }
  PartyUnit& member(int i = 0) { return *units_->member(i); }
  EnemyUnit& enemy() { return *units_->enemy(0); }
  /// A flash star (kind 21) of power 20 and pass `pass` aimed at member 1, 96 units above it and 32 units back in z
  /// (within the 200-unit arrival range); null when the pool is full.
  Shot* flash_star_at_member_1(std::int32_t pass) {
    Shot* s = shot_spawn(21);
    if (s == nullptr) return nullptr;
    s->target = &member(1);
    s->aux = 20;
    s->work4 = pass;
    s->x = member(1).x;
    s->y = member(1).y - 0x60000;
    s->z = member(1).z - 0x20000;
    return s;
  }

  std::unique_ptr<kv::test::BattleUnits> units_;
};

TEST_F(SpellShotsTest, StepTakesExactlyTheSpellAndItemKinds) {
  const std::vector<std::uint16_t> taken{3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19, 21, 29, 46, 47, 48, 49};
  for (std::uint16_t kind = 1; kind < 60; ++kind) {
    SCOPED_TRACE(kind);
    Shot* s = shot_spawn(kind);
    ASSERT_NE(s, nullptr);
    battle_globals().flags = kFlagPaused;  // keeps the steps from moving or ending anything
    const bool expected = std::find(taken.begin(), taken.end(), kind) != taken.end();
    EXPECT_EQ(shot_behaviour_step(*s), expected);
    shot_release(s);
    battle_globals().flags = 0;
  }
}

TEST_F(SpellShotsTest, SpawnersMakeTheirKindWithOwnerTargetAndPower) {
  struct Case {
    std::int32_t spell;
    std::int32_t power;
    std::uint16_t kind;
    std::size_t count;
  };
  const Case cases[] = {
      {1, 400, 7, 8},  {1, 250, 7, 7},  {1, 0, 7, 2},    {1, 100, 7, 4},  {1, -99, 7, 1},  {1, -100, 7, 0}, {4, 50, 9, 1},
      {8, 50, 29, 1},  {13, 50, 10, 1}, {23, 50, 11, 1}, {30, 50, 12, 1}, {43, 50, 13, 1},
      {47, 50, 14, 1}, {48, 50, 15, 1}, {53, 50, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "spell " << c.spell << " power " << c.power);
    shot_pool_create();
    ShotSpellSpawner spawn = shot_spell_spawner(c.spell);
    ASSERT_NE(spawn, nullptr);
    spawn(&member(), &enemy(), c.power);
    const auto shots = live(c.kind);
    ASSERT_EQ(shots.size(), c.count);
    for (std::size_t i = 0; i < shots.size(); ++i) {
      EXPECT_EQ(shots[i]->owner, &member());
      if (c.spell != 53) {
        EXPECT_EQ(static_cast<std::int16_t>(shots[i]->aux), c.power);
      }
      if (c.spell == 1) {
        EXPECT_EQ(shots[i]->work0, static_cast<std::int32_t>(i));  // spark index
      }
    }
  }
  EXPECT_EQ(shot_spell_spawner(2), nullptr);
  EXPECT_EQ(shot_spell_spawner(72), nullptr);
}

TEST_F(SpellShotsTest, GatheringSparksSendOneProjectileThatHitsTheTarget) {
  give_body_box(enemy());
  shot_spell_1(&member(), &enemy(), 100);  // four sparks, r 192 falling by 3 per tick
  ASSERT_EQ(live(7).size(), 4u);
  frames(64);  // r reaches 0 in the 64th frame
  EXPECT_TRUE(live(7).empty());
  const auto projectiles = live(8);
  ASSERT_EQ(projectiles.size(), 1u);
  Shot& p = *projectiles[0];
  EXPECT_EQ(p.target, &enemy());
  EXPECT_EQ(static_cast<std::int16_t>(p.aux), 100);
  aim_box_at(p, enemy());
  frames(1);
  EXPECT_EQ(p.kind, 0);  // released on its hit in the same frame (a fade would take 24 ticks)
}

TEST_F(SpellShotsTest, OneHitKindsHitOnceAndEndTheirOwnWay) {
  struct Case {
    std::uint16_t kind;
    bool released;  // released on the hit frame (else it starts fading)
  };
  give_body_box(enemy());
  for (const Case c : {Case{8, true}, Case{9, false}, Case{10, false}, Case{29, true}}) {
    SCOPED_TRACE(c.kind);
    shot_pool_create();
    Shot* s = shot_spawn(c.kind);
    ASSERT_NE(s, nullptr);
    s->owner = &member();
    s->target = &enemy();
    s->x = enemy().x;
    s->y = enemy().y - 30 * kUnit;
    s->z = enemy().z;
    s->work0 = 1;  // kind 9 past its opening animation
    aim_box_at(*s, enemy());
    frames(1);
    if (c.released) {
      EXPECT_EQ(s->kind, 0);
    } else {
      EXPECT_EQ(s->kind, c.kind);
      EXPECT_EQ(s->hit_landed, 1);
      EXPECT_GE(s->work1, 1);  // fading
      for (int i = 0; i < 40 && s->kind != 0; ++i) {
        battle_globals().flags = 0;  // the hit pause a hit starts is ended by the battle loop
        frames(1);
      }
      EXPECT_EQ(s->kind, 0);
    }
  }
}

TEST_F(SpellShotsTest, SpellShotsEndAtOnceWhenTheFightIsOver) {
  for (const std::uint16_t kind : {7, 9, 10, 11}) {
    SCOPED_TRACE(kind);
    shot_pool_create();
    Shot* s = shot_spawn(kind);
    ASSERT_NE(s, nullptr);
    s->owner = &member();
    s->target = &enemy();
    s->work0 = 1;
    s->work1 = kind == 7 ? 100 : 0;
    battle_globals().state = kStateOver;
    battle_globals().end_timer = 23;
    frames(1);
    EXPECT_EQ(s->kind, 0);
    battle_globals().state = kStateFight;
  }
}

TEST_F(SpellShotsTest, HealingSparklesHealOnceWhenTheFirstShotFades) {
  // Spell 47 with power 200 and caster magic 40: 200 / 2 + 40 / 4 + 100 = 210 HP.
  member(0).stats->set_s16(70, 40);
  Unit& ally = member(1);
  ASSERT_EQ(hp(ally), 400);
  shot_spell_47(&member(0), &ally, 200);
  for (int i = 0; i < 400 && !(live(14).empty()); ++i) frames(1);
  EXPECT_TRUE(live(14).empty());
  EXPECT_EQ(hp(ally), 610);
}

TEST_F(SpellShotsTest, LargeHealAddsPowerAndHalfTheMagic) {
  // Spell 48 with power 100 and caster magic 40: 100 + 40 / 2 + 800 = 920, capped at the maximum 1000.
  member(0).stats->set_s16(70, 40);
  member(1).stats->set_s32(28, 50);
  shot_spell_48(&member(0), &member(1), 100);
  for (int i = 0; i < 400 && !(live(15).empty()); ++i) frames(1);
  EXPECT_TRUE(live(15).empty());
  EXPECT_EQ(hp(member(1)), 970);
}

TEST_F(SpellShotsTest, HealsDoNothingOnAFallenTarget) {
  member(1).stats->set_s32(28, 0);
  member(1).stats->set_u8(2, 1);
  shot_spell_47(&member(0), &member(1), 200);
  for (int i = 0; i < 400 && !(live(14).empty()); ++i) frames(1);
  EXPECT_EQ(hp(member(1)), 0);
}

TEST_F(SpellShotsTest, BoltWithRoleThreeFliesOnBeforeItBursts) {
  struct Case {
    std::int32_t role;
    bool flies_on;
  };
  for (const Case c : {Case{0, false}, Case{2, false}, Case{3, true}}) {
    SCOPED_TRACE(c.role);
    shot_pool_create();
    Shot* s = shot_spawn(19);
    ASSERT_NE(s, nullptr);
    s->x = 0;
    s->y = -100 * kUnit;
    s->z = 0;
    s->param0 = 0;
    s->param1 = 0;
    s->param2 = 0;
    s->work4 = c.role;
    // The speed grows by 0x10000 a frame (1, 2, ... 8 units): arrival once the distance is below 2 x speed.
    int f = 0;
    while (s->kind == 19 && s->work4 == c.role && s->param1 == 0 && f < 50) {
      frames(1);
      ++f;
    }
    if (c.flies_on) {
      EXPECT_EQ(s->kind, 19);
      EXPECT_EQ(s->work4, 0);  // flies on as role 0
    } else {
      EXPECT_EQ(s->kind, 0);
    }
  }
}

TEST_F(SpellShotsTest, OnlyFlashStarsOfTheFirstPassHeal) {
  for (const std::int32_t pass : {0, 1}) {
    SCOPED_TRACE(pass);
    shot_pool_create();
    member(1).stats->set_s32(28, 100);
    Shot* s = flash_star_at_member_1(pass);
    ASSERT_NE(s, nullptr);
    frames(1);
    EXPECT_EQ(s->work1, 1);  // arrived within 200 units
    // 5 x 20 + 200 = 300 HP for the first pass only.
    EXPECT_EQ(hp(member(1)), pass == 0 ? 400 : 100);
  }
}

TEST_F(SpellShotsTest, KnockOutOrbRollsOnceTenTicksAfterFullSize) {
  give_body_box(enemy());
  shot_spell_43(&member(), &enemy(), 0);
  auto shots = live(13);
  ASSERT_EQ(shots.size(), 1u);
  Shot& s = *shots[0];
  frames(16);  // 256 per tick: full size 4096 in the 16th frame
  EXPECT_EQ(s.work2, 4096);
  EXPECT_EQ(s.work4, 0);
  frames(9);
  EXPECT_EQ(s.work4, 0);  // counted 10, not past it yet
  frames(1);
  EXPECT_EQ(s.work4, 1);  // rolled
  frames(20);
  EXPECT_EQ(s.work4, 1);
}

TEST_F(SpellShotsTest, ReactionRules) {
  struct Case {
    std::uint8_t reaction;
    bool fade_on_reverse;
    std::int32_t vel_x;
    std::int32_t fade;
    std::int32_t power;
  };
  const Case cases[] = {
      {1, false, 100, 1, 10}, {2, false, 100, 0, 15}, {3, false, -100, 0, 10},
      {3, true, 100, 1, 10},  {0, false, 100, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.reaction});
    Shot s;
    s.velocity = {100, 0, 0};
    s.aux = 10;
    s.aux2 = 5;
    s.reaction = c.reaction;
    shot_take_reaction(s, c.fade_on_reverse);
    EXPECT_EQ(s.reaction, 0);
    EXPECT_EQ(s.velocity[0], c.vel_x);
    EXPECT_EQ(s.work1, c.fade);
    EXPECT_EQ(static_cast<std::int16_t>(s.aux), c.power);
  }
}

// ---- Drawing, sprites and camera of the kinds ----

/// The shot fixture with a sprite pool, a scene draw list and the straight view (1,000-unit projection):
/// (x, y, z) in whole units lands on the screen at (160 + 1000 x / z, 120 + 1000 y / z).
class SpellShotsDrawTest : public SpellShotsTest {
 protected:
  void SetUp() override {
    SpellShotsTest::SetUp();
    sprite_pool_create();
    scene_ = kv::test::MakeBattleDrawList(200000, 1569);
    battle_globals().scene_list = scene_;
    view_globals().frame_eye = {};
    kv::test::SetStraightView();
    kv::test::SetGteView1000();
  }
  /// Live sprites of the kind (any kind when 0): taken and placed, so the pool step draws them.
  static int sprites(std::int32_t kind = 0) {
    int n = 0;
    for (int i = 0; i < kSpritePoolSize; ++i) {
      const Sprite* sp = sprite_at(i);
      if (sp != nullptr && sp->kind != 0 && (sp->motion & kSpriteLive) != 0 && (kind == 0 || sp->kind == kind)) ++n;
    }
    return n;
  }
  /// Packets on the scene list whose GPU command byte is `command` (any packet when 0).
  int packets(std::uint32_t command = 0) const {
    int n = 0;
    for (const auto& p : kv::test::ReadBattleOt(*scene_)) {
      if (!p.words.empty() && (command == 0 || p.words[0] >> 24 == command)) ++n;
    }
    return n;
  }
  Shot* shot_ahead(std::uint16_t kind) {
    shot_pool_create();
    Shot* s = shot_spawn(kind);
    if (s != nullptr) {
      s->x = 0;
      s->y = 0;
      s->z = 2000 * kUnit;
    }
    return s;
  }
  DrawList* scene_ = nullptr;
};

TEST_F(SpellShotsDrawTest, EffectKindsDrawIntoTheSceneList) {
  struct Case {
    std::uint16_t kind;
    void (*set_up)(Shot&);
    std::uint32_t command;  // GPU command of the kind's primitives
    int count;              // how many of them
  };
  const Case cases[] = {
      // Release burst: twelve semi-transparent gouraud spikes of radius 4 to 48 units.
      {5, [](Shot& s) { s.work1 = 4; }, 0x3A, 12},
      // Flash star: the double pyramid of twenty flat additive triangles, at full scale.
      {21, [](Shot& s) { s.work1 = 1; }, 0x22, 20},
      // Band column: 4 rings of 6 segments of semi-transparent quads.
      {49,
       [](Shot& s) {
         s.work0 = 4;
         s.work1 = 6;
         s.work3 = 10;
         s.work4 = 4096;
         s.velocity[0] = 64;
         s.param0 = 0x204080;
         s.param1 = 0x102040;
       },
       0x3A, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    scene_ = kv::test::MakeBattleDrawList(200000, 1569);
    battle_globals().scene_list = scene_;
    Shot* s = shot_ahead(c.kind);
    ASSERT_NE(s, nullptr);
    c.set_up(*s);
    ASSERT_TRUE(shot_behaviour_step(*s));
    EXPECT_EQ(packets(c.command), c.count) << packets();
  }
}

TEST_F(SpellShotsDrawTest, LineShotDrawsOneAdditiveLineBackAlongItsFlight) {
  Shot* s = shot_ahead(18);
  ASSERT_NE(s, nullptr);
  s->param0 = 100 * kUnit;  // flies along +x
  s->param2 = 2000 * kUnit;
  s->work1 = 0x102030;
  s->work2 = 0x405060;
  s->work4 = 40 * kUnit;  // 40 units long
  ASSERT_TRUE(shot_behaviour_step(*s));
  // (0, 0, 2000) -> (160, 120); (40, 0, 2000) -> (180, 120). Depth (4 x 2000 x 256) >> 12 = 500: entry
  // 1558 - 500 / 32 = 1543, the mode packet in front of the line.
  const auto entry = kv::test::ReadBattleOtEntry(*scene_, 1543);
  ASSERT_EQ(entry.size(), 2u);
  EXPECT_EQ(entry[1].words, kv::test::FxLineWords(0x102030, 160, 120, 0x405060, 180, 120));
  EXPECT_EQ(scene_packet_bytes(), 32);
  EXPECT_EQ(s->kind, 18);  // still flying
}

TEST_F(SpellShotsDrawTest, ImpactParticlesByVariantAndPower) {
  struct Case {
    std::int16_t power;
    std::int32_t variant;
    int sprites;
  };
  // Groups: min(p / 50 + 2, 8) rocks from -99, min(p / 40 + 4, 12) dust from -159; variant 1 adds
  // min(p / 40 + 2, 8) sparks from -79, variant 2 min(p / 50 + 2, 8) cloud puffs from -100 (at least one each).
  const Case cases[] = {
      {100, 0, 4 + 6}, {100, 1, 4 + 6 + 4}, {100, 2, 4 + 6 + 4 + 4}, {400, 0, 8 + 12}, {400, 2, 8 + 12 + 8 + 8},
      {-100, 0, 2},    {-100, 1, 2},        {-100, 2, 2 + 1},        {-160, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.power << " variant " << c.variant);
    sprite_pool_create();
    Shot s;
    s.aux = static_cast<std::uint16_t>(c.power);
    shot_impact_particles(s, &enemy(), c.variant);
    EXPECT_EQ(sprites(), c.sprites);
  }
}

TEST_F(SpellShotsDrawTest, HitSpritesOfProjectileAndOrb) {
  struct Case {
    std::uint16_t kind;
    std::int16_t power;
    std::vector<std::pair<std::int32_t, int>> made;  // sprite kind, count
  };
  const std::vector<Case> cases = {
      // Projectile: a flash (kind 1) and a floor mark of kind 13 + power / 100, 15 from 300 on.
      {8, 100, {{1, 1}, {14, 1}}},
      {8, 350, {{1, 1}, {15, 1}}},
      // Orb: a burst (54) and min(p / 30 + 1, 8) sparks (53) from power -29 on.
      {29, 100, {{54, 1}, {53, 4}}},
      {29, 400, {{54, 1}, {53, 8}}},
      {29, -30, {{54, 1}, {53, 0}}},
  };
  give_body_box(enemy());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << " power " << c.power);
    sprite_pool_create();
    shot_pool_create();
    Shot* s = shot_spawn(c.kind);
    ASSERT_NE(s, nullptr);
    s->owner = &member();
    s->target = &enemy();
    s->aux = static_cast<std::uint16_t>(c.power);
    s->x = enemy().x;
    s->y = enemy().y - 30 * kUnit;
    s->z = enemy().z;
    aim_box_at(*s, enemy());
    frames(1);
    EXPECT_EQ(s->kind, 0);
    for (const auto& [kind, count] : c.made) EXPECT_EQ(sprites(kind), count) << "sprite kind " << kind;
  }
}

// The floor marks that the projectile (kind 8) and the spell-4 shot (kind 9) leave on a hit draw a floor shadow
// sized by the shot's frame width: 8 x and 5 x |frame width|, the projectile's with its own shadow colour word.
TEST_F(SpellShotsDrawTest, HitMarksDrawAFloorShadowSizedByTheShotFrame) {
  struct Case {
    std::uint16_t kind;
    std::int32_t mark_kind;
    std::int32_t size;
    std::int32_t value;
  };
  const Case cases[] = {
      {8, 14, 8 * 16, 536887551},  // power 100: mark 13 + 100 / 100
      {9, 18, 5 * 16, -1},
  };
  give_body_box(enemy());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    sprite_pool_create();
    shot_pool_create();
    Shot* s = shot_spawn(c.kind);
    ASSERT_NE(s, nullptr);
    s->owner = &member();
    s->target = &enemy();
    s->aux = 100;
    s->work0 = 1;  // kind 9 past its opening animation
    s->frame_left = -6;
    s->frame_right = 10;
    s->x = enemy().x;
    s->y = enemy().y - 30 * kUnit;
    s->z = enemy().z;
    aim_box_at(*s, enemy());
    frames(1);
    const Sprite* mark = nullptr;
    for (int i = 0; i < kSpritePoolSize; ++i) {
      const Sprite* sp = sprite_at(i);
      if (sp != nullptr && sp->kind == c.mark_kind) mark = sp;
    }
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->shadow, 1);
    EXPECT_EQ(mark->half_width, c.size);
    EXPECT_EQ(mark->shadow_param, c.value);
  }
}

// The charge aura (kind 3) starts its fade as soon as its owner has left the charge; while the owner still casts it
// keeps growing.
TEST_F(SpellShotsTest, ChargeAuraFadesOnceItsOwnerLeavesTheCharge) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::uint8_t removed;
    std::int32_t battle_state;
    std::int32_t cast_counter;
    bool fades;
  };
  const Case cases[] = {
      {"still charging", 15, 0, kStateFight, 10, false},
      {"no longer casting", 14, 0, kStateFight, 10, true},
      {"taken out of the fight", 15, 1, kStateFight, 10, true},
      {"fight over", 15, 0, kStateOver, 10, true},
      {"released", 15, 0, kStateFight, -2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shot_pool_create();
    Shot* s = shot_spawn(3);
    ASSERT_NE(s, nullptr);
    s->owner = &member();
    member().state = c.state;
    member().removed = c.removed;
    member().cast_counter = c.cast_counter;
    battle_globals().state = c.battle_state;
    battle_globals().end_timer = 100;
    ASSERT_TRUE(shot_behaviour_step(*s));
    EXPECT_EQ(s->work1 != 0, c.fades);
    battle_globals().state = kStateFight;
    member().removed = 0;
  }
}

// A flying orb (kind 29) leaves a kind-43 trail sprite every frame with the fade (128, -8, 8): 8 ticks of delay,
// then 128 - 8k falls below 0 at k = 17, so each trail ends in its 25th sprite step. At one tick a frame, with the
// shots stepped before the sprites as the battle frame does, 24 trails are live after any frame from the 24th on,
// and the pool holds no others: none stays taken without being placed.
TEST_F(SpellShotsDrawTest, OrbTrailsGoLiveAndFadeAwaySoTheFlightKeepsTwentyFour) {
  shot_pool_create();
  Shot* orb = shot_spawn(29);
  ASSERT_NE(orb, nullptr);
  orb->owner = &member();
  orb->target = &enemy();
  orb->x = 0;
  orb->y = 0;
  orb->z = 2000 * kUnit;
  orb->velocity = {kUnit, 0, 0};
  orb->work0 = 1000;
  // A stage wide enough for the whole flight (leaving it would start the orb's fade).
  auto& area = stage_globals().area;
  const auto saved = area;
  area[kAreaXMin] = area[kAreaZMin] = -4000 * kUnit;
  area[kAreaXMax] = area[kAreaZMax] = 4000 * kUnit;
  const auto taken = [] {
    int n = 0;
    for (int i = 0; i < kSpritePoolSize; ++i) {
      const Sprite* sp = sprite_at(i);
      if (sp != nullptr && sp->kind == 43) ++n;
    }
    return n;
  };
  for (int frame = 1; frame <= 40; ++frame) {
    shot_pool_update();
    sprite_pool_update();
    ASSERT_EQ(orb->kind, 29) << frame;
    EXPECT_EQ(sprites(43), std::min(frame, 24)) << frame;
    EXPECT_EQ(taken(), std::min(frame, 24)) << frame;
  }
  area = saved;
}

TEST_F(SpellShotsDrawTest, KindsLeaveTheirSprites) {
  struct Case {
    const char* what;
    void (*start)(Unit* caster, Unit* target);
    int frames;
    std::vector<std::int32_t> kinds;  // sprite kinds counted together
    int count;
  };
  const std::vector<Case> cases = {
      {"spark of frame 4 leaves a kind-5 sprite each frame",
       [](Unit*, Unit*) {
         Shot* s = shot_spawn(4);
         s->work0 = 2;
         s->work1 = 192;
       },
       3,
       {5},
       3},
      {"spell 23 throws power / 40 + 8 pieces of debris",
       [](Unit* caster, Unit* target) { shot_spell_23(caster, target, 80); },
       14,
       {27, 28},
       10},
      {"spell 43 points ten marks at the orb once it is full size",
       [](Unit* caster, Unit* target) { shot_spell_43(caster, target, 0); },
       16,
       {32, 33, 34, 35, 36},
       10},
      {"spell 53 raises a sprite each frame while it grows",
       [](Unit* caster, Unit* target) { shot_spell_53(caster, target, 0); },
       5,
       {6, 7},
       5},
      {"spell 48 sets three lights of the first anchor over the target",
       [](Unit* caster, Unit* target) {
         if (battle_globals().anchors[0] == nullptr) battle_globals().anchors[0] = std::make_unique<BObj>();
         shot_spell_48(caster, target, 0);
       },
       0,
       {37, 38, 39},
       3},
      {"line of mode 2 ends in a kind-2 mark", [](Unit*, Unit*) { shot_spawn(18)->aux2 = 2; }, 1, {2}, 1},
      {"line of mode 3 ends in a kind-5 mark", [](Unit*, Unit*) { shot_spawn(18)->aux2 = 3; }, 1, {5}, 1},
      {"line of mode 0 ends without a mark", [](Unit*, Unit*) { shot_spawn(18); }, 1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sprite_pool_create();
    shot_pool_create();
    c.start(&member(), &enemy());
    frames(c.frames);
    int n = 0;
    for (const std::int32_t kind : c.kinds) n += sprites(kind);
    if (c.kinds.empty()) n = sprites();
    EXPECT_EQ(n, c.count);
  }
}

TEST_F(SpellShotsDrawTest, KindsGiveTheirSpritesTheirSpinPauseClassBlinkAndFall) {
  // What each sprite carries beyond its place and fade: the spin, the pause class that decides which battle
  // flags freeze it, the blink level, the vertical acceleration and the floor shadow (half-size, value).
  struct Look {
    std::int16_t spin;
    std::uint8_t pause_class;
    std::uint8_t blink;
    std::int32_t accel_y;
    std::uint8_t shadow;
    std::int16_t shadow_size;
  };
  struct Case {
    const char* what;
    void (*start)(Unit* caster, Unit* target);
    int frames;
    std::vector<std::int32_t> kinds;
    Look look;
  };
  const std::vector<Case> cases = {
      {"charge sparks leave sprites of pause class 1",
       [](Unit*, Unit*) {
         Shot* s = shot_spawn(4);
         s->work0 = 2;
         s->work1 = 192;
       },
       2,
       {5},
       {0, 1, 0, 0, 0, 0}},
      {"spell 53's rising sprites speed up upward",
       [](Unit* caster, Unit* target) { shot_spell_53(caster, target, 0); },
       3,
       {6, 7},
       {0, 0, 0, -1024, 0, 0}},
      {"spell 23's debris spins, falls back and casts a shadow",
       [](Unit* caster, Unit* target) { shot_spell_23(caster, target, 80); },
       3,
       {27, 28},
       {256, 0, 0, 4096, 1, 16}},
      {"line of mode 2 ends in a mark of pause class 2", [](Unit*, Unit*) { shot_spawn(18)->aux2 = 2; }, 1, {2},
       {0, 2, 0, 0, 0, 0}},
      {"line of mode 3 ends in a mark of pause class 2", [](Unit*, Unit*) { shot_spawn(18)->aux2 = 3; }, 1, {5},
       {0, 2, 0, 0, 0, 0}},
      {"a bolt's flash is of pause class 1",
       [](Unit*, Unit*) {
         Shot* s = shot_spawn(19);
         s->y = -100 * kUnit;
       },
       50,
       {2},
       {0, 1, 0, 0, 0, 0}},
      {"a first-pass flash star's glows spin",
       [](Unit*, Unit* target) {
         Shot* s = shot_spawn(21);
         s->target = target;
         s->aux = 20;
         s->x = target->x;
         s->y = target->y - 0x60000;
         s->z = target->z - 0x20000;
       },
       1,
       {3},
       {56, 0, 0, 0, 0, 0}},
      {"impact rocks spin and blink",
       [](Unit*, Unit* target) {
         static Shot shot;
         shot.aux = 100;
         shot_impact_particles(shot, target, 0);
       },
       0,
       {20, 21},
       {128, 0, 224, 0, 0, 0}},
      {"impact cloud puffs of variant 2 spin",
       [](Unit*, Unit* target) {
         static Shot shot;
         shot.aux = static_cast<std::uint16_t>(-100);
         shot_impact_particles(shot, target, 2);
       },
       0,
       {22},
       {256, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sprite_pool_create();
    shot_pool_create();
    c.start(&member(), &enemy());
    frames(c.frames);
    int seen = 0;
    for (int i = 0; i < kSpritePoolSize; ++i) {
      const Sprite* sp = sprite_at(i);
      if (sp == nullptr || sp->kind == 0 || (sp->motion & kSpriteLive) == 0) continue;
      if (std::find(c.kinds.begin(), c.kinds.end(), sp->kind) == c.kinds.end()) continue;
      ++seen;
      EXPECT_EQ(sp->spin, c.look.spin);
      EXPECT_EQ(sp->pause_class, c.look.pause_class);
      EXPECT_EQ(sp->blink, c.look.blink);
      EXPECT_EQ(sp->accel[1], c.look.accel_y);
      EXPECT_EQ(sp->shadow, c.look.shadow);
      if (c.look.shadow != 0) {
        EXPECT_EQ(sp->half_width, c.look.shadow_size);
        EXPECT_EQ(sp->shadow_param, -1);
      }
    }
    EXPECT_GT(seen, 0);
  }
}

// Spell 43's ten marks (two each of kinds 32 to 36, made in order once the orb is full size) face +x and -x in
// turn, the first +x: a directional animation draws every other mark mirrored.
TEST_F(SpellShotsDrawTest, KnockOutMarksFaceEachWayInTurn) {
  sprite_pool_create();
  shot_pool_create();
  shot_spell_43(&member(), &enemy(), 0);
  frames(16);
  std::vector<std::int32_t> facing;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    const Sprite* sp = sprite_at(i);
    if (sp != nullptr && sp->kind >= 32 && sp->kind <= 36) facing.push_back(sp->facing[0]);
  }
  const std::vector<std::int32_t> expected = {4096, -4096, 4096, -4096, 4096, -4096, 4096, -4096, 4096, -4096};
  EXPECT_EQ(facing, expected);
}

TEST_F(SpellShotsDrawTest, OnlyFirstPassFlashStarsLeaveTheirLightOnTheTarget) {
  for (const std::int32_t pass : {0, 1}) {
    SCOPED_TRACE(pass);
    sprite_pool_create();
    shot_pool_create();
    Shot* s = flash_star_at_member_1(pass);
    ASSERT_NE(s, nullptr);
    frames(1);
    // The sparkle of every frame (kind 6 or 7 at power 20); a first pass adds 4 glows (3) and 8 sparkles (4, 5).
    EXPECT_EQ(sprites(6) + sprites(7), 1);
    EXPECT_EQ(sprites(3), pass == 0 ? 4 : 0);
    EXPECT_EQ(sprites(4) + sprites(5), pass == 0 ? 8 : 0);
  }
}

TEST_F(SpellShotsDrawTest, BoltBurstsWithSparksAndAShakeUnlessItIsTheWeakerOfAClash) {
  for (const std::int32_t role : {0, 1, 2}) {
    SCOPED_TRACE(role);
    sprite_pool_create();
    shot_pool_create();
    battle_globals().shake_frames = 0;
    Shot* s = shot_spawn(19);
    ASSERT_NE(s, nullptr);
    s->y = -100 * kUnit;
    s->work4 = role;
    for (int f = 0; f < 50 && s->kind == 19; ++f) frames(1);
    ASSERT_EQ(s->kind, 0);
    const int sparks = sprites(3) + sprites(4) + sprites(5);
    if (role == 2) {
      EXPECT_EQ(sprites(), 0);
      EXPECT_EQ(battle_globals().shake_frames, 0);
    } else {
      EXPECT_EQ(sprites(2), 1);
      EXPECT_EQ(sparks, 4);
      EXPECT_EQ(battle_globals().shake_frames, 4);
    }
  }
}

TEST_F(SpellShotsDrawTest, GatheringSparksTakeTheCameraAndHandItToThePair) {
  member().x = -200 * kUnit;
  member().z = 0;
  enemy().x = 200 * kUnit;
  enemy().z = 0;
  battle_globals().controlled_slot = 0;
  battle_globals().party_units[0] = &member();
  battle_globals().camera_request_mode = 0;
  Camera camera;
  battle_globals().camera = &camera;
  shot_spell_1(&member(), &enemy(), 0);
  frames(1);
  EXPECT_EQ(member().camera_follow, 1);
  for (int f = 0; f < 100 && !live(7).empty(); ++f) frames(1);
  ASSERT_EQ(live(8).size(), 1u);
  // Two-unit view: the camera that follows the member takes the enemy as its follow object, and the request
  // holds it for 400 units / 0x18000 (16) + 40 ticks.
  ASSERT_NE(battle_globals().camera, nullptr);
  EXPECT_EQ(battle_globals().camera->follow, &enemy());
  EXPECT_EQ(battle_globals().camera_request_mode, 7);
  EXPECT_EQ(battle_globals().camera_request_value, 16 + 40);
  EXPECT_EQ(battle_globals().camera_request_data, &member());
  battle_globals().camera = nullptr;
}

// The three common effect models of the battle's effect data, each one plain triangle in front of the view, laid
// one after another in the effect block with the effect pointers at their starts.
void PutCommonEffectModels() {
  BattleGlobals& g = battle_globals();
  g.effect_block.clear();
  std::array<std::size_t, 3> starts{};
  for (std::size_t n = 0; n < 3; ++n) {
    kv::test::BattleModelObject object;
    auto tri = kv::test::ModelRecord(12);
    tri[0] = kv::test::ModelColour(0x40 * static_cast<int>(n + 1), 0x20, 0x10, 0x20);
    kv::test::PutModelVertex(tri, 1, {-50, -40, 0});
    kv::test::PutModelVertex(tri, 3, {50, -40, 0});
    kv::test::PutModelVertex(tri, 5, {0, 40, 0});
    object.groups[12].push_back(tri);
    const std::vector<std::uint8_t> model = kv::test::BuildBattleModel({object});
    starts[n] = g.effect_block.size();
    g.effect_block.insert(g.effect_block.end(), model.begin(), model.end());
  }
  g.effect_pointers = {};
  for (std::size_t n = 0; n < 3; ++n) g.effect_pointers[n] = g.effect_block.data() + starts[n];
}

// Spell 53's shot (kind 6) draws the first common effect model over its target, spell 43's (kind 13) the second and
// the third, both at the shot's scale: with each model one triangle, one step adds one and two packets to the scene
// list; without the models, none.
TEST_F(SpellShotsDrawTest, DomeAndOrbShotsDrawTheCommonEffectModels) {
  struct Case {
    std::uint16_t kind;
    bool models;
    int triangles;
  };
  for (const Case c : {Case{6, true, 1}, Case{13, true, 2}, Case{6, false, 0}, Case{13, false, 0}}) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.models ? " with" : " without") << " models");
    if (c.models) {
      PutCommonEffectModels();
    } else {
      battle_globals().effect_block.clear();
      battle_globals().effect_pointers = {};
    }
    scene_ = kv::test::MakeBattleDrawList(200000, 1569);
    battle_globals().scene_list = scene_;
    // The models are placed through the view's rotation: the straight one.
    view_globals().view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
    enemy().x = 0;
    enemy().y = 0;
    enemy().z = 2000 * kUnit;
    enemy().height = 8;
    shot_pool_create();
    Shot* s = shot_spawn(c.kind);
    ASSERT_NE(s, nullptr);
    s->target = &enemy();
    s->owner = &member();
    // Full size: kind 6 keeps its scale in work_a, kind 13 in work_c (its marks wait for work_d).
    if (c.kind == 6) s->work0 = 4096;
    if (c.kind == 13) s->work2 = 4096;
    const int before = packets();
    ASSERT_TRUE(shot_behaviour_step(*s));
    EXPECT_EQ(packets() - before, c.triangles);
  }
  battle_globals().effect_block.clear();
  battle_globals().effect_pointers = {};
}

TEST_F(SpellShotsDrawTest, TargetLightsUpBeforeTheSpell30ShotCountsAndIsRestoredAtTheEnd) {
  shot_spell_30(&member(), &enemy(), 0);
  auto shots = live(12);
  ASSERT_EQ(shots.size(), 1u);
  Shot& s = *shots[0];
  frames(31);
  EXPECT_EQ(enemy().brightness, 256 + 31 * 8);
  EXPECT_EQ(s.work0, 0);
  frames(1);
  EXPECT_EQ(enemy().brightness, 512);
  EXPECT_EQ(s.work0, 1);
  for (int f = 0; f < 200 && s.kind != 0; ++f) frames(1);
  EXPECT_EQ(s.kind, 0);
  EXPECT_EQ(enemy().brightness, 256);
}

}  // namespace
}  // namespace kv::game::battle
