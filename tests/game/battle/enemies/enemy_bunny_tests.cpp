// Enemy kinds: the bunny, the diving gargoyle and the stingray, played through MoveRunner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_bunny.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/movement.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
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

using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
using kv::test::enemies::Create;
using kv::test::enemies::expect_kind_class;
using kv::test::enemies::expect_no_enemy_reports;
using kv::test::enemies::give_body;
using kv::test::enemies::load_kind_module;
namespace moves = kv::test::moves;

using kv::test::kUnit;
constexpr std::size_t kHp = 28;

// ---- Creation ----

// Each kind comes from the factory for a monster type routed to its slot and routine once its block is in that
// slot, with no report and with its construction values.
TEST(BunnyFactory, KindsComeFromTheirModulesWithTheirValues) {
  kv::test::BattleHarness harness;
  runtime::warn_once_reset();
  kv::test::LogCapture log;
  struct Case {
    const char* kind;
    Create create;
    std::int16_t hover, hit, critical;
  };
  for (const Case& c :
       {Case{"bunny", create_enemy_bunny, 0, 74, 72}, Case{"gargoyle", create_enemy_gargoyle, 0, 74, 72},
        Case{"stingray", create_enemy_stingray, 8, 76, 77}}) {
    SCOPED_TRACE(c.kind);
    reset_enemy_slots();
    const EnemyKindTable& table = enemy_kind_table();
    std::size_t row = table.size();
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (std::strcmp(table[i].name, c.kind) == 0) row = i;
    }
    ASSERT_LT(row, table.size());
    int type = 0;
    for (int t = 1; t <= 207 && type == 0; ++t) {
      const auto route = enemy_type_route(t);
      if (route && route->slot == static_cast<int>(table[row].slot_group) && route->entry == table[row].entry) type = t;
    }
    ASSERT_NE(type, 0);
    load_kind_module(table[row], {0x27BDFFE8u, 0xAFBF0010u, 0x03E00008u, static_cast<std::uint32_t>(row)});
    const std::unique_ptr<EnemyUnit> made = create_enemy_unit(type);
    ASSERT_NE(made, nullptr);
    const std::unique_ptr<EnemyUnit> sample = c.create();
    expect_kind_class(*made, *sample);
    EXPECT_EQ(made->hover_amp, c.hover);
    EXPECT_EQ(made->hit_se[0], c.hit);
    EXPECT_EQ(made->hit_se[1], c.critical);
  }
  EXPECT_EQ(log.text().find("battle: monster type"), std::string::npos) << log.text();
  EXPECT_TRUE(runtime::warned_keys().empty());
  disc::code_module_reset();
  enemy_registry_reset();
  runtime::warn_once_reset();
}

// ---- Fixture ----

// The kind in enemy slot 0 at the origin facing +x with the members `gap` units ahead (member 1, when asked
// for, stands beside member 0), a seeded generator and one-tick key frames whose attack boxes are all live.
class BunnyKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    runtime::rng_reset();
    runtime::rng_seed(20261215);
  }
  void TearDown() override {
    drop();
    runtime::warn_once_reset();
  }
  void drop() {
    if (runner_ == nullptr) return;
    effect_tasks_destroy_all();
    runner_.reset();
  }
  kv::test::MoveRunner& start(Create make, std::int16_t type, std::int32_t gap = 300, int key_frames = 8,
                              int members = 1, const std::vector<int>& boxed = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    drop();
    data_ = moves::one_tick_sprites(boxed, key_frames, 0);
    set_ = moves::sprite_set_over(data_);
    kv::test::MoveRunnerOptions options;
    options.enemies = {PartyRecordBuilder().id(type).hp(5000, 5000, 5000).field(3, 400, 400, 400)};
    for (int i = 0; i < members; ++i) {
      options.party.push_back(PartyRecordBuilder().id(static_cast<std::int16_t>(i + 1)).hp(1000, 1000, 1000));
    }
    options.sound_effects = 96;
    options.make_enemy = [make](int slot) { return slot == 0 ? make() : std::make_unique<EnemyUnit>(); };
    runner_ = std::make_unique<kv::test::MoveRunner>(options);
    battle_globals().ticks = 1;
    battle_globals().flags = 0;
    EnemyUnit& e = runner_->enemy(0);
    e.sprite_set = &set_;
    e.x = e.y = e.z = 0;
    e.facing = {0x40000, 0, 0};
    for (int i = 0; i < members; ++i) {
      PartyUnit& m = runner_->member(i);
      m.x = gap * kUnit;
      m.y = 0;
      m.z = i * 10 * kUnit;
      m.facing = {0x40000, 0, 0};
      give_body(m, 20, 120);
    }
    return *runner_;
  }
  std::int32_t hp(int member) { return runner_->member(member).stats->s32(kHp); }

  kv::test::SpriteDataBuilder data_;
  SpriteSet set_{};
  std::unique_ptr<kv::test::MoveRunner> runner_;
};

