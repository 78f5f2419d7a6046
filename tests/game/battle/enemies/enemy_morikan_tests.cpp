// Enemy kinds: the morikan and the enemy death burst, played through MoveRunner.
#include "game/battle/enemies/enemy_morikan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/units/enemy_base.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::MoveRun;
using kv::test::MoveRunner;
using kv::test::MoveRunnerOptions;
using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
using kv::test::enemies::units;
using kv::test::enemies::StillMember;
using kv::test::enemies::party_records;
using kv::test::enemies::all_boxed;
using kv::test::enemies::expect_types_made_as;
using kv::test::enemies::load_indexed_module;
using kv::test::enemies::run_shots;

constexpr std::size_t kMorikanRow = 26;

// ---- Creation through the factory ----

// A rock as the rain makes it (owner the morikan, its sprite set shared) at (x, y, z) units, falling `fall`
// (1.12 units a tick).
Shot* drop_rock(EnemyUnit& owner, std::int32_t x, std::int32_t y, std::int32_t z, std::int32_t fall = 0x18000) {
  Shot* rock = shot_spawn_51(morikan_rock_step);
  if (rock == nullptr) return nullptr;
  rock->x = units(x);
  rock->y = units(y);
  rock->z = units(z);
  rock->velocity[1] = fall;
  rock->owner = &owner;
  owner.share_sprite_set(rock);
  return rock;
}

// Runs single frames until the shot's slot is free; the frame (0 = the first) in which it was released, or -1.
int frames_until_released(MoveRunner& runner, const Shot* shot, int limit) {
  for (int f = 0; f < limit; ++f) {
    runner.run(1, false);
    if (shot->kind == 0) return f;
  }
  return -1;
}

// One frame of the live effect tasks (the runner does not run the task layers); a task may end in its update.
void run_effect_tasks() {
  const auto live = effect_tasks();
  const std::vector<Task*> tasks(live.begin(), live.end());
  for (Task* t : tasks) {
    const auto now = effect_tasks();
    if (std::find(now.begin(), now.end(), t) != now.end()) t->update();
  }
}

using kv::test::enemies::task_alive;

class EnemyMorikanFactory : public kv::test::enemies::EnemyCreation {};

// Every monster type routed to the slot-0 entry of the morikan gets the morikan class once its module is
// loaded, with no "not ported" or module report.
TEST_F(EnemyMorikanFactory, TypesOfItsRoutineGetTheClassWithoutReport) {
  const EnemyKind* kind = load_indexed_module(kMorikanRow, "morikan");
  ASSERT_NE(kind, nullptr);
  ASSERT_EQ(enemy_slot_kind(kind->slot_group), static_cast<std::int32_t>(kMorikanRow));

  const std::unique_ptr<EnemyUnit> sample = create_enemy_morikan();
  ASSERT_NE(sample, nullptr);
  const EnemyUnit& sample_unit = *sample;
  const std::type_info& morikan = typeid(sample_unit);
  EXPECT_NE(morikan, typeid(EnemyUnit));
  expect_types_made_as({34, 38, 40, 148, 188, 200}, morikan);
}

// ---- Fights ----

// A morikan (enemy slot 0) at the origin and `members` party members, all with one-tick sprite animations of
// `key_frames` frames whose attack boxes reach 40 pixels ahead; the members stand still.
class MorikanFight {
 public:
  explicit MorikanFight(int members = 1, int key_frames = 4) {
    MoveRunnerOptions options;
    options.make_enemy = [](int) { return create_enemy_morikan(); };
    options.make_member = [](int) { return std::make_unique<StillMember>(); };
    options.sound_effects = 96;
    options.enemies.push_back(PartyRecordBuilder().id(34).hp(5000, 5000, 5000).field(3, 100, 100, 100));
    options.party = party_records(members);
    runner_ = std::make_unique<MoveRunner>(options);
    data_ = kv::test::moves::one_tick_sprites(all_boxed(key_frames), key_frames, 0);
    set_ = kv::test::moves::sprite_set_over(data_);
    EnemyUnit& m = morikan();
    m.sprite_set = &set_;
    m.x = m.y = m.z = 0;
    for (int i = 0; i < members; ++i) {
      PartyUnit& p = runner_->member(i);
      p.x = units(-300 - 100 * i);
      p.y = 0;
      p.z = units(40 * i);
    }
    runtime::rng_seed(0x3301);
  }

