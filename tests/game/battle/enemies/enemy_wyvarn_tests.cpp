// Enemy kinds: the two bosses with breath, blades and the homing orb, played through MoveRunner.
#include "game/battle/enemies/enemy_wyvarn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_startup.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/unit_base.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/enemy_base.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/floor_shadow_reader.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::MoveRun;
using kv::test::MoveRunner;
using kv::test::MoveRunnerOptions;
using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
namespace enemies = kv::test::enemies;
namespace moves = kv::test::moves;

using kv::test::kUnit;
using kv::test::enemies::kSlotZeroType;

using kv::test::enemies::Create;
using kv::test::enemies::dynamic_class;

using kv::test::enemies::live_thrown_shots;

using kv::test::enemies::task_alive;

// One boss in enemy slot 0 (900 HP) on animations of `frames` one-tick frames (attack boxes live on the frames
// listed), the member `gap` units to its left on the same line.
class Boss : public kv::test::enemies::SlotZeroDuel {
 protected:
  // The orb put still just above the member's middle, in touch with its body box.
  static void put_orb_on(Shot& orb, PartyUnit& m) {
    give_body_box(m);
    orb.x = m.x;
    orb.y = m.y - 40 * kUnit;
    orb.z = m.z;
    orb.velocity = {};
  }
};

// The Ysmere's orb action (5) started and played until its orb flies: the orb, or null when not exactly one flies
// within 20 frames.
Shot* launch_orb(MoveRunner& r) {
  r.start_enemy_action(5);
  for (int f = 0; f < 20 && live_thrown_shots(ysmere_orb_step).empty(); ++f) r.run(1, false);
  return live_thrown_shots(ysmere_orb_step).size() == 1u ? live_thrown_shots(ysmere_orb_step)[0] : nullptr;
}

// ---- Creation ----

// Each kind comes from a slot-0 monster type while its module is in code slot 0, with no "not ported" report.
TEST_F(Boss, FactoryMakesEachKindFromItsModuleWithoutReport) {
  const struct {
    const char* name;
    Create direct;
    std::int16_t hover_amp;
  } kinds[] = {{"wyvarn", create_enemy_wyvarn, 8}, {"ysmere", create_enemy_ysmere, 0}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    kv::test::BattleHarness harness;
    reset_enemy_slots();
    const EnemyKind* kind = kv::test::enemies::kind_row(k.name);
    ASSERT_NE(kind, nullptr);
    const auto row = static_cast<std::uint32_t>(kind - enemy_kind_table().data());
    kv::test::enemies::load_kind_module(*kind, {0x27BDFFE8u, 0xAFBF0010u, 0x03E00008u, row});
    kv::test::LogCapture log;
    const std::unique_ptr<EnemyUnit> made = create_enemy_unit(kSlotZeroType);
    ASSERT_NE(made, nullptr);
    const std::unique_ptr<EnemyUnit> direct = k.direct();
    EXPECT_EQ(dynamic_class(*made), dynamic_class(*direct));
    EXPECT_EQ(made->hover_amp, k.hover_amp);
    EXPECT_EQ(log.text().find("not ported"), std::string::npos) << log.text();
    disc::code_module_reset();
    enemy_registry_reset();
  }
}

// ---- Think ----

