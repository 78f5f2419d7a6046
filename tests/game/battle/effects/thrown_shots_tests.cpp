// Tests of shot kinds 39 (the thrown object that hands over to its target) and 45 (the blow that hits once),
// run through the pool update.
#include "game/battle/effects/thrown_shots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/sprite_pool.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::kUnit;

/// A unit that counts the starts of its actions (slot 12).
class Catcher : public Unit {
 public:
  void begin_action() override { ++begun; }
  int begun = 0;
};

class ThrownShotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    harness_.set_up_party_and_math();
    sprite_pool_destroy();
    shot_pool_create();
  }
  void TearDown() override {
    shot_pool_destroy();
    sprite_pool_destroy();
  }

  kv::test::BattleHarness harness_;
};

TEST_F(ThrownShotTest, ThrownObjectHandsOverToAnIdleTargetAndFallsPastABusyOrMissingOne) {
  enum class Target { Idle, Busy, None };
  struct Case {
    Target target;
    int begun;             // starts of the target's action
    std::uint8_t action;   // the target's caught byte afterwards
    std::int32_t timer;    // the target's action timer afterwards
    std::int32_t stage;    // stage at the release
    bool ends_in_the_air;  // handed over: released from 240 units above the floor on
  };
  const Case cases[] = {
      {Target::Idle, 1, 1, 7 - 5, 2, true},
      {Target::Busy, 0, 1, 99, 1, false},
      {Target::None, 0, 0, 99, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "target case " << static_cast<int>(c.target));
    Catcher catcher;
    catcher.state = c.target == Target::Busy ? 9 : 0;
    catcher.state_timer = 99;
    Shot* s = shot_spawn(kShotThrown);
    ASSERT_NE(s, nullptr);
    s->target = c.target == Target::None ? nullptr : &catcher;
    s->work0 = 7;
    s->scale_x = s->scale_y = 0;
    s->y = -600 * kUnit;
    s->velocity = {0, -8 * kUnit, 0};
    shot_pool_update();
    // One tick: it grows by 128, gravity adds 2048 to the y speed, and it is still rising.
    EXPECT_EQ(s->anim, 7);
    EXPECT_EQ(s->scale_x, 128);
    EXPECT_EQ(s->scale_y, 128);
    EXPECT_EQ(s->velocity[1], -8 * kUnit + 2048);
    EXPECT_EQ(s->y, -608 * kUnit);
    EXPECT_EQ(s->work2, 0);

    // Paused: nothing moves.
    battle_globals().flags = kFlagPaused;
    shot_pool_update();
    EXPECT_EQ(s->y, -608 * kUnit);
    battle_globals().flags = 0;

    for (int frame = 0; frame < 400 && s->kind != 0; ++frame) shot_pool_update();
    ASSERT_EQ(s->kind, 0);
    EXPECT_EQ(s->work2, c.stage);  // a released shot keeps its fields
    EXPECT_EQ(catcher.begun, c.begun);
    EXPECT_EQ(catcher.action, c.action);
    EXPECT_EQ(catcher.state_timer, c.timer);
    EXPECT_EQ(s->scale_x, 4096);
    // Where it ended: at or below -983039 after a hand-over, below the floor line (y > 0) otherwise.
    if (c.ends_in_the_air) {
      EXPECT_GE(s->y, kThrownHandoverEnd);
      EXPECT_LT(s->y, 0);
    } else {
      EXPECT_GT(s->y, 0);
    }
  }
}

