// Enemy kinds: the two bosses with charge and teleport, played through MoveRunner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/particles.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/message_window.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::MoveRun;
using kv::test::MoveRunner;
using kv::test::MoveRunnerOptions;
using kv::test::RngDrawLog;
using kv::test::enemies::expect_no_enemy_reports;
using kv::test::enemies::expect_made_from_module;
using kv::test::enemies::live_sprites;
using kv::test::enemies::live_shots;
using kv::test::enemies::live_particles;

using kv::test::enemies::Create;

using kv::test::kUnit;

// One member against enemy slot 0 of the kind, standing at the origin facing +x with the member `gap` units
// ahead. With `frames` > 0 the enemy plays that many one-tick key frames (so a limited animation ends);
// without, its frame index stays where a test puts it.
class BossFight : public kv::test::enemies::KindFight {
 public:
  BossFight(Create create, std::int32_t gap, int frames = 0)
      : KindFight(kv::test::enemies::unboxed_fight(create, gap, frames)) {}
  ~BossFight() { destroy_message_window(); }
  BossFight(const BossFight&) = delete;
  BossFight& operator=(const BossFight&) = delete;
};

// ---- Creation ----

class BossCreation : public kv::test::enemies::EnemyCreation {};

// Each kind comes out of the factory for one of its monster types once its module is in its slot, without a
// report, with its construction values.
TEST_F(BossCreation, FactoryMakesEachKindFromItsModule) {
  struct Case {
    const char* row;
    int type;
    Create create;
    std::int16_t shadow, hit, critical;
  };
  const Case cases[] = {{"zelphine", 34, create_enemy_zelphine, 512, 76, 77},
                        {"ondrake", 143, create_enemy_ondrake, 256, 74, 72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const std::unique_ptr<EnemyUnit> made = expect_made_from_module(c.row, c.type, c.create);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->shadow_scale, c.shadow);
    EXPECT_EQ(made->hit_se[0], c.hit);
    EXPECT_EQ(made->hit_se[1], c.critical);
  }
}

// Every action kind of both, started through the base and played by the shared update with a seeded generator,
// returns to idle without any report.
TEST(Bosses, EveryActionKindPlaysToItsEnd) {
  struct Case {
    const char* name;
    Create create;
    std::int32_t kind;
  };
  const Case cases[] = {{"zelphine 1", create_enemy_zelphine, 1}, {"zelphine 2", create_enemy_zelphine, 2},
                        {"zelphine 3", create_enemy_zelphine, 3}, {"ondrake 1", create_enemy_ondrake, 1},
                        {"ondrake 2", create_enemy_ondrake, 2},   {"ondrake 3", create_enemy_ondrake, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BossFight f(c.create, 60, 6);
    f.enemy().speed = 8 * kUnit;
    f.runner->start_enemy_action(c.kind);
    ASSERT_EQ(f.enemy().state, kEnemyAttack1 + c.kind - 1);
    const MoveRun run = f.runner->run(200);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(f.enemy().state, kEnemyIdle);
    expect_no_enemy_reports();
  }
}

// ---- Zelphine ----

// The think: a successful try clears the counters and keeps its approach reach; otherwise the base choice, and
// only a walk-up with action kind 1 draws once more (both bits 0x6000 clear: the strike at reach 32).
TEST(Zelphine, ThinkChargesOrTurnsAWalkUpIntoTheStrikeOneInFour) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> script;
    bool member_out;
    std::uint8_t state, action;
    std::int16_t reach;
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"try succeeds", {11999, 24999}, false, kEnemyWalk, 2, 768, 2},
      {"try fails, walk-up turns into the strike", {12000, 0x1FFF}, false, kEnemyWalk, 3, 32, 2},
      {"upper bits ignored", {12000, 0x9FFF}, false, kEnemyWalk, 3, 32, 2},
      {"bit 0x2000 set", {12000, 0x2000}, false, kEnemyWalk, 1, 2, 2},
      {"bit 0x4000 set", {12000, 0x4000}, false, kEnemyWalk, 1, 2, 2},
      {"act draw fails too", {0, 25000, 0}, false, kEnemyWalk, 3, 32, 3},
      {"nobody to walk to: no draw", {}, true, kEnemyIdle, 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BossFight f(create_enemy_zelphine, 400);
    EnemyUnit& e = f.enemy();
    if (c.member_out) f.member().stats->set_u8(kStatsStatus, 1);
    e.state_timer = e.action_counter_b = e.action_counter_c = e.action_counter_d = 7;
    // Message 10000 has a width, so showing it opens the message window.
    battle_globals().glyph_block = kv::test::BuildBattleFont({12, {5}, {}});
    battle_globals().message_block = kv::test::BuildBattleMessages({{10000, {1}}});
    RngDrawLog draws = RngDrawLog::Scripted(c.script);
    e.choose_target();
    EXPECT_EQ(draws.count(), c.draws);
    EXPECT_EQ(e.state, c.state);
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(e.keep_distance, c.reach);
    const bool charge = std::string(c.name) == "try succeeds";
    EXPECT_EQ(message_window() != nullptr, charge);
    if (charge) {
      ASSERT_NE(message_window(), nullptr);
      EXPECT_EQ(message_window()->message, 10000);
      EXPECT_EQ(e.state_timer, 0);
      EXPECT_EQ(e.action_counter_b, 0);
      EXPECT_EQ(e.action_counter_c, 0);
      EXPECT_EQ(e.action_counter_d, 0);
    }
  }
}