// The Wyvarn tries the breath (reach draw below 12000, approach draw below 25000), which clears counter C; else
// the base think. The Ysmere tries the blade, the orb and the dash in that order (each below 8192), each started
// where it stands (state 9 + kind); the dash then draws its angle a (rng_below(4096)) and its time
// (150 + raw mod 150): velocity (2 x ((cos a x speed) >> 12), 0, 2 x ((sin a x speed) >> 12)).
TEST_F(Boss, ThinkTriesEachKindsAttacksInOrder) {
  constexpr std::int32_t kSpeed = 3 * kUnit;
  struct Case {
    const char* name;
    Create factory;
    std::vector<std::uint32_t> script;
    std::uint8_t action;  // 0: the base think
    std::int32_t c;
    std::array<std::int32_t, 3> velocity;
    std::int32_t b;
  };
  const Case cases[] = {
      {"wyvarn breath", create_enemy_wyvarn, {11999, 24999}, 2, 0, {}, 0},
      {"wyvarn base", create_enemy_wyvarn, {12000}, 0, 5, {}, -1},
      {"ysmere blade", create_enemy_ysmere, {8191, 0}, 4, 5, {}, 0},
      {"ysmere orb", create_enemy_ysmere, {8192, 8191, 0}, 5, 5, {}, 0},
      {"ysmere dash at angle 0", create_enemy_ysmere, {8192, 8192, 8191, 0, 0, 10}, 2, 5, {2 * kSpeed, 0, 0}, 160},
      {"ysmere dash at angle 1024",
       create_enemy_ysmere,
       {8192, 8192, 8191, 0, 1024, 149},
       2,
       5,
       {0, 0, 2 * kSpeed},
       299},
      {"ysmere dash at angle 2048",
       create_enemy_ysmere,
       {8192, 8192, 8191, 0, 6144, 150},
       2,
       5,
       {-2 * kSpeed, 0, 0},
       150},
      {"ysmere base", create_enemy_ysmere, {8192, 8192, 8192}, 0, 5, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveRunner& r = make(c.factory, 200);
    EnemyUnit& e = r.enemy();
    e.speed = kSpeed;
    e.action_counter_c = 5;
    e.action = 0;
    e.velocity = {};
    const RngDrawLog log = RngDrawLog::Scripted(c.script, 0x7FFF);
    e.choose_target();
    if (c.action == 0) {
      EXPECT_TRUE(e.action != 2 && e.action != 4 && e.action != 5) << int(e.action);
      EXPECT_EQ(e.action_counter_c, c.c);
      continue;
    }
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(log.count(), c.script.size());
    EXPECT_EQ(e.target, &r.member());
    EXPECT_EQ(e.action_counter_c, c.c);
    if (c.factory == create_enemy_ysmere) {
      EXPECT_EQ(e.state, 8 + c.action) << "started at once, no approach";
      EXPECT_EQ(e.velocity, c.velocity);
    }
    EXPECT_EQ(e.action_counter_b, c.b);
  }
}

// ---- EnemyYsmere: the base-unit slots ----

// Slot 9 answers 30 for key 39 only; slot 14 holds for word 0 when the bits include 0x1000000; slot 6 throws off
// two debris bursts (8 shots of kind 44 each, values 0 and 2) on a heavy reaction (2) only.
TEST_F(Boss, YsmereChargesFastIgnoresTheStunAuraAndThrowsDebrisWhenHitHard) {
  MoveRunner& r = make(create_enemy_ysmere, 200);
  EnemyUnit& e = r.enemy();
  EXPECT_EQ(e.data_byte(39), 30);
  EXPECT_EQ(e.data_byte(38), 0);
  EXPECT_EQ(e.data_byte(40), 0);
  const struct {
    std::int32_t word;
    std::uint32_t bits;
    bool answer;
  } flags[] = {{0, 0x1000000u, true},
               {0, 0x1800000u, true},
               {0, 0x800000u, false},
               {1, 0x1000000u, false},
               {3, 0xFFFFFFFFu, false}};
  for (const auto& f : flags) EXPECT_EQ(e.flag_test(f.word, f.bits), f.answer) << f.word << " " << f.bits;

  for (std::uint8_t reaction : {1, 2}) {
    SCOPED_TRACE(int(reaction));
    for (Shot* s : enemies::live_shots(44)) shot_release(s);
    e.pending_knockback = reaction;
    e.apply_hit_reaction();
    int by_value[3] = {0, 0, 0};
    for (Shot* s : enemies::live_shots(44)) {
      EXPECT_EQ(s->owner, &e);
      if (s->work2 >= 0 && s->work2 <= 2) ++by_value[s->work2];  // the debris variant
    }
    EXPECT_EQ(by_value[0], reaction == 2 ? 8 : 0);
    EXPECT_EQ(by_value[1], 0);
    EXPECT_EQ(by_value[2], reaction == 2 ? 8 : 0);
  }
}

// ---- EnemyWyvarn ----

// Slot 22: after the base walk a wing sprite of kind 10 (frame counter bit 2 set) or 9, owned by the Wyvarn,
// fading (128, -8, 16): seen from the side 224 behind and 400 up; seen from the front or back right above it
// (372 up) in front (bias 2) when the screen dy is negative, else behind (bias byte 240). With the sprite pool
// full the walk places nothing and moves the Wyvarn exactly as with a free pool.
TEST_F(Boss, WyvarnWalkLeavesAWingSpriteWhereTheViewShowsIt) {
  // Suspended and not floating, the base walk only draws (and projects): the facing stays as set, and so the
  // screen direction the wing is placed by.
  constexpr std::int32_t kFar = 64 * kUnit;
  // The view matrix is program-wide: put back as found for the tests that follow.
  struct KeepView {
    psyq::GteMatrix saved = view_globals().rolled_view_matrix;
    ~KeepView() { view_globals().rolled_view_matrix = saved; }
  } keep_view;
  const struct {
    std::int32_t frames;
    std::array<std::int32_t, 3> facing;
  } cases[] = {{0, {-kFar, 0, 0}}, {2, {kFar, 0, 0}}, {5, {0, kFar, 0}}, {6, {0, -kFar, 0}}, {7, {0, 0, kFar}}};
  int sides = 0, in_front = 0, behind = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    MoveRunner& r = make(create_enemy_wyvarn, 600);
    EnemyUnit& e = r.enemy();
    e.target = &r.member();
    e.ground_state = 1;
    e.hovering = 0;
    e.facing = c.facing;
    // An unturned view: the screen direction is the facing's x and, negated, its y.
    psyq::GteMatrix& view = view_globals().rolled_view_matrix;
    view = {};
    view.m[0][0] = view.m[1][1] = view.m[2][2] = 4096;
    battle_globals().battle_frames = c.frames;
    e.walk();
    const std::int32_t kind = (c.frames & 2) != 0 ? 10 : 9;
    const std::vector<Sprite*> wings = enemies::live_sprites(kind);
    ASSERT_EQ(wings.size(), 1u);
    EXPECT_TRUE(enemies::live_sprites(kind == 9 ? 10 : 9).empty());
    const Sprite& w = *wings[0];
    EXPECT_EQ(w.fade_step, -8);
    const bool side =
        std::abs(static_cast<std::int32_t>(e.screen_dy)) < std::abs(static_cast<std::int32_t>(e.screen_dx));
    if (side) {
      ++sides;
      EXPECT_EQ(w.x, e.facing[0] < 0 ? e.x + 224 * kUnit : e.x - 224 * kUnit);
      EXPECT_EQ(w.y, e.y - 400 * kUnit);
    } else {
      ++(e.screen_dy < 0 ? in_front : behind);
      EXPECT_EQ(w.x, e.x);
      EXPECT_EQ(w.y, e.y - 372 * kUnit);
      EXPECT_EQ(w.depth_bias, e.screen_dy < 0 ? 2 : -16);
    }
  }
  EXPECT_EQ(sides, 2);
  EXPECT_GE(in_front, 1);
  EXPECT_GE(behind, 1);

  // Pool free and pool full from the same start: the same walk.
  std::array<std::int32_t, 3> moved[2]{};
  for (int full = 0; full < 2; ++full) {
    MoveRunner& r = make(create_enemy_wyvarn, 600);
    EnemyUnit& e = r.enemy();
    e.target = &r.member();
    BObj anchor;
    if (full != 0) {
      while (sprite_spawn(1, 1, &anchor, nullptr) != nullptr) {
      }
    }
    const std::size_t taken_before = enemies::live_sprites(9).size() + enemies::live_sprites(10).size();
    e.walk();
    const std::size_t taken_after = enemies::live_sprites(9).size() + enemies::live_sprites(10).size();
    EXPECT_EQ(taken_after - taken_before, full != 0 ? 0u : 1u);
    moved[full] = {e.x, e.y, e.z};
  }
  EXPECT_EQ(moved[0], moved[1]);
}

