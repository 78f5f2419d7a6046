// Enemy kinds: three lesser kinds with their own attacks, played through MoveRunner.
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
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/enemy_base.h"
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

using kv::test::enemies::Create;

using kv::test::kUnit;
constexpr std::size_t kAttackInForce = 46;

// One member against enemy slot 0 of the kind, standing at the origin facing +x with the member `gap` units
// ahead. With `frames` > 0 the enemy plays that many one-tick key frames (so a limited animation ends);
// without, its frame index stays where a test puts it.
class LesserFight : public kv::test::enemies::KindFight {
 public:
  LesserFight(Create create, std::int32_t gap, int frames = 0)
      : KindFight(kv::test::enemies::unboxed_fight(create, gap, frames)) {}
  LesserFight(const LesserFight&) = delete;
  LesserFight& operator=(const LesserFight&) = delete;
  std::int32_t member_hp() { return hp(member()); }
};

// ---- Creation ----

class LesserCreation : public kv::test::enemies::EnemyCreation {};

// Each kind comes out of the factory for one of its monster types once its module is in its slot, without a
// report, with its construction values.
TEST_F(LesserCreation, FactoryMakesEachKindFromItsModule) {
  struct Case {
    const char* row;
    int type;
    Create create;
    std::int16_t hover, hit, critical;
  };
  const Case cases[] = {{"dobbs", 34, create_enemy_dobbs, 8, 75, 73},
                        {"ogre", 119, create_enemy_ogre, 0, 74, 72},
                        {"snowman", 102, create_enemy_snowman, 0, 74, 72}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const std::unique_ptr<EnemyUnit> made = expect_made_from_module(c.row, c.type, c.create);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->hover_amp, c.hover);
    EXPECT_EQ(made->hit_se[0], c.hit);
    EXPECT_EQ(made->hit_se[1], c.critical);
  }
}

// Every action kind of the three, started through the base and played by the shared update with a seeded
// generator, returns to idle without any report.
TEST(LesserKinds, EveryActionKindPlaysToItsEnd) {
  struct Case {
    const char* name;
    Create create;
    std::int32_t kind;
  };
  const Case cases[] = {{"dobbs 1", create_enemy_dobbs, 1},     {"dobbs 2", create_enemy_dobbs, 2},
                        {"ogre 1", create_enemy_ogre, 1},       {"ogre 2", create_enemy_ogre, 2},
                        {"snowman 1", create_enemy_snowman, 1}, {"snowman 2", create_enemy_snowman, 2},
                        {"snowman 3", create_enemy_snowman, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LesserFight f(c.create, 60, 6);
    f.runner->start_enemy_action(c.kind);
    ASSERT_EQ(f.enemy().state, kEnemyAttack1 + c.kind - 1);
    const MoveRun run = f.runner->run(200);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(f.enemy().state, kEnemyIdle);
    expect_no_enemy_reports();
  }
}

// ---- Thinks ----

// The member stands 400 units away: within reach of a try, the chance draw comes first, then the act draw;
// out of reach only the act draw. Every failed try falls back to the base choice (the walk-up, action 1).
TEST(LesserThinks, TriesInOrderThenTheBaseChoice) {
  struct Case {
    const char* name;
    Create create;
    std::vector<std::uint32_t> script;
    std::uint8_t action;
    std::int16_t reach;  // approach reach set by the try (the base choice's own otherwise)
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"dobbs hop", create_enemy_dobbs, {8191, 24999}, 2, 512, 2},
      {"dobbs chance missed", create_enemy_dobbs, {8192}, 1, -1, 1},
      {"ogre out of reach acts", create_enemy_ogre, {24999}, 2, 120, 1},
      {"ogre act missed", create_enemy_ogre, {25000}, 1, -1, 1},
      {"snowman snowball", create_enemy_snowman, {8191, 24999}, 3, 512, 2},
      {"snowman shove", create_enemy_snowman, {8192, 24999}, 2, 96, 2},
      {"snowman neither", create_enemy_snowman, {8192, 25000}, 1, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LesserFight f(c.create, 400);
    EnemyUnit& e = f.enemy();
    RngDrawLog draws = RngDrawLog::Scripted(c.script);
    e.choose_target();
    EXPECT_EQ(draws.count(), c.draws);
    EXPECT_EQ(e.state, kEnemyWalk);
    EXPECT_EQ(e.action, c.action);
    if (c.reach >= 0) {
      EXPECT_EQ(e.keep_distance, c.reach);
    }
  }
}

// ---- Dobbs ----

// The flurry marks every unit a landed hit reaches with a kind-7 sprite that follows it, 2 x its height step
// above its feet; no mark while the hit-done flag stands or without contact.
TEST(Dobbs, FlurryMarksEachUnitItLandsOn) {
  LesserFight f(create_enemy_dobbs, 30);
  EnemyUnit& e = f.enemy();
  PartyUnit& m = f.member();
  m.height = 10;
  e.target = &m;
  e.action = 1;
  e.begin_action();
  struct Step {
    bool contact;
    std::uint8_t hit_before;
    std::size_t marks;
  };
  const Step steps[] = {{false, 0, 0}, {true, 0, 1}, {true, 1, 1}, {true, 0, 2}};
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    f.contact(s.contact);
    e.hit_landed = s.hit_before;
    m.untouchable = 0;
    m.hit_stop = 0;
    e.attack();
    EXPECT_EQ(e.loop_limit, 4);
    EXPECT_EQ(e.anim, 4);
    EXPECT_EQ(live_sprites(7).size(), s.marks);
  }
  for (Sprite* mark : live_sprites(7)) {
    EXPECT_EQ(mark->data, &m);
    EXPECT_EQ(mark->accel[1], -2 * 10 * kUnit);
    EXPECT_EQ(mark->depth_bias, static_cast<std::int8_t>(254));
  }
  EXPECT_LT(f.member_hp(), 1000);
}

