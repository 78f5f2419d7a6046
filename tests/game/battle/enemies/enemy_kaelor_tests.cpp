// Enemy kinds: the two leaping slashers with marks, trails and waves, played through MoveRunner.
#include "game/battle/enemies/enemy_kaelor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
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
#include "game/battle/sound/battle_sound.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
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
namespace moves = kv::test::moves;

using kv::test::kUnit;
using kv::test::enemies::kSlotZeroType;

using kv::test::enemies::Create;
using kv::test::enemies::dynamic_class;

using kv::test::enemies::live_thrown_shots;

using kv::test::enemies::task_alive;

// One slasher in enemy slot 0 (900 HP) on animations of `frames` one-tick frames (attack boxes live on the frames
// listed), the member `gap` units to its left on the same line.
class Slasher : public kv::test::enemies::SlotZeroDuel {};

// ---- Creation ----

// Each kind comes from a slot-0 monster type while its module is in code slot 0, with no "not ported" report.
TEST_F(Slasher, FactoryMakesEachKindFromItsModuleWithoutReport) {
  const struct {
    const char* name;
    Create direct;
  } kinds[] = {{"kaelor", create_enemy_kaelor}, {"drouth", create_enemy_drouth}};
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
    EXPECT_EQ(log.text().find("not ported"), std::string::npos) << log.text();
    disc::code_module_reset();
    enemy_registry_reset();
  }
}

// ---- Think ----

