// Enemy kinds of the small group: the Guardbox that throws command objects at its wards, the self-healing Lover,
// the Brisa with its shot moves and the Vethrix's aimed shot, each slot driven directly on a KindFight.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/movement.h"
#include "game/battle/units/unit_shorthand.h"
#include "runtime/base/wrap.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
namespace small_kind_fx = kv::test::enemies;

// One enemy of `create` (monster type `type`, `hp` of `max_hp` HP) at the origin facing +x, member 0 `gap` units
// ahead, plain enemies of the further `others` types in slots 1.., eight one-tick frames, 96 sounds.
small_kind_fx::FightOptions small_kind_options(small_kind_fx::Create create, std::int16_t type, std::int32_t gap,
                                               std::int32_t max_hp = 1000, std::int32_t hp = 1000,
                                               const std::vector<std::int16_t>& others = {}) {
  small_kind_fx::FightOptions o;
  o.makers = {create};
  o.enemies = {PartyRecordBuilder().id(type).hp(max_hp, max_hp, hp).field(3, 40, 40, 40)};
  for (std::int16_t t : others) o.enemies.push_back(PartyRecordBuilder().id(t).hp(500, 500, 500));
  o.sound_effects = 96;
  o.seed = 20261215;
  o.frames = 8;
  o.first_boxed = 8;
  o.gap = gap;
  o.member_body = false;
  return o;
}

// Runs the enemy's own update (no shot or sprite pool step) until a shot of `kind` is live; the frames run, or
// -1 when none appeared within `limit`.
int small_kind_step_until_shot(EnemyUnit& e, std::uint16_t kind, int limit) {
  for (int f = 1; f <= limit; ++f) {
    e.update();
    if (!small_kind_fx::live_shots(kind).empty()) return f;
  }
  return -1;
}

std::int32_t shot_life(const Shot& s) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(s.work2) >> 16); }

// ---- Guardbox ----

// The think gathers the idle, in-fight enemies of types 84 to 86 in slot order and picks one with rng_below of
// their count; the throw then aims a kind-39 command object at that ward. Slots: 1 type 85 idle, 2 type 84 busy,
// 3 type 90 idle, 4 type 86 idle, 5 type 85 out of the fight: the wards are slots 1 and 4; the draw 3 picks slot 4
// (3 mod 2; a wrong list of three would give 3 mod 3, slot 1). The throw's draw 6 gives command 5 + 6 mod 4 = 7.
// With d the distance to the ward and v the 12-unit step toward it (both by the battle's own distance rules), the
// object leaves with v across and h = ((d + 0x20000) / 2) / 16 up as -(h / 2) a tick.
TEST(GuardboxThrow, ThinkPicksAnIdleWardAndTheThrowAimsAtIt) {
  small_kind_fx::KindFight fight(small_kind_options(create_enemy_guardbox, 200, 400, 1000, 1000, {85, 84, 90, 86, 85}));
  EnemyUnit& box = fight.enemy(0);
  fight.enemy(2).state = 9;
  fight.enemy(5).stats->set_u8(2, 1);  // out of action
  EnemyUnit& ward = fight.enemy(4);
  ward.x = small_kind_fx::units(240);
  ward.y = -small_kind_fx::units(50);
  ward.z = small_kind_fx::units(100);

  RngDrawLog draws = RngDrawLog::Scripted({3, 6});
  box.choose_target();
  EXPECT_EQ(box.action, 1);
  EXPECT_EQ(box.state, 9);
  EXPECT_EQ(box.action_counter_d, 1);
  EXPECT_EQ(draws.count(), 1u);

  fight.runner->sounds().clear();
  box.attack();
  EXPECT_EQ(draws.count(), 2u);
  const std::vector<Shot*> objects = small_kind_fx::live_shots(39);
  ASSERT_EQ(objects.size(), 1u);
  const Shot& o = *objects[0];
  EXPECT_EQ(o.target, &ward);
  EXPECT_EQ(o.work0, 7);
  EXPECT_EQ(o.x, 0);
  EXPECT_EQ(o.y, 0);
  EXPECT_EQ(o.z, 0);
  EXPECT_EQ(o.scale_x, 0);
  EXPECT_EQ(o.scale_y, 0);
  const std::int32_t d = point_distance({ward.x, ward.y, ward.z}, {0, 0, 0}).raw;
  Vec4 v{};
  step_toward(v, {0, 0, 0, 0}, {ward.x, ward.y, ward.z, 0}, runtime::Whole{12});
  EXPECT_EQ(o.velocity[0], v[0]);
  EXPECT_EQ(o.velocity[1], -(((d + 0x20000) / 2) / 16) / 2);
  EXPECT_EQ(o.velocity[2], v[2]);
  EXPECT_EQ(o.sprite_set, box.sprite_set);
  EXPECT_TRUE(fight.runner->sounds().heard(32));
  EXPECT_EQ(box.action_counter_b, 1);

  // Once per action: a later frame of the throw takes no second object and no draw; the throw plays
  // animation 4 and ends with it (eight one-tick frames).
  box.attack();
  EXPECT_EQ(small_kind_fx::live_shots(39).size(), 1u);
  EXPECT_EQ(draws.count(), 2u);
  EXPECT_EQ(box.anim, 4);
  int frames = 2;
  while (box.state == 9 && frames < 20) {
    box.attack();
    ++frames;
  }
  EXPECT_EQ(box.state, 0);
  EXPECT_LE(frames, 10);
}

