// Enemy kinds: the hovering flier that swoops, grabs and drains, played through MoveRunner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/enemy_code_builder.h"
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
using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
using kv::test::enemies::clear_kind_modules;
using kv::test::enemies::expect_made_as;
using kv::test::enemies::shot_count;

using kv::test::kUnit;

// A Vashk (enemy slot 0, monster type `type`, 2000 of 3000 HP, 10 of 50 MP) at the origin facing +x, at its
// home height 0, against one member `gap` units ahead (HP and MP as given). The Vashk plays `frames` one-tick
// frames, all with attack boxes reaching 160 units ahead; the member's body box spans 20 units around it and
// 120 up.
class VashkFight : public kv::test::enemies::KindFight {
 public:
  VashkFight(std::int16_t type, std::int32_t gap, std::int32_t member_hp = 1000, std::int16_t member_mp = 80,
             int frames = 12)
      : KindFight(options(type, gap, member_hp, member_mp, frames)) {
    vashk().hover_height = 0;
    vashk().hovering = 1;
  }

  EnemyUnit& vashk() { return enemy(0); }
  std::int32_t mp(const Unit& u) const { return u.stats->s16(kStatsMp); }

 private:
  static kv::test::enemies::FightOptions options(std::int16_t type, std::int32_t gap, std::int32_t member_hp,
                                                 std::int16_t member_mp, int frames) {
    kv::test::enemies::FightOptions o;
    o.makers = {create_enemy_vashk};
    o.enemies = {PartyRecordBuilder().id(type).hp(3000, 3000, 2000).mp(50, 50, 10).field(3, 40, 40, 40)};
    o.party = {PartyRecordBuilder().id(1).hp(1000, 1000, member_hp).mp(80, 80, member_mp).field(3, 100, 100, 100)};
    o.sound_effects = 96;
    o.frames = frames;
    o.gap = gap;
    return o;
  }
};

// The monster types of its routine fight as the Vashk while its module is loaded in slot 2, with no report.
TEST(Vashk, FactoryMakesItForTheTypesOfItsRoutineHoveringAtEight) {
  const std::unique_ptr<EnemyUnit> sample = create_enemy_vashk();
  const EnemyUnit& want = *sample;
  EXPECT_NE(typeid(want), typeid(EnemyUnit));
  for (const int type : {31, 73, 139, 150, 187, 202}) {
    SCOPED_TRACE(type);
    const std::unique_ptr<EnemyUnit> made = expect_made_as("vashk", type, want);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->hover_amp, 8);
  }
  clear_kind_modules();
}

