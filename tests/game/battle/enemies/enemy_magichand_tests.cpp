// Enemy kinds: the hand that turns commands into its four attacks, played through MoveRunner.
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
#include "game/battle/enemies/enemy_magichand.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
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

// A Magichand (enemy slot 0, type 84, 2000 of 4000 HP) at the origin against one member `gap` units to its
// right (1000 HP, body box 20 units around it and 120 up). Every animation plays `frames` one-tick frames, all
// with attack boxes.
class MagichandFight : public kv::test::enemies::KindFight {
 public:
  explicit MagichandFight(std::int32_t gap, int frames = 12) : KindFight(options(gap, frames)) {
    // Screen anchors own the heal's sparkles and the scattered sprites.
    for (auto& a : battle_globals().anchors) {
      if (a != nullptr) continue;
      a = std::make_unique<BObj>();
      a->sprite_set = &sprite_set();
      made_anchors_ = true;
    }
  }
  ~MagichandFight() {
    if (!made_anchors_) return;
    for (auto& a : battle_globals().anchors) a.reset();
  }
  MagichandFight(const MagichandFight&) = delete;
  MagichandFight& operator=(const MagichandFight&) = delete;

  EnemyUnit& hand() { return enemy(0); }
  // Starts action 1 as a landed command object does: the action, then counter A = the command.
  void command(std::int32_t c) {
    runner->start_enemy_action(1);
    hand().state_timer = c;
  }

 private:
  static kv::test::enemies::FightOptions options(std::int32_t gap, int frames) {
    kv::test::enemies::FightOptions o;
    o.makers = {create_enemy_magichand};
    o.enemies = {PartyRecordBuilder().id(84).hp(4000, 4000, 2000).field(3, 40, 40, 40)};
    o.party = {PartyRecordBuilder().id(1).hp(1000, 1000, 1000).field(3, 100, 100, 100)};
    o.sound_effects = 96;
    o.frames = frames;
    o.face_plus_x = false;
    o.gap = gap;
    return o;
  }
  bool made_anchors_ = false;
};

// Types 84, 85 and 86 fight as the Magichand while its module is loaded, with no report; its think is empty.
TEST(Magichand, FactoryMakesItForItsThreeTypesAndItsThinkDoesNothing) {
  const std::unique_ptr<EnemyUnit> sample = create_enemy_magichand();
  const EnemyUnit& want = *sample;
  EXPECT_NE(typeid(want), typeid(EnemyUnit));
  for (const int type : {84, 85, 86}) {
    SCOPED_TRACE(type);
    ASSERT_NE(expect_made_as("magichand", type, want), nullptr);
  }
  clear_kind_modules();

  MagichandFight f(300);
  RngDrawLog draws = RngDrawLog::Scripted({0, 0, 0, 0}, 0);
  f.hand().choose_target();
  EXPECT_EQ(draws.count(), 0u);
  EXPECT_EQ(f.hand().action, 0);
  EXPECT_EQ(f.hand().state, kEnemyIdle);
}

// The take-command animation (12 one-tick frames) plays out; on the 13th frame its end is seen and the command 0..3
// starts attack 2..5 during the fight; outside it the hand only goes idle. Counter C is cleared for the attack.
TEST(Magichand, CommandBecomesItsAttackOnlyDuringTheFight) {
  struct Case {
    std::int32_t command;
    std::uint8_t battle_state;
    std::uint8_t action;
    std::uint8_t state;
  };
  for (const Case c : {Case{0, kStateFight, 2, 10}, Case{1, kStateFight, 3, 11}, Case{2, kStateFight, 4, 12},
                       Case{3, kStateFight, 5, 13}, Case{0x102, kStateFight, 4, 12}, Case{1, 3, 0, kEnemyIdle}}) {
    SCOPED_TRACE(c.command * 10 + c.battle_state);
    MagichandFight f(3000);
    f.command(c.command);
    f.hand().action_counter_c = 77;
    battle_globals().state = c.battle_state;
    for (int i = 0; i < 12; ++i) {
      f.runner->run(1, false);
      ASSERT_EQ(f.hand().state, kEnemyAttack1) << i;
    }
    f.runner->run(1, false);
    EXPECT_EQ(f.hand().action, c.action);
    EXPECT_EQ(f.hand().state, c.state);
    EXPECT_EQ(f.hand().action_counter_c, 0);
    // A new attack starts its counter A at 0; going idle keeps it.
    EXPECT_EQ(f.hand().state_timer, c.action != 0 ? 0 : c.command);
    EXPECT_EQ(f.hand().facing[0], 0x30000);
  }
}