// Walking dust: one draw for the count (random_between(1, 3): one or two), then one angle draw per sprite; only
// while walking, unpaused, at frame 3 and able to act.
TEST(Zelphine, WalkingDustAtFrameThreeOnly) {
  struct Case {
    const char* name;
    std::uint8_t state, frame, flags;
    std::uint16_t hit_stop;
    std::uint32_t count_draw;
    std::size_t sprites;
  };
  const Case cases[] = {
      {"one sprite", kEnemyWalk, 3, 0, 0, 0, 1}, {"two sprites", kEnemyWalk, 3, 0, 0, 1, 2},
      {"frame 2", kEnemyWalk, 2, 0, 0, 1, 0},    {"frame 4", kEnemyWalk, 4, 0, 0, 1, 0},
      {"idle", kEnemyIdle, 3, 0, 0, 1, 0},       {"paused", kEnemyWalk, 3, 0x04, 0, 1, 0},
      {"cannot act", kEnemyWalk, 3, 0, 5, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BossFight f(create_enemy_zelphine, 400);
    EnemyUnit& e = f.enemy();
    e.x = 100 * kUnit;
    e.state = c.state;
    e.frame = c.frame;
    e.hit_stop = c.hit_stop;
    battle_globals().flags = c.flags;
    RngDrawLog draws = RngDrawLog::Scripted({c.count_draw, 0, 1024});
    EXPECT_EQ(e.frame_hook(), 0);
    battle_globals().flags = 0;
    const std::vector<Sprite*> dust = live_sprites(8);
    ASSERT_EQ(dust.size(), c.sprites);
    EXPECT_EQ(draws.count(), c.sprites == 0 ? 0u : 1u + c.sprites);
    if (c.sprites == 0) continue;
    // Angle 0: 32 units ahead on x, moving 8 units per tick along x.
    EXPECT_EQ(dust[0]->x, 132 * kUnit);
    EXPECT_EQ(dust[0]->z, 0);
    EXPECT_EQ(dust[0]->y, e.floor_below().raw);
    EXPECT_EQ(dust[0]->velocity[0], 8 * kUnit);
    EXPECT_EQ(dust[0]->velocity[2], 0);
    EXPECT_EQ(dust[0]->scale_speed[0], 128);
    EXPECT_EQ(dust[0]->fade_step, -4);
    if (c.sprites == 2) {  // angle 1024: 32 units along z
      EXPECT_EQ(dust[1]->x, 100 * kUnit);
      EXPECT_EQ(dust[1]->z, 32 * kUnit);
      EXPECT_EQ(dust[1]->velocity[2], 8 * kUnit);
    }
  }
}

// The wind-up: the sprite and the rising sound once, a light ray (two draws) on every frame up to frame 1; no
// start without a target, and nothing at all while paused.
TEST(Zelphine, ChargeWindsUpOnceAndWaitsForATarget) {
  BossFight f(create_enemy_zelphine, 100);
  EnemyUnit& e = f.enemy();
  e.target = nullptr;
  e.action = 2;
  e.begin_action();
  ASSERT_EQ(e.state, kEnemyAttack1 + 1);
  struct Step {
    std::uint8_t frame, flags;
    std::uint32_t draws;
    std::size_t rays;
  };
  const Step steps[] = {{0, 0, 2, 1}, {1, 0, 2, 2}, {1, 0x04, 0, 2}, {2, 0, 0, 2}, {3, 0, 0, 2}, {9, 0, 0, 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.frame) * 1000 + s.flags);
    e.frame = s.frame;
    battle_globals().flags = s.flags;
    RngDrawLog draws;
    e.attack_2();
    battle_globals().flags = 0;
    EXPECT_EQ(draws.count(), s.draws);
    EXPECT_EQ(live_particles(kParticleRay), s.rays);
  }
  const std::vector<Sprite*> flash = live_sprites(13);
  ASSERT_EQ(flash.size(), 1u);
  EXPECT_EQ(flash[0]->x, 112 * kUnit);
  EXPECT_EQ(flash[0]->y, -312 * kUnit);
  EXPECT_EQ(flash[0]->scale_speed[0], 256);
  EXPECT_TRUE(f.runner->sounds().heard(68));
  EXPECT_FALSE(f.runner->sounds().heard(33));
  EXPECT_EQ(e.action_counter_b, 0);  // no target: the rush never starts
  EXPECT_EQ(e.state, kEnemyAttack1 + 1);
  EXPECT_EQ(e.loop_limit, 0);
  EXPECT_EQ(e.anim, 5);
  EXPECT_TRUE(live_shots(17).empty());
}