  MoveRunner& runner() { return *runner_; }
  EnemyUnit& morikan() { return runner_->enemy(0); }
  PartyUnit& member(int i = 0) { return runner_->member(i); }

  // A body box around member i, 20 units each way and 40 up, marked live.
  void give_body(int i) { kv::test::enemies::give_body(member(i)); }
  // Takes member i out of the fight (knocked out).
  void knock_out(int i) { member(i).stats->set_u8(kStatsStatus, 1); }

 private:
  std::unique_ptr<MoveRunner> runner_;
  kv::test::SpriteDataBuilder data_;
  SpriteSet set_{};
};

std::vector<const kv::test::MoveShot*> rocks_of(const MoveRun& run) {
  return kv::test::moves::shots_of(run, morikan_rock_step);
}

class EnemyMorikan : public kv::test::enemies::ReportsCleared {};

// The think: the rock rain needs only the second draw (the in-range draw always passes the chance above every
// 15-bit value); beyond 400 units only that one draw is made. When it fails, the swoop's approach is tried
// (two draws within 250 units, one beyond), and when that fails too the base target choice runs.
TEST_F(EnemyMorikan, ThinkChoosesRockRainThenSwoopThenTheBase) {
  struct Case {
    const char* name;
    std::int32_t distance;  // of the only party member, in units along -x
    std::vector<std::uint32_t> script;
    std::uint8_t action;
    std::uint8_t state;
    std::uint32_t draws;  // 0: not checked (the base choice draws on)
  };
  const Case cases[] = {
      {"near, in-range draw at 0x7fff passes, rain", 300, {0x7fff, 24999}, 3, 11, 2},
      {"far, one draw, rain", 600, {24999}, 3, 11, 1},
      {"near, rain fails, swoop beyond 250: one draw", 300, {0, 25000, 24999}, 2, kEnemyWalk, 3},
      {"close, rain fails, swoop within 250: two draws", 200, {0, 25000, 0x3fff, 24999}, 2, kEnemyWalk, 4},
      {"close, swoop's in-range draw at the chance", 200, {0, 25000, 0x4000}, 0, 0, 0},
      {"far, both fail, base", 600, {25000, 25000}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MorikanFight fight;
    EnemyUnit& m = fight.morikan();
    fight.member().x = units(-c.distance);
    battle_globals().state = kStateFight;
    RngDrawLog log = RngDrawLog::Scripted(c.script, 0x7fff);
    m.choose_target();
    if (c.draws != 0) {
      EXPECT_EQ(log.count(), c.draws);
      EXPECT_EQ(m.action, c.action);
      EXPECT_EQ(m.state, c.state);
      EXPECT_EQ(m.target, &fight.member());
    } else {
      EXPECT_GE(log.count(), static_cast<std::uint32_t>(c.script.size()));
      EXPECT_NE(m.action, 2);
      EXPECT_NE(m.action, 3);
    }
    if (c.action == 3) {
      // The rain starts where the morikan stands: no approach, counters cleared.
      EXPECT_EQ(m.x, 0);
      EXPECT_EQ(m.state_timer, 0);
      EXPECT_EQ(m.action_counter_b, 0);
    }
  }
}

// The charged bolt: sparks gather while the charge counter is below 35, also on through the firing animation,
// the bolt leaves in the frame in which the charge animation ends (sounds 52 and 60) and the firing animation
// then plays out before the action ends.
TEST_F(EnemyMorikan, ChargedBoltFiresAsTheChargeEndsAndEndsWithTheFiringAnimation) {
  struct Case {
    int key_frames;
    std::size_t sparks;
  };
  for (const Case c : {Case{4, 8}, Case{40, 34}}) {
    SCOPED_TRACE(c.key_frames);
    MorikanFight fight(1, c.key_frames);
    MoveRunner& r = fight.runner();
    r.start_enemy_action(1);
    const MoveRun run = r.run(200);
    ASSERT_TRUE(run.ended);
    const int k = c.key_frames;
    EXPECT_EQ(run.end_frame, 2 * k);
    EXPECT_EQ(kv::test::moves::sprites_of(run, 7), c.sparks);
    for (const auto& s : run.sprites) {
      if (s.kind == 7) {
        EXPECT_LT(s.frame, std::min(2 * k, 34));
      }
    }
    ASSERT_GE(run.sounds.size(), static_cast<std::size_t>(k + 1));
    EXPECT_EQ(std::count(run.sounds[0].begin(), run.sounds[0].end(), 70u), 1);
    EXPECT_EQ(kv::test::moves::count_sound(run, 70), 1u);
    const auto& fire = run.sounds[static_cast<std::size_t>(k)];
    EXPECT_EQ(std::count(fire.begin(), fire.end(), 52u), 1);
    EXPECT_EQ(std::count(fire.begin(), fire.end(), 60u), 1);
    const auto bolts = run_shots(run, 22);
    ASSERT_EQ(bolts.size(), 1u);
    EXPECT_EQ(bolts[0]->frame, k);
    EXPECT_EQ(bolts[0]->owner, &fight.morikan());
    EXPECT_EQ(bolts[0]->target, &fight.member());
  }
}

// While paused the charge neither counts nor sparks and its animation holds; the charge sound starts with the
// first unpaused frame.
TEST_F(EnemyMorikan, PausedChargeHoldsWithoutSparks) {
  MorikanFight fight(1, 4);
  MoveRunner& r = fight.runner();
  r.start_enemy_action(1);
  battle_globals().flags = kFlagPaused;
  MoveRun run = r.run(5, false);
  EXPECT_EQ(fight.morikan().action_counter_b, 0);
  EXPECT_EQ(kv::test::moves::sprites_of(run, 7), 0u);
  EXPECT_TRUE(run.all_sounds().empty());
  EXPECT_FALSE(run.ended);
  battle_globals().flags = 0;
  run = r.run(200);
  EXPECT_EQ(run.end_frame, 8) << "the whole bolt after the pause";
  EXPECT_EQ(kv::test::moves::count_sound(run, 70), 1u);
  EXPECT_EQ(kv::test::moves::sprites_of(run, 7), 8u) << "sparks through the charge and the firing";
}

// The bolt's start (136 ahead, 140 up: the morikan faces its target at -x) and its 72-unit body.
TEST_F(EnemyMorikan, ChargedBoltStartsAheadAndAboveWithItsBody) {
  MorikanFight fight(1, 4);
  MoveRunner& r = fight.runner();
  r.start_enemy_action(1);
  const MoveRun run = r.run(5, false);
  const auto bolts = run_shots(run, 22);
  ASSERT_EQ(bolts.size(), 1u);
  const Shot* bolt = shot_at(static_cast<unsigned>(bolts[0]->slot));
  ASSERT_NE(bolt, nullptr);
  EXPECT_EQ(bolt->half_width, 72);
  EXPECT_EQ(bolt->height, 72);
  EXPECT_EQ(bolt->half_depth, 72);
  EXPECT_EQ(bolts[0]->position[0], units(-136));
  EXPECT_EQ(bolts[0]->position[2], 0);
}

// The swoop: without contact it gives up after 25 ticks, having flown 4 units a tick toward the target; with
// contact it carries the target 120 ahead with its top 420 units above the morikan, holds it (hold timer 12
// refreshed each frame) for 31 ticks and blasts it; a target out of the fight ends the action at once.
TEST_F(EnemyMorikan, SwoopGivesUpCarriesAndBlasts) {
  {
    SCOPED_TRACE("no contact");
    MorikanFight fight(1, 4);
    fight.member().x = units(-600);
    fight.runner().start_enemy_action(2);
    const MoveRun run = fight.runner().run(100);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.end_frame, 24);
    EXPECT_EQ(fight.morikan().x, units(-100));
    EXPECT_TRUE(run_shots(run, 22).empty());
  }
  {
    SCOPED_TRACE("target out");
    MorikanFight fight(1, 4);
    fight.knock_out(0);
    fight.runner().start_enemy_action(2);
    const MoveRun run = fight.runner().run(100);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.end_frame, 0);
    EXPECT_EQ(fight.morikan().x, 0);
  }
  {
    SCOPED_TRACE("contact, carry, blast");
    MorikanFight fight(1, 4);
    EnemyUnit& m = fight.morikan();
    PartyUnit& p = fight.member();
    // The fixture's attack boxes reach 160 units toward +x (the sprite is not mirrored), so the member stands
    // there.
    p.x = units(100);
    fight.give_body(0);
    fight.runner().start_enemy_action(2);
    MoveRun run = fight.runner().run(1, false);
    ASSERT_EQ(m.state_timer, 1) << "no contact on the first frame";
    EXPECT_EQ(m.action_counter_b, 0);
    // Carry: 30 frames hold the member; the 31st blasts. The hold timer is not the member's animation hold
    // (hit_stop, which its draw reads to hold its frames): that stays 0 while it is carried.
    run = fight.runner().run(30, false);
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(p.x, m.x + units(120));
    EXPECT_EQ(p.y, m.y - units(420) + units(4 * p.height));
    EXPECT_EQ(p.z, m.z);
    EXPECT_EQ(p.ground_state, 2);
    EXPECT_EQ(p.hold_timer, 12);
    EXPECT_EQ(p.hit_stop, 0);
    EXPECT_TRUE(run_shots(run, 22).empty());
    run = fight.runner().run(1, false);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(p.hold_timer, 0);
    const auto blasts = run_shots(run, 22);
    ASSERT_EQ(blasts.size(), 1u);
    EXPECT_EQ(blasts[0]->position[0], m.x + units(96));
    EXPECT_EQ(blasts[0]->position[1], m.y - units(216));
    const Shot* blast = shot_at(static_cast<unsigned>(blasts[0]->slot));
    ASSERT_NE(blast, nullptr);
    EXPECT_EQ(blast->half_width, 36);
    EXPECT_EQ(kv::test::moves::count_sound(run, 52), 1u);
    EXPECT_EQ(kv::test::moves::count_sound(run, 60), 1u);
  }
}