// With no idle enemy of types 84 to 86 the think does nothing at all: no draw, no action, no base think.
TEST(GuardboxThrow, ThinkWithoutAnIdleWardDoesNothing) {
  small_kind_fx::KindFight fight(small_kind_options(create_enemy_guardbox, 200, 100, 1000, 1000, {84, 90}));
  EnemyUnit& box = fight.enemy(0);
  fight.enemy(1).state = 1;  // walking: busy
  RngDrawLog draws;
  box.choose_target();
  EXPECT_EQ(draws.count(), 0u);
  EXPECT_EQ(box.state, 0);
  EXPECT_EQ(box.action, 0);
  EXPECT_EQ(box.target, nullptr);
}

// A throw that starts without a chosen ward (counter D 0) has no target and aims at the world origin, from
// where the Guardbox stands (all four words of its position, taken before its draw puts it back on the floor):
// from (100, -30, 40), v is the 12-unit step toward the origin and h = ((d + 0x20000) / 2) / 16.
TEST(GuardboxThrow, ThrowWithoutAWardAimsAtTheOrigin) {
  small_kind_fx::KindFight fight(small_kind_options(create_enemy_guardbox, 200, 100));
  EnemyUnit& box = fight.enemy(0);
  fight.runner->start_enemy_action(1);
  const Vec4 at{small_kind_fx::units(100), -small_kind_fx::units(30), small_kind_fx::units(40), 7};
  box.x = at[0];
  box.y = at[1];
  box.z = at[2];
  box.position_w = at[3];
  static_cast<void>(RngDrawLog::Scripted({0}));
  box.attack();
  const std::vector<Shot*> objects = small_kind_fx::live_shots(39);
  ASSERT_EQ(objects.size(), 1u);
  const Shot& o = *objects[0];
  EXPECT_EQ(o.target, nullptr);
  EXPECT_EQ(o.work0, 5);
  EXPECT_EQ(o.x, at[0]);
  EXPECT_EQ(o.y, at[1]);
  EXPECT_EQ(o.z, at[2]);
  EXPECT_EQ(o.position_w, at[3]);
  const std::int32_t d = point_distance({0, 0, 0}, {at[0], at[1], at[2]}).raw;
  Vec4 v{};
  step_toward(v, at, {0, 0, 0, 0}, runtime::Whole{12});
  EXPECT_EQ(o.velocity[0], v[0]);
  EXPECT_EQ(o.velocity[1], -(((d + 0x20000) / 2) / 16) / 2);
  EXPECT_EQ(o.velocity[2], v[2]);
}

