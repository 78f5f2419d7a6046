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
    b.hovering = 1;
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
    EXPECT_EQ(b.hovering, 1);
    EXPECT_EQ(b.launched, 1);
    EXPECT_EQ(b.scale_y, 5120);
    EXPECT_EQ(b.velocity[1], c.up);
    EXPECT_GT(b.velocity[0], 0);
    r.run(1, false);
    EXPECT_EQ(b.scale_y, 5120 - 128);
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
    if (i > 0 && b.hovering == 0) landed_at = i;
  }
  ASSERT_GE(landed_at, 0);
  EXPECT_EQ(b.y, 0);
  EXPECT_EQ(b.launched, 0);
  EXPECT_EQ(b.scale_y, 3072);
  EXPECT_EQ(b.frame, 1);  // falling when it landed
  const std::int32_t x_landed = b.x;
  r.run(7, false);  // 3072 + 7 x 128 = 3968: still on the floor
  EXPECT_EQ(b.hovering, 0);
  EXPECT_EQ(b.scale_y, 3968);
  EXPECT_EQ(b.x, x_landed);
  r.run(1, false);  // the frame hook reaches 4096 first, then the walk takes off
  EXPECT_EQ(b.hovering, 1);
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
    EXPECT_EQ(b.hovering, 0);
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
    b.hovering = 1;
    b.launched = 1;
    b.velocity = {0, 0, 0};
    r.run(1, false);
    EXPECT_EQ(b.hovering, 0);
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

}  // namespace
}  // namespace kv::game::battle