// The rock rain: one rock a frame from frame index 2 until the animation ends, each above a party member drawn
// at random (out members drawn again), within 32 units either way and 800 units up, falling 24 units a tick.
// Four draws per rock with everyone in: the member, the sound draw, x, z.
TEST_F(EnemyMorikan, RockRainRainsFromFrameTwoAboveDrawnMembers) {
  MorikanFight fight(4, 6);
  fight.runner().start_enemy_action(3);
  const MoveRun run = fight.runner().run(100);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.end_frame, 6);
  const auto rocks = rocks_of(run);
  ASSERT_EQ(rocks.size(), 4u);
  for (std::size_t i = 0; i < rocks.size(); ++i) {
    EXPECT_EQ(rocks[i]->frame, static_cast<int>(i) + 2);
    EXPECT_EQ(rocks[i]->owner, &fight.morikan());
  }
  // Replay the draws: member slot, sound, x and z offsets (raw % span + low end), then the rock's position.
  ASSERT_GE(run.draws.size(), 16u);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t* d = &run.draws[4 * i];
    const PartyUnit& victim = fight.member(static_cast<int>(d[0] % 4));
    const auto dx = static_cast<std::int32_t>(d[2] % 0x40000u) - 0x20000;
    const auto dz = static_cast<std::int32_t>(d[3] % 0x40000u) - 0x20000;
    EXPECT_EQ(rocks[i]->position[0], victim.x + dx);
    EXPECT_EQ(rocks[i]->position[1], victim.y - units(800));
    EXPECT_EQ(rocks[i]->position[2], victim.z + dz);
  }
  EXPECT_EQ(run.draws.size(), 16u);
}