// ---- Lover ----

// The spark: the animation plays three times (play limit 3); once, from frame index 18, a kind-51 spark is put at
// the target's feet for the Lover, with sound 38, sharing its sprite set.
TEST(LoverSpark, OneSparkAtTheTargetFromFrame18) {
  small_kind_fx::FightOptions options = small_kind_options(create_enemy_lover, 90, 300);
  options.frames = 24;
  options.first_boxed = 24;
  small_kind_fx::KindFight fight(options);
  EnemyUnit& lover = fight.enemy(0);
  PartyUnit& member = fight.member(0);
  member.y = -small_kind_fx::units(20);
  member.z = small_kind_fx::units(30);
  member.position_w = 9;
  fight.runner->start_enemy_action(2);
  int fired_at = -1;
  for (int f = 0; f < 80 && lover.state == 10; ++f) {
    fight.runner->sounds().clear();
    lover.update();
    if (fired_at < 0 && !small_kind_fx::live_shots(51).empty()) {
      fired_at = signed_frame(lover);
      EXPECT_TRUE(fight.runner->sounds().heard(38));
      EXPECT_EQ(lover.loop_limit, 3);
      EXPECT_EQ(lover.anim, 5);
    }
  }
  EXPECT_EQ(fired_at, 18);
  const std::vector<Shot*> sparks = small_kind_fx::live_shots(51);
  ASSERT_EQ(sparks.size(), 1u);
  const Shot& spark = *sparks[0];
  EXPECT_NE(spark.callback, nullptr);
  EXPECT_EQ(spark.owner, &lover);
  EXPECT_EQ(spark.x, member.x);
  EXPECT_EQ(spark.y, member.y);
  EXPECT_EQ(spark.z, member.z);
  EXPECT_EQ(spark.position_w, 9);
  EXPECT_EQ(spark.sprite_set, lover.sprite_set);
  EXPECT_EQ(lover.state, 0);  // three plays of 24 frames, then idle
}

namespace {

// A Lover's fight (24-frame animations) whose spark action has just thrown its spark (shot kind 51), the spark
// then moved 900 units away from the member so that it reaches nobody.
small_kind_fx::FightOptions lover_spark_options() {
  small_kind_fx::FightOptions options = small_kind_options(create_enemy_lover, 90, 300);
  options.frames = 24;
  options.first_boxed = 24;
  return options;
}
Shot* lover_spark_thrown(small_kind_fx::KindFight& fight) {
  fight.runner->start_enemy_action(2);
  for (int f = 0; f < 30 && small_kind_fx::live_shots(51).empty(); ++f) fight.enemy(0).update();
  if (small_kind_fx::live_shots(51).size() != 1u) return nullptr;
  Shot* spark = small_kind_fx::live_shots(51)[0];
  spark->x = small_kind_fx::units(900);
  return spark;
}

}  // namespace