// The rush at twice the speed factor: its budget is the target distance + 192 units, spent at twice the step
// per frame; the stage edge ends it at once.
TEST(Zelphine, ChargeEndsAtTheEdgeOrWhenItsBudgetIsSpent) {
  struct Case {
    const char* name;
    std::int32_t edge;      // stage x maximum, whole units
    std::int32_t target_y;  // whole units (below the floor when positive)
    int frames;             // frame on which the action ends (1 = the start frame)
    std::int32_t end_x;     // -1: somewhere ahead
  };
  // Target 100 units ahead, speed factor 8.0. The table square root measures the 100 units as 99: d.x =
  // 409600 / 99 = 4137, velocity 2 x 8 x 4137 = 66192 per tick (16 whole units), budget 99 + 192 = 291 units,
  // spent by 2 x 16 = 32 per frame: after 9 frames 3 units are left, the 10th frame ends without moving.
  // A target below the floor takes the rush down into it: the first step ends it, set back on the floor.
  const Case cases[] = {
      {"budget", 4000, 0, 10, 9 * 66192}, {"stage edge", 10, 0, 1, 0}, {"into the floor", 4000, 60, 1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BossFight f(create_enemy_zelphine, 100);
    EnemyUnit& e = f.enemy();
    e.speed = 8 * kUnit;
    stage_globals().area = {-4000 * kUnit, -4000 * kUnit, c.edge * kUnit, 4000 * kUnit};
    f.member().y = c.target_y * kUnit;
    e.target = &f.member();
    e.action = 2;
    e.begin_action();
    e.state_timer = 1;
    e.frame = 3;
    int frames = 0;
    while (e.state == kEnemyAttack1 + 1 && frames < 40) {
      e.attack_2();
      ++frames;
      if (frames == 1 && c.frames > 1) {
        EXPECT_EQ(e.velocity[0], 66192);
        EXPECT_EQ(e.velocity[1], 0);
        EXPECT_EQ(e.action_counter_d, (99 + 192 - 32) * kUnit);
        EXPECT_EQ(e.x, 66192);
        EXPECT_EQ(live_sprites(8).size(), 1u);
        EXPECT_EQ(live_sprites(12).size(), 1u);
      }
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(e.state, kEnemyIdle);
    if (c.end_x >= 0) {
      EXPECT_EQ(e.x, c.end_x);
    } else {
      EXPECT_GT(e.x, 0);
    }
    EXPECT_EQ(e.y, e.floor_below().raw);
    EXPECT_EQ(live_shots(17).size(), 1u);
    EXPECT_TRUE(f.runner->sounds().heard(33));
  }
}

// Contact hits the first unit once while it stays in contact; a frame without contact forgets it, so the next
// contact hits again. The doubled attack is put back after the test.
TEST(Zelphine, ChargeHitsAStayingUnitOnceAndAgainAfterALostContact) {
  BossFight f(create_enemy_zelphine, 30);
  EnemyUnit& e = f.enemy();
  e.target = &f.member();
  e.action = 2;
  e.begin_action();
  e.state_timer = 1;
  e.frame = 2;  // past the wind-up, before the rush
  const std::int16_t attack = e.stats->s16(46);
  struct Step {
    bool contact;
    std::size_t marks;
    std::int32_t counter_c;
  };
  const Step steps[] = {{true, 1, 1}, {true, 1, 1}, {false, 1, 0}, {true, 2, 1}, {true, 2, 1}};
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    f.contact(s.contact);
    e.attack_2();
    EXPECT_EQ(live_sprites(9).size(), s.marks);
    EXPECT_EQ(e.action_counter_c, s.counter_c);
    EXPECT_EQ(e.stats->s16(46), attack);
  }
  EXPECT_GT(f.member().stats->s32(28), 0);
  EXPECT_LT(f.member().stats->s32(28), 1000);
}

// The rush starts on the first frame past index 2 and heads straight at the target in x and z: velocity =
// direction x (2 x speed) / 4096 per axis, so a member 300 on in x and 400 aside in z is rushed at along
// (3, 0, 4) / 5.
TEST(Zelphine, RushHeadsAtTheTargetInXAndZ) {
  BossFight f(create_enemy_zelphine, 300);
  EnemyUnit& e = f.enemy();
  PartyUnit& m = f.member();
  m.x = e.x + 300 * kUnit;
  m.y = e.y;
  m.z = e.z + 400 * kUnit;
  e.target = &m;
  e.speed = 0x8000;  // 8 units a tick: the rush runs at 16
  e.action = 2;
  e.begin_action();
  e.state_timer = 1;
  e.frame = 2;
  e.attack_2();
  EXPECT_EQ(e.action_counter_b, 0) << "frame index 2 is not past 2";
  e.frame = 3;
  e.attack_2();
  ASSERT_EQ(e.action_counter_b, 1);
  // 16 units along (0.6, 0, 0.8): about (9.6, 0, 12.8) units a tick, within the 1.12 unit vector's rounding.
  EXPECT_NEAR(e.velocity[0], 39322, 160);
  EXPECT_NEAR(e.velocity[2], 52429, 160);
  EXPECT_EQ(e.velocity[1], 0);
}

// While the battle is paused the charge is drawn but touches nobody: no hit, no mark.
TEST(Zelphine, ChargeHitsNobodyWhilePaused) {
  BossFight f(create_enemy_zelphine, 30);
  EnemyUnit& e = f.enemy();
  e.target = &f.member();
  e.action = 2;
  e.begin_action();
  e.state_timer = 1;
  e.frame = 2;
  f.contact(true);
  const std::int32_t hp = f.member().stats->s32(28);
  battle_globals().flags = 0x04;
  for (int frame = 0; frame < 4; ++frame) e.attack_2();
  battle_globals().flags = 0;
  EXPECT_EQ(f.member().stats->s32(28), hp);
  EXPECT_TRUE(live_sprites(9).empty());
  EXPECT_EQ(e.action_counter_c, 0);
}

// The strike of kind 3 hits with twice the attack: with the same draws it takes more HP than the plain strike.
TEST(Zelphine, StrikeHitsHarderThanThePlainAttack) {
  std::int32_t lost[2] = {};
  for (int k = 0; k < 2; ++k) {
    BossFight f(create_enemy_zelphine, 30);
    EnemyUnit& e = f.enemy();
    e.target = &f.member();
    e.action = static_cast<std::uint8_t>(k == 0 ? 3 : 1);
    e.begin_action();
    f.contact(true);
    runtime::rng_reset();
    if (k == 0) {
      e.attack_3();
      EXPECT_EQ(e.anim, 6);
    } else {
      e.attack();
    }
    EXPECT_EQ(e.stats->s16(46), 40);
    lost[k] = 1000 - f.member().stats->s32(28);
  }
  EXPECT_GT(lost[1], 0);
  EXPECT_GT(lost[0], lost[1]);
}

// Death: two rings, one shock ring and 48 homing streaks (three draws each) once, then the base fade each frame.
TEST(Zelphine, DeathBurstsOnceThenFades) {
  BossFight f(create_enemy_zelphine, 400);
  EnemyUnit& e = f.enemy();
  e.state = kEnemyFade;
  RngDrawLog draws;
  e.death_fade();
  EXPECT_EQ(draws.count(), 144u);
  e.death_fade();
  EXPECT_EQ(draws.count(), 144u);
  EXPECT_EQ(live_shots(17).size(), 2u);
  EXPECT_EQ(live_particles(kParticleRing), 1u);
  EXPECT_EQ(live_particles(kParticleHoming), 48u);
  EXPECT_EQ(e.state_timer, 3);
}

// The charge as the shared update plays it: think, walk-up and rush in MoveRunner with a seeded generator.
TEST(Zelphine, ChargePlaysThroughTheSharedUpdate) {
  BossFight f(create_enemy_zelphine, 300, 6);
  EnemyUnit& e = f.enemy();
  e.speed = 8 * kUnit;
  f.runner->start_enemy_action(2);
  const MoveRun run = f.runner->run(60);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(kv::test::moves::sprites_of(run, 13), 1u);
  EXPECT_EQ(kv::test::moves::count_sound(run, 68), 1u);
  EXPECT_EQ(kv::test::moves::count_sound(run, 33), 1u);
  EXPECT_GT(e.x, 0);
}

// ---- Ondrake ----

// The think: one draw in eight (bits 0x7000 clear) teleports when the nearest member is nearer than 1000 units;
// otherwise the aimed shot is tried (within 800 units: chance draw, then act draw).
TEST(Ondrake, ThinkTeleportsWhenTheNearestMemberIsNear) {
  struct Case {
    const char* name;
    std::int32_t gap;
    std::vector<std::uint32_t> script;
    std::uint8_t state, action;
    std::uint32_t draws;
    bool sound;
  };
  const Case cases[] = {
      {"teleport", 400, {0x8FFF}, kEnemyAttack1 + 2, 3, 1, true},
      {"1000 units, measured 999 by the table square root", 1000, {0}, kEnemyAttack1 + 2, 3, 1, true},
      {"1010 units: the shot instead", 1010, {0, 24999}, kEnemyWalk, 2, 2, false},
      {"bit 0x1000 set", 400, {0x1000, 8191, 24999}, kEnemyWalk, 2, 3, false},
      {"bit 0x4000 set, try fails", 400, {0x4000, 8192}, kEnemyWalk, 1, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BossFight f(create_enemy_ondrake, c.gap);
    EnemyUnit& e = f.enemy();
    const std::int32_t distance = point_distance({0, 0, 0}, {c.gap * kUnit, 0, 0}).raw;
    EXPECT_EQ(distance <= 4095999, c.gap <= 1000) << distance;
    RngDrawLog draws = RngDrawLog::Scripted(c.script);
    e.choose_target();
    EXPECT_EQ(draws.count(), c.draws);
    EXPECT_EQ(e.state, c.state);
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(f.runner->sounds().heard(33), c.sound);
  }
}

// The swing clears the hit-done flag once per action after frame 2, so a second hit can land.
TEST(Ondrake, SwingMayHitTwice) {
  BossFight f(create_enemy_ondrake, 400);
  EnemyUnit& e = f.enemy();
  e.target = &f.member();
  e.action = 1;
  e.begin_action();
  struct Step {
    std::uint8_t frame;
    std::uint8_t hit_before, hit_after;
    std::int32_t counter_b;
  };
  const Step steps[] = {{2, 1, 1, 0}, {3, 1, 0, 1}, {4, 1, 1, 1}};
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.frame));
    e.frame = s.frame;
    e.hit_landed = s.hit_before;
    e.attack();
    EXPECT_EQ(e.anim, 4);
    EXPECT_EQ(e.hit_landed, s.hit_after);
    EXPECT_EQ(e.action_counter_b, s.counter_b);
  }
}