// The rain's edge cases: a full shot pool skips rocks but still draws the members; the morikan's own target
// leaving the fight ends the rain at once; out members are drawn again.
TEST_F(EnemyMorikan, RockRainEdgeCases) {
  {
    SCOPED_TRACE("full pool");
    MorikanFight fight(4, 6);
    while (shot_spawn_51([](Shot*) {}) != nullptr) {
    }
    fight.runner().start_enemy_action(3);
    const MoveRun run = fight.runner().run(100);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.end_frame, 6);
    EXPECT_TRUE(rocks_of(run).empty());
    EXPECT_EQ(run.draws.size(), 4u);  // one member draw on each of frames 2..5
  }
  {
    SCOPED_TRACE("own target out");
    MorikanFight fight(4, 6);
    fight.knock_out(0);
    fight.runner().start_enemy_action(3);
    const MoveRun run = fight.runner().run(100);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.end_frame, 0);
    EXPECT_TRUE(rocks_of(run).empty());
    EXPECT_TRUE(run.draws.empty());
  }
  {
    SCOPED_TRACE("out members drawn again");
    MorikanFight fight(4, 3);  // one rock, on frame 2
    fight.knock_out(1);
    fight.knock_out(2);
    fight.knock_out(3);
    fight.runner().start_enemy_action(1);  // sets the target; the rain is started below
    EnemyUnit& m = fight.morikan();
    m.action = 3;
    m.begin_action();
    // Frames 0, 1: no rock. Frame 2: slots 1, 2, 3 (out) then 0; the sound draw; x; z.
    RngDrawLog::Scripted({1, 2, 3, 0, 0x4000, 5, 7});
    const MoveRun run = fight.runner().run(3, false);
    const auto rocks = rocks_of(run);
    ASSERT_EQ(rocks.size(), 1u);
    EXPECT_EQ(run.draws.size(), 7u);
    EXPECT_EQ(rocks[0]->position[0], fight.member(0).x - 0x20000 + 5);
    EXPECT_EQ(rocks[0]->position[2], fight.member(0).z - 0x20000 + 7);
    EXPECT_EQ(kv::test::moves::count_sound(run, 52), 0u);  // the sound draw had bit 0x4000 set
  }
}