// One frame of the spark's own step: it plays animation 8 once (play limit 1) at body depth 96 and depth bias 2,
// and drops at its position a sparkle of kind random_between(10, 12) that orbits it (angle rng_below(4096), radii
// 64, 0 and 64, 45 a tick, growing 4 a tick) and fades from 128 by 4 a tick after 12, depth bias 2. The draws 5
// then 1000 give kind 10 + 5 mod 2 = 11 and angle 1000. With no party unit in reach it deals nothing.
TEST(LoverSpark, SparkStepDropsAnOrbitingSparkle) {
  small_kind_fx::KindFight fight(lover_spark_options());
  Shot* thrown = lover_spark_thrown(fight);
  ASSERT_NE(thrown, nullptr);
  Shot& spark = *thrown;
  ASSERT_NE(spark.callback, nullptr);
  static_cast<void>(RngDrawLog::Scripted({5, 1000}));
  spark.callback(&spark);
  EXPECT_EQ(spark.loop_limit, 1);
  EXPECT_EQ(spark.half_depth, 96);
  EXPECT_EQ(spark.anim, 8);
  EXPECT_EQ(spark.depth_bias, 2);
  const std::vector<Sprite*> sparkles = small_kind_fx::live_sprites(11);
  ASSERT_EQ(sparkles.size(), 1u);
  const Sprite& k = *sparkles[0];
  EXPECT_EQ(k.x, spark.x);
  EXPECT_EQ(k.y, spark.y);
  EXPECT_EQ(k.z, spark.z);
  EXPECT_EQ(k.velocity, (std::array<std::int32_t, 3>{1000, 0, 4}));  // the orbit's angles and its growth
  EXPECT_EQ(k.accel, (std::array<std::int32_t, 3>{64, 0, 64}));      // its radii
  EXPECT_EQ(k.extra_word, 45);
  EXPECT_EQ(k.orbit_speed2, 0);
  EXPECT_EQ(k.depth_bias, 2);
  EXPECT_EQ(k.tint[0], 128);
  EXPECT_EQ(k.fade_step, -4);
  EXPECT_EQ(k.height, 12);  // the fade's delay
  EXPECT_EQ(hp_of(fight.member(0)), 1000);
}

// The spark lives for one play of its 24-frame animation, and ends at once when the fight is no longer running.
TEST(LoverSpark, SparkEndsWithItsAnimationOrTheFight) {
  for (const bool fight_over : {false, true}) {
    SCOPED_TRACE(fight_over ? "fight over" : "fight on");
    small_kind_fx::KindFight fight(lover_spark_options());
    Shot* thrown = lover_spark_thrown(fight);
    ASSERT_NE(thrown, nullptr);
    Shot& spark = *thrown;
    if (fight_over) battle_globals().state = 3;
    int steps = 0;
    while (spark.kind == 51 && steps < 60) {
      spark.callback(&spark);
      ++steps;
    }
    if (fight_over) {
      EXPECT_EQ(steps, 1);
      battle_globals().state = 2;
    } else {
      EXPECT_GE(steps, 24);
      EXPECT_LE(steps, 25);
    }
  }
}

// The heal's sparkles: from frame index 9, three a frame of kind 8, each at a random point within 64 units of
// the Lover (draws 0, 10 / 1024, 20 / 2048, 30: 10 units along +x, 20 along +z, 30 along -x), fading from 128 by 4 a
// tick after 12, depth bias 1, rising ever faster (y acceleration -2048).
TEST(LoverSpark, HealSparklesRiseAroundTheLover) {
  small_kind_fx::FightOptions options = small_kind_options(create_enemy_lover, 90, 300, 1000, 400);
  options.frames = 12;
  options.first_boxed = 12;
  small_kind_fx::KindFight fight(options);
  EnemyUnit& lover = fight.enemy(0);
  fight.runner->start_enemy_action(3);
  for (int f = 0; f < 12 && signed_frame(lover) < 8; ++f) lover.update();
  ASSERT_TRUE(small_kind_fx::live_sprites(8).empty());
  // Each point: angle q = rng_below(4096), then distance k = rng_below(64).
  static_cast<void>(RngDrawLog::Scripted({0, 10, 1024, 20, 2048, 30}));
  lover.update();
  EXPECT_EQ(lover.anim, 6);
  EXPECT_EQ(signed_frame(lover), 9);
  const std::vector<Sprite*> sparkles = small_kind_fx::live_sprites(8);
  ASSERT_EQ(sparkles.size(), 3u);
  const std::int32_t q[3] = {0, 1024, 2048};
  const std::int32_t dist[3] = {10, 20, 30};
  for (std::size_t i = 0; i < 3; ++i) {
    const Sprite* k = sparkles[i];
    EXPECT_EQ(k->x, lover.x + dist[i] * battle_cos(q[i]));
    EXPECT_EQ(k->z, lover.z + dist[i] * battle_sin(q[i]));
    EXPECT_EQ(k->tint[0], 128);
    EXPECT_EQ(k->fade_step, -4);
    EXPECT_EQ(k->height, 12);
    EXPECT_EQ(k->depth_bias, 1);
    EXPECT_EQ(k->accel, (std::array<std::int32_t, 3>{0, -2048, 0}));
  }
}