// The aimed shot: once per action from frame 4, 32 units ahead and 100 up, with sound 31.
TEST(Ondrake, AimedShotOnceFromFrameFour) {
  BossFight f(create_enemy_ondrake, 400);
  EnemyUnit& e = f.enemy();
  e.target = &f.member();
  e.action = 2;
  e.begin_action();
  e.frame = 3;
  e.attack_2();
  EXPECT_TRUE(live_shots(22).empty());
  e.frame = 4;
  battle_globals().flags = 0x04;
  e.attack_2();
  battle_globals().flags = 0;
  EXPECT_TRUE(live_shots(22).empty());
  e.attack_2();
  e.frame = 5;
  e.attack_2();
  const std::vector<Shot*> shots = live_shots(22);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0]->x, 32 * kUnit);
  EXPECT_EQ(shots[0]->y, -100 * kUnit);
  EXPECT_EQ(shots[0]->target, &f.member());
  EXPECT_TRUE(f.runner->sounds().heard(31));
}

// The teleport: the wind-up plays out, 32 falling streaks (two draws each) and sound 41; the fade-out runs
// until counter A would drop below 0 (33 frames from 128 at 4 a tick), then one free place (two draws); the
// fade-in takes 32 frames to 128; the closing pose ends the action.
TEST(Ondrake, TeleportFadesOutMovesAndFadesIn) {
  constexpr int kFrames = 4;
  BossFight f(create_enemy_ondrake, 400, kFrames);
  EnemyUnit& e = f.enemy();
  stage_globals().area = {-300 * kUnit, -200 * kUnit, -100 * kUnit, 200 * kUnit};
  e.target = &f.member();
  e.action = 3;
  e.begin_action();
  int calls = 0;
  RngDrawLog draws;
  while (e.action_counter_b == 0 && calls < 20) {
    e.attack_3();
    ++calls;
  }
  EXPECT_EQ(e.state_timer, 128);
  EXPECT_EQ(draws.count(), 64u);
  EXPECT_EQ(live_particles(kParticleFalling), 32u);
  EXPECT_TRUE(f.runner->sounds().heard(41));
  EXPECT_EQ(e.loop_limit, 0);

  // Counter A falls by 4 a frame: 32 frames down to 0, the 33rd would go below 0 and moves it.
  int fade_out = 0;
  while (e.state_timer > 0 && fade_out < 100) {
    e.attack_3();
    ++fade_out;
    EXPECT_EQ(e.tint_kind, 2);
    EXPECT_EQ(e.tint[0], 128 - 4 * (fade_out - 1));  // drawn at the level before the step
    EXPECT_EQ(e.state_timer, 128 - 4 * fade_out);
  }
  EXPECT_EQ(fade_out, 32);
  EXPECT_EQ(e.action_counter_b, 1);
  EXPECT_EQ(draws.count(), 64u);
  // The first place tried is free: x = -300 + 100 units, z = -200 + 200 units.
  RngDrawLog place = RngDrawLog::Scripted({100 * kUnit, 200 * kUnit});
  e.attack_3();
  EXPECT_EQ(place.count(), 2u);
  EXPECT_EQ(e.action_counter_b, 2);
  EXPECT_EQ(e.x, -200 * kUnit);
  EXPECT_EQ(e.z, 0);
  EXPECT_EQ(e.y, e.floor_below().raw);

  int fade_in = 0;
  while (e.action_counter_b == 2 && fade_in < 100) {
    e.attack_3();
    ++fade_in;
  }
  EXPECT_EQ(fade_in, 32);
  EXPECT_EQ(e.tint_kind, 0);
  EXPECT_EQ(e.anim, 7);
  int closing = 0;
  while (e.state != kEnemyIdle && closing < 20) {
    e.attack_3();
    ++closing;
  }
  EXPECT_EQ(e.state, kEnemyIdle);
  EXPECT_EQ(e.action, 0);
}