// A rock's life: released on its first frame when it starts below the floor, on reaching the floor (34 frames
// from 800 units up at 24 a tick), or at the end of its fade (the fade starts once its age passes 24, and lasts
// 24 ticks). Its afterimage is made on its first running frame and told to finish as it goes.
TEST_F(EnemyMorikan, RockIsReleasedBelowTheFloorOnTheFloorOrAfterItsFade) {
  struct Case {
    const char* name;
    std::int32_t y;
    std::int32_t fall;
    int released;
  };
  const Case cases[] = {
      {"below the floor", 10, 0x18000, 0},
      {"falls to the floor", -800, 0x18000, 34},
      {"hangs and fades", -800, 0, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MorikanFight fight(1, 4);
    EnemyUnit& m = fight.morikan();
    m.cooldown = 10000;  // the morikan holds still
    Shot* rock = drop_rock(m, 500, c.y, 0, c.fall);
    ASSERT_NE(rock, nullptr);
    const std::size_t tasks_before = effect_tasks().size();
    fight.runner().run(1, false);
    ASSERT_EQ(effect_tasks().size(), tasks_before + 1) << "the rock's afterimage";
    Task* afterimage = effect_tasks().back();
    if (c.released == 0) {
      EXPECT_EQ(rock->kind, 0);
    } else {
      EXPECT_EQ(bound_afterimage(rock), afterimage);
      EXPECT_EQ(frames_until_released(fight.runner(), rock, 100) + 1, c.released);
    }
    // Told to finish: the binding is gone and the task winds down.
    EXPECT_EQ(bound_afterimage(rock), nullptr);
    if (task_alive(afterimage)) {
      EXPECT_EQ(static_cast<Afterimage*>(afterimage)->stop, 1);
    }
    EXPECT_EQ(fight.member().stats->s32(28), 1000);
  }
}

// A rock that meets a party member: one hit at power 128 (damage, sound 80), up to 8 debris sprites of kinds
// 16 to 18, a kind-17 ring at the member's floor point, the owner's animation hold cleared, the rock released;
// paused, the rock neither moves nor hits.
TEST_F(EnemyMorikan, RockHitsOnceAndLeavesDebrisAndARing) {
  MorikanFight fight(1, 4);
  EnemyUnit& m = fight.morikan();
  m.cooldown = 10000;
  PartyUnit& p = fight.member();
  p.x = units(600);
  fight.give_body(0);
  m.hit_stop = 5;
  Shot* rock = drop_rock(m, 550, -100, 0);
  ASSERT_NE(rock, nullptr);

  battle_globals().flags = kFlagPaused;
  fight.runner().run(3, false);
  EXPECT_EQ(rock->y, units(-100));
  EXPECT_EQ(effect_tasks().size(), 0u) << "no afterimage while paused";
  battle_globals().flags = 0;

  MoveRun run;
  int hit_frame = -1;
  for (int f = 0; f < 40 && rock->kind != 0; ++f) {
    run = fight.runner().run(1, false);
    if (rock->kind == 0) hit_frame = f;
  }
  ASSERT_GE(hit_frame, 0);
  EXPECT_LT(hit_frame, 6) << "released by the hit, well before the floor";
  EXPECT_GT(run.member_damage[0], 0);
  EXPECT_EQ(kv::test::moves::count_sound(run, 80), 1u);
  // The rock's own step took these after the runner's records of the frame: read the pools. The debris is
  // told apart from the damage code's hit spark by its depth bias 3.
  std::size_t debris = 0;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    const Sprite* t = sprite_at(i);
    if (t == nullptr || t->kind == 0 || t->depth_bias != 3) continue;
    EXPECT_TRUE(t->kind >= 16 && t->kind <= 18) << t->kind;
    EXPECT_GE(t->scale_x, 0x1800);
    EXPECT_LT(t->scale_x, 12000);
    EXPECT_EQ(t->scale_y, t->scale_x);
    ++debris;
  }
  EXPECT_EQ(debris, 8u);
  std::vector<const Shot*> rings;
  for (unsigned i = 0; i < kShotPoolSize; ++i) {
    const Shot* s = shot_at(i);
    if (s != nullptr && s->kind == 17) rings.push_back(s);
  }
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0]->x, p.x);
  EXPECT_EQ(rings[0]->y, p.floor_below().raw);
  EXPECT_EQ(rings[0]->z, p.z);
  EXPECT_EQ(rings[0]->work1, 14);    // palette row
  EXPECT_EQ(rings[0]->param0, 192);  // width
  EXPECT_EQ(m.hit_stop, 0);  // the owner's animation hold
  EXPECT_EQ(bound_afterimage(rock), nullptr);
}