// The Kaelor tries the ground wave, the slash and the leap in that order (each a reach draw below its chance,
// then the approach draw below 25000); the first that succeeds clears counters A to D. The Drouth tries the
// leap (clearing C) and the floor wave (clearing D). Else the base think.
TEST_F(Slasher, ThinkTriesEachKindsAttacksInOrder) {
  struct Case {
    const char* name;
    Create factory;
    std::vector<std::uint32_t> script;
    std::uint8_t action;  // 0: the base think
    std::int32_t a, c, d;
  };
  const Case cases[] = {
      {"kaelor wave", create_enemy_kaelor, {3999, 24999}, 4, 0, 0, 0},
      {"kaelor wave refused by the approach draw", create_enemy_kaelor, {3999, 25000, 11999, 0}, 3, 0, 0, 0},
      {"kaelor slash", create_enemy_kaelor, {4000, 11999, 0}, 3, 0, 0, 0},
      {"kaelor leap", create_enemy_kaelor, {4000, 12000, 8191, 0}, 2, 0, 0, 0},
      {"kaelor base", create_enemy_kaelor, {4000, 12000, 8192}, 0, 5, 5, 5},
      {"drouth leap", create_enemy_drouth, {8191, 0}, 3, 5, 0, 5},
      {"drouth floor wave", create_enemy_drouth, {8192, 4095, 0}, 2, 5, 5, 0},
      {"drouth base", create_enemy_drouth, {8192, 4096}, 0, 5, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveRunner& r = make(c.factory, 200);
    EnemyUnit& e = r.enemy();
    e.state_timer = 5;
    e.action_counter_c = 5;
    e.action_counter_d = 5;
    e.action = 0;
    const RngDrawLog log = RngDrawLog::Scripted(c.script, 0x7FFF);
    e.choose_target();
    if (c.action != 0) {
      EXPECT_EQ(e.action, c.action);
      EXPECT_EQ(log.count(), c.script.size());
      EXPECT_EQ(e.target, &r.member());
      EXPECT_EQ(e.state_timer, c.a);
    } else {
      EXPECT_TRUE(e.action < 2 || e.action > 4) << int(e.action);
    }
    EXPECT_EQ(e.action_counter_c, c.c);
    EXPECT_EQ(e.action_counter_d, c.d);
  }
}

// ---- The leaping slash ----

// Take-off at the kind's frame index, toward the target, at the kind's speeds; the flight under the kind's
// gravity lands on the floor in the worked-out flight frame (Kaelor: y after n frames -20480 n + 384 n (n - 1),
// first above the floor at n = 55; Drouth: -24576 n + 512 n (n - 1), n = 50) with sound 30 and 8 dust sprites.
// Something right above the unit stops the leap at once in the air (airborne state 2), and it falls under the
// common gravity. Only the Drouth keeps an afterimage, told to finish when the action ends.
TEST_F(Slasher, LeapTakesOffFliesAndLandsWithTheKindsNumbers) {
  struct Case {
    const char* name;
    Create factory;
    std::int32_t kind;
    int takeoff_frame;
    std::int32_t vy, vx, gravity;
    int landing_flight_frame;
    bool afterimage;
  };
  const Case cases[] = {
      {"kaelor", create_enemy_kaelor, 2, 3, -20480, 7 * kUnit, 768, 55, false},
      {"drouth", create_enemy_drouth, 3, 1, -24576, 6 * kUnit, 1024, 50, true},
  };
  for (const Case& c : cases) {
    for (bool ceiling : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ceiling ? ", something above" : ", open sky"));
      MoveRunner& r = make(c.factory, 600);
      EnemyUnit& e = r.enemy();
      PartyUnit& m = r.member();
      const std::int32_t floor = e.floor_below().raw;
      ASSERT_EQ(e.y, floor);
      r.start_enemy_action(c.kind);
      int last_index = -1;
      std::int32_t x_before = e.x;
      for (int f = 0; f < 20 && e.action_counter_c == 0; ++f) {
        last_index = static_cast<std::int8_t>(e.frame);
        x_before = e.x;
        r.run(1, false);
      }
      ASSERT_EQ(e.action_counter_c, 1);
      EXPECT_EQ(last_index, c.takeoff_frame) << "the frame index the take-off frame read";
      EXPECT_EQ(e.facing[0], -64 * kUnit);  // 64 units toward the member on its left
      EXPECT_EQ(e.x, x_before - c.vx);
      EXPECT_EQ(e.y, floor + c.vy);
      EXPECT_EQ(e.velocity[1], c.vy + c.gravity);
      EXPECT_EQ(e.launched, 1);
      EXPECT_EQ(e.ground_state, 1);
      EXPECT_EQ(e.afterimage != nullptr, c.afterimage);
      Afterimage* kept = e.afterimage;
      if (ceiling) {
        m.x = e.x;
        m.z = e.z;
        m.y = e.y - 30 * kUnit;
        const MoveRun bump = r.run(1, false);
        EXPECT_EQ(e.ground_state, 2);
        EXPECT_EQ(e.launched, 0);
        EXPECT_GE(moves::count_sound(bump, 30), 1u);
        m.x = e.x - 600 * kUnit;
        const MoveRun fall = r.run(40, false);
        EXPECT_EQ(e.y, e.floor_below().raw) << "the common fall brought it down";
        continue;
      }
      int flight = 1;
      MoveRun landing;
      while (e.launched != 0 && flight < 80) {
        landing = r.run(1, false);
        ++flight;
      }
      EXPECT_EQ(flight, c.landing_flight_frame);
      EXPECT_EQ(e.y, floor);
      EXPECT_EQ(e.velocity[1], 0);
      EXPECT_EQ(e.ground_state, 0);
      EXPECT_GE(moves::count_sound(landing, 30), 1u);
      EXPECT_EQ(moves::sprites_of(landing, 43), 8u);
      const std::int32_t x_landed = e.x;
      const MoveRun rest = r.run(90);
      EXPECT_TRUE(rest.ended);
      EXPECT_EQ(e.x, x_landed) << "no forward speed once landed";
      EXPECT_EQ(e.afterimage, nullptr);
      if (c.afterimage) {
        ASSERT_TRUE(task_alive(kept));
        EXPECT_EQ(kept->stop, 1);
      }
    }
  }
}