// Kind 1: the bite lands once: a kind-8 spark at each hit point (bias 3, scale 8192) and 5 rays (kind 50) from
// it, each ray's end drawn with random_point_near (2 draws); the action ends with its animation. (The member
// stands on its right, where the fixture's attack boxes reach.)
TEST_F(Boss, WyvarnBiteSparksAndRaysOnceWhenItLands) {
  MoveRunner& r = make(create_enemy_wyvarn, -30, enemies::all_boxed(20), 20);
  r.start_enemy_action(1);
  const MoveRun run = r.run(40);
  EXPECT_TRUE(run.ended);
  EXPECT_GT(run.member_damage[0], 0);
  EXPECT_EQ(moves::sprites_of(run, 8), 1u);
  EXPECT_EQ(enemies::shot_count(run, 50), 5u);
  EXPECT_GE(run.draws.size(), 10u);
  const std::vector<Sprite*> sparks = enemies::live_sprites(8);
  if (!sparks.empty()) {
    EXPECT_EQ(sparks[0]->depth_bias, 3);
    EXPECT_EQ(sparks[0]->scale_x, 8192);
    EXPECT_EQ(sparks[0]->scale_y, 8192);
  }
  // The rays start at the hit point and all from the same one.
  std::vector<const kv::test::MoveShot*> rays;
  for (const auto& s : run.shots)
    if (s.kind == 50) rays.push_back(&s);
  ASSERT_EQ(rays.size(), 5u);
  for (const auto* ray : rays) EXPECT_EQ(ray->position, rays[0]->position);
}

// Kind 2: the breath. From frame index 1 on: once the sound 45 and three rings (kind 17) at 320, 480 and 640
// ahead (heights -20, +12, +40) moving in z at 1024; every second frame a piercing kind-22 flame from 256 ahead,
// 24 up, drawing its aim's y then z offsets. The action goes idle on its 101st frame: frames 2..101 make 50
// flames (100 draws) and nothing else draws.
TEST_F(Boss, WyvarnBreathRingsFlamesAndItsLength) {
  MoveRunner& r = make(create_enemy_wyvarn, 3000, {}, 200);
  EnemyUnit& e = r.enemy();
  r.start_enemy_action(2);
  ASSERT_LT(e.facing[0], 0);
  r.run(1, false);
  EXPECT_EQ(e.anim, 5) << "the breathing pose";
  EXPECT_EQ(e.loop_limit, 0) << "looped for as long as the breath lasts";
  MoveRun run = r.run(199);
  // The first frame was run on its own: count it in.
  run.end_frame += 1;
  for (auto& s : run.shots) s.frame += 1;
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.end_frame, 100);
  EXPECT_EQ(moves::count_sound(run, 45), 1u);
  ASSERT_EQ(enemies::shot_count(run, 17), 3u);
  EXPECT_EQ(enemies::shot_count(run, 22), 50u);
  EXPECT_EQ(run.draws.size(), 100u);
  const struct { std::int32_t ahead, dy; } rings[] = {{320, -20}, {480, 12}, {640, 40}};
  int i = 0;
  for (const auto& s : run.shots) {
    if (s.kind == 17) {
      ASSERT_LT(i, 3);
      EXPECT_EQ(s.frame, 1);
      EXPECT_EQ(s.position[0], e.x - rings[i].ahead * kUnit);
      EXPECT_EQ(s.position[1], e.y + rings[i].dy * kUnit);
      EXPECT_EQ(s.position[2], e.z);
      ++i;
    } else if (s.kind == 22) {
      EXPECT_EQ(s.position[0], e.x - 256 * kUnit);
      EXPECT_EQ(s.position[1], e.y - 24 * kUnit);
      EXPECT_EQ(s.owner, &e);
      EXPECT_EQ(s.frame % 2, 0) << "every second frame from frame 2";
    }
  }
  EXPECT_EQ(run.member_damage[0], 0);
}

// The first flame: its record (pierce, life, flags, power, speed) and its aim within the drawn offsets.
TEST_F(Boss, WyvarnFlameAimsWithinItsDrawnSpread) {
  MoveRunner& r = make(create_enemy_wyvarn, 3000, {}, 200);
  EnemyUnit& e = r.enemy();
  r.start_enemy_action(2);
  r.run(2, false);  // frame index 0, then 1 (the rings, flame clock 1)
  // The next frame makes the first flame: aim y = start y + 0x60000 + 5, z + (-0x40000 + 7).
  const RngDrawLog log = RngDrawLog::Scripted({5, 7}, 0);
  r.run(1, false);
  EXPECT_GE(log.count(), 2u) << "the flame's two draws first";
  const AttackShotParams& p = attack_shot_params();
  EXPECT_EQ(p.pierce, 1);
  EXPECT_EQ(p.life, 26);
  EXPECT_EQ(p.flags, 6);
  EXPECT_EQ(p.power, 256);
  EXPECT_EQ(p.speed, 24);
  EXPECT_EQ(p.aim[0], e.x - 560 * kUnit);
  EXPECT_EQ(p.aim[1], e.y - 24 * kUnit + 0x60000 + 5);
  EXPECT_EQ(p.aim[2], e.z - 0x40000 + 7);
}

// Slot 24: the burst once (20 rays of kind 50 from the centre, two rings of kind 17, sounds 52, 33 and 34, 40
// draws), then only the base fade.
TEST_F(Boss, WyvarnBurstsOnceWhenKnockedOut) {
  MoveRunner& r = make(create_enemy_wyvarn, 600);
  EnemyUnit& e = r.enemy();
  e.state_timer = 0;
  const RngDrawLog log;
  e.death_fade();
  EXPECT_EQ(log.count(), 40u);
  EXPECT_EQ(enemies::live_shots(50).size(), 20u);
  EXPECT_EQ(enemies::live_shots(17).size(), 2u);
  EXPECT_EQ(e.state_timer, 2) << "the burst sets counter A to 1, the base fade adds its tick";
  const std::int32_t fade = e.state_timer;
  e.death_fade();
  EXPECT_EQ(log.count(), 40u);
  EXPECT_EQ(enemies::live_shots(50).size(), 20u);
  EXPECT_GT(e.state_timer, fade) << "the base fade runs every frame";
}

// ---- EnemyYsmere: the dash ----