// The battle's clean-up deletes every effect task while rocks still fly: their bindings clear with the tasks,
// the rocks run on to the floor, and a later rain binds fresh afterimages; nothing reaches a freed task (the
// sanitizers watch).
TEST_F(EnemyMorikan, RocksOutliveTheirAfterimagesWithoutReachingFreedTasks) {
  MorikanFight fight(4, 6);
  fight.runner().start_enemy_action(3);
  fight.runner().run(4, false);  // two rocks out, each with its afterimage
  std::vector<Shot*> rocks;
  for (unsigned i = 0; i < kShotPoolSize; ++i) {
    Shot* s = shot_at(i);
    if (s != nullptr && s->kind == 51 && s->callback == morikan_rock_step) rocks.push_back(s);
  }
  ASSERT_FALSE(rocks.empty());
  for (Shot* r : rocks) ASSERT_NE(bound_afterimage(r), nullptr);

  effect_tasks_destroy_all();
  for (Shot* r : rocks) EXPECT_EQ(bound_afterimage(r), nullptr);
  const MoveRun rest = fight.runner().run(60, false);
  for (Shot* r : rocks) EXPECT_EQ(r->kind, 0) << "fell to the floor";

  // Another rain: its rocks bind afterimages of their own, in the slots the first rocks left.
  fight.runner().start_enemy_action(3);
  fight.runner().run(4, false);
  int bound = 0;
  for (unsigned i = 0; i < kShotPoolSize; ++i) {
    Shot* s = shot_at(i);
    if (s != nullptr && s->kind == 51 && s->callback == morikan_rock_step) {
      Afterimage* a = bound_afterimage(s);
      ASSERT_NE(a, nullptr);
      EXPECT_TRUE(task_alive(a));
      EXPECT_EQ(a->source, s);
      ++bound;
    }
  }
  EXPECT_GT(bound, 0);
}

// A slot taken again by a new rock while the last rock's afterimage is still fading: the old task's end leaves
// the new rock's binding alone.
TEST_F(EnemyMorikan, NewRockInAReusedSlotKeepsItsAfterimageWhenTheOldOneEnds) {
  MorikanFight fight(1, 4);
  EnemyUnit& m = fight.morikan();
  m.cooldown = 10000;
  Shot* first = drop_rock(m, 500, 10, 0);  // released on its first frame
  ASSERT_NE(first, nullptr);
  fight.runner().run(1, false);
  ASSERT_EQ(first->kind, 0);
  ASSERT_EQ(effect_tasks().size(), 1u);
  Task* old_task = effect_tasks()[0];

  Shot* second = drop_rock(m, 500, -800, 0);
  ASSERT_EQ(second, first) << "the lowest free slot again";
  fight.runner().run(1, false);
  Afterimage* mine = bound_afterimage(second);
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(static_cast<Task*>(mine), old_task);
  for (int f = 0; f < 30 && task_alive(old_task); ++f) {
    fight.runner().run(1, false);
    run_effect_tasks();
  }
  ASSERT_FALSE(task_alive(old_task)) << "the old afterimage should have faded out";
  EXPECT_EQ(bound_afterimage(second), mine);
}