// The slash's push: the Kaelor pushes straight away (9999, no vertical part) up to frame index 8 and along the
// slash angle (2503 facing left: upward) from 9; the Drouth the other way round. Each Kaelor hit leaves a ground
// mark under the hit point, mirrored (work0 1) for late frames. (Counter C set: no take-off, so the unit stays
// beside the member, which stands on its right where the fixture's attack boxes reach.)
TEST_F(Slasher, SlashPushAndGroundMarkFollowTheFrameIndex) {
  struct Case {
    const char* name;
    Create factory;
    std::int32_t kind;
    int boxed_frame;
    bool along_slash;
    bool mark;
    std::int32_t mark_work0;
  };
  const Case cases[] = {
      {"kaelor early", create_enemy_kaelor, 2, 5, false, true, 0},
      {"kaelor late", create_enemy_kaelor, 2, 10, true, true, 1},
      {"drouth early", create_enemy_drouth, 3, 5, true, false, 0},
      {"drouth late", create_enemy_drouth, 3, 10, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveRunner& r = make(c.factory, -30, {c.boxed_frame});
    EnemyUnit& e = r.enemy();
    PartyUnit& m = r.member();
    r.start_enemy_action(c.kind);
    e.action_counter_c = 1;
    MoveRun hit;
    int f = 0;
    for (; f < 30 && e.hit_landed == 0 && m.push[0] == 0 && m.push[1] == 0; ++f) hit = r.run(1, false);
    ASSERT_LT(f, 30) << "no hit";
    EXPECT_EQ(static_cast<std::int8_t>(e.frame), c.boxed_frame + 1) << "hit on the frame after the boxed one";
    if (c.along_slash) {
      EXPECT_LT(m.push[1], 0);
    } else {
      EXPECT_EQ(m.push[1], 0);
      EXPECT_GT(m.push[0], 0) << "away from the attacker, to the right";
    }
    const std::vector<const kv::test::MoveShot*> marks = moves::shots_of(hit, kaelor_mark_step);
    ASSERT_EQ(marks.size(), c.mark ? 1u : 0u);
    if (!c.mark) continue;
    EXPECT_EQ(marks[0]->position[1], e.floor_below().raw);
    EXPECT_EQ(marks[0]->owner, &e);
    EXPECT_EQ(marks[0]->target, &m);
    const Shot* mark = shot_at(static_cast<unsigned>(marks[0]->slot));
    EXPECT_EQ(mark->work0, c.mark_work0);
    EXPECT_EQ(mark->facing[0], e.facing[0]);
    // The mark plays its animation once and goes.
    r.run(100, false);
    EXPECT_TRUE(live_thrown_shots(kaelor_mark_step).empty());
  }
}

// ---- EnemyKaelor ----

// Kind 3: one trail shot placed at the Kaelor on the first frame, owned by it and aimed at its target; the trail
// goes at the end of its animation.
TEST_F(Slasher, KaelorSlashLeavesOneTrail) {
  MoveRunner& r = make(create_enemy_kaelor, 300);
  EnemyUnit& e = r.enemy();
  r.start_enemy_action(3);
  const MoveRun run = r.run(120);
  EXPECT_TRUE(run.ended);
  const std::vector<const kv::test::MoveShot*> trails = moves::shots_of(run, kaelor_trail_step);
  ASSERT_EQ(trails.size(), 1u);
  EXPECT_EQ(trails[0]->frame, 0);
  EXPECT_EQ(trails[0]->position[0], e.x);
  EXPECT_EQ(trails[0]->position[1], e.y);
  EXPECT_EQ(trails[0]->owner, &e);
  EXPECT_EQ(trails[0]->target, &r.member());
  r.run(100, false);
  EXPECT_TRUE(live_thrown_shots(kaelor_trail_step).empty());
}

// Kind 4: one kind-10 sprite at the start, exactly one wave (from frame index 3 on) however long the animation
// plays, flying at 24 units a tick the way the Kaelor faces with an afterimage bound to it; with nobody in its
// way it starts fading once past 24 ticks and, released, tells its afterimage to finish.
TEST_F(Slasher, KaelorGroundWaveFiresOnceAndFadesAway) {
  MoveRunner& r = make(create_enemy_kaelor, 600);
  EnemyUnit& e = r.enemy();
  r.start_enemy_action(4);
  MoveRun first;
  int f = 0;
  std::size_t kind10 = 0;
  for (; f < 20 && live_thrown_shots(kaelor_wave_step).empty(); ++f) {
    first = r.run(1, false);
    kind10 += moves::sprites_of(first, 10);
  }
  ASSERT_EQ(live_thrown_shots(kaelor_wave_step).size(), 1u);
  EXPECT_EQ(static_cast<std::int8_t>(e.frame), 3) << "fired once frame index 3 was drawn";
  Shot* wave = live_thrown_shots(kaelor_wave_step)[0];
  EXPECT_EQ(wave->velocity[0], -0x18000);
  EXPECT_EQ(wave->owner, &e);
  EXPECT_EQ(wave->work2, 1);
  Afterimage* ghost = bound_afterimage(wave);
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->source, wave);

  const MoveRun rest = r.run(200, false);
  kind10 += moves::sprites_of(rest, 10);
  EXPECT_EQ(kind10, 1u);
  EXPECT_TRUE(moves::shots_of(rest, kaelor_wave_step).empty()) << "no second wave";
  EXPECT_EQ(wave->kind, 0) << "faded out";
  EXPECT_EQ(bound_afterimage(wave), nullptr);
  EXPECT_EQ(r.run(1, false).member_damage[0], 0);
  if (task_alive(ghost)) {
    EXPECT_EQ(ghost->stop, 1);
  }
}