// The dash bounces off the stage edge (x velocity changes sign), keeps the Ysmere untouchable with an
// afterimage, and ends at a free spot only: with the member standing on it the dash goes on past its time, and
// ends the frame after the member leaves. The end of the dash plays animation 8 to its end, tells the
// afterimage to finish and goes idle.
TEST_F(Boss, YsmereDashBouncesAndEndsOnlyAtAFreeSpot) {
  MoveRunner& r = make(create_enemy_ysmere, 600);
  EnemyUnit& e = r.enemy();
  PartyUnit& m = r.member();
  r.start_enemy_action(2);
  e.velocity = {-100000 * kUnit, 0, 0};  // far past any edge in one frame
  e.action_counter_b = 50;
  const std::int32_t x0 = e.x;
  r.run(1, false);
  EXPECT_GT(e.velocity[0], 0) << "bounced off the edge";
  EXPECT_EQ(e.x, x0 + 100000 * kUnit) << "moved by the turned velocity";
  e.x = x0;  // back on the stage
  EXPECT_EQ(e.velocity[2], 0);
  EXPECT_GE(e.untouchable, 7) << "8 every frame, less the frame's countdown";
  ASSERT_NE(e.afterimage, nullptr);
  Afterimage* kept = e.afterimage;
  EXPECT_EQ(kept->colour[0], 0x10);
  EXPECT_EQ(kept->colour[1], 0x20);
  EXPECT_EQ(kept->colour[2], 0x60);

  // Time is up while the member stands on the Ysmere.
  e.velocity = {};
  e.action_counter_b = 1;
  m.x = e.x;
  m.z = e.z;
  give_body_box(m);
  r.run(5, false);
  EXPECT_EQ(e.action, 2) << "not clear yet";
  EXPECT_LE(e.action_counter_b, 0);
  m.x = e.x - 800 * kUnit;
  give_body_box(m);
  r.run(1, false);
  EXPECT_EQ(e.action, 3);
  const MoveRun end = r.run(120);
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(e.afterimage, nullptr);
  if (task_alive(kept)) {
    EXPECT_EQ(kept->stop, 1);
  }
}

// One dash frame (slot 27 alone, one tick): play limit 0 and animation 5, 8 ticks of invulnerability, counter B
// down by the tick; a z speed that would carry it off the stage turns back as an x speed does. While the battle
// is paused the time still runs down, but the Ysmere neither turns nor moves.
TEST_F(Boss, YsmereDashFrameLoopsItsAnimationTurnsAtTheSideEdgesAndHoldsWhilePaused) {
  MoveRunner& r = make(create_enemy_ysmere, 600);
  EnemyUnit& e = r.enemy();
  r.start_enemy_action(2);
  battle_globals().ticks = 1;
  e.action_counter_b = 50;
  e.loop_limit = 1;
  e.untouchable = 0;
  e.velocity = {0, 0, 100000 * kUnit};  // far past the stage's side edge in one tick
  const std::int32_t x0 = e.x;
  const std::int32_t z0 = e.z;
  e.attack_2();
  EXPECT_EQ(e.loop_limit, 0);
  EXPECT_EQ(e.anim, 5);
  EXPECT_EQ(e.untouchable, 8);
  EXPECT_EQ(e.action_counter_b, 49);
  EXPECT_EQ(e.velocity[2], -100000 * kUnit) << "turned at the edge";
  EXPECT_EQ(e.velocity[0], 0);
  EXPECT_EQ(e.z, z0 - 100000 * kUnit) << "moved by the turned speed";
  EXPECT_EQ(e.x, x0);

  e.z = z0;
  e.velocity = {0, 0, 100000 * kUnit};
  battle_globals().flags = 0x04;
  e.attack_2();
  battle_globals().flags = 0;
  EXPECT_EQ(e.action_counter_b, 48) << "the time runs while paused";
  EXPECT_EQ(e.velocity[2], 100000 * kUnit) << "no turn while paused";
  EXPECT_EQ(e.z, z0) << "no move while paused";
  EXPECT_EQ(e.action, 2);
}

// The dash ends at a free spot in the frame that brings counter B to 0, not a tick earlier.
TEST_F(Boss, YsmereDashEndsWhenItsTimeReachesZero) {
  for (const std::int32_t left : {1, 2}) {
    SCOPED_TRACE(left);
    MoveRunner& r = make(create_enemy_ysmere, 600);
    EnemyUnit& e = r.enemy();
    r.start_enemy_action(2);
    battle_globals().ticks = 1;
    e.velocity = {};
    e.action_counter_b = left;
    e.attack_2();
    EXPECT_EQ(e.action, left == 1 ? 3 : 2);
  }
}

// Kind 3 ends the dash: animation 8 played once (the fixture's 90 one-tick frames), the dash's afterimage kept
// throughout; when the animation ends the afterimage is told to finish and forgotten and the Ysmere is idle.
TEST_F(Boss, YsmereDashEndPlaysItsPoseOnceThenLetsTheAfterimageGo) {
  MoveRunner& r = make(create_enemy_ysmere, 600);
  EnemyUnit& e = r.enemy();
  r.start_enemy_action(2);
  e.velocity = {};
  e.action_counter_b = 50;
  r.run(1, false);
  ASSERT_NE(e.afterimage, nullptr);
  Afterimage* kept = e.afterimage;
  EXPECT_EQ(kept->length, 8);
  e.action_counter_b = 1;
  r.run(1, false);
  ASSERT_EQ(e.action, 3);
  ASSERT_EQ(e.state, 11);
  int frames = 0;
  while (frames < 200) {
    r.run(1, false);
    ++frames;
    if (e.state != 11) break;
    EXPECT_EQ(e.anim, 8) << frames;
    EXPECT_EQ(e.afterimage, kept) << frames;
  }
  EXPECT_NEAR(frames, 90, 2) << "the pose plays its 90 frames once";
  EXPECT_EQ(e.state, 0);
  EXPECT_EQ(e.afterimage, nullptr);
  ASSERT_TRUE(task_alive(kept));
  EXPECT_EQ(kept->stop, 1);
}

// One member in contact for many frames is damaged once; a frame without contact lets the next contact hit
// again. (The member stands on its right, where the fixture's attack boxes reach.) The member stays in contact:
// it is put back where it stood every frame and takes no hit reaction (which would drop its body box or knock it
// away), for 210 frames, far longer than any protection a hit gives.
TEST_F(Boss, YsmereDashDamagesAMemberOncePerContact) {
  MoveRunner& r = make(create_enemy_ysmere, -30, enemies::all_boxed(90));
  EnemyUnit& e = r.enemy();
  PartyUnit& m = r.member();
  r.start_enemy_action(2);
  e.velocity = {};
  e.action_counter_b = 1000;
  const std::int32_t x = m.x;
  const std::int32_t z = m.z;
  const auto hold = [&] {
    m.x = x;
    m.z = z;
    m.state = 0;
    m.pending_state = 0;
    m.pending_knockback = 0;
    give_body_box(m);
  };
  int hit_frames = 0;
  for (int f = 0; f < 210; ++f) {
    hold();
    if (r.run(1, false).member_damage[0] > 0) ++hit_frames;
  }
  EXPECT_EQ(hit_frames, 1) << "one contact, one hit";
  m.x = e.x + 3000 * kUnit;
  give_body_box(m);
  r.run(1, false);
  hold();
  const MoveRun again = r.run(3, false);
  EXPECT_GT(again.member_damage[0], 0) << "a new contact";
}