// The flurry plays its animation four times before it ends.
TEST(Dobbs, FlurryPlaysFourTimesThroughTheSharedUpdate) {
  std::int32_t ends[2] = {};
  for (int k = 0; k < 2; ++k) {
    LesserFight f(k == 0 ? create_enemy_dobbs : create_enemy_ogre, 400, 5);
    f.runner->start_enemy_action(k == 0 ? 1 : 2);
    const MoveRun run = f.runner->run(100);
    EXPECT_TRUE(run.ended);
    ends[k] = run.end_frame;
  }
  EXPECT_GT(ends[0], 3 * ends[1]);
}

// The hop: 17 ticks of rising (1 unit forward, 4 up per tick), then the lunge at 24 units per tick toward the
// target's feet (or on with the rise velocity without a target) until the 25th tick.
TEST(Dobbs, HopRisesThenLungesForTwentyFiveTicks) {
  struct Case {
    const char* name;
    bool target;
    std::int32_t end_x, end_y;
  };
  // Rise: x 17, y -68. With the member at (400, -68, 0) the lunge runs along x: the table square root measures
  // the 383 units as 382, so 24 x (383 x 4096 / 382) = 24 x 4106 = 98544 per tick, 25 times. Without a target
  // the rise velocity goes on 25 times: x 42, y -168.
  const Case cases[] = {{"target", true, 17 * kUnit + 25 * 98544, -68 * kUnit},
                        {"no target", false, 42 * kUnit, -168 * kUnit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LesserFight f(create_enemy_dobbs, 400);
    EnemyUnit& e = f.enemy();
    e.hovering = 1;            // the dobbs floats: the draw leaves its height alone
    e.hover_height = c.end_y;  // and back in idle it stays where the hop ended
    f.member().y = -68 * kUnit;
    e.target = &f.member();
    e.action = 2;
    e.begin_action();
    if (!c.target) e.target = nullptr;
    int frames = 0;
    while (e.state == kEnemyAttack1 + 1 && frames < 100) {
      e.attack_2();
      ++frames;
      if (frames == 17) {
        EXPECT_EQ(e.x, 17 * kUnit);
        EXPECT_EQ(e.y, -68 * kUnit);
        EXPECT_EQ(e.state_timer, 1);
        EXPECT_EQ(e.action_counter_b, 0);
        EXPECT_EQ(e.velocity[0], c.target ? 98544 : kUnit);
      }
    }
    EXPECT_EQ(frames, 42);
    EXPECT_EQ(e.state, kEnemyIdle);
    EXPECT_EQ(e.x, c.end_x);
    EXPECT_EQ(e.y, c.end_y);
    EXPECT_EQ(e.stats->s16(kAttackInForce), 40);
  }
}

// A hop that lands a hit ends in that frame, after the frame's movement.
TEST(Dobbs, HopThatLandsAHitEndsAtOnce) {
  LesserFight f(create_enemy_dobbs, 30);
  EnemyUnit& e = f.enemy();
  e.hovering = 1;
  e.target = &f.member();
  e.action = 2;
  e.begin_action();
  f.contact(true);
  e.attack_2();
  EXPECT_EQ(e.state, kEnemyIdle);
  EXPECT_EQ(e.x, kUnit);  // the rise step of that frame
  EXPECT_LT(f.member_hp(), 1000);
  EXPECT_EQ(e.stats->s16(kAttackInForce), 40);
}

// ---- Ogre and Snowman ----

// The ogre's second move hits with twice the attack: with the same draws it takes more HP than the first.
TEST(Ogre, SecondMoveHitsHarder) {
  std::int32_t lost[2] = {};
  for (int k = 0; k < 2; ++k) {
    LesserFight f(create_enemy_ogre, 30);
    EnemyUnit& e = f.enemy();
    e.target = &f.member();
    e.action = static_cast<std::uint8_t>(k == 0 ? 2 : 1);
    e.begin_action();
    f.contact(true);
    runtime::rng_reset();
    if (k == 0) {
      e.attack_2();
      EXPECT_EQ(e.anim, 5);
    } else {
      e.attack();
    }
    EXPECT_EQ(e.stats->s16(kAttackInForce), 40);
    lost[k] = 1000 - f.member_hp();
  }
  EXPECT_GT(lost[1], 0);
  EXPECT_GT(lost[0], lost[1]);
}

// The shove's knock-back angle by facing and frame: 2389 (up and back along -x) or -341 (up and along +x).
TEST(Snowman, ShoveAlternatesItsKnockBackAngle) {
  struct Case {
    std::int32_t facing;
    std::uint8_t frame;
    bool toward_minus_x;  // angle 2389
  };
  const Case cases[] = {{-0x40000, 2, true}, {-0x40000, 3, false}, {0x40000, 2, false}, {0x40000, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.facing / 0x40000 * 10 + c.frame);
    LesserFight f(create_enemy_snowman, 30);
    EnemyUnit& e = f.enemy();
    e.target = &f.member();
    e.action = 2;
    e.begin_action();
    e.facing = {c.facing, 0, 0};
    e.frame = c.frame;
    f.contact(true);
    e.attack_2();
    EXPECT_EQ(e.anim, 5);
    ASSERT_LT(f.member_hp(), 1000);
    EXPECT_EQ(f.member().push[0] < 0, c.toward_minus_x);
    EXPECT_LT(f.member().push[1], 0);
  }
}

// The snowball: once per action from frame 3, 9 units ahead and 192 up, shot animation 7 with a life of 48,
// with sound 31; not while paused.
TEST(Snowman, SnowballOnceFromFrameThree) {
  LesserFight f(create_enemy_snowman, 400);
  EnemyUnit& e = f.enemy();
  e.target = &f.member();
  e.action = 3;
  e.begin_action();
  e.frame = 2;
  e.attack_3();
  EXPECT_TRUE(live_shots(22).empty());
  e.frame = 3;
  battle_globals().flags = 0x04;
  e.attack_3();
  battle_globals().flags = 0;
  EXPECT_TRUE(live_shots(22).empty());
  e.attack_3();
  e.frame = 4;
  e.attack_3();
  const std::vector<Shot*> shots = live_shots(22);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0]->x, 9 * kUnit);
  EXPECT_EQ(shots[0]->y, -192 * kUnit);
  EXPECT_EQ(shots[0]->target, &f.member());
  EXPECT_EQ(shots[0]->owner, &e);
  EXPECT_EQ(shots[0]->anim, 7);
  EXPECT_EQ(static_cast<std::uint32_t>(shots[0]->work2) >> 16, 48u);  // life 48
  EXPECT_TRUE(f.runner->sounds().heard(31));
  EXPECT_EQ(e.anim, 6);
}

// The snowball through the shared update with a seeded generator: one shot, then back to idle.
TEST(Snowman, SnowballPlaysThroughTheSharedUpdate) {
  LesserFight f(create_enemy_snowman, 400, 6);
  f.runner->start_enemy_action(3);
  const MoveRun run = f.runner->run(40);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(kv::test::moves::count_sound(run, 31), 1u);
  EXPECT_EQ(std::count_if(run.shots.begin(), run.shots.end(), [](const kv::test::MoveShot& s) { return s.kind == 22; }),
            1);
}

}  // namespace
}  // namespace kv::game::battle