// ---- Brisa ----

// While its animation table is the base one it only tries the straight shot (300, 24000, kind 1) and never
// falls back to the base think; once a merge switched the table it tries the claw (240, 8192, 2), the spread
// (500, 8192, 3), then the shot. The member stands 200 units ahead, within every reach.
TEST(BrisaThink, MoveChoiceFollowsTheAnimationTable) {
  struct Case {
    const char* name;
    bool switched;
    std::vector<std::uint32_t> script;
    std::uint8_t action;
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"base table: the shot", false, {23999, 0}, 1, 2},
      {"base table: missed, nothing", false, {24000}, 0, 1},
      {"switched: the claw", true, {8191, 0}, 2, 2},
      {"switched: the spread", true, {8192, 0, 0}, 3, 3},
      {"switched: the shot", true, {8192, 8192, 23999, 0}, 1, 4},
      {"switched: all missed, nothing", true, {8192, 8192, 24000}, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    small_kind_fx::KindFight fight(small_kind_options(create_enemy_brisa, 149, 200));
    EnemyUnit& brisa = fight.enemy(0);
    brisa.own_sprite_data[0] = fight.sprite_set().animations.data();
    if (c.switched) ASSERT_TRUE(use_animation_table_from(brisa, 5));
    RngDrawLog draws = RngDrawLog::Scripted(c.script, 0x7FFF);
    brisa.choose_target();
    EXPECT_EQ(brisa.action, c.action);
    EXPECT_EQ(draws.count(), c.draws);
    if (c.action == 0) {
      EXPECT_EQ(brisa.state, 0);
      EXPECT_EQ(brisa.target, nullptr);
    } else {
      // The approach reach of the move chosen: 320 for the shot, 240 for the claw, 640 for the spread.
      EXPECT_EQ(brisa.keep_distance, c.action == 1 ? 320 : c.action == 2 ? 240 : 640);
    }
  }
}

// Type 150 marks its hits to lower MP (set by its think); type 149 does not. Its hit sounds are 76 and 78.
TEST(BrisaThink, Type150HitsMp) {
  for (const std::int16_t type : {149, 150}) {
    small_kind_fx::KindFight fight(small_kind_options(create_enemy_brisa, type, 200));
    EnemyUnit& brisa = fight.enemy(0);
    EXPECT_EQ(brisa.hit_se[0], 76);
    EXPECT_EQ(brisa.hit_se[1], 78);
    static_cast<void>(RngDrawLog::Scripted({0x7FFF}, 0x7FFF));
    brisa.choose_target();
    EXPECT_EQ(brisa.mp_damage != 0, type == 150) << type;
  }
}