// The death burst of each boss kind, its row's values written out: n rays from the centre (2 units x height up)
// toward a point R units away, two rings where the row has them (the centre ring: 20 segments, 96 wide, 0 high,
// growth 96, 60 ticks, palette p1, variant 3; the floor ring: w2, h2, g2, 90 ticks, palette p2, variant 0; both
// radius 64, aux 1), the voice draw where the row has one, sounds 33 and 34; only once (counter A), the base fade
// every frame. The first ray's draws are scripted to angles 0 and 0 (raw 0 and 1024), so it ends R units ahead
// in x.
TEST_F(EnemyMorikan, DeathBurstRowsSpawnOnceThenOnlyFade) {
  struct Ring {
    std::int32_t width, height, growth, palette;
  };
  struct Case {
    const char* name;
    const DeathBurstRow* row;
    std::size_t rays;
    std::int32_t reach;  // R
    std::int32_t palette, length, half_width, speed, acceleration;
    bool rings;
    std::int32_t p1;
    Ring floor;
    bool voice;
  };
  const Case cases[] = {
      {"morikan", &kDeathBurstMorikan, 48, 1280, 4, 320, 24, 0xa000, 1024, false, 0, {}, false},
      {"kranvel", &kDeathBurstKranvel, 48, 1280, 3, 320, 24, 0x4000, 1024, true, 14, {192, 64, 64, 5}, false},
      {"nocthar", &kDeathBurstNocthar, 64, 960, 4, 640, 32, 0x4000, 2048, true, 4, {256, 64, 16, 4}, true},
      {"malvek", &kDeathBurstMalvek, 64, 960, 5, 640, 32, 0x4000, 2048, true, 5, {256, 64, 16, 5}, true},
      {"hollan", &kDeathBurstHollan, 48, 1280, 7, 320, 24, 0x4000, 1024, true, 7, {192, 64, 64, 7}, false},
      {"azrenth", &kDeathBurstAzrenth, 48, 1280, 1, 320, 24, 0x4000, 1024, true, 3, {192, 64, 64, 9}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MorikanFight fight(1, 4);
    EnemyUnit& u = fight.morikan();
    u.x = units(50);
    u.z = units(-30);
    u.height = 10;
    u.state = kEnemyFade;
    kv::test::BattleSoundProbe& probe = fight.runner().sounds();
    probe.clear();
    RngDrawLog log = RngDrawLog::Scripted({0, 1024});
    enemy_death_burst(u, *c.row);
    EXPECT_EQ(log.count(), 2u * static_cast<std::uint32_t>(c.rays) + (c.voice ? 1u : 0u));
    EXPECT_EQ(u.state_timer, 2) << "the burst sets counter A to 1, the base fade adds its tick";
    std::vector<const Shot*> rays, rings;
    for (unsigned i = 0; i < kShotPoolSize; ++i) {
      const Shot* s = shot_at(i);
      if (s != nullptr && s->kind == 50) rays.push_back(s);
      if (s != nullptr && s->kind == 17) rings.push_back(s);
    }
    ASSERT_EQ(rays.size(), c.rays);
    const std::int32_t centre_y = u.y - units(20);
    EXPECT_EQ(rays[0]->x, units(50));
    EXPECT_EQ(rays[0]->y, centre_y);
    EXPECT_EQ(rays[0]->z, units(-30));
    EXPECT_EQ(rays[0]->param0, units(50) + units(c.reach));
    EXPECT_EQ(rays[0]->param1, centre_y);
    EXPECT_EQ(rays[0]->param2, units(-30));
    for (const Shot* ray : rays) {
      EXPECT_EQ(ray->work1, c.palette);
      EXPECT_EQ(ray->work4, c.length);
      EXPECT_EQ(ray->work2, c.half_width);
      EXPECT_EQ(ray->work3, c.speed);
      EXPECT_EQ(ray->work0, c.acceleration);
    }
    ASSERT_EQ(rings.size(), c.rings ? 2u : 0u);
    if (c.rings) {
      const Shot& centre = *rings[0];
      EXPECT_EQ(centre.y, centre_y);
      EXPECT_EQ((std::array{centre.work0, centre.param0, centre.param1, centre.work2, centre.work3, centre.work1,
                            centre.param2, centre.work4, static_cast<std::int32_t>(centre.aux)}),
                (std::array{20, 96, 0, 96, 60, c.p1, 3, 64, 1}));
      const Shot& floor = *rings[1];
      EXPECT_EQ(floor.y, u.floor_below().raw);
      EXPECT_EQ((std::array{floor.work0, floor.param0, floor.param1, floor.work2, floor.work3, floor.work1,
                            floor.param2, floor.work4, static_cast<std::int32_t>(floor.aux)}),
                (std::array{20, c.floor.width, c.floor.height, c.floor.growth, 90, c.floor.palette, 0, 64, 1}));
    }
    const std::vector<std::uint32_t> heard = probe.playing();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 33u), 1);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 34u), 1);

    // The next frame: only the fade.
    probe.clear();
    RngDrawLog again;
    enemy_death_burst(u, *c.row);
    EXPECT_EQ(again.count(), 0u);
    EXPECT_EQ(u.state_timer, 3);
    EXPECT_TRUE(probe.playing().empty());
  }
}