// Two members in contact at once: the dash damages only the first unit its overlap test lists, once, however
// long both stay in contact; when that one steps out, the other is listed first and is hit at once. (Both stand
// on the Ysmere's right, 30 and 60 units off, inside its attack boxes, and are held there as above.)
TEST_F(Boss, YsmereDashHitsOneOfTwoMembersInContactAtATime) {
  MoveRunner& r = make(create_enemy_ysmere, -30, enemies::all_boxed(90), 90, 2);
  EnemyUnit& e = r.enemy();
  const std::array<PartyUnit*, 2> members{&r.member(0), &r.member(1)};
  const std::array<std::int32_t, 2> xs{e.x + 30 * kUnit, e.x + 60 * kUnit};
  r.start_enemy_action(2);
  e.velocity = {};
  e.action_counter_b = 1000;
  const auto hold = [&](std::size_t i) {
    PartyUnit& m = *members[i];
    m.x = xs[i];
    m.y = e.y;
    m.z = e.z;
    m.state = 0;
    m.pending_state = 0;
    m.pending_knockback = 0;
    give_body_box(m);
  };
  std::array<int, 2> hit_frames{};
  for (int f = 0; f < 120; ++f) {
    hold(0);
    hold(1);
    const MoveRun run = r.run(1, false);
    for (std::size_t i = 0; i < 2; ++i) {
      if (run.member_damage[i] > 0) ++hit_frames[i];
    }
  }
  ASSERT_EQ(hit_frames[0] + hit_frames[1], 1) << "one hit, on one member, in 120 frames of contact";
  const std::size_t first = hit_frames[0] == 1 ? 0 : 1;
  const std::size_t other = 1 - first;
  members[first]->x = e.x - 3000 * kUnit;
  give_body_box(*members[first]);
  std::int32_t damage = 0;
  for (int f = 0; f < 3; ++f) {
    hold(other);
    damage += r.run(1, false).member_damage[other];
  }
  EXPECT_GT(damage, 0) << "the one left in contact is listed first now";
}

// ---- EnemyYsmere: the blade ----

// Kind 4: once, on the first frame with a live attack box, a blade segment at the Ysmere 24 units a tick toward
// the target over the floor, with sound 52 and an afterimage (0x602010, capture kind 1). Each segment makes one
// successor 4 velocities ahead once 4 ticks old; off the target's line the chain runs to the stage edge and ends.
TEST_F(Boss, YsmereBladeRunsInSegmentsToTheStageEdge) {
  MoveRunner& r = make(create_enemy_ysmere, 600, {3}, 90);
  EnemyUnit& e = r.enemy();
  PartyUnit& m = r.member();
  r.start_enemy_action(4);
  MoveRun first;
  for (int f = 0; f < 20 && live_thrown_shots(ysmere_blade_step).empty(); ++f) first = r.run(1, false);
  ASSERT_EQ(live_thrown_shots(ysmere_blade_step).size(), 1u);
  EXPECT_EQ(moves::count_sound(first, 52), 1u);
  ASSERT_NE(e.afterimage, nullptr);
  EXPECT_EQ(e.afterimage->capture_kind, 1);
  EXPECT_EQ(e.afterimage->length, 8);
  EXPECT_EQ(e.afterimage->colour[0], 0x10);
  EXPECT_EQ(e.afterimage->colour[1], 0x20);
  EXPECT_EQ(e.afterimage->colour[2], 0x60);
  Shot* head = live_thrown_shots(ysmere_blade_step)[0];
  const std::array<std::int32_t, 3> v = head->velocity;
  EXPECT_NEAR(v[0], -24 * kUnit, 24 * kUnit / 100);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(head->owner, &e);
  EXPECT_EQ(head->target, &m);
  m.z = e.z + 3000 * kUnit;  // out of the blade's way
  give_body_box(m);

  std::vector<std::int32_t> xs{head->x};
  std::vector<const Shot*> known{head};
  std::vector<std::pair<const Shot*, std::int32_t>> ages{{head, head->work0}};
  int frame = 0;
  for (; frame < 600; ++frame) {
    r.run(1, false);
    std::vector<std::pair<const Shot*, std::int32_t>> now;
    for (Shot* s : live_thrown_shots(ysmere_blade_step)) {
      const auto was = std::find_if(ages.begin(), ages.end(), [s](const auto& a) { return a.first == s; });
      if (was == ages.end() || s->work0 < was->second) xs.push_back(s->x);
      now.emplace_back(s, s->work0);
    }
    ages = now;
    if (ages.empty()) break;
  }
  EXPECT_LT(frame, 600) << "the chain ended";
  ASSERT_GE(xs.size(), 3u);
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_EQ(xs[i], xs[i - 1] + 4 * v[0]) << i;
  EXPECT_EQ(r.run(1, false).member_damage[0], 0);
  EXPECT_TRUE(r.run(100).ended);
}

// A blade that meets the member hits it, and the segment that hit makes no successor: no segment gets past.
TEST_F(Boss, YsmereBladeStopsWhereItHits) {
  MoveRunner& r = make(create_enemy_ysmere, 400, enemies::all_boxed(90));
  EnemyUnit& e = r.enemy();
  PartyUnit& m = r.member();
  r.start_enemy_action(4);
  const MoveRun run = r.run(400, false);
  EXPECT_GT(run.member_damage[0], 0);
  EXPECT_TRUE(live_thrown_shots(ysmere_blade_step).empty());
  for (const auto* s : moves::shots_of(run, ysmere_blade_step)) EXPECT_GE(s->position[0], m.x - 200 * kUnit);
  EXPECT_LT(m.x, e.x);
}

// A fading blade segment still hits, but one that its fade released in this frame stops there: it neither hits
// nor makes a successor (fade counter 24 is the last before release).
TEST_F(Boss, YsmereBladeSegmentReleasedByItsFadeHitsNothing) {
  for (const kv::test::FadeReleaseCase& c : kv::test::kFadeReleaseCases) {
    SCOPED_TRACE(c.name);
    MoveRunner& r = make(create_enemy_ysmere, -30, enemies::all_boxed(90));
    const kv::test::enemies::SegmentFrame frame = kv::test::enemies::run_segment_on_member(r, ysmere_blade_step, c.fade);
    EXPECT_EQ(frame.released, c.released);
    EXPECT_EQ(frame.damage > 0, !c.released) << frame.damage;
    EXPECT_EQ(frame.live, c.released ? 0u : 1u) << "no successor while fading";
  }
}