// The straight shot leaves at frame index 1 from 64 units ahead and 80 up: one shot for types up to 148, seven
// above (both of the kind's own types 149 and 150; 148 shares no routine with it but shows the bound), the six more
// turned by random_between(-796, 796) (one draw each, -796 + draw mod 1592). With the member straight ahead, a turned
// shot's z speed is sin(angle) x 24.
TEST(BrisaShots, StraightShotOneOrAFanOfSeven) {
  for (const std::int16_t type : {148, 149, 150}) {
    SCOPED_TRACE(type);
    small_kind_fx::KindFight fight(small_kind_options(create_enemy_brisa, type, 400));
    EnemyUnit& brisa = fight.enemy(0);
    fight.runner->start_enemy_action(1);
    fight.runner->sounds().clear();
    RngDrawLog draws = RngDrawLog::Scripted({0, 1591, 796, 100, 1500, 3}, 0);
    ASSERT_GT(small_kind_step_until_shot(brisa, 22, 8), 0);
    EXPECT_EQ(brisa.frame, 1);
    EXPECT_EQ(brisa.anim, 4);
    EXPECT_TRUE(fight.runner->sounds().heard(31));
    const std::vector<Shot*> shots = small_kind_fx::live_shots(22);
    ASSERT_EQ(shots.size(), type > 148 ? 7u : 1u);
    const std::int32_t angles[] = {0, -796, 795, 0, -696, 704, -793};
    for (std::size_t i = 0; i < shots.size(); ++i) {
      SCOPED_TRACE(i);
      const Shot& s = *shots[i];
      EXPECT_EQ(s.x, small_kind_fx::units(64));
      EXPECT_EQ(s.y, -small_kind_fx::units(80));
      EXPECT_EQ(s.z, 0);
      EXPECT_EQ(s.half_width, 16);
      EXPECT_EQ(s.height, 8);
      EXPECT_EQ(s.anim, 7);
      EXPECT_EQ(shot_life(s), 40);
      EXPECT_EQ(s.target, &fight.member(0));
      EXPECT_EQ(s.trail_colour, 0xC08080);
      // Flags 0x100006 and the life bit 0x2000000; no effect and no hit sprites.
      EXPECT_EQ(static_cast<std::uint32_t>(s.work4), 0x2100006u);
      EXPECT_EQ(s.velocity[2], runtime::wrap_mul(battle_sin(angles[i]), 24)) << angles[i];
    }
    EXPECT_EQ(draws.count(), type > 148 ? 6u : 0u);
    // Counter B: one volley per action, which ends with its animation.
    for (int f = 0; f < 10 && brisa.state == 9; ++f) brisa.update();
    EXPECT_EQ(brisa.state, 0);
    EXPECT_EQ(small_kind_fx::live_shots(22).size(), shots.size());
  }
}

// The spread: sounds 31 and 52 and three shots turned by -341, 0 and +341 from 64 units ahead and 88 up, each
// with power 256, hit sound 80, hit sprite 2 (six of them), trail sprite 12, life 40 and the particle effect.
TEST(BrisaShots, TripleSpread) {
  small_kind_fx::KindFight fight(small_kind_options(create_enemy_brisa, 149, 400));
  EnemyUnit& brisa = fight.enemy(0);
  brisa.own_sprite_data[0] = fight.sprite_set().animations.data();
  fight.runner->start_enemy_action(3);
  fight.runner->sounds().clear();
  ASSERT_GT(small_kind_step_until_shot(brisa, 22, 8), 0);
  EXPECT_EQ(brisa.anim, 5);
  EXPECT_EQ(brisa.frame, 1);
  EXPECT_TRUE(fight.runner->sounds().heard(31));
  EXPECT_TRUE(fight.runner->sounds().heard(52));
  const std::vector<Shot*> shots = small_kind_fx::live_shots(22);
  ASSERT_EQ(shots.size(), 3u);
  const std::int32_t angles[] = {-341, 0, 341};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Shot& s = *shots[i];
    EXPECT_EQ(s.x, small_kind_fx::units(64));
    EXPECT_EQ(s.y, -small_kind_fx::units(88));
    EXPECT_EQ(s.anim, 8);
    EXPECT_EQ(s.param0, 256);
    EXPECT_EQ(s.aux2, 80);
    EXPECT_EQ(s.param1, 2) << "hit sprite 2, no follow-up shot";
    EXPECT_EQ(s.param2, 6) << "six hit sprites, palette 0";
    EXPECT_EQ(s.trail_sprite & 0x7F, 12);
    EXPECT_EQ(shot_life(s), 40);
    // The flag word: 0x100006 | life 0x2000000 | effect kind 1 << 3 | table 2 << 6 | colour 0 << 10 | size 1 << 12
    // | hit-sprite spread 1 << 14 | owner 3 << 16 | scale 8192 << 18 (row 0, bit 31).
    EXPECT_EQ(static_cast<std::uint32_t>(s.work4), 0x8213508Eu);
    EXPECT_EQ(s.velocity[2], runtime::wrap_mul(battle_sin(angles[i]), 24));
  }
  // One volley per action (counter B); the action ends with its animation.
  for (int f = 0; f < 20 && brisa.state == 11; ++f) brisa.update();
  EXPECT_EQ(brisa.state, 0);
  EXPECT_EQ(small_kind_fx::live_shots(22).size(), 3u);
}