// A wave that reaches the member hits once (push along its travel), leaves a kind-12 spark where it is, clears
// the Kaelor's animation hold, tells its afterimage to finish and goes.
TEST_F(Slasher, KaelorGroundWaveHitsOnceAndGoes) {
  std::vector<int> all;
  for (int i = 0; i < 90; ++i) all.push_back(i);
  MoveRunner& r = make(create_enemy_kaelor, 90, all);
  EnemyUnit& e = r.enemy();
  PartyUnit& m = r.member();
  r.start_enemy_action(4);
  for (int f = 0; f < 20 && live_thrown_shots(kaelor_wave_step).empty(); ++f) r.run(1, false);
  ASSERT_EQ(live_thrown_shots(kaelor_wave_step).size(), 1u);
  Shot* wave = live_thrown_shots(kaelor_wave_step)[0];
  Afterimage* ghost = bound_afterimage(wave);
  ASSERT_NE(ghost, nullptr);
  e.hit_stop = 3;
  MoveRun hit;
  for (int f = 0; f < 40 && wave->kind != 0; ++f) hit = r.run(1, false);
  ASSERT_EQ(wave->kind, 0);
  EXPECT_EQ(e.hit_stop, 0);  // the owner's animation hold
  EXPECT_LT(m.push[0], 0) << "pushed along the wave's travel (angle 2048)";
  int sparks = 0;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    const Sprite* sp = sprite_at(i);
    if (sp != nullptr && sp->kind == 12) {
      ++sparks;
      EXPECT_EQ(sp->depth_bias, 3);
    }
  }
  EXPECT_EQ(sparks, 1);
  EXPECT_EQ(bound_afterimage(wave), nullptr);
  if (task_alive(ghost)) {
    EXPECT_EQ(ghost->stop, 1);
  }
}

// The battle's clean-up deletes every effect task while a wave flies: the binding clears with the task, the
// wave flies on and fades without reaching the freed task, and the next wave in the same slot binds a fresh,
// live afterimage (the sanitizers watch).
TEST_F(Slasher, KaelorWaveOutlivesItsAfterimageWithoutReachingAFreedTask) {
  MoveRunner& r = make(create_enemy_kaelor, 600);
  r.start_enemy_action(4);
  for (int f = 0; f < 20 && live_thrown_shots(kaelor_wave_step).empty(); ++f) r.run(1, false);
  ASSERT_EQ(live_thrown_shots(kaelor_wave_step).size(), 1u);
  Shot* wave = live_thrown_shots(kaelor_wave_step)[0];
  ASSERT_NE(bound_afterimage(wave), nullptr);

  effect_tasks_destroy_all();
  EXPECT_EQ(bound_afterimage(wave), nullptr);
  r.run(200, false);
  EXPECT_EQ(wave->kind, 0);

  r.start_enemy_action(4);
  for (int f = 0; f < 20 && live_thrown_shots(kaelor_wave_step).empty(); ++f) r.run(1, false);
  ASSERT_EQ(live_thrown_shots(kaelor_wave_step).size(), 1u);
  Shot* again = live_thrown_shots(kaelor_wave_step)[0];
  EXPECT_EQ(again, wave) << "the same slot";
  Afterimage* fresh = bound_afterimage(again);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(task_alive(fresh));
  EXPECT_EQ(fresh->source, again);
}