// Every action kind of the three, started through the base and played by the shared update with a seeded
// generator, returns to idle without any report.
TEST_F(BunnyKinds, EveryActionKindPlaysToItsEnd) {
  struct Case {
    const char* name;
    Create create;
    std::int16_t type;
    std::int32_t kind;
  };
  const Case cases[] = {{"bunny 2", create_enemy_bunny, 127, 2},
                        {"gargoyle 2", create_enemy_gargoyle, 34, 2},
                        {"gargoyle 3", create_enemy_gargoyle, 34, 3},
                        {"stingray 2", create_enemy_stingray, 150, 2},
                        {"stingray 3", create_enemy_stingray, 150, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::MoveRunner& r = start(c.create, c.type, 60);
    r.start_enemy_action(c.kind);
    ASSERT_EQ(r.enemy(0).state, kEnemyAttack1 + c.kind - 1);
    const kv::test::MoveRun run = r.run(300);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(r.enemy(0).state, kEnemyIdle);
    expect_no_enemy_reports();
  }
}

// ---- Thinks ----

// The member stands 150 units away (inside every reach but the gargoyle's first, 120): within reach a try draws
// its chance, then its act draw; out of reach only the act draw. Every failed try falls back to the base choice
// (the walk-up, action 1).
TEST_F(BunnyKinds, ThinksTryInOrderThenTheBaseChoice) {
  struct Case {
    const char* name;
    Create create;
    std::vector<std::uint32_t> script;
    std::uint8_t action;
    std::int16_t reach;  // approach reach set by the try (-1: the base choice's own)
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"bunny throws", create_enemy_bunny, {8191, 24999}, 2, 512, 2},
      {"bunny chance missed", create_enemy_bunny, {8192}, 1, -1, 1},
      {"gargoyle flurry out of reach acts", create_enemy_gargoyle, {24999}, 2, 8, 1},
      {"gargoyle dive", create_enemy_gargoyle, {25000, 16383, 24999}, 3, 600, 3},
      {"gargoyle neither", create_enemy_gargoyle, {25000, 16384}, 1, -1, 2},
      {"stingray swoop", create_enemy_stingray, {8191, 24999}, 2, 512, 2},
      {"stingray stingers", create_enemy_stingray, {8192, 4095, 24999}, 3, 640, 3},
      {"stingray neither", create_enemy_stingray, {8192, 4096}, 1, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::MoveRunner& r = start(c.create, 150, 150);
    EnemyUnit& e = r.enemy(0);
    const RngDrawLog draws = RngDrawLog::Scripted(c.script);
    e.choose_target();
    EXPECT_EQ(draws.count(), c.draws);
    EXPECT_EQ(e.state, kEnemyWalk);
    EXPECT_EQ(e.action, c.action);
    if (c.reach >= 0) {
      EXPECT_EQ(e.keep_distance, c.reach);
    }
  }
}

// ---- Bunny ----

// Only the type-128 bunny hits what it hops into (the contact test, power 256, raises its hit-done flag).
TEST_F(BunnyKinds, OnlyTypeOneTwentyEightHitsWhileHopping) {
  for (const std::int16_t type : {127, 128}) {
    SCOPED_TRACE(type);
    kv::test::MoveRunner& r = start(create_enemy_bunny, type, 30);
    EnemyUnit& b = r.enemy(0);
    b.target = &r.member(0);
    b.fixed_destination = 1;
    b.destination = {0, 0, 600 * kUnit, 0};
    b.state = kEnemyWalk;
    b.action = 2;
    b.ground_state = 1;
    b.launched = 1;
    b.y = -20 * kUnit;
    b.velocity = {0, -0x10000, 0};
    r.run(2, false);  // the first frame's drawing makes the attack box
    EXPECT_EQ(b.hit_landed, type == 128 ? 1 : 0);
  }
}

// A bunny walking to a fixed point 300 units ahead: the take-off stretches it to 5120 and sets the hop's
// upward speed (type 128 hops harder); each later frame the frame hook eases the scale back 128 a tick, and
// the walk holds frame 0 while rising.
TEST_F(BunnyKinds, BunnyTakesOffStretchedAndEasesBack) {
  struct Case {
    std::int16_t type;
    std::int32_t up;
  };
  for (const Case& c : {Case{127, -0x10000}, Case{128, -0x18000}}) {
    SCOPED_TRACE(c.type);
    kv::test::MoveRunner& r = start(create_enemy_bunny, c.type, 1000);
    EnemyUnit& b = r.enemy(0);
    b.target = &r.member(0);
    b.fixed_destination = 1;
    b.destination = {300 * kUnit, 0, 0, 0};
    b.state = kEnemyWalk;
    b.action = 2;
    r.run(1, false);
    EXPECT_EQ(b.ground_state, 1);
    EXPECT_EQ(b.launched, 1);
    EXPECT_EQ(b.scale_y, 5120);
    EXPECT_EQ(b.velocity[1], c.up);
    EXPECT_GT(b.velocity[0], 0);
    r.run(1, false);
    EXPECT_EQ(b.scale_y, 5120 - 128);
  EXPECT_EQ(b.frame, 0) << "rising";
    EXPECT_LT(b.y, 0);
    EXPECT_EQ(b.frame, 0);  // rising, held on frame 0
  }
}

// A hop ends on the floor squashed to 3072; the next hop takes off in the eighth frame after, when the frame
// hook has brought the scale back to 4096.
TEST_F(BunnyKinds, BunnyLandsSquashedAndWaitsForTheNextHop) {
  kv::test::MoveRunner& r = start(create_enemy_bunny, 127, 1000);
  EnemyUnit& b = r.enemy(0);
  b.target = &r.member(0);
  b.fixed_destination = 1;
  b.destination = {600 * kUnit, 0, 0, 0};
  b.state = kEnemyWalk;
  b.action = 2;
  int landed_at = -1;
  for (int i = 0; i < 100 && landed_at < 0; ++i) {
    r.run(1, false);
    if (i > 0 && b.launched == 0) landed_at = i;
  }
  ASSERT_GE(landed_at, 0);
  EXPECT_EQ(b.y, 0);
  EXPECT_EQ(b.launched, 0);
  EXPECT_EQ(b.scale_y, 3072);
  EXPECT_EQ(b.frame, 1);  // falling when it landed
  const std::int32_t x_landed = b.x;
  r.run(7, false);  // 3072 + 7 x 128 = 3968: still on the floor
  EXPECT_EQ(b.launched, 0);
  EXPECT_EQ(b.scale_y, 3968);
  EXPECT_EQ(b.x, x_landed);
  r.run(1, false);  // the frame hook reaches 4096 first, then the walk takes off
  EXPECT_EQ(b.launched, 1);
  EXPECT_EQ(b.scale_y, 5120);
}

// Edge cases of the hopping walk: no way (walk answer 2) ends the walk without a hop; a hop that lands right
// on the move point with no horizontal speed starts the action at once.
TEST_F(BunnyKinds, BunnyWalkEndsWithoutAWayAndStartsOnLandingAtThePoint) {
  {
    SCOPED_TRACE("no way");
    kv::test::MoveRunner& r = start(create_enemy_bunny, 127, 1000);
    EnemyUnit& b = r.enemy(0);
    b.x = 500 * kUnit;
    b.target = nullptr;  // no move point and nothing to walk to
    b.state = kEnemyWalk;
    b.action = 2;
    r.run(1, false);
    EXPECT_EQ(b.ground_state, 0);
    EXPECT_EQ(b.launched, 0);
    EXPECT_EQ(b.action, 0);
    EXPECT_EQ(b.state, kEnemyIdle);
    EXPECT_EQ(b.y, 0);
  }
  {
    SCOPED_TRACE("lands on the point");
    kv::test::MoveRunner& r = start(create_enemy_bunny, 127, 1000);
    EnemyUnit& b = r.enemy(0);
    b.target = &r.member(0);
    b.fixed_destination = 1;
    b.destination = {0, 0, 0, 0};
    b.state = kEnemyWalk;
    b.action = 2;
    b.ground_state = 1;
    b.launched = 1;
    b.velocity = {0, 0, 0};
    r.run(1, false);
    EXPECT_EQ(b.launched, 0);
    EXPECT_EQ(b.scale_y, 3072);
    EXPECT_EQ(b.state, kEnemyAttack1 + 1);
  }
}

// Kind 2 throws one shot (kind 22) from 32 ahead and 180 up, however long the animation runs.
TEST_F(BunnyKinds, BunnyThrowsOneShot) {
  kv::test::MoveRunner& r = start(create_enemy_bunny, 127, 2000, 12);
  r.start_enemy_action(2);
  const kv::test::MoveRun run = r.run(40);
  EXPECT_TRUE(run.ended);
  ASSERT_EQ(run.shots.size(), 1u);
  EXPECT_EQ(run.shots[0].kind, 22);
  EXPECT_EQ(run.shots[0].position[0], 32 * kUnit);
  EXPECT_EQ(run.shots[0].position[1], -180 * kUnit);
  EXPECT_EQ(run.shots[0].target, &r.member(0));
}

// ---- Gargoyle ----

// The flurry's landed blow deals damage and staggers the unit hit for 16 ticks.
TEST_F(BunnyKinds, GargoyleFlurryStaggersTheUnitHit) {
  kv::test::MoveRunner& r = start(create_enemy_gargoyle, 34, 30);
  r.start_enemy_action(2);
  const kv::test::MoveRun run = r.run(1, false);
  EXPECT_GT(run.member_damage[0], 0);
  EXPECT_EQ(r.member(0).cooldown, 16);
}

// The hit-done flag clears on every frame without a live attack box, so each of the four plays (attack box on
// frame 1 of 3) lands one blow and staggers again.
TEST_F(BunnyKinds, GargoyleFlurryHitsOncePerPlay) {
  kv::test::MoveRunner& r = start(create_enemy_gargoyle, 34, 30, 3, 1, {1});
  r.start_enemy_action(2);
  int staggers = 0;
  bool ended = false;
  for (int i = 0; i < 40 && !ended; ++i) {
    r.member(0).cooldown = 0;
    r.member(0).box_valid = 1;              // knocked back, the member keeps its (fixed) body box
    r.member(0).stats->set_s32(kHp, 1000);  // and stays in the fight
    ended = r.run(1).ended;
    if (r.member(0).cooldown == 16) ++staggers;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(staggers, 4);
}

// The gargoyle's dive: without a target it dives straight down at 0x18000 after the 16-tick climb, playing
// animation 7, and lands on the floor; a dive onto a target goes at speed 24, hurts it and bounces.
TEST_F(BunnyKinds, GargoyleDivesWithItsOwnValues) {
  {
    SCOPED_TRACE("no target");
    kv::test::MoveRunner& r = start(create_enemy_gargoyle, 34, 30);
    EnemyUnit& g = r.enemy(0);
    r.member(0).z = 2000 * kUnit;
    r.start_enemy_action(3);
    g.target = nullptr;
    r.run(17, false);
    ASSERT_EQ(g.state_timer, 1);
    EXPECT_EQ(g.velocity[0], 0);
    EXPECT_EQ(g.velocity[1], 0x18000);
    r.run(1, false);
    EXPECT_EQ(g.anim, 7);
    const kv::test::MoveRun run = r.run(200);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(g.hovering, 0);
  }
  {
    SCOPED_TRACE("hit");
    kv::test::MoveRunner& r = start(create_enemy_gargoyle, 34, 30);
    EnemyUnit& g = r.enemy(0);
    r.start_enemy_action(3);
    r.run(17, false);
    ASSERT_EQ(g.state_timer, 1);
    // The dive's speed is 24 (a 1.12 unit direction times 24).
    const double speed = std::sqrt(double(g.velocity[0]) * g.velocity[0] + double(g.velocity[1]) * g.velocity[1] +
                                   double(g.velocity[2]) * g.velocity[2]);
    EXPECT_NEAR(speed, 24.0 * kUnit, 0.02 * 24 * kUnit);
    EXPECT_GT(g.velocity[1], 0);
    std::int32_t hurt = 0;
    bool bounced = false;
    for (int i = 0; i < 60 && !bounced; ++i) {
      hurt += r.run(1, false).member_damage[0];
      bounced = g.state_timer == 2;
    }
    ASSERT_TRUE(bounced);
    EXPECT_GT(hurt, 0);
  }
}

// ---- Stingray ----

// The swoop aims at the target's top and never goes below 100 units above the floor: reaching that height ends
// it (a flat target on the floor 100 units ahead, its body box off: no contact).
TEST_F(BunnyKinds, StingraySwoopStopsOneHundredUnitsAboveTheFloor) {
  kv::test::MoveRunner& r = start(create_enemy_stingray, 150, 100);
  r.member(0).height = 0;
  r.member(0).box_valid = 0;
  EnemyUnit& s = r.enemy(0);
  s.y = -200 * kUnit;
  s.hovering = 1;              // a flier, as the enemy set-up leaves it
  s.hover_height = -100 * kUnit;  // idle afterwards, it keeps that height
  r.start_enemy_action(2);
  bool ended = false;
  std::int32_t lowest = s.y;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = r.run(1).ended;
    lowest = std::max(lowest, s.y);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(lowest, -100 * kUnit);
  EXPECT_EQ(s.y, -100 * kUnit);
}

// Type 150 fires one stinger per action, 151 fires three, one per frame from frame 4 on, each with sound 58,
// placed 3 x its width step ahead, owned by the stingray and aimed at its target.
TEST_F(BunnyKinds, StingrayFiresOneOrThreeStingersFromFrameFour) {
  struct Case {
    std::int16_t type;
    std::vector<int> frames;
  };
  for (const Case& c : {Case{150, {4}}, Case{151, {4, 5, 6}}}) {
    SCOPED_TRACE(c.type);
    kv::test::MoveRunner& r = start(create_enemy_stingray, c.type, 3000, 10);
    EnemyUnit& s = r.enemy(0);
    s.half_width = 10;
    r.start_enemy_action(3);
    const kv::test::MoveRun run = r.run(40);
    EXPECT_TRUE(run.ended);
    const std::vector<const kv::test::MoveShot*> stingers = moves::shots_of(run, stingray_stinger_step);
    ASSERT_EQ(stingers.size(), c.frames.size());
    for (std::size_t i = 0; i < stingers.size(); ++i) {
      EXPECT_EQ(stingers[i]->frame, c.frames[i]);
      EXPECT_EQ(stingers[i]->position[0], 30 * kUnit);
      EXPECT_EQ(stingers[i]->owner, &s);
      EXPECT_EQ(stingers[i]->target, &r.member(0));
      EXPECT_EQ(run.sounds[static_cast<std::size_t>(c.frames[i])].size() >= 1u, true);
    }
    EXPECT_EQ(moves::count_sound(run, 58), c.frames.size());
  }
}

// A stinger over the members: its first frame hits. Owner type 150 deals no damage, 151 one application for
// the whole list; each unit hit rolls rng_below(256) against the owner's status chance; a member's ward (flag
// word 0, bit 512) resists without further draws. Petrified: status bit 0x02, sound 49; resisted: sound 79.
TEST_F(BunnyKinds, StingerHitsRollStonePerUnit) {
  struct Case {
    const char* name;
    std::int16_t type;
    std::uint8_t chance;
    std::uint32_t ward0, ward1;
    bool damage;
    std::uint8_t status0, status1;
  };
  const Case cases[] = {{"type 150, both stone", 150, 255, 0, 0, false, 2, 2},
                        {"type 150, chance 0", 150, 0, 0, 0, false, 0, 0},
                        {"type 151, one warded", 151, 255, 0, 512, true, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::MoveRunner& r = start(create_enemy_stingray, c.type, 100, 8, 2);
    EnemyUnit& ray = r.enemy(0);
    ray.inflict_chance = c.chance;
    r.member(0).effect_flags[0] = c.ward0;
    r.member(1).effect_flags[0] = c.ward1;
    Shot* shot = shot_spawn_51(stingray_stinger_step);
    ASSERT_NE(shot, nullptr);
    shot->x = 100 * kUnit;
    shot->y = -40 * kUnit;
    shot->owner = &ray;
    shot->target = &r.member(0);
    shot->boxes[2] = {Vec4{80 * kUnit, -100 * kUnit, -40 * kUnit, 0}, Vec4{120 * kUnit, 0, 40 * kUnit, 0}};
    shot->box_valid = 4;
    const std::int32_t hp0 = hp(0), hp1 = hp(1);
    runtime::rng_seed(7);
    stingray_stinger_step(shot);
    EXPECT_EQ(shot->kind, 0);  // released after its hit
    EXPECT_EQ(hp0 != hp(0), c.damage);
    EXPECT_EQ(hp1 != hp(1), c.damage);
    EXPECT_EQ(r.member(0).stats->u8(kStatsStatus) & 2, c.status0);
    EXPECT_EQ(r.member(1).stats->u8(kStatsStatus) & 2, c.status1);
  }
}

// Without a damage roll in the way the first draws are the stone rolls, one per unit in list order: a roll of
// 255 is not below a chance of 255 (member 0 resists), a roll of 0 is (member 1 turns to stone).
TEST_F(BunnyKinds, StingerStoneRollsAreOneDrawPerUnitInOrder) {
  kv::test::MoveRunner& r = start(create_enemy_stingray, 150, 100, 8, 2);
  EnemyUnit& ray = r.enemy(0);
  ray.inflict_chance = 255;
  Shot* shot = shot_spawn_51(stingray_stinger_step);
  ASSERT_NE(shot, nullptr);
  shot->x = 100 * kUnit;
  shot->y = -40 * kUnit;
  shot->owner = &ray;
  shot->target = &r.member(0);
  shot->boxes[2] = {Vec4{80 * kUnit, -100 * kUnit, -40 * kUnit, 0}, Vec4{120 * kUnit, 0, 40 * kUnit, 0}};
  shot->box_valid = 4;
  const RngDrawLog log = RngDrawLog::Scripted({255, 0}, 1);
  stingray_stinger_step(shot);
  const std::vector<std::uint32_t> draws = log.values();
  ASSERT_GE(draws.size(), 2u);
  EXPECT_EQ(draws[0], 255u);
  EXPECT_EQ(draws[1], 0u);
  EXPECT_EQ(r.member(0).stats->u8(kStatsStatus) & 2, 0);
  EXPECT_EQ(r.member(1).stats->u8(kStatsStatus) & 2, 2);
}

// A stinger flies at the middle of its target's body: half its height (height x 16384) above its feet. Started
// level with that point it flies level.
TEST_F(BunnyKinds, StingerFliesAtTheMiddleOfItsTargetsBody) {
  kv::test::MoveRunner& r = start(create_enemy_stingray, 150, 3000);
  PartyUnit& m = r.member(0);
  m.height = 20;  // a body 80 units tall: its middle 40 units up
  Shot* shot = shot_spawn_51(stingray_stinger_step);
  ASSERT_NE(shot, nullptr);
  shot->owner = &r.enemy(0);
  shot->target = &m;
  shot->x = m.x - 200 * kUnit;
  shot->y = m.y - 40 * kUnit;
  shot->z = m.z;
  stingray_stinger_step(shot);
  EXPECT_EQ(shot->velocity[1], 0);
  EXPECT_GT(shot->velocity[0], 0);
  shot_release(shot);
}

// A stinger that leaves the stage starts dying there without moving that frame, fades for 24 ticks and is
// released, telling its afterimage to finish.
TEST_F(BunnyKinds, StingerOutsideTheStageFadesAndFinishesItsAfterimage) {
  kv::test::MoveRunner& r = start(create_enemy_stingray, 150, 3000);
  Shot* shot = shot_spawn_51(stingray_stinger_step);
  ASSERT_NE(shot, nullptr);
  shot->owner = &r.enemy(0);
  shot->target = &r.member(0);
  shot->x = stage_globals().area[kAreaXMax] + kUnit;
  const std::int32_t x0 = shot->x;
  stingray_stinger_step(shot);
  EXPECT_EQ(shot->work1, 1);
  EXPECT_EQ(shot->x, x0);
  Afterimage* trail = stinger_afterimages().bound(shot);
  ASSERT_NE(trail, nullptr);
  int frames = 0;
  while (shot->kind != 0 && frames < 60) {
    stingray_stinger_step(shot);
    ++frames;
  }
  EXPECT_EQ(shot->kind, 0);
  EXPECT_EQ(frames, 24);
  EXPECT_EQ(trail->stop, 1);
}

// The stingers' afterimage map outlives the battle's effect tasks: once they are destroyed the entry holds
// nothing, and a stinger ending afterwards (or a new stinger in the same pool slot) reaches no freed task.
TEST_F(BunnyKinds, StingerAfterimageEntryClearsWhenTheTaskIsDestroyed) {
  kv::test::MoveRunner& r = start(create_enemy_stingray, 150, 3000);
  Shot* shot = shot_spawn_51(stingray_stinger_step);
  ASSERT_NE(shot, nullptr);
  shot->x = 0;
  shot->y = -40 * kUnit;
  shot->owner = &r.enemy(0);
  shot->target = &r.member(0);
  stingray_stinger_step(shot);
  ASSERT_EQ(shot->work2, 1);
  ASSERT_NE(stinger_afterimages().bound(shot), nullptr);
  effect_tasks_destroy_all();
  EXPECT_EQ(stinger_afterimages().bound(shot), nullptr);
  // The battle's last ticks: the stinger goes to its end and tells its (gone) afterimage to finish.
  battle_globals().state = 3;
  battle_globals().end_timer = 10;
  stingray_stinger_step(shot);
  stingray_stinger_step(shot);
  battle_globals().state = kStateFight;
  Shot* again = shot_spawn_51(stingray_stinger_step);
  ASSERT_NE(again, nullptr);
  again->owner = &r.enemy(0);
  again->target = &r.member(0);
  stingray_stinger_step(again);
  EXPECT_NE(stinger_afterimages().bound(again), nullptr);
  shot_release(again);
  stinger_afterimages().finish(again);
}

// A stinger whose Stingray had no target to give it has nothing to fly at: it starts dying where it was placed,
// never moves, and is released on its 24th frame (its fade counter goes 1, 2, ... and passes 24 there), telling
// its afterimage to finish; the member far away loses nothing.
TEST_F(BunnyKinds, StingerWithoutATargetFadesWhereItStands) {
  kv::test::MoveRunner& r = start(create_enemy_stingray, 160, 3000);
  Shot* shot = shot_spawn_51(stingray_stinger_step);
  ASSERT_NE(shot, nullptr);
  shot->owner = &r.enemy(0);
  shot->target = nullptr;
  shot->x = 100 * kUnit;
  shot->y = -40 * kUnit;
  shot->z = 0;
  stingray_stinger_step(shot);
  Afterimage* trail = stinger_afterimages().bound(shot);
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(shot->velocity[0], 0);
  EXPECT_EQ(shot->velocity[1], 0);
  EXPECT_EQ(shot->velocity[2], 0);
  int frames = 1;
  while (shot->kind != 0 && frames < 60) {
    EXPECT_EQ(shot->x, 100 * kUnit);
    EXPECT_EQ(shot->y, -40 * kUnit);
    stingray_stinger_step(shot);
    ++frames;
  }
  EXPECT_EQ(shot->kind, 0);
  EXPECT_EQ(frames, 24);
  EXPECT_EQ(trail->stop, 1);
  EXPECT_EQ(hp(0), 1000);
}

// A stinger flies 32 units a tick straight at the middle of its target's body (step_toward its centre, 2 x its
// body height above it), whatever the offsets in x, y and z, trailed by a grey afterimage of six copies (colour
// 0x808080, mode 1).
TEST_F(BunnyKinds, StingerFliesThirtyTwoATickAtTheTargetsCentreTrailingSixGreyCopies) {
  kv::test::MoveRunner& r = start(create_enemy_stingray, 150, 3000);
  PartyUnit& m = r.member(0);
  m.height = 20;  // its centre 40 units up
  Shot* shot = shot_spawn_51(stingray_stinger_step);
  ASSERT_NE(shot, nullptr);
  shot->owner = &r.enemy(0);
  shot->target = &m;
  shot->x = m.x - 200 * kUnit;
  shot->y = m.y - 10 * kUnit;
  shot->z = m.z - 150 * kUnit;
  Vec4 want{};
  step_toward(want, {shot->x, shot->y, shot->z, 0}, {m.x, m.y - 40 * kUnit, m.z, 0}, runtime::Whole{32});
  stingray_stinger_step(shot);
  EXPECT_EQ(shot->velocity[0], want[0]);
  EXPECT_EQ(shot->velocity[1], want[1]);
  EXPECT_EQ(shot->velocity[2], want[2]);
  EXPECT_LT(want[1], 0);  // up toward the centre
  EXPECT_GT(want[2], 0);
  EXPECT_NEAR(std::sqrt(static_cast<double>(want[0]) * want[0] + static_cast<double>(want[1]) * want[1] +
                        static_cast<double>(want[2]) * want[2]),
              32.0 * kUnit, 32.0 * kUnit / 50);
  const Afterimage* trail = stinger_afterimages().bound(shot);
  ASSERT_NE(trail, nullptr);
  EXPECT_EQ(trail->length, 6);
  EXPECT_EQ(trail->colour, (std::array<std::uint8_t, 3>{0x80, 0x80, 0x80}));
  EXPECT_EQ(trail->mode, 1);
  shot_release(shot);
  stinger_afterimages().finish(shot);
}

// A pool slot that serves a new stinger while the afterimage of its last one is still fading: the old
// afterimage ends on its own without touching the new stinger's entry, and the new stinger's end tells its own
// afterimage to finish (else that one would go on trailing an empty pool slot for the rest of the battle).
TEST_F(BunnyKinds, StingerInAReusedPoolSlotKeepsItsOwnAfterimage) {
  kv::test::MoveRunner& r = start(create_enemy_stingray, 150, 3000);
  Shot* first = shot_spawn_51(stingray_stinger_step);
  ASSERT_NE(first, nullptr);
  first->owner = &r.enemy(0);
  first->target = &r.member(0);
  first->y = -40 * kUnit;
  stingray_stinger_step(first);
  Afterimage* old_trail = stinger_afterimages().bound(first);
  ASSERT_NE(old_trail, nullptr);
  // Once the fight is over a stinger fades out and is released.
  const auto fade_to_the_end = [](Shot* s) {
    battle_globals().state = 3;
    battle_globals().end_timer = 20;
    for (int i = 0; i < 60 && s->kind != 0; ++i) stingray_stinger_step(s);
    battle_globals().state = kStateFight;
  };
  fade_to_the_end(first);
  ASSERT_EQ(first->kind, 0);
  EXPECT_EQ(old_trail->stop, 1);
  ASSERT_TRUE(kv::test::enemies::task_alive(old_trail));

  Shot* again = shot_spawn_51(stingray_stinger_step);
  ASSERT_EQ(again, first);  // the freed slot is the first free one
  again->owner = &r.enemy(0);
  again->target = &r.member(0);
  again->x = 0;
  again->y = -40 * kUnit;
  again->z = 0;
  stingray_stinger_step(again);
  Afterimage* new_trail = stinger_afterimages().bound(again);
  ASSERT_NE(new_trail, nullptr);
  ASSERT_NE(new_trail, old_trail);
  for (int i = 0; i < 60 && kv::test::enemies::task_alive(old_trail); ++i) old_trail->update();
  ASSERT_FALSE(kv::test::enemies::task_alive(old_trail));
  EXPECT_EQ(stinger_afterimages().bound(again), new_trail);
  EXPECT_EQ(new_trail->stop, 0);

  fade_to_the_end(again);
  EXPECT_EQ(again->kind, 0);
  EXPECT_EQ(new_trail->stop, 1);
}

}  // namespace
}  // namespace kv::game::battle

// ---- Bunny, Gargoyle and Stingray on a stage: hops, flurries, dives, swoops and stingers ----

#include "game/battle/units/damage.h"
#include "tests/support/battle/rng_draw_log.h"

namespace kv::game::battle {
namespace {

using kv::test::MoveRun;
using kv::test::MoveRunner;
using kv::test::MoveRunnerOptions;
using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
using kv::test::enemies::StillMember;
using kv::test::enemies::units;

constexpr std::int32_t kStageFloor = 0;  // the fixture stage has no floor grid: the floor is at y = 0

/// One enemy of a kind (monster type `type`, 5000 HP, attack 40) at the origin facing +x, against one member
/// that takes no turn of its own, standing at (`member_x`, 0, `member_z`) units facing -x with a body box 20
/// units around it and 120 up; the enemy's animations play 12 one-tick frames in sprite row 0, with attack boxes
/// (reaching 160 units ahead) on the frames in `boxed`. 96 sound effects; the generator seeded with 7.
class RayStage {
 public:
  RayStage(std::unique_ptr<EnemyUnit> (*make)(), std::int16_t type, std::int32_t member_x, std::int32_t member_z,
           const std::vector<int>& boxed = {})
      : data_(kv::test::moves::one_tick_sprites(boxed, 12, 0)), set_(kv::test::moves::sprite_set_over(data_)) {
    runtime::warn_once_reset();
    runtime::rng_reset();
    runtime::rng_seed(7);
    MoveRunnerOptions options;
    options.make_member = [](int) { return std::make_unique<StillMember>(); };
    options.make_enemy = [make](int slot) { return slot == 0 ? make() : std::make_unique<EnemyUnit>(); };
    options.enemies = {PartyRecordBuilder().id(type).hp(5000, 5000, 5000).field(3, 40, 40, 40)};
    options.sound_effects = 96;
    runner = std::make_unique<MoveRunner>(options);
    battle_globals().ticks = 1;
    battle_globals().flags = 0;
    EnemyUnit& e = enemy();
    e.sprite_set = &set_;
    e.x = e.y = e.z = 0;
    e.facing = {0x40000, 0, 0};
    PartyUnit& m = member();
    m.x = units(member_x);
    m.y = 0;
    m.z = units(member_z);
    m.facing = {-0x40000, 0, 0};
    kv::test::enemies::give_body(m, 20, 120);
  }
  ~RayStage() { runner.reset(); }
  RayStage(const RayStage&) = delete;
  RayStage& operator=(const RayStage&) = delete;

  EnemyUnit& enemy() { return runner->enemy(0); }
  PartyUnit& member() { return runner->member(0); }
  /// Runs one frame (no stop at the end of an action).
  MoveRun frame() { return runner->run(1, false); }

 private:
  kv::test::SpriteDataBuilder data_;
  SpriteSet set_{};

 public:
  std::unique_ptr<MoveRunner> runner;
};

/// Sends the enemy walking (state 1) to its own move point `x` units ahead on its line, with action kind `kind`
/// pending and member 0 as its target, at `speed` units per tick.
void send_hopper_to(RayStage& stage, std::int32_t x, std::int32_t speed, std::uint8_t kind) {
  EnemyUnit& e = stage.enemy();
  e.target = &stage.member();
  e.fixed_destination = 1;
  e.destination = {units(x), 0, 0, 0};
  e.speed = e.base_speed = units(speed);
  e.state = 1;
  e.action = kind;
}

// A hop of a Bunny of type 10: it takes off in its first walking frame (stretched to 5120, 16 units per tick
// upward, 4 units per tick along x), rises and falls under 2048 per tick for 65 frames (y after k hopping
// frames is -65536 k + 1024 k (k - 1), back at the floor for k = 65), lands squashed to 3072 after 65 x 4 = 260
// units, waits while the frame hook brings its y scale back by 128 a tick, and hops again on the eighth tick.
TEST(Bunny, HopTakesOffRisesLandsSquashedAndWaitsEightTicks) {
  RayStage stage(create_enemy_bunny, 10, 0, 300);
  send_hopper_to(stage, 400, 4, 1);
  EnemyUnit& b = stage.enemy();

  stage.frame();
  EXPECT_EQ(b.launched, 1) << "the hopping flag";
  EXPECT_EQ(b.ground_state, 1) << "a hopping Bunny is in the air";
  EXPECT_EQ(b.hovering, 0) << "a hop is no hover";
  EXPECT_EQ(b.scale_y, 5120);
  EXPECT_EQ(b.velocity, (std::array<std::int32_t, 3>{units(4), -0x10000, 0}));
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.y, 0);
  EXPECT_EQ(b.anim, 1);
  EXPECT_EQ(b.state, 1);

  stage.frame();  // first hopping frame
  EXPECT_EQ(b.x, units(4));
  EXPECT_EQ(b.y, -0x10000);
  EXPECT_EQ(b.velocity[1], -0x10000 + 2048);
  EXPECT_EQ(b.scale_y, 5120 - 128);
  EXPECT_EQ(b.frame, 0) << "rising";

  for (int k = 2; k <= 64; ++k) stage.frame();
  EXPECT_EQ(b.y, -65536) << "one frame before the landing";
  EXPECT_EQ(b.frame, 1) << "falling";
  EXPECT_EQ(b.launched, 1);

  stage.frame();  // the 65th hopping frame lands
  EXPECT_EQ(b.y, kStageFloor);
  EXPECT_EQ(b.x, units(260));
  EXPECT_EQ(b.launched, 0);
  EXPECT_EQ(b.ground_state, 0);
  EXPECT_EQ(b.scale_y, 3072) << "squashed on landing";
  EXPECT_EQ(b.state, 1) << "still walking: it still moves along x";

  for (int t = 1; t <= 7; ++t) {
    stage.frame();
    EXPECT_EQ(b.scale_y, 3072 + 128 * t) << "tick " << t;
    EXPECT_EQ(b.launched, 0) << "tick " << t;
    EXPECT_EQ(b.x, units(260)) << "tick " << t;
  }
  stage.frame();  // the hook is back at 4096: the next hop
  EXPECT_EQ(b.launched, 1);
  EXPECT_EQ(b.ground_state, 1);
  EXPECT_EQ(b.scale_y, 5120);
}

// The monster type sets the hop: type 128 leaps at 24 units per tick and falls at 4096 per tick, so it lands
// after 49 hopping frames (-98304 k + 2048 k (k - 1) = 0 at k = 49); the others after 65.
TEST(Bunny, HopHeightAndGravityFollowTheMonsterType) {
  struct Case {
    std::int16_t type;
    std::int32_t leap;
    int hop_frames;
  };
  for (const Case c : {Case{10, -0x10000, 65}, Case{128, -0x18000, 49}}) {
    RayStage stage(create_enemy_bunny, c.type, 0, 300);
    send_hopper_to(stage, 800, 2, 1);
    EnemyUnit& b = stage.enemy();
    stage.frame();
    EXPECT_EQ(b.velocity[1], c.leap) << c.type;
    for (int k = 1; k < c.hop_frames; ++k) stage.frame();
    EXPECT_LT(b.y, kStageFloor) << c.type << ": still in the air one frame before";
    EXPECT_EQ(b.launched, 1) << c.type;
    stage.frame();
    EXPECT_EQ(b.y, kStageFloor) << c.type;
    EXPECT_EQ(b.launched, 0) << c.type;
    EXPECT_EQ(b.ground_state, 0) << c.type;
    EXPECT_EQ(b.x, units(2 * c.hop_frames)) << c.type;
  }
}

// A hopping Bunny is airborne, so a blow on it skips the evasion roll: with evasion 255 against accuracy 0 a
// blow on the grounded Bunny is evaded (its roll below 255 of 256), the same blow on the hopping Bunny lands.
TEST(Bunny, BlowOnAHoppingBunnySkipsTheEvasionRoll) {
  for (const bool hopping : {false, true}) {
    RayStage stage(create_enemy_bunny, 10, 30, 0);
    send_hopper_to(stage, 400, 4, 1);
    EnemyUnit& b = stage.enemy();
    b.z = units(300);  // off the member's line, so that the hop is free
    stage.runner->units().enemy_stats(0).set_s16(58, 255);   // evasion in force
    stage.runner->units().member_stats(0).set_s16(64, 0);    // accuracy in force
    stage.runner->units().member_stats(0).set_s16(46, 100);  // attack in force
    if (hopping) stage.frame();
    ASSERT_EQ(b.ground_state, hopping ? 1 : 0);
    std::array<Unit*, 1> hit{&b};
    const std::array<Vec4, 1> points{Vec4{b.x, b.y, b.z, 0}};
    const bool landed = apply_damage(&stage.member(), 1, hit.data(), points.data(), 256, 9999, 0);
    EXPECT_EQ(landed, hopping) << (hopping ? "hopping" : "on the floor");
  }
}

// Type 128 tests contact in every hopping frame: a member in its path takes one blow per hop (the hit-done
// flag, cleared at take-off, stops the rest); a Bunny of another type hops through without a blow.
TEST(Bunny, OnlyTypeOneTwentyEightHitsWhatItHopsInto) {
  for (const std::int16_t type : {std::int16_t{10}, std::int16_t{128}}) {
    RayStage stage(create_enemy_bunny, type, 60, 0, {0, 1});
    send_hopper_to(stage, 400, 4, 1);
    const MoveRun run = stage.runner->run(50, false);
    if (type == 128) {
      EXPECT_GT(run.member_damage[0], 0) << "type 128 lands a blow";
    } else {
      EXPECT_EQ(run.member_damage[0], 0) << "other types hop through";
    }
  }
}

// A hop that reaches its move point stops its own drift there and, landing with no x or z velocity, starts the
// pending action in its landing frame. Move point 10 units ahead at 4 units per tick: not near at x = 0, 4;
// near at 8 (2 units off), where the hop still moves to 12 and then stops drifting; it lands on the 65th hopping
// frame (the run's 65th frame after take-off) and starts action kind 2 (state 10) at once.
TEST(Bunny, HopThatLandsWithoutDriftStartsItsActionAtOnce) {
  RayStage stage(create_enemy_bunny, 10, 0, 300);
  send_hopper_to(stage, 10, 4, 2);
  EnemyUnit& b = stage.enemy();
  stage.frame();  // take-off
  for (int k = 1; k <= 3; ++k) stage.frame();
  EXPECT_EQ(b.x, units(12));
  EXPECT_EQ(b.velocity[0], 0);
  EXPECT_EQ(b.velocity[2], 0);
  for (int k = 4; k <= 64; ++k) stage.frame();
  EXPECT_EQ(b.x, units(12));
  EXPECT_EQ(b.state, 1) << "still in the air";
  stage.frame();
  EXPECT_EQ(b.y, kStageFloor);
  EXPECT_EQ(b.state, 10) << "the action of kind 2 begins in the landing frame";
}

// The throw (kind 2): one attack shot (kind 22) per action, from 32 units ahead and 180 up, in the action's first
// frame; the action ends with its animation (12 one-tick frames).
TEST(Bunny, ThrowMakesOneAttackShotAheadAndUp) {
  RayStage stage(create_enemy_bunny, 10, 200, 0);
  stage.runner->start_enemy_action(2);
  const MoveRun run = stage.runner->run(40);
  const auto thrown = kv::test::enemies::run_shots(run, 22);
  ASSERT_EQ(thrown.size(), 1u);
  EXPECT_EQ(thrown[0]->frame, 0);
  EXPECT_EQ(thrown[0]->position[0], units(32));
  EXPECT_EQ(thrown[0]->position[1], units(-180));
  EXPECT_EQ(thrown[0]->position[2], 0);
  EXPECT_EQ(thrown[0]->owner, &stage.enemy());
  EXPECT_EQ(thrown[0]->target, &stage.member());
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(stage.enemy().anim, 0) << "back to idle";
}

// The thinks, steered by the draws: each try_attack within reach draws r1 (below the chance to go on) and r2
// (below 25000); a failed first try falls through to the second, and a failed second to the base choice.
TEST(EnemyKindThinks, BunnyGargoyleAndStingrayTryTheirAttacksInOrder) {
  struct Case {
    const char* name;
    std::unique_ptr<EnemyUnit> (*make)();
    std::int32_t member_x;
    std::vector<std::uint32_t> draws;
    std::uint8_t kind;
    std::uint32_t drawn;
  };
  const std::vector<Case> cases = {
      {"bunny throws", create_enemy_bunny, 100, {8191, 24999}, 2, 2},
      {"gargoyle flurry", create_enemy_gargoyle, 100, {14999, 24999}, 2, 2},
      {"gargoyle dive after a failed flurry", create_enemy_gargoyle, 100, {15000, 16383, 24999}, 3, 3},
      // 150 units: out of the flurry's reach of 120 (r2 only, 25000 fails it), within the dive's 200.
      {"gargoyle dive out of flurry reach", create_enemy_gargoyle, 150, {25000, 16383, 24999}, 3, 3},
      {"gargoyle flurry out of reach", create_enemy_gargoyle, 150, {24999}, 2, 1},
      {"stingray swoop", create_enemy_stingray, 100, {8191, 24999}, 2, 2},
      {"stingray stingers", create_enemy_stingray, 100, {8192, 4095, 24999}, 3, 3},
  };
  for (const Case& c : cases) {
    RayStage stage(c.make, 10, c.member_x, 0);
    EnemyUnit& e = stage.enemy();
    const RngDrawLog log = RngDrawLog::Scripted(c.draws, 0x7FFF);
    e.choose_target();
    EXPECT_EQ(e.action, c.kind) << c.name;
    EXPECT_EQ(e.target, &stage.member()) << c.name;
    EXPECT_EQ(log.count(), c.drawn) << c.name;
  }
}

// The Gargoyle's flurry plays its animation four times; a play whose frames 0-3 carry no attack box clears the
// hit-done flag, so each play lands one blow (on frames 4-7), and each blow staggers the unit hit for 16 ticks.
TEST(Gargoyle, FlurryLandsOneStaggeringBlowPerPlay) {
  RayStage stage(create_enemy_gargoyle, 117, 60, 0, {4, 5, 6, 7});
  stage.runner->start_enemy_action(2);
  EnemyUnit& g = stage.enemy();
  PartyUnit& m = stage.member();
  std::vector<int> blow_frames;
  int frames = 0;
  for (; frames < 80 && g.state == 10; ++frames) {
    m.cooldown = 0;
    const MoveRun run = stage.frame();
    if (run.member_damage[0] > 0) {
      blow_frames.push_back(frames);
      EXPECT_EQ(m.cooldown, 16) << "stagger of the blow on frame " << frames;
    }
    if (frames == 0) EXPECT_EQ(g.anim, 5);
  }
  ASSERT_EQ(blow_frames.size(), 4u);
  for (std::size_t i = 1; i < blow_frames.size(); ++i) EXPECT_EQ(blow_frames[i] - blow_frames[i - 1], 12);
  EXPECT_EQ(frames, 49) << "four plays of 12 one-tick frames, the end reported by the draw after them";
}

// The Gargoyle's dive: it climbs 16 units a tick until its climb count passes 16 (17 frames, 272 units up), then
// dives at 24 units a tick at the target's centre (16 units above a member of height 8) with no height limit,
// playing animation 7 three times; without a target it drops at 0x18000 a tick.
TEST(Gargoyle, DiveClimbsThenAimsAtTheTargetCentre) {
  for (const bool with_target : {true, false}) {
    RayStage stage(create_enemy_gargoyle, 117, 192, 0);
    stage.runner->start_enemy_action(3);
    EnemyUnit& g = stage.enemy();
    for (int f = 0; f < 16; ++f) stage.frame();
    EXPECT_EQ(g.y, units(-16 * 16)) << "climbing";
    EXPECT_EQ(g.ground_state, 1);
    EXPECT_EQ(g.launched, 1);
    if (!with_target) g.target = nullptr;
    stage.frame();
    EXPECT_EQ(g.y, units(-17 * 16)) << "the climb ends after its 17th frame";
    if (with_target) {
      // From (0, -272) to (192, -16): 192 and 256 of 320, that is 0.6 and 0.8 of 24 units per tick.
      EXPECT_NEAR(g.velocity[0], 24 * 4096 * 3 / 5, 48);
      EXPECT_NEAR(g.velocity[1], 24 * 4096 * 4 / 5, 48);
      EXPECT_EQ(g.velocity[2], 0);
    } else {
      EXPECT_EQ(g.velocity, (std::array<std::int32_t, 3>{0, 0x18000, 0}));
    }
    stage.frame();
    EXPECT_EQ(g.anim, 7) << "diving";
    EXPECT_EQ(g.loop_limit, 3);
  }
}

// Construction: the Stingray bobs 8 high and sounds 76 and 77 on its hits; Bunny and Gargoyle keep the base
// sounds.
TEST(Stingray, ConstructionGivesHoverAndHitSounds) {
  const auto ray = create_enemy_stingray();
  EXPECT_EQ(ray->hover_amp, 8);
  EXPECT_EQ(ray->hit_se, (std::array<std::int16_t, 3>{76, 77, 79}));
  for (const auto make : {create_enemy_bunny, create_enemy_gargoyle}) {
    const auto e = make();
    EXPECT_EQ(e->hover_amp, 0);
    EXPECT_EQ(e->hit_se, (std::array<std::int16_t, 3>{74, 72, 79}));
  }
}

/// Floats the stage's Stingray at (0, `y`, 0) units: it keeps its height, and its idle hover holds it 100 units
/// above the floor.
void float_ray(RayStage& stage, std::int32_t y) {
  EnemyUnit& r = stage.enemy();
  r.y = units(y);
  r.hovering = 1;
  r.hover_height = units(-100);
}

/// `n` units of 1.12 within the console square root's rounding of a step's length (1 %).
void expect_about_units(std::int32_t got, std::int32_t n, const char* what) {
  EXPECT_NEAR(got, units(n), std::abs(units(n)) / 100 + 1) << what;
}

// The swoop aims at the top of its target (32 units above a member of height 8) at 32 units a tick and never
// goes below 100 units above the floor: straight down from 400 up it passes 112 up after 9 frames, and the
// tenth frame, which would take it to 80, puts it at 100 and ends the swoop. A swoop that starts below that
// line is lifted to it and ends in its first frame.
TEST(Stingray, SwoopStopsAHundredUnitsAboveTheFloor) {
  {
    RayStage stage(create_enemy_stingray, 151, 0, 0);
    float_ray(stage, -400);
    stage.runner->start_enemy_action(2);
    EnemyUnit& r = stage.enemy();
    stage.frame();
    EXPECT_EQ(r.velocity[0], 0);
    expect_about_units(r.velocity[1], 32, "straight down");
    EXPECT_EQ(r.velocity[2], 0);
    for (int f = 1; f < 9; ++f) stage.frame();
    expect_about_units(r.y, -112, "after 9 frames");
    EXPECT_EQ(r.state, 10);
    stage.frame();
    EXPECT_EQ(r.y, units(-100));
    EXPECT_EQ(r.state, 0) << "the swoop ended";
  }
  {
    RayStage stage(create_enemy_stingray, 151, 300, 0);
    float_ray(stage, -32);
    stage.runner->start_enemy_action(2);
    EnemyUnit& r = stage.enemy();
    stage.frame();
    expect_about_units(r.velocity[0], 32, "level with the member's top");
    EXPECT_EQ(r.velocity[1], 0);
    EXPECT_EQ(r.x, r.velocity[0]);
    EXPECT_EQ(r.y, units(-100));
    EXPECT_EQ(r.state, 0);
  }
}

// Stingers: types up to 150 fire one, types above 150 three, one a frame while the frame index is above 3
// (frames 4, 5 and 6 of the one-tick animation), each with sound 58, placed 3 width steps (3 x 4 = 12 units)
// ahead at the Stingray's height, owned by it and aimed at its target.
TEST(Stingray, StingerCountFollowsTheMonsterType) {
  for (const std::int16_t type : {std::int16_t{150}, std::int16_t{151}}) {
    RayStage stage(create_enemy_stingray, type, 300, 0);
    float_ray(stage, -60);
    stage.runner->start_enemy_action(3);
    const MoveRun run = stage.runner->run(30);
    const auto stingers = kv::test::moves::shots_of(run, stingray_stinger_step);
    const std::size_t want = type > 150 ? 3u : 1u;
    ASSERT_EQ(stingers.size(), want) << type;
    for (std::size_t i = 0; i < stingers.size(); ++i) {
      EXPECT_EQ(stingers[i]->frame, stingers[0]->frame + static_cast<int>(i)) << type << " one per frame";
      EXPECT_EQ(stingers[i]->position[0], units(12)) << type;
      EXPECT_EQ(stingers[i]->position[1], units(-60)) << type;
      EXPECT_EQ(stingers[i]->owner, &stage.enemy());
      EXPECT_EQ(stingers[i]->target, &stage.member());
    }
    EXPECT_EQ(kv::test::moves::count_sound(run, 58), want) << type;
    EXPECT_TRUE(run.ended) << type;
  }
}

/// One stinger of the Stingray (owner) in flight at `x` units, 16 up, facing +x, already past its first frame
/// (velocity 32 units a tick toward +x, no afterimage), owned by the Stingray and aimed at the member; it shares
/// the Stingray's sprite set.
Shot* stinger_at(RayStage& stage, std::int32_t x) {
  Shot* s = shot_spawn_51(stingray_stinger_step);
  if (s == nullptr) return nullptr;
  s->owner = &stage.enemy();
  s->target = &stage.member();
  stage.enemy().share_sprite_set(s);
  s->x = units(x);
  s->y = units(-16);
  s->z = 0;
  s->work0 = 1;
  s->work2 = 0;
  s->facing = {0x40000, 0, 0};
  s->velocity = {units(32), 0, 0};
  return s;
}

// A stinger that touches the member: the owner's damage only for monster types above 150; then the petrify
// roll r = rng_below(256) against the owner's status-attack chance: below it the member is turned to stone
// (status value 2, suspended flag cleared, sound 49), at or above it the member resists (sound 79). A plain
// member has the base flag test, so no further draws. The stinger is released after its hit.
TEST(Stingray, StingerDamagesOnlyAboveTypeOneFiftyAndRollsForStone) {
  struct Case {
    const char* name;
    std::int16_t type;
    std::uint8_t chance;
    std::uint32_t roll;
    bool damage;
    bool stone;
  };
  const Case cases[] = {
      {"type 150 petrifies without damage", 150, 100, 99, false, true},
      {"type 151 damages and petrifies", 151, 100, 99, true, true},
      {"a roll at the chance is resisted", 151, 100, 100, true, false},
      {"no chance, no stone", 150, 0, 0, false, false},
  };
  for (const Case& c : cases) {
    // Every frame carries attack boxes (reaching 160 units ahead): moved to -8, the stinger reaches the member.
    RayStage stage(create_enemy_stingray, c.type, 0, 0, kv::test::enemies::all_boxed(12));
    stage.enemy().z = units(300);  // out of the way
    stage.enemy().inflict_chance = c.chance;
    stage.member().launched = 1;
    Shot* s = stinger_at(stage, -40);
    ASSERT_NE(s, nullptr);
    // Every draw gives the roll (also those of the damage for types above 150).
    const RngDrawLog log = RngDrawLog::Scripted({c.roll}, c.roll);
    const std::int32_t before = kv::test::enemies::current_hp(stage.member());
    stage.runner->sounds().clear();
    shot_pool_update();
    const std::int32_t damage = before - kv::test::enemies::current_hp(stage.member());
    EXPECT_EQ(damage > 0, c.damage) << c.name;
    EXPECT_EQ((stage.runner->units().member_stats(0).u8(2) & 2) != 0, c.stone) << c.name;
    if (c.stone) EXPECT_EQ(stage.member().launched, 0) << c.name;
    const auto heard = stage.runner->sounds().playing();
    const auto has = [&](std::uint32_t id) { return std::find(heard.begin(), heard.end(), id) != heard.end(); };
    EXPECT_EQ(has(49), c.stone) << c.name;
    EXPECT_EQ(has(79), !c.stone) << c.name;
    EXPECT_EQ(s->kind, 0) << c.name << ": released";
    if (c.type == 150 && !c.stone) EXPECT_EQ(log.count(), 1u) << c.name << ": the stone roll only";
  }
}

}  // namespace
}  // namespace kv::game::battle