namespace {

// A Brisa's claw fight: every frame boxed, the member with a body the claw can touch.
small_kind_fx::FightOptions brisa_claw_options() {
  small_kind_fx::FightOptions options = small_kind_options(create_enemy_brisa, 149, 30);
  options.first_boxed = 0;
  options.member_body = true;
  return options;
}
// The claw's burst sprites belong to the battle's screen anchor.
void give_screen_anchors() {
  for (auto& a : battle_globals().anchors) {
    if (a == nullptr) a = std::make_unique<BObj>();
  }
}

}  // namespace

// The claw deals the contact blow once (hit-done flag), even with the member stood in reach again on every later
// frame, and bursts a kind-22 sprite with six sparks (kinds 23 and 24) at each unit hit.
TEST(BrisaShots, ClawHitsOnceWithASparkBurst) {
  small_kind_fx::KindFight fight(brisa_claw_options());
  give_screen_anchors();
  EnemyUnit& brisa = fight.enemy(0);
  // Both 10 units off the z = 0 line, so that the contact point has a z of its own.
  brisa.z = small_kind_fx::units(10);
  fight.place_member(30, 10);
  fight.runner->start_enemy_action(2);
  const std::int32_t hp_before = hp_of(fight.member(0));
  int frames = 0;
  while (brisa.hit_landed == 0 && frames < 8) {
    brisa.update();
    ++frames;
  }
  ASSERT_NE(brisa.hit_landed, 0);
  EXPECT_EQ(brisa.anim, 6);
  EXPECT_LT(hp_of(fight.member(0)), hp_before);
  ASSERT_EQ(small_kind_fx::live_sprites(22).size(), 1u);
  // The burst stands at the contact point the overlap test gives for the member (the boxes are as they were at
  // the blow).
  {
    const Sprite& burst = *small_kind_fx::live_sprites(22)[0];
    std::array<Unit*, 4> units{};
    std::array<Vec4, 4> points{};
    ASSERT_EQ(brisa.overlap_units(units.data(), points.data(), 1), 1);
    EXPECT_NE(points[0][2], 0);
    EXPECT_EQ((std::array<std::int32_t, 3>{burst.x, burst.y, burst.z}),
              (std::array<std::int32_t, 3>{points[0][0], points[0][1], points[0][2]}));
  }
  EXPECT_EQ(small_kind_fx::live_sprites(23).size() + small_kind_fx::live_sprites(24).size(), 6u);
  const std::int32_t hp_after = hp_of(fight.member(0));
  for (int f = 0; f < 10 && brisa.state == 10; ++f) {
    fight.place_member(30);
    fight.member(0).state = 0;
    brisa.update();
  }
  EXPECT_EQ(brisa.state, 0);
  EXPECT_EQ(hp_of(fight.member(0)), hp_after);
  EXPECT_EQ(small_kind_fx::live_sprites(22).size(), 1u);
}