TEST_F(ThrownShotTest, ThrownObjectIsCaughtAndEndsAtItsExactHeights) {
  struct Case {
    const char* name;
    std::int32_t y;      // height before the move
    std::int32_t speed;  // y speed before gravity's 2048 of this tick
    bool busy;           // the target is in the middle of something
    std::int32_t stage;  // afterwards: 0 still above the catch, 1 passing a busy target, 2 handed over
    bool ends;           // released in this frame
  };
  // "Below -1843199" is 450 units up or higher; a handed-over object ends from -983039 (240 units up) on, one
  // that passed a busy target only below the floor line (y above 0). A speed of 0 after gravity still rises.
  const Case cases[] = {
      {"450 units up waits", -1843200, 0, false, 0, false},
      {"just below 450 is caught", -1843199, 0, false, 2, false},
      {"caught high falls on", -300 * kUnit, 0, false, 2, false},
      {"caught just above 240 falls on", -983040, 0, false, 2, false},
      {"caught at 240 ends", -983039, 0, false, 2, true},
      {"caught low ends at once", -100 * kUnit, 0, false, 2, true},
      {"speed 0 after gravity still rises", -1843199 + 2048, -2048, false, 0, false},
      {"speed 1 after gravity falls", -1843199 + 2047, -2047, false, 2, false},
      {"busy target: on the floor line it falls on", 0, 0, true, 1, false},
      {"busy target: below the floor line it ends", 1, 0, true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Catcher catcher;
    catcher.state = c.busy ? 9 : 0;
    Shot* s = shot_spawn(kShotThrown);
    ASSERT_NE(s, nullptr);
    s->target = &catcher;
    s->work0 = 30;
    s->y = c.y;
    s->velocity = {0, c.speed, 0};
    EXPECT_EQ(s->update_thrown_or_blow(), 1);
    EXPECT_EQ(s->work2, c.stage);
    EXPECT_EQ(catcher.action, c.stage == 0 ? 0 : 1);  // told it is caught as soon as the object comes down
    EXPECT_EQ(catcher.begun, c.stage == 2 ? 1 : 0);
    EXPECT_EQ(catcher.state_timer, c.stage == 2 ? 25 : 0);  // frame parameter 30 - 5
    EXPECT_EQ(s->kind, c.ends ? 0 : kShotThrown);
    shot_release(s);
  }
}

TEST_F(ThrownShotTest, ThrownObjectFadesAwayInTheAirOnceTheFightIsOver) {
  // Still rising far up when the fight is decided: it fades out and is gone after 24 ticks, long before it
  // could come down.
  battle_globals().state = kStateOver;
  Shot* s = shot_spawn(kShotThrown);
  ASSERT_NE(s, nullptr);
  s->y = -2000 * kUnit;
  s->velocity = {0, -0x40000, 0};
  for (int f = 0; f < 30 && s->kind != 0; ++f) s->update_thrown_or_blow();
  EXPECT_EQ(s->kind, 0);
  EXPECT_LT(s->y, -1843199);
}

TEST_F(ThrownShotTest, BlowHitsOnceAndLeavesAFadingMark) {
  sprite_pool_create();
  kv::test::PartyRecordBuilder fighter;
  fighter.id(1).hp(1000, 1000, 1000).field(3, 100, 100, 100).field(4, 10, 10, 10);
  auto units = kv::test::MakeBattleUnits({fighter}, {fighter});
  PartyUnit& m = *units->member(0);
  EnemyUnit& e = *units->enemy(0);
  m.boxes[0] = {Vec4{m.x - 40 * kUnit, -80 * kUnit, m.z - 40 * kUnit, 0},
                Vec4{m.x + 40 * kUnit, 0, m.z + 40 * kUnit, 0}};
  m.box_valid = 1;
  e.hit_stop = 9;

  [[maybe_unused]] auto rng = kv::test::RngDrawLog::Scripted({10, 0, 0, 0, 0, 0, 0, 0, 3});
  Shot* s = shot_spawn(kShotBlow);
  ASSERT_NE(s, nullptr);
  s->owner = &e;  // an enemy's blow hits the party
  s->x = m.x;
  s->y = -40 * kUnit;
  s->z = m.z;
  s->boxes[2] = {Vec4{m.x - 20 * kUnit, -60 * kUnit, m.z - 20 * kUnit, 0},
                 Vec4{m.x + 20 * kUnit, -20 * kUnit, m.z + 20 * kUnit, 0}};
  s->box_valid = 0x4;
  shot_pool_update();
  const std::int32_t after = m.stats->s32(28);
  EXPECT_LT(after, 1000);
  EXPECT_EQ(s->hit_landed, 1);
  EXPECT_EQ(e.hit_stop, 0);
  EXPECT_EQ(s->anim, 13);
  EXPECT_EQ(s->depth_bias, 2);
  int marks = 0;
  for (int i = 0; i < 296; ++i) {
    const Sprite* sp = sprite_at(i);
    if (sp == nullptr || sp->kind != 15) continue;
    ++marks;
    EXPECT_EQ(sp->x, m.x);
    EXPECT_EQ(sp->y, -40 * kUnit);
    EXPECT_EQ(sp->depth_bias, 2);
    EXPECT_EQ(sp->tint_kind, 2);
    EXPECT_EQ(sp->fade_step, -2);
  }
  EXPECT_EQ(marks, 1);
  // However long it lives on, the blow does not hit again.
  for (int i = 0; i < 5; ++i) shot_pool_update();
  EXPECT_EQ(m.stats->s32(28), after);
  EXPECT_EQ(s->kind, kShotBlow);
}

TEST_F(ThrownShotTest, OtherKindsAreNotTaken) {
  for (std::uint16_t kind : {std::uint16_t{1}, std::uint16_t{38}, std::uint16_t{40}, std::uint16_t{46}}) {
    Shot s;
    s.kind = kind;
    EXPECT_EQ(s.update_thrown_or_blow(), 0) << "kind " << kind;
  }
}

}  // namespace
}  // namespace kv::game::battle