// The morikan's own death state plays its burst (48 rays, no rings) through slot 24.
TEST_F(EnemyMorikan, KnockedOutMorikanPlaysItsBurst) {
  MorikanFight fight(1, 4);
  EnemyUnit& m = fight.morikan();
  m.state = kEnemyFade;
  const MoveRun run = fight.runner().run(2, false);
  EXPECT_EQ(run_shots(run, 50).size(), 48u);
  EXPECT_TRUE(run_shots(run, 17).empty());
  EXPECT_EQ(kv::test::moves::count_sound(run, 33), 1u);
  EXPECT_EQ(m.state_timer, 3);
}

// The walk drops one fading sprite of kind 20 a frame, none while paused.
TEST_F(EnemyMorikan, WalkDropsATrailingSpriteEachUnpausedFrame) {
  MorikanFight fight(1, 4);
  EnemyUnit& m = fight.morikan();
  fight.member().x = units(-1500);
  m.target = &fight.member();
  m.state = kEnemyWalk;
  m.action = 0;
  MoveRun run = fight.runner().run(5, false);
  EXPECT_EQ(kv::test::moves::sprites_of(run, 20), 5u);
  for (const auto& t : run.sprites) {
    const Sprite* s = sprite_at(t.slot);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->tint_kind, 2);  // fading
  }
  battle_globals().flags = kFlagPaused;
  run = fight.runner().run(3, false);
  battle_globals().flags = 0;
  EXPECT_EQ(kv::test::moves::sprites_of(run, 20), 0u);
}


// ---- Each boss kind's own burst ----

// Each of the six boss kinds, knocked out, plays its own row of the burst in its first fading frame: its number of
// rays (kind 50) with its palette row and length, its centre ring's palette (kind 17, absent for the Morikan),
// sounds 33 and 34; later frames only fade.
TEST_F(EnemyMorikan, EachBossKindBurstsWithItsOwnRowWhenKnockedOut) {
  struct Case {
    const char* name;
    std::unique_ptr<EnemyUnit> (*create)();
    std::size_t rays;
    std::int32_t palette, length;
    std::size_t rings;
    std::int32_t centre_ring_palette;
  };
  const Case cases[] = {
      {"morikan", create_enemy_morikan, 48, 4, 320, 0, 0}, {"kranvel", create_enemy_kranvel, 48, 3, 320, 2, 14},
      {"nocthar", create_enemy_nocthar, 64, 4, 640, 2, 4}, {"malvek", create_enemy_malvek, 64, 5, 640, 2, 5},
      {"hollan", create_enemy_hollan, 48, 7, 320, 2, 7},   {"azrenth", create_enemy_azrenth, 48, 1, 320, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::enemies::FightOptions o;
    o.makers = {c.create};
    o.enemies = {PartyRecordBuilder().id(34).hp(5000, 5000, 5000).field(3, 100, 100, 100)};
    o.sound_effects = 96;
    o.frames = 4;
    o.gap = 300;
    kv::test::enemies::KindFight fight(o);
    EnemyUnit& e = fight.enemy();
    e.state = kEnemyFade;
    e.state_timer = 0;
    const MoveRun first = fight.runner->run(1, false);
    const std::vector<const kv::test::MoveShot*> rays = run_shots(first, 50);
    EXPECT_EQ(rays.size(), c.rays);
    const std::vector<Shot*> live_rays = kv::test::enemies::live_shots(50);
    ASSERT_FALSE(live_rays.empty());
    EXPECT_EQ(live_rays[0]->work1, c.palette);
    EXPECT_EQ(live_rays[0]->work4, c.length);
    const std::vector<Shot*> rings = kv::test::enemies::live_shots(17);
    ASSERT_EQ(rings.size(), c.rings);
    if (c.rings != 0) EXPECT_EQ(rings[0]->work1, c.centre_ring_palette);
    EXPECT_EQ(kv::test::moves::count_sound(first, 33), 1u);
    EXPECT_EQ(kv::test::moves::count_sound(first, 34), 1u);
    const MoveRun later = fight.runner->run(5, false);
    EXPECT_TRUE(run_shots(later, 50).empty());
    EXPECT_EQ(kv::test::moves::count_sound(later, 33), 0u);
  }
}

}  // namespace
}  // namespace kv::game::battle