// On a stage where every place is taken it gives up after 200 tries (400 draws) and stays on the last one.
TEST(Ondrake, TeleportOnACrowdedStageGivesUpAfter200Tries) {
  BossFight f(create_enemy_ondrake, 0);
  EnemyUnit& e = f.enemy();
  f.member().x = 50 * kUnit;
  stage_globals().area = {49 * kUnit, -1 * kUnit, 51 * kUnit, 1 * kUnit};
  e.action = 3;
  e.begin_action();
  e.action_counter_b = 1;
  e.state_timer = 0;
  RngDrawLog draws;
  e.attack_3();
  EXPECT_EQ(draws.count(), 400u);
  EXPECT_EQ(e.action_counter_b, 2);
  EXPECT_GE(e.x, 49 * kUnit);
  EXPECT_LT(e.x, 51 * kUnit);
  EXPECT_NE(e.test_move({0, 0, 0}, kMoveParty | kMoveEnemies | kMoveVolumes), nullptr);
}

// The teleport as the shared update plays it, from the think's draw to the end of the closing pose.
TEST(Ondrake, TeleportPlaysThroughTheSharedUpdate) {
  BossFight f(create_enemy_ondrake, 400, 4);
  f.runner->start_enemy_action(3);
  const MoveRun run = f.runner->run(120);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(kv::test::moves::count_sound(run, 41), 1u);
  EXPECT_EQ(run.particles.size(), 32u);
  EXPECT_GT(run.end_frame, 65);
}

}  // namespace
}  // namespace kv::game::battle