// Only at its exact home height does the think try the swoop (two draws within reach); elsewhere it is the base
// choice.
TEST(Vashk, SwoopsOnlyFromItsExactHomeHeight) {
  struct Case {
    const char* name;
    std::int32_t y;
    std::vector<std::uint32_t> script;
    std::uint8_t action;
  };
  const Case cases[] = {
      {"at home, both draws pass", 0, {6143, 24999}, 2},
      {"at home, chance fails", 0, {6144, 0}, 1},
      {"one unit below home", kUnit, {0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VashkFight f(31, 300);
    f.vashk().y = c.y;
    RngDrawLog draws = RngDrawLog::Scripted(c.script, 0x7FFF);
    f.vashk().choose_target();
    EXPECT_EQ(f.vashk().action, c.action);
    if (c.action == 2) {
      EXPECT_EQ(draws.count(), 2u);
      EXPECT_EQ(f.vashk().state, kEnemyWalk);
    }
  }
}

// A light hit knocks it out of the air on a draw below 12000 (upper bits ignored); heavy hits make no draw.
TEST(Vashk, LightHitKnocksItDownInAbout37PercentAndHeavyHitsNever) {
  struct Case {
    std::uint8_t reaction;
    std::uint32_t draw;
    bool falls;
    std::uint32_t draws;
  };
  for (const Case c : {Case{1, 11999, true, 1}, Case{1, 0x8000 | 11999, true, 1}, Case{1, 12000, false, 1},
                       Case{2, 0, false, 0}, Case{3, 0, false, 0}}) {
    SCOPED_TRACE(c.reaction * 100000 + static_cast<int>(c.draw));
    VashkFight f(31, 300);
    EnemyUnit& v = f.vashk();
    v.pending_knockback = c.reaction;
    RngDrawLog draws = RngDrawLog::Scripted({c.draw});
    v.pre_action_hook();
    EXPECT_EQ(draws.count(), c.draws);
    EXPECT_EQ(v.hovering, c.falls ? 0 : 1);
    EXPECT_EQ(v.ground_state, c.falls ? 1 : 0);
  }
}

// A swoop that touches nothing ends after 25 ticks (counter B passes 24) without a grab.
TEST(Vashk, SwoopThatTouchesNothingEndsAfter25Ticks) {
  VashkFight f(31, 2000);
  f.runner->start_enemy_action(2);
  const MoveRun run = f.runner->run(60);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.end_frame, 24);
  EXPECT_EQ(f.vashk().x, 25 * 4 * kUnit);
  EXPECT_EQ(run.member_damage[0], 0);
  EXPECT_EQ(shot_count(run, 50), 0u);
}

// The drain takes min(HP, max HP / 8) and min(MP, max MP / 8) from the target after a hold of 31 ticks, and the
// Vashk gains both; the throw-off ring and 18 beams follow, with sound 51; the fly-off ends 16 ticks later.
TEST(Vashk, DrainTakesAtMostAnEighthAndNeverMoreThanTheTargetHas) {
  struct Case {
    const char* name;
    std::int32_t hp;
    std::int16_t mp;
    std::int32_t drained_hp;
    std::int32_t drained_mp;
  };
  const Case cases[] = {
      {"full", 1000, 80, 125, 10},
      {"little HP", 50, 80, 50, 10},
      {"no MP", 1000, 0, 125, 0},
      {"little MP", 1000, 3, 125, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VashkFight f(31, 60, c.hp, c.mp);
    f.runner->start_enemy_action(2);
    const std::int32_t vashk_mp = f.mp(f.vashk());
    int grab_frame = -1;
    int drain_frame = -1;
    MoveRun drain;
    for (int frame = 0; frame < 80 && f.vashk().state == 10; ++frame) {
      f.place_member(60);  // the member stays where it is held
      const std::int32_t phase = f.vashk().state_timer;
      MoveRun run = f.runner->run(1, false);
      if (phase == 0 && f.vashk().state_timer == 1) grab_frame = frame;
      if (phase == 1 && f.vashk().state_timer == 2) {
        drain_frame = frame;
        drain = run;
      }
    }
    EXPECT_EQ(grab_frame, 0);
    EXPECT_EQ(drain_frame, grab_frame + 31);
    EXPECT_EQ(f.vashk().state, kEnemyIdle);
    EXPECT_EQ(drain.member_damage[0], c.drained_hp);
    EXPECT_EQ(drain.enemy_damage[0], -c.drained_hp);
    EXPECT_EQ(f.mp(f.vashk()), vashk_mp + c.drained_mp);
    EXPECT_EQ(f.mp(f.member()), c.mp - c.drained_mp);
    EXPECT_EQ(shot_count(drain, 17), 1u);
    EXPECT_EQ(shot_count(drain, 50), 18u);
    EXPECT_EQ(kv::test::moves::count_sound(drain, 51), 1u);
  }
}

// On the ground after its knock-back: an attacker within 400 units draws a counter-dash toward it (sound 52),
// one farther off or none a climb at once (sound 30). Knocked back in the air, it keeps falling (still reacting)
// and decides only once it is down.
TEST(Vashk, GroundedVashkDashesAtANearAttackerElseClimbs) {
  struct Case {
    const char* name;
    std::int32_t gap;  // the attacker's x; 0: no attacker
    std::uint8_t action;
    std::uint32_t sound;
    std::int32_t velocity;
    std::int32_t start_y = 0;  // whole units above the floor
  };
  const Case cases[] = {
      {"attacker near ahead", 300, 4, 52, 0x18000},
      {"attacker near behind", -300, 4, 52, -0x18000},
      {"attacker past 400", 420, 3, 30, 0},
      {"no attacker", 0, 3, 30, 0},
      {"in the air, attacker near", 300, 4, 52, 0x18000, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VashkFight f(31, c.gap == 0 ? 300 : c.gap);
    EnemyUnit& v = f.vashk();
    v.hovering = 0;
    v.ground_state = c.start_y == 0 ? 0 : 1;
    v.y = -c.start_y * kUnit;
    v.last_attacker = c.gap == 0 ? nullptr : &f.member();
    v.pending_knockback = 2;     // heavy: no draw, knocked back on the floor
    v.push = {0x4000, 0, 0, 0};  // a short slide that reverses, so the knock-back ends 12 ticks later
    std::vector<std::uint32_t> sounds;
    for (int frame = 0; frame < 300 && v.action == 0; ++frame) {
      const MoveRun run = f.runner->run(1, false);
      if (v.action == 0) {
        EXPECT_TRUE(v.state == 3 || v.state == 4);
      }
      const std::vector<std::uint32_t> s = run.all_sounds();
      sounds.insert(sounds.end(), s.begin(), s.end());
      if (v.state == 3 || v.state == 4) {
        EXPECT_EQ(v.anim, 13);  // lying on the ground
      }
    }
    EXPECT_EQ(v.action, c.action);
    EXPECT_EQ(v.state, 8 + c.action);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(std::count(sounds.begin(), sounds.end(), c.sound), 1);
    EXPECT_EQ(v.hovering, c.action == 3 ? 1 : 0);
    if (c.action == 4) {
      EXPECT_EQ(v.facing[0], c.velocity);
    }
  }
}

// The counter-dash brakes by 0.5 units a tick from 24: 48 ticks, 24 + 23.5 + ... + 0.5 = 588 units, with four
// scatter sprites a tick; then the climb starts in its second phase and rises at speed / 2 a tick to home.
TEST(Vashk, CounterDashBrakesToAStopAndClimbsHome) {
  VashkFight f(31, -3000);
  battle_globals().anchors[0] = std::make_unique<BObj>();  // screen anchor 1 lends the scatter sprites
  EnemyUnit& v = f.vashk();
  v.hovering = 0;
  v.hover_height = -100 * kUnit;
  f.runner->start_enemy_action(4);
  v.velocity = {0x18000, 0, 0};
  v.facing = {0x18000, 0, 0};
  const MoveRun dash = f.runner->run(47, false);
  EXPECT_EQ(v.state, 12);
  EXPECT_NE(v.afterimage, nullptr);
  const MoveRun last = f.runner->run(1, false);
  EXPECT_EQ(v.action, 3);
  EXPECT_EQ(v.state, 11);
  EXPECT_EQ(v.state_timer, 1);
  EXPECT_EQ(v.hovering, 1);
  EXPECT_EQ(v.afterimage, nullptr);
  EXPECT_EQ(v.x, 588 * kUnit);
  EXPECT_EQ(dash.sprites.size() + last.sprites.size(), 4u * 48u);
  EXPECT_EQ(dash.draws.size() + last.draws.size(), 4u * 48u);  // one angle draw per sprite
  // speed 8 units: 4 units a tick, so 100 units take 25 ticks and it arrives on the 26th (past home).
  const MoveRun climb = f.runner->run(40);
  ASSERT_TRUE(climb.ended);
  EXPECT_EQ(climb.end_frame, 25);
  EXPECT_EQ(v.y, -100 * kUnit);
}

// The climb from the ground first plays the get-up (animation 14) to its end.
TEST(Vashk, ClimbGetsUpBeforeItRises) {
  VashkFight f(31, 3000);
  EnemyUnit& v = f.vashk();
  v.hover_height = -40 * kUnit;
  f.runner->start_enemy_action(3);
  const MoveRun getup = f.runner->run(5, false);
  EXPECT_EQ(v.anim, 14);
  EXPECT_EQ(v.y, 0);
  const MoveRun rest = f.runner->run(60);
  ASSERT_TRUE(rest.ended);
  EXPECT_EQ(v.y, -40 * kUnit);
  EXPECT_EQ(getup.member_damage[0], 0);
}

// The shot: sounds 33 and 52 once after frame 2, a body of 24 x 16, twice as fast for type 162.
TEST(Vashk, ShotIsTwiceAsFastForType162) {
  std::int32_t speed[2] = {};
  int i = 0;
  for (const std::int16_t type : {31, 162}) {
    SCOPED_TRACE(type);
    VashkFight f(type, 3000);
    f.runner->start_enemy_action(1);
    const MoveRun run = f.runner->run(40);
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(shot_count(run, 22), 1u);
    EXPECT_EQ(kv::test::moves::count_sound(run, 33), 1u);
    EXPECT_EQ(kv::test::moves::count_sound(run, 52), 1u);
    const Shot* s = shot_at(static_cast<unsigned>(run.shots.front().slot));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->half_width, 24);
    EXPECT_EQ(s->height, 16);
    speed[i++] = std::abs(s->velocity[0]);
  }
  EXPECT_EQ(speed[1], 2 * speed[0]);
}


// ---- The grab, the landing and the climb, worked by hand ----

// The Vashk holds the member it caught (phase 1 of its swoop) with counter B at 30: the next frame passes 30, so
// it drains and throws the member off. It flies off backward (x velocity -9 per tick facing +x or straight, +9
// facing -x) and upward (-16 per tick) in phase 2, and the member gets a light hit reaction with a push of 8 per
// tick away along its facing (+x unless it faces -x).
TEST(Vashk, GrabThrowsTheMemberOffAndFliesBackUp) {
  struct Case {
    const char* name;
    std::int32_t facing_x;
    std::int32_t fly_x, push_x;
  };
  const Case cases[] = {{"facing +x", 0x40000, -0x9000, 0x8000},
                        {"facing -x", -0x40000, 0x9000, -0x8000},
                        {"facing straight", 0, -0x9000, 0x8000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VashkFight fight(60, 40);
    EnemyUnit& v = fight.vashk();
    PartyUnit& m = fight.member();
    v.target = &m;
    v.action = 2;
    v.state = kEnemyAttack1 + 1;
    v.state_timer = 1;  // counter A: phase 1 (hold)
    v.action_counter_b = 30;
    v.facing = {c.facing_x, 0, 0};
    fight.runner->run(1, false);
    EXPECT_EQ(fight.hp(m), 1000 - 125);
    EXPECT_EQ(v.state_timer, 2);
    EXPECT_EQ(v.velocity[0], c.fly_x);
    EXPECT_EQ(v.velocity[1], -0x10000);
    EXPECT_EQ(m.pending_knockback, 1);
    EXPECT_EQ(m.push[0], c.push_x);
    EXPECT_EQ(m.push[1], 0);
    EXPECT_EQ(m.push[2], 0);
  }
}

// While it holds the member (counter B up to 30) the member is kept staggered and nothing is drained.
TEST(Vashk, HoldKeepsTheMemberStaggeredUntilCounterBPassesThirty) {
  VashkFight fight(60, 40);
  EnemyUnit& v = fight.vashk();
  PartyUnit& m = fight.member();
  v.target = &m;
  v.action = 2;
  v.state = kEnemyAttack1 + 1;
  v.state_timer = 1;
  v.action_counter_b = 0;
  const MoveRun held = fight.runner->run(30, false);  // counter B 1 .. 30
  EXPECT_EQ(m.cooldown, 12);
  EXPECT_EQ(fight.hp(m), 1000);
  EXPECT_EQ(v.state_timer, 1);
  EXPECT_EQ(shot_count(held, 50), 0u);
  fight.runner->run(1, false);  // 31: the drain
  EXPECT_EQ(fight.hp(m), 875);
  EXPECT_EQ(v.state_timer, 2);
}

// The edge of the counter-dash's reach and its other cases: a Vashk lying still on the floor at x 0 (with some
// velocity left over) whose knock-back finishes this frame dashes at an attacker 399 units away (0x18F000, not
// above 0x18FFFF), straight along x at 24 units a tick (its y and z velocity 0), toward -x when the attacker is
// not at a greater x (the same x, 300 units aside); it climbs, on the floor (airborne state 0), away from one 401
// units away (0x191000) and from a near one that is out of the fight.
TEST(Vashk, CounterDashReachEndsAtFourHundredUnits) {
  struct Case {
    const char* name;
    std::int32_t attacker_x, attacker_z;  // units
    bool attacker_out;
    std::uint8_t state;
    std::uint32_t sound;
    std::int32_t dash_x;
  };
  const Case cases[] = {
      {"399 ahead", 399, 0, false, kEnemyAttack1 + 3, 52, 0x18000},
      {"401 ahead", 401, 0, false, kEnemyAttack1 + 2, 30, 0},
      {"same x, 300 aside", 0, 300, false, kEnemyAttack1 + 3, 52, -0x18000},
      {"300 ahead but out of the fight", 300, 0, true, kEnemyAttack1 + 2, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VashkFight fight(60, c.attacker_x);
    EnemyUnit& v = fight.vashk();
    PartyUnit& m = fight.member();
    m.z = c.attacker_z * kUnit;
    if (c.attacker_out) m.stats->set_u8(kStatsStatus, 1);
    v.hovering = 0;
    v.ground_state = 0;
    v.y = 0;
    v.velocity = {0x1000, 0x2000, 0x3000};
    v.state = kEnemyKnockback;
    v.state_timer = 12;  // the knock-back's last tick
    v.last_attacker = &m;
    const MoveRun run = fight.runner->run(1, false);
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.state, c.state);
    EXPECT_EQ(kv::test::moves::count_sound(run, c.sound), 1u);
    if (c.sound == 52) {
      EXPECT_EQ(v.velocity, (std::array<std::int32_t, 3>{c.dash_x, 0, 0}));
    } else {
      EXPECT_EQ(v.ground_state, 0);
      EXPECT_EQ(v.hovering, 1);
    }
  }
}

// The climb moves half the speed a tick toward the home height (8 units a tick: 4) and arrives when it passes
// it: from the floor up to -200 it is at -200 after 50 frames but not past it, and the 51st frame passes it
// and sets it there; from -300 down to -200 likewise on the 26th frame.
struct VashkClimbCase {
  const char* name;
  std::int32_t start_y;
  int frames_before;
};

TEST(Vashk, ClimbStepsHalfItsSpeedAndStopsAtItsHomeHeight) {
  const VashkClimbCase cases[] = {{"up from the floor", 0, 50}, {"down from above", -300, 25}};
  for (const VashkClimbCase& c : cases) {
    SCOPED_TRACE(c.name);
    VashkFight fight(60, 300);
    EnemyUnit& v = fight.vashk();
    v.hover_height = -200 * kUnit;
    v.y = c.start_y * kUnit;
    v.speed = v.base_speed = 8 * kUnit;
    v.hovering = 1;
    v.action = 3;
    v.state = kEnemyAttack1 + 2;
    v.state_timer = 1;  // phase 1: climbing
    fight.runner->run(c.frames_before, false);
    EXPECT_EQ(v.y, -200 * kUnit);
    EXPECT_EQ(v.state, kEnemyAttack1 + 2);
    fight.runner->run(1, false);
    EXPECT_EQ(v.y, -200 * kUnit);
    EXPECT_EQ(v.state, kEnemyIdle);
  }
}


}  // namespace
}  // namespace kv::game::battle