// ---- EnemyDrouth ----

// Kind 2: the first segment at the Drouth from frame index 5 on, 48 units a tick toward the target over the
// floor, with sound 52; each segment makes one successor twice its velocity ahead once 4 ticks old (4 frames
// apart); off the target's line the chain runs to the stage edge, fades there and ends.
TEST_F(Slasher, DrouthFloorWaveRunsSegmentBySegmentToTheStageEdge) {
  MoveRunner& r = make(create_enemy_drouth, 600);
  EnemyUnit& e = r.enemy();
  PartyUnit& m = r.member();
  r.start_enemy_action(2);
  MoveRun first;
  for (int f = 0; f < 20 && live_thrown_shots(drouth_wave_step).empty(); ++f) first = r.run(1, false);
  ASSERT_EQ(live_thrown_shots(drouth_wave_step).size(), 1u);
  EXPECT_EQ(static_cast<std::int8_t>(e.frame), 5) << "made once frame index 5 was drawn";
  EXPECT_EQ(moves::count_sound(first, 52), 1u);
  Shot* head = live_thrown_shots(drouth_wave_step)[0];
  const std::array<std::int32_t, 3> v = head->velocity;
  EXPECT_NEAR(v[0], -48 * kUnit, 48 * kUnit / 100);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(head->x, e.x);
  m.z = e.z + 3000 * kUnit;  // out of the wave's way
  give_body_box(m);

  struct Seen {
    const Shot* shot;
    std::int32_t x;
    std::int32_t parent_age;  // the age of the segment before it when it appeared
  };
  std::vector<Seen> seen{{head, head->x, 0}};
  std::map<const Shot*, std::int32_t> age;  // live segments by slot and the age they had last frame
  age[head] = head->work0;
  int frame = 0;
  for (; frame < 400; ++frame) {
    r.run(1, false);
    std::map<const Shot*, std::int32_t> now;
    for (Shot* s : live_thrown_shots(drouth_wave_step)) {
      const auto was = age.find(s);
      if (was == age.end() || s->work0 < was->second) seen.push_back({s, s->x, seen.back().shot->work0});
      now[s] = s->work0;
    }
    age = now;
    if (age.empty()) break;
  }
  EXPECT_LT(frame, 400) << "the chain ended";
  ASSERT_GE(seen.size(), 3u);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].x, seen[i - 1].x + 2 * v[0]);
    EXPECT_EQ(seen[i].parent_age, 5) << "made at age 4, then aged by one";
  }
  EXPECT_FALSE(head->outside_stage());
  EXPECT_EQ(r.run(1, false).member_damage[0], 0);
}

// A chain that meets the member: the segments hit it (each at most once) and a segment that has hit makes no
// successor, so the chain stops there.
TEST_F(Slasher, DrouthFloorWaveStopsWhereItHits) {
  std::vector<int> all;
  for (int i = 0; i < 90; ++i) all.push_back(i);
  MoveRunner& r = make(create_enemy_drouth, 400, all);
  EnemyUnit& e = r.enemy();
  PartyUnit& m = r.member();
  r.start_enemy_action(2);
  const MoveRun run = r.run(300, false);
  EXPECT_GT(run.member_damage[0], 0);
  EXPECT_TRUE(live_thrown_shots(drouth_wave_step).empty());
  // No segment got past the member: every hit segment stopped the chain.
  for (unsigned i = 0; i < kShotPoolSize; ++i) {
    const Shot* s = shot_at(i);
    if (s != nullptr && s->callback == drouth_wave_step) {
      EXPECT_GE(s->x, m.x - 200 * kUnit) << "slot " << i;
    }
  }
  EXPECT_LT(m.x, e.x);
}