// The beam: sound 64 once from frame index 4; the radius grows 8 a tick from frame 4 (ticks 1..25 reach 200),
// and from the 26th growing tick the box is live and the member 1000 units ahead is hit every frame until the
// animation ends; one whose body ends 10 units short of the
// beam's start is never hit.
TEST(Magichand, BeamHitsOnlyOnceFullGrownAndEndsWithItsAnimation) {
  MagichandFight f(1000, 40);
  f.runner->start_enemy_action(2);
  std::vector<int> hit_frames;
  std::vector<std::int32_t> radius;
  std::vector<std::uint32_t> sounds;
  int end_frame = -1;
  for (int i = 0; i < 60 && end_frame < 0; ++i) {
    // The member is stood up again each frame (a hit knocks it back and takes its body box away).
    f.member().untouchable = 0;
    f.member().state = 0;
    f.member().pending_knockback = 0;
    f.place_member(1000, 0);
    const MoveRun run = f.runner->run(1, false);
    if (run.member_damage[0] > 0) hit_frames.push_back(i);
    radius.push_back(f.hand().state_timer);
    for (const std::uint32_t s : run.all_sounds()) sounds.push_back(s);
    if (f.hand().state == kEnemyIdle) end_frame = i;
  }
  // Frames 0..3 are frame indexes 0..3: nothing grows; frame 4 is the first with index 4.
  EXPECT_EQ(radius[3], 0);
  EXPECT_EQ(radius[4], 8);
  EXPECT_EQ(radius[28], 200);
  EXPECT_EQ(std::count(sounds.begin(), sounds.end(), 64u), 1);
  ASSERT_FALSE(hit_frames.empty());
  EXPECT_EQ(hit_frames.front(), 29);
  EXPECT_EQ(end_frame, 40);
  EXPECT_EQ(hit_frames.back(), 39);
  EXPECT_EQ(hit_frames.size(), 11u);

  MagichandFight behind(370, 40);
  behind.runner->start_enemy_action(2);
  const MoveRun run = behind.runner->run(60);
  EXPECT_EQ(run.member_damage[0], 0);
}

// The volley (a 200-frame animation, so that the frame index does not wrap) fires one shot per two ticks from
// frame index 4 until 120 ticks have passed: at one tick a frame
// frames 4..120 give 117 ticks, 58 shots (a shot every other frame); at two ticks a frame it ends after 61 frames
// (122 ticks), shots on frames 2..60, one a frame. Two draws a shot.
TEST(Magichand, VolleyFiresOneShotPerTwoTicks) {
  struct Case {
    std::int32_t ticks;
    int end_frame;
    std::size_t shots;
    int first_shot_frame;
    int second_shot_frame;
  };
  for (const Case c : {Case{1, 120, 58, 5, 7}, Case{2, 60, 59, 2, 3}}) {
    SCOPED_TRACE(c.ticks);
    MagichandFight f(3000, 200);
    f.runner->start_enemy_action(3);
    battle_globals().ticks = c.ticks;
    const MoveRun run = f.runner->run(200);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.end_frame, c.end_frame);
    EXPECT_EQ(shot_count(run, 22), c.shots);
    ASSERT_GE(run.shots.size(), 2u);
    EXPECT_EQ(run.shots[0].frame, c.first_shot_frame);
    EXPECT_EQ(run.shots[1].frame, c.second_shot_frame);
    EXPECT_EQ(run.shots[0].position[0], 460 * kUnit);
    EXPECT_EQ(run.shots[0].position[1], 152 * kUnit);
    EXPECT_EQ(run.draws.size(), 2 * c.shots);
    EXPECT_EQ(kv::test::moves::count_sound(run, 45), 1u);
  }
}