// The claw plays all eight frames of animation 6 before the Brisa goes idle; while the battle is paused it neither
// hits nor bursts.
TEST(BrisaShots, ClawPlaysItsWholeAnimationAndNothingHitsWhilePaused) {
  small_kind_fx::KindFight fight(brisa_claw_options());
  give_screen_anchors();
  EnemyUnit& brisa = fight.enemy(0);
  fight.runner->start_enemy_action(2);
  const std::int32_t hp_before = hp_of(fight.member(0));
  battle_globals().flags = 0x04;
  for (int f = 0; f < 3; ++f) brisa.attack_2();
  battle_globals().flags = 0;
  EXPECT_EQ(brisa.hit_landed, 0);
  EXPECT_EQ(hp_of(fight.member(0)), hp_before);
  EXPECT_TRUE(small_kind_fx::live_sprites(22).empty());

  int frames = 0;
  while (brisa.state == 10 && frames < 40) {
    brisa.update();
    ++frames;
  }
  EXPECT_EQ(brisa.state, 0);
  EXPECT_GE(frames, 8) << "the whole claw animation";
  EXPECT_LT(hp_of(fight.member(0)), hp_before);
}

// ---- Vethrix ----

// The aimed shot leaves at frame index 2 from 32 units ahead and 184 up: sound 31, animation 6, speed 26 toward
// the target, life 56, the usual attack flags; once per action.
TEST(VethrixShot, AimedShotFromItsHead) {
  small_kind_fx::KindFight fight(small_kind_options(create_enemy_vethrix, 90, 400));
  EnemyUnit& v = fight.enemy(0);
  fight.runner->start_enemy_action(2);
  fight.runner->sounds().clear();
  ASSERT_GT(small_kind_step_until_shot(v, 22, 8), 0);
  EXPECT_EQ(v.frame, 2);
  EXPECT_EQ(v.anim, 5);
  EXPECT_TRUE(fight.runner->sounds().heard(31));
  const std::vector<Shot*> shots = small_kind_fx::live_shots(22);
  ASSERT_EQ(shots.size(), 1u);
  const Shot& s = *shots[0];
  EXPECT_EQ(s.x, small_kind_fx::units(32));
  EXPECT_EQ(s.y, -small_kind_fx::units(184));
  EXPECT_EQ(s.anim, 6);
  EXPECT_EQ(shot_life(s), 56);
  EXPECT_EQ(s.target, &fight.member(0));
  EXPECT_EQ(s.owner, &v);
  EXPECT_EQ(static_cast<std::uint32_t>(s.work4) & ~kAttackLife, kAttackUsual);
  // 26 units a tick toward the member's aim point (its x + 2 x its width, 2 x its height up).
  const PartyUnit& m = fight.member(0);
  Vec4 step{};
  step_toward(step, {s.x, s.y, s.z, 0}, {m.x + 8192 * m.half_width, m.y - 8192 * m.height, m.z, 0}, runtime::Whole{26});
  EXPECT_EQ(s.velocity, (std::array<std::int32_t, 3>{step[0], step[1], step[2]}));
  for (int f = 0; f < 10 && v.state == 10; ++f) v.update();
  EXPECT_EQ(small_kind_fx::live_shots(22).size(), 1u);
  EXPECT_EQ(v.state, 0);  // idle at the end of its animation
}

// The think tries the shot (440, 12000, kind 2, approach reach 440) first: with both chances passed it walks up
// to the member to fire; a chance draw of 12000 misses, and the base think walks up for a plain attack.
TEST(VethrixShot, ThinkTriesTheShotFirst) {
  for (const std::uint32_t chance : {11999u, 12000u}) {
    SCOPED_TRACE(chance);
    small_kind_fx::KindFight fight(small_kind_options(create_enemy_vethrix, 90, 200));
    EnemyUnit& v = fight.enemy(0);
    RngDrawLog draws = RngDrawLog::Scripted({chance, 24999}, 0x7FFF);
    v.choose_target();
    EXPECT_EQ(v.state, 1);
    EXPECT_EQ(v.target, &fight.member(0));
    if (chance < 12000) {
      EXPECT_EQ(draws.count(), 2u);
      EXPECT_EQ(v.action, 2);
      EXPECT_EQ(v.keep_distance, 440);
    } else {
      EXPECT_EQ(v.action, 1);
    }
  }
}

}  // namespace
}  // namespace kv::game::battle