// ---- EnemyYsmere: the orb ----

// Kind 5: an orb at 16 units a tick with its own bound afterimage (0x208040 on its first running frame); the
// Ysmere's afterimage has capture kind 3. Per axis the orb's velocity gains 4096 per tick toward the target (an
// equal coordinate counts as not below: y loses 4096); with nothing to hit it swings around the target, fades
// after 720 ticks, is released and its afterimage is told to finish.
TEST_F(Boss, YsmereOrbHomesOvershootsAndFades) {
  MoveRunner& r = make(create_enemy_ysmere, 300, {3}, 90);
  EnemyUnit& e = r.enemy();
  PartyUnit& m = r.member();
  r.start_enemy_action(5);
  MoveRun first;
  for (int f = 0; f < 20 && live_thrown_shots(ysmere_orb_step).empty(); ++f) first = r.run(1, false);
  ASSERT_EQ(live_thrown_shots(ysmere_orb_step).size(), 1u);
  EXPECT_EQ(moves::count_sound(first, 52), 1u);
  ASSERT_NE(e.afterimage, nullptr);
  EXPECT_EQ(e.afterimage->capture_kind, 3);
  Shot* orb = live_thrown_shots(ysmere_orb_step)[0];
  m.box_valid = 0;  // nothing to hit
  // The orb ran its first frame in the frame that made it: thrown flat at 16 units a tick from the Ysmere's
  // height and line, it gained -4096 on every axis (left of it, and equal in y and z, which count as not below).
  Afterimage* trail = bound_afterimage(orb);
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(trail->source, orb);
  EXPECT_EQ(trail->length, 8);
  EXPECT_EQ(trail->mode, 1);
  // Each frame the orb plays animation 6 in a loop at depth bias 2 with its owner's body depth.
  EXPECT_EQ(orb->anim, 6);
  EXPECT_EQ(orb->loop_limit, 0);
  EXPECT_EQ(orb->depth_bias, 2);
  EXPECT_EQ(orb->half_depth, e.half_depth);
  EXPECT_EQ(trail->colour[0], 0x40);
  EXPECT_EQ(trail->colour[2], 0x20);
  EXPECT_NEAR(orb->velocity[0] + 4096, -16 * kUnit, 16 * kUnit / 100);
  EXPECT_EQ(orb->velocity[1], -4096);
  EXPECT_EQ(orb->velocity[2], -4096);
  ASSERT_EQ(orb->y, m.y);
  // Next frame it moves up by 1.0 (now below the member's y) and gains +4096 in y; likewise in z.
  const std::int32_t vx = orb->velocity[0];
  r.run(1, false);
  EXPECT_EQ(orb->y, m.y - 4096);
  EXPECT_EQ(orb->velocity[0], vx - 4096);
  EXPECT_EQ(orb->velocity[1], 0);
  EXPECT_EQ(orb->velocity[2], 0);

  // While the battle is paused the orb neither moves, homes nor ages.
  {
    const std::array<std::int32_t, 3> at{orb->x, orb->y, orb->z};
    const std::array<std::int32_t, 3> speed = orb->velocity;
    const std::int32_t age = orb->work0;
    battle_globals().flags = 0x04;
    ysmere_orb_step(orb);
    battle_globals().flags = 0;
    EXPECT_EQ((std::array<std::int32_t, 3>{orb->x, orb->y, orb->z}), at);
    EXPECT_EQ(orb->velocity, speed);
    EXPECT_EQ(orb->work0, age);
  }
  // Each axis homes on its own: from (200, -100, 50) units off the member with speed (0, 3, -7) units a tick,
  // one tick moves it by the speed, then x and z (above the member's) lose 4096 and y (below) gains it.
  {
    battle_globals().ticks = 1;
    orb->x = m.x + 200 * kUnit;
    orb->y = m.y - 100 * kUnit;
    orb->z = m.z + 50 * kUnit;
    orb->velocity = {0, 3 * kUnit, -7 * kUnit};
    const std::int32_t age = orb->work0;
    ysmere_orb_step(orb);
    EXPECT_EQ(orb->y, m.y - 97 * kUnit);
    EXPECT_EQ(orb->z, m.z + 43 * kUnit);
    EXPECT_EQ(orb->velocity, (std::array<std::int32_t, 3>{-kUnit, 4 * kUnit, -8 * kUnit}));
    EXPECT_EQ(orb->work0, age + 1);
  }
  // The fade starts once its age passes 720 ticks, not at 720.
  {
    orb->work0 = 719;
    ysmere_orb_step(orb);
    EXPECT_EQ(orb->work0, 720);
    EXPECT_EQ(orb->work1, 0);
    ysmere_orb_step(orb);
    EXPECT_EQ(orb->work0, 721);
    EXPECT_EQ(orb->work1, 1);
    orb->work0 = 2;  // back to the start of its flight for the swing below
    orb->work1 = 0;
  }

  int crossings = 0;
  bool left = orb->x < m.x;
  int frame = 0;
  for (; frame < 1200 && orb->kind != 0; ++frame) {
    r.run(1, false);
    if (orb->kind == 0) break;
    if ((orb->x < m.x) != left) {
      ++crossings;
      left = !left;
    }
  }
  EXPECT_GE(crossings, 2) << "swung past the target and back";
  EXPECT_GT(frame, 700);
  EXPECT_EQ(orb->kind, 0);
  EXPECT_EQ(bound_afterimage(orb), nullptr);
  if (task_alive(trail)) {
    EXPECT_EQ(trail->stop, 1);
  }
  EXPECT_EQ(r.run(1, false).member_damage[0], 0);
}