// The heal: sound 22 once; 3 + rng_below(3) sparkles every two ticks (a kind draw and two position draws
// each); a quarter of max HP (1000 of 4000) back after 51 ticks and again after 102.
TEST(Magichand, HealRestoresAQuarterEvery51Ticks) {
  MagichandFight f(3000, 120);
  f.runner->start_enemy_action(4);
  const MoveRun first = f.runner->run(50, false);
  EXPECT_EQ(first.enemy_damage[0], 0);
  EXPECT_EQ(kv::test::moves::count_sound(first, 22), 1u);
  EXPECT_EQ(kv::test::moves::count_sound(first, 19), 0u);
  // 50 ticks: 25 sparkles.
  EXPECT_EQ(first.sprites.size(), 25u);
  EXPECT_EQ(first.draws.size(), 75u);
  const MoveRun second = f.runner->run(1, false);
  EXPECT_EQ(second.enemy_damage[0], -1000);
  EXPECT_EQ(kv::test::moves::count_sound(second, 19), 1u);
  const MoveRun third = f.runner->run(51, false);
  EXPECT_EQ(third.enemy_damage[0], -1000);
  EXPECT_EQ(f.hp(f.hand()), 4000);
  EXPECT_EQ(kv::test::moves::count_sound(third, 22), 0u);
}

// The thrown object: one kind-51 shot 400 ahead and 50 up at the member, sound 32; landing on the floor far from
// everyone it still scatters its 12 sprites and plays sound 80; on the member it hits with power 512.
TEST(Magichand, ThrownObjectLandsOrHitsAndScattersEitherWay) {
  struct Case {
    const char* name;
    std::int32_t gap, z;
    bool hits;
  };
  for (const Case& c : {Case{"lands", 1200, 600, false}, Case{"hits", 1200, 0, true}}) {
    SCOPED_TRACE(c.name);
    MagichandFight f(c.gap, 12);
    f.place_member(c.gap, c.z);
    f.runner->start_enemy_action(5);
    // Frame by frame until the object comes down (sound 80); the scattered sprites are counted in the pool then.
    MoveRun run;
    std::size_t scattered = 0;
    for (int i = 0; i < 120 && kv::test::moves::count_sound(run, 80) == 0; ++i) {
      const MoveRun one = f.runner->run(1, false);
      for (const kv::test::MoveShot& s : one.shots) run.shots.push_back(s);
      for (const auto& s : one.sounds) run.sounds.push_back(s);
      run.member_damage[0] += one.member_damage[0];
      if (kv::test::moves::count_sound(one, 80) == 0) continue;
      for (int n = 0; n < 296; ++n) {
        const Sprite* sp = sprite_at(n);
        if (sp != nullptr && sp->kind != 0) ++scattered;
      }
    }
    const auto thrown = kv::test::moves::shots_of(run, magichand_throw_step);
    ASSERT_EQ(thrown.size(), 1u);
    EXPECT_EQ(thrown[0]->position[0], 400 * kUnit);
    EXPECT_EQ(thrown[0]->position[1], -50 * kUnit);
    EXPECT_EQ(thrown[0]->target, &f.member());
    EXPECT_EQ(thrown[0]->owner, &f.hand());
    EXPECT_EQ(kv::test::moves::count_sound(run, 32), 1u);
    EXPECT_EQ(kv::test::moves::count_sound(run, 80), 1u);
    // The hit adds its own hit sprites to the 12 scattered ones.
    if (c.hits) {
      EXPECT_GE(scattered, 12u);
    } else {
      EXPECT_EQ(scattered, 12u);
    }
    EXPECT_EQ(run.member_damage[0] > 0, c.hits);
    EXPECT_EQ(f.hand().state, kEnemyIdle);
    for (unsigned i = 0; i < 64; ++i) {
      const Shot* s = shot_at(i);
      EXPECT_FALSE(s != nullptr && s->kind != 0 && s->callback == magichand_throw_step) << i;
    }
  }
}