// Kind 2 without a target, or outside the fight state, makes no segment (and still counts as done).
TEST_F(Slasher, DrouthFloorWaveNeedsATargetAndTheFight) {
  for (bool no_target : {true, false}) {
    SCOPED_TRACE(no_target ? "no target" : "not fighting");
    MoveRunner& r = make(create_enemy_drouth, 600);
    EnemyUnit& e = r.enemy();
    r.start_enemy_action(2);
    if (no_target) {
      e.target = nullptr;
    } else {
      battle_globals().state = kStateOver;
    }
    const MoveRun run = r.run(10, false);
    EXPECT_TRUE(moves::shots_of(run, drouth_wave_step).empty());
    EXPECT_EQ(moves::count_sound(run, 52), 0u);
    battle_globals().state = kStateFight;
  }
}

// A fading segment still hits (the hit test does not look at the fade), but one that its fade released in this
// frame stops there: it neither hits nor makes a successor (fade counter 24 is the last before release).
TEST_F(Slasher, DrouthSegmentReleasedByItsFadeHitsNothing) {
  std::vector<int> all;
  for (int i = 0; i < 90; ++i) all.push_back(i);
  for (const kv::test::FadeReleaseCase& c : kv::test::kFadeReleaseCases) {
    SCOPED_TRACE(c.name);
    MoveRunner& r = make(create_enemy_drouth, -30, all);
    const kv::test::enemies::SegmentFrame frame = kv::test::enemies::run_segment_on_member(r, drouth_wave_step, c.fade);
    EXPECT_EQ(frame.released, c.released);
    EXPECT_EQ(frame.damage > 0, !c.released) << frame.damage;
    EXPECT_EQ(frame.live, c.released ? 0u : 1u) << "no successor while fading";
  }
}

// Kind 1 of the Drouth is the base strike: animation 4 played once with its contact hit, then idle.
TEST_F(Slasher, DrouthKindOneIsTheBaseStrike) {
  std::vector<int> all;
  for (int i = 0; i < 12; ++i) all.push_back(i);
  MoveRunner& r = make(create_enemy_drouth, -30, all, 12);
  EnemyUnit& e = r.enemy();
  r.start_enemy_action(1);
  const MoveRun first = r.run(1, false);
  EXPECT_EQ(e.anim, 4);
  const MoveRun run = r.run(40);
  EXPECT_TRUE(run.ended);
  EXPECT_GT(first.member_damage[0] + run.member_damage[0], 0);
  EXPECT_EQ(e.state, kEnemyIdle);
  EXPECT_TRUE(run.shots.empty());
}

// ---- Action start ----

using kv::test::enemies::clip_marker_playing;

// Slot 33: a light hit (0) plays the sound record of roster entry 1, kind 1 entry 0, kind 2 entry 2, kinds 3 and 4
// entry 3, at the Kaelor; other kinds and missing entries play nothing.
TEST_F(Slasher, KaelorActionStartPlaysItsRosterSoundRecord) {
  MoveRunner& r = make(create_enemy_kaelor, 300);
  EnemyUnit& e = r.enemy();
  ASSERT_EQ(enemy_roster_entry(0), nullptr);
  // Three records of 64 bytes in one kept block, each starting with its own marker (0x10 + entry).
  std::vector<std::uint8_t> block(3 * 64);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0x10 + i / 64);
  const std::vector<std::uint8_t>* kept = enemy_kind_block_keep(block);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(enemy_roster_append(kept->data() + 64 * i));
  const struct {
    std::int32_t kind;
    int marker;  // -1: nothing
  } cases[] = {{0, 0x11}, {1, 0x10}, {2, 0x12}, {3, -1}, {4, -1}, {5, -1}, {-1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    r.sounds().clear();
    e.on_begin_action(c.kind);
    EXPECT_EQ(clip_marker_playing(), c.marker);
  }
  // With entry 3 present, kinds 3 and 4 play it.
  std::vector<std::uint8_t> more(64, 0x13);
  ASSERT_TRUE(enemy_roster_append(enemy_kind_block_keep(more)->data()));
  for (std::int32_t kind : {3, 4}) {
    SCOPED_TRACE(kind);
    r.sounds().clear();
    e.on_begin_action(kind);
    EXPECT_EQ(clip_marker_playing(), 0x13);
  }
}

}  // namespace
}  // namespace kv::game::battle