// The orb casts a floor shadow reaching 4 frame widths to each side: the fixture's frame is 32 pixels wide, so
// 128 units each way in x and z, a 2 x 2 grid of cells (extent 256). Seen straight along z from 1,000 units
// (H 1,000, centre (160, 120)) with the floor 200 units below the eye's line, the middle row of corners (dz 0)
// lies at depth 1,000 and lands 1:1 at x 160 - 128, 160 and 160 + 128, y 320; the far row (dz 128, depth 1,128)
// and the near row (dz -128, depth 872) land at 160 + dx x 1000 / depth, 120 + 200 x 1000 / depth, within the
// divider's rounding. Paused, the orb only draws.
TEST_F(Boss, YsmereOrbCastsAShadowFourFrameWidthsEachWay) {
  MoveRunner& r = make(create_enemy_ysmere, 300, {3}, 90);
  Shot* orb = launch_orb(r);
  ASSERT_NE(orb, nullptr);
  DrawList* scene = kv::test::MakeBattleDrawList(62000, kSceneOtEntries);
  battle_globals().scene_list = scene;
  orb->draw_list = scene;
  scene_packet_bytes() = 0;
  kv::test::SetGteView1000();
  ViewGlobals& view = view_globals();
  view.rolled_view_matrix = {};
  for (int i = 0; i < 3; ++i) view.rolled_view_matrix.m[i][i] = 4096;
  view.pitch = 0;  // lift 16 units
  orb->y = -40 * kUnit;
  ASSERT_EQ(orb->floor_below().raw, 0);
  view.frame_eye = {orb->x, -216 * kUnit, orb->z - 1000 * kUnit};
  battle_globals().flags = 0x04;
  ysmere_orb_step(orb);
  battle_globals().flags = 0;

  const std::vector<kv::test::FloorShadowQuad> quads = kv::test::ReadFloorShadow(*scene);
  ASSERT_EQ(quads.size(), 4u) << "a 2 x 2 grid";
  const std::vector<kv::test::ScreenPoint> corners = kv::test::FloorShadowCorners(quads);
  ASSERT_EQ(corners.size(), 9u);
  // Sorted by y: the far row, the middle row, the near row; each from left to right.
  const std::int32_t depths[3] = {1128, 1000, 872};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      const kv::test::ScreenPoint& c = corners[static_cast<std::size_t>(row * 3 + col)];
      const double dx = 128.0 * (col - 1);
      const double sx = 160.0 + dx * 1000.0 / depths[row];
      const double sy = 120.0 + 200.0 * 1000.0 / depths[row];
      SCOPED_TRACE(testing::Message() << "row " << row << " col " << col);
      if (row == 1) {
        EXPECT_EQ(c.x, static_cast<int>(sx));
        EXPECT_EQ(c.y, 320);
      } else {
        EXPECT_NEAR(c.x, sx, 1.0);
        EXPECT_NEAR(c.y, sy, 1.0);
      }
    }
  }
}

// An orb that reaches the member hits it once and is gone at once, with its afterimage told to finish.
TEST_F(Boss, YsmereOrbIsGoneAtItsFirstHit) {
  MoveRunner& r = make(create_enemy_ysmere, 300, enemies::all_boxed(90));
  Shot* orb = launch_orb(r);
  ASSERT_NE(orb, nullptr);
  r.run(1, false);
  Afterimage* trail = bound_afterimage(orb);
  ASSERT_NE(trail, nullptr);
  MoveRun hit;
  std::int32_t damage = 0;
  for (int f = 0; f < 200 && orb->kind != 0; ++f) {
    hit = r.run(1, false);
    damage += hit.member_damage[0];
  }
  ASSERT_EQ(orb->kind, 0);
  EXPECT_GT(damage, 0);
  EXPECT_EQ(bound_afterimage(orb), nullptr);
  if (task_alive(trail)) {
    EXPECT_EQ(trail->stop, 1);
  }
}

// At its hit the orb bursts into debris before it is released: two scatters (type 2, variant 1) of three sprites
// each, palette 4, around the hit point, the first three from scale 0x2000, the next three from 0x3000. They make
// the step's last 54 draws, nine a sprite in order: the kind 6 + draw mod 3 (variant 1 picks among the three
// flying debris pictures 6, 7 and 8), the offsets in x, y and z (draw mod 2s - s for the spread s = 128, 128, 64
// units), the flight (e = 4.0 units for three sprites: x and z draw mod 2e - e, y draw mod e - e/2), the scale
// (+ draw mod a sixteenth of it) and the start delay.
TEST_F(Boss, YsmereOrbHitBurstsIntoTwoScattersOfDebris) {
  MoveRunner& r = make(create_enemy_ysmere, 300, enemies::all_boxed(90));
  PartyUnit& m = r.member();
  Shot* orb = launch_orb(r);
  ASSERT_NE(orb, nullptr);
  put_orb_on(*orb, m);
  std::vector<const Sprite*> before;
  for (int n = 0; n < 296; ++n) {
    if (const Sprite* s = sprite_at(n); s != nullptr && s->kind != 0) before.push_back(s);
  }
  battle_globals().ticks = 1;
  runtime::rng_seed(20261215);  // draws that differ from one another
  const RngDrawLog log;
  ysmere_orb_step(orb);
  ASSERT_EQ(orb->kind, 0) << "gone at its hit";
  std::vector<const Sprite*> debris;
  for (int n = 0; n < 296; ++n) {
    const Sprite* s = sprite_at(n);
    if (s == nullptr || s->kind == 0 || std::find(before.begin(), before.end(), s) != before.end()) continue;
    if (s->palette_override == 4) debris.push_back(s);
  }
  ASSERT_EQ(debris.size(), 6u);
  const std::vector<std::uint32_t> draws = log.values();
  ASSERT_GE(draws.size(), 54u);
  const std::size_t start = draws.size() - 54;
  const std::array<std::int32_t, 3> hit{m.x, m.y - 40 * kUnit, m.z};
  const std::array<std::uint32_t, 3> spread{128 * kUnit, 128 * kUnit, 64 * kUnit};
  constexpr std::uint32_t kE = 4 * kUnit;
  // Variant 0 would pick 6 + draw mod 2, variant 2 (or any other) 7 + draw mod 2: the fixture's kind draws
  // tell variant 1 from both.
  bool not_variant_0 = false, not_variant_2 = false;
  for (std::size_t j = 0; j < 6; ++j) {
    SCOPED_TRACE(j);
    const std::uint32_t* d = &draws[start + 9 * j];
    const Sprite& s = *debris[j];
    EXPECT_EQ(s.kind, static_cast<std::int32_t>(6 + d[0] % 3));
    not_variant_0 = not_variant_0 || d[0] % 3 != d[0] % 2;
    not_variant_2 = not_variant_2 || d[0] % 3 != 1 + d[0] % 2;
    const std::array<std::int32_t, 3> at{s.x, s.y, s.z};
    for (std::size_t a = 0; a < 3; ++a) {
      EXPECT_EQ(at[a], hit[a] + static_cast<std::int32_t>(d[1 + a] % (2 * spread[a])) -
                           static_cast<std::int32_t>(spread[a]))
          << "axis " << a;
    }
    const std::int32_t e = static_cast<std::int32_t>(kE);
    EXPECT_EQ(s.velocity, (std::array<std::int32_t, 3>{static_cast<std::int32_t>(d[4] % (2 * kE)) - e,
                                                        static_cast<std::int32_t>(d[5] % kE) - e / 2,
                                                        static_cast<std::int32_t>(d[6] % (2 * kE)) - e}));
    const std::uint32_t scale = j < 3 ? 0x2000u : 0x3000u;
    EXPECT_EQ(s.scale_x, static_cast<std::int32_t>(scale + d[7] % (scale >> 4)));
    EXPECT_EQ(s.scale_y, s.scale_x);
  }
  EXPECT_TRUE(not_variant_0 && not_variant_2) << "the draws tell the variants apart";
}