// Once the fight is over the thrown object fades (the common shot fade, 24 ticks) and is released by the fade;
// nothing of it runs on in that frame: it does not move, land, scatter or sound.
TEST(Magichand, ThrownObjectReleasedByItsFadeStopsThere) {
  MagichandFight f(3000, 12);
  f.place_member(3000, 900);
  f.runner->start_enemy_action(5);
  const MoveRun first = f.runner->run(1, false);
  const auto thrown = kv::test::moves::shots_of(first, magichand_throw_step);
  ASSERT_EQ(thrown.size(), 1u);
  Shot* shot = shot_at(static_cast<unsigned>(thrown[0]->slot));
  battle_globals().state = 3;
  std::int32_t last_x = shot->x;
  int frames = 0;
  std::size_t sounds_80 = 0;
  while (shot->kind != 0 && frames < 60) {
    last_x = shot->x;
    const MoveRun run = f.runner->run(1, false);
    sounds_80 += kv::test::moves::count_sound(run, 80);
    ++frames;
  }
  // The fade counter is set to 1 and grows by a tick a frame: frame n leaves it at n + 1, past 24 on frame 24.
  EXPECT_EQ(frames, 24);
  EXPECT_EQ(shot->kind, 0);
  EXPECT_EQ(shot->x, last_x);
  EXPECT_EQ(sounds_80, 0u);
}

// A hit shakes it in place: amplitude min(8, whole units of push x times 8), 20 ticks, stagger 20, idle, and it
// does not move.
TEST(Magichand, HitShakesInsteadOfKnockingBack) {
  struct Case {
    std::int32_t push;
    std::int16_t amp;
  };
  for (const Case c : {Case{0, 0}, Case{0xFFF, 0}, Case{0x1000, 8}, Case{-0x5000, 8}}) {
    SCOPED_TRACE(c.push);
    MagichandFight f(3000);
    f.runner->start_enemy_action(3);
    EnemyUnit& h = f.hand();
    h.push = {c.push, 0, 0, 0};
    h.hit_reaction();
    // begin_action draws once, which shakes: one tick used and the sign flipped.
    EXPECT_EQ(h.shake_amp, -c.amp);
    EXPECT_EQ(h.shake_time, 19);
    EXPECT_EQ(h.cooldown, 20);
    EXPECT_EQ(h.state, kEnemyIdle);
    EXPECT_EQ(h.x, 0);
  }
}


// ---- The thrown object's aim and landing, worked by hand ----

// The thrown object starts at (x + 400, y - 50, z) = (400, -50, 0) aimed at the member 600 units right: with d
// the flat distance between them (about 200 units) and n = (d / 48) >> 12 = 4, its velocity is 24 units a tick
// over the floor toward the member and (0 + 204800) / n + d / -96 in y. Each step moves, then adds 2048: after 4
// steps y = -204800 + 4 vy + 2048 x 6, just above the floor, and the 5th step takes it below the floor, so it
// lands there and is released; with the member moved away it hits nobody.
TEST(Magichand, ThrownObjectAimsByTheFlatDistanceAndLandsOnItsFifthStep) {
  MagichandFight fight(600, 30);
  EnemyUnit& h = fight.hand();
  PartyUnit& m = fight.member();
  fight.runner->start_enemy_action(5);
  h.attack_5();
  const std::vector<Shot*> thrown = kv::test::enemies::live_thrown_shots(magichand_throw_step);
  ASSERT_EQ(thrown.size(), 1u);
  Shot* s = thrown[0];
  EXPECT_EQ(s->x, 400 * kUnit);
  EXPECT_EQ(s->y, -50 * kUnit);
  EXPECT_EQ(s->z, 0);
  EXPECT_EQ(s->target, &m);
  EXPECT_EQ(s->owner, &h);
  const std::int32_t d = flat_distance({m.x, m.y, m.z}, {s->x, s->y, s->z}).raw;
  ASSERT_NEAR(d, 200 * kUnit, 2 * kUnit);
  const std::int32_t n = std::max((d / 48) >> 12, 1);
  ASSERT_EQ(n, 4);
  Vec4 v{};
  direction_flat(v, {s->x, s->y, s->z, 0}, {m.x, m.y, m.z, 0}, runtime::Whole{24});
  EXPECT_NEAR(v[0], 24 * kUnit, 24 * kUnit / 100);
  EXPECT_EQ(s->velocity[0], v[0]);
  EXPECT_EQ(s->velocity[2], v[2]);
  const std::int32_t vy = (m.y - s->y) / n + d / -96;
  EXPECT_EQ(s->velocity[1], vy);
  h.attack_5();  // counter B is set: no second object
  EXPECT_EQ(kv::test::enemies::live_thrown_shots(magichand_throw_step).size(), 1u);
  m.z = 2000 * kUnit;  // out of its way, with its body
  kv::test::enemies::give_body(m, 20, 120);
  for (int i = 0; i < 4; ++i) magichand_throw_step(s);
  EXPECT_EQ(s->y, -50 * kUnit + 4 * vy + 2048 * 6);
  EXPECT_LT(s->y, 0);
  EXPECT_EQ(s->x, 400 * kUnit + 4 * v[0]);
  EXPECT_NE(s->kind, 0);
  magichand_throw_step(s);
  EXPECT_EQ(s->kind, 0);
  EXPECT_EQ(fight.hp(m), 1000);
}

// The aim of the thrown object takes the member's z into account (200 along and 150 aside: 250 units over the
// floor, n = (250 x 4096 / 48) >> 12 = 5; about 237 units give 4 and about 242 give 5), and a member nearer than
// 48 units over the
// floor makes n = (d / 48) >> 12 = 0, which counts as 1 flight tick (no division by 0): the member 30 units
// right of the start point and 20 units aside gets a y velocity of (0 + 204800) / 1 + d / -96.
TEST(Magichand, ThrownObjectAimsOverTheFloorAlsoAtANearMember) {
  struct Case {
    const char* name;
    std::int32_t member_x, member_z;  // units
    std::int32_t n;
  };
  const Case cases[] = {{"far, aside", 600, 150, 5},
                        {"near", 430, 20, 1},
                        {"about 237 away: 4 ticks", 637, 0, 4},
                        {"about 242 away: 5 ticks", 642, 0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MagichandFight fight(c.member_x, 30);
    EnemyUnit& h = fight.hand();
    PartyUnit& m = fight.member();
    m.z = c.member_z * kUnit;
    fight.runner->start_enemy_action(5);
    h.attack_5();
    const std::vector<Shot*> thrown = kv::test::enemies::live_thrown_shots(magichand_throw_step);
    ASSERT_EQ(thrown.size(), 1u);
    const Shot* s = thrown[0];
    const std::int32_t d = flat_distance({m.x, m.y, m.z}, {s->x, s->y, s->z}).raw;
    EXPECT_EQ(std::max((d / 48) >> 12, 1), c.n);
    Vec4 v{};
    direction_flat(v, {s->x, s->y, s->z, 0}, {m.x, m.y, m.z, 0}, runtime::Whole{24});
    EXPECT_EQ(v[2] > 0, c.member_z > 0);
    EXPECT_EQ(s->velocity[0], v[0]);
    EXPECT_EQ(s->velocity[2], v[2]);
    EXPECT_EQ(s->velocity[1], (m.y - s->y) / c.n + d / -96);
  }
}

}  // namespace
}  // namespace kv::game::battle