// The dash strikes with the plain power (256), the orb with one and a half (384). With the Ysmere's attack 406
// against the member's defence 100 (150 with its half), no critical chance, no elements, the member without
// evasion or luck and every draw 0, a blow of power p takes (256 x p) >> 8 HP: 256 for the dash, 384 for the orb.
TEST_F(Boss, YsmereDashAndOrbStrikeWithTheirPowers) {
  const auto worked_stats = [](MoveRunner& r) {
    UnitStats& ys = *r.enemy().stats;
    ys.set_s16(kStatsAttackNow, 406);
    ys.set_s16(kStatsAccuracyNow, 200);
    ys.set_s16(kStatsCritical, 0);
    ys.set_s16(kStatsElementBits, 0);
    UnitStats& ms = *r.member().stats;
    ms.set_s16(kStatsDefenceNow, 100);
    ms.set_s16(kStatsEvasionNow, 0);
    ms.set_s16(kStatsLuckNow, 0);
  };
  {
    SCOPED_TRACE("dash");
    MoveRunner& r = make(create_enemy_ysmere, -30, enemies::all_boxed(90));
    EnemyUnit& e = r.enemy();
    PartyUnit& m = r.member();
    r.start_enemy_action(2);
    e.velocity = {};
    e.action_counter_b = 1000;
    // The dash frame alone (slot 27), so that no per-frame refresh of the stats in force comes between.
    worked_stats(r);
    const std::int32_t hp = kv::test::enemies::current_hp(m);
    battle_globals().ticks = 1;
    [[maybe_unused]] const RngDrawLog zeros = RngDrawLog::Scripted({}, 0);
    e.attack_2();
    EXPECT_EQ(hp - kv::test::enemies::current_hp(m), 256);
  }
  {
    SCOPED_TRACE("orb");
    MoveRunner& r = make(create_enemy_ysmere, 300, enemies::all_boxed(90));
    PartyUnit& m = r.member();
    Shot* orb = launch_orb(r);
    ASSERT_NE(orb, nullptr);
    put_orb_on(*orb, m);
    worked_stats(r);
    const std::int32_t hp = kv::test::enemies::current_hp(m);
    battle_globals().ticks = 1;
    [[maybe_unused]] const RngDrawLog zeros = RngDrawLog::Scripted({}, 0);
    ysmere_orb_step(orb);
    EXPECT_EQ(hp - kv::test::enemies::current_hp(m), 384);
  }
}

// The battle's clean-up deletes every effect task while an orb flies: its binding clears with the task, the orb
// flies on and ends without reaching the freed task, and the next orb in the same slot binds a fresh, live
// afterimage (the sanitizers watch).
TEST_F(Boss, YsmereOrbOutlivesItsAfterimageWithoutReachingAFreedTask) {
  MoveRunner& r = make(create_enemy_ysmere, 300, {3}, 90);
  PartyUnit& m = r.member();
  Shot* orb = launch_orb(r);
  ASSERT_NE(orb, nullptr);
  m.box_valid = 0;
  r.run(1, false);
  ASSERT_NE(bound_afterimage(orb), nullptr);

  effect_tasks_destroy_all();
  EXPECT_EQ(bound_afterimage(orb), nullptr);
  r.run(1200, false);
  EXPECT_EQ(orb->kind, 0);

  Shot* again = launch_orb(r);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again, orb) << "the same slot";
  r.run(1, false);
  Afterimage* fresh = bound_afterimage(again);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(task_alive(fresh));
  EXPECT_EQ(fresh->source, again);
}

// The orb takes a shot slot whose last user ended as the party's trailing shots do: its bound afterimage told to
// finish, still fading and still bound to the slot. The orb's own afterimage takes the slot's binding; the old
// one ending later does not take it away, so at the orb's hit its own afterimage is told to finish.
TEST_F(Boss, YsmereOrbKeepsItsAfterimageWhenTheSlotsLastTrailEndsLater) {
  MoveRunner& r = make(create_enemy_ysmere, 300, enemies::all_boxed(90));
  PartyUnit& m = r.member();
  Shot* earlier = shot_spawn_51(ysmere_blade_step);  // the lowest free slot, the one the orb takes next
  ASSERT_NE(earlier, nullptr);
  Afterimage* old = afterimage_spawn(earlier, 8, 0x102030, 1);
  ASSERT_NE(old, nullptr);
  bind_afterimage(earlier, old);
  finish_bound_afterimage(earlier);
  shot_release(earlier);

  Shot* orb = launch_orb(r);
  ASSERT_NE(orb, nullptr);
  ASSERT_EQ(orb, earlier) << "the same slot";
  Afterimage* mine = bound_afterimage(orb);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(mine, old);
  for (int f = 0; f < 100 && task_alive(old); ++f) old->update();
  ASSERT_FALSE(task_alive(old)) << "the old trail faded out";
  EXPECT_EQ(bound_afterimage(orb), mine);

  put_orb_on(*orb, m);
  battle_globals().ticks = 1;
  ysmere_orb_step(orb);
  ASSERT_EQ(orb->kind, 0) << "gone at its hit";
  ASSERT_TRUE(task_alive(mine));
  EXPECT_EQ(mine->stop, 1) << "told to finish";
}

}  // namespace
}  // namespace kv::game::battle
