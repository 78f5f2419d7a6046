// Enemy kinds: the splitting fennik, the holding controller and the merging zerith, played through MoveRunner.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/hud/popups.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/tex_cache.h"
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

using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
using kv::test::enemies::Create;
using kv::test::enemies::give_body;
using kv::test::enemies::current_hp;
using kv::test::enemies::load_kind_module;

using kv::test::kUnit;

PartyRecordBuilder enemy_record(std::int16_t type, std::int32_t hp = 300) {
  return PartyRecordBuilder().id(type).hp(hp, hp, hp);
}

// ---- creation through the factory ----

class FennikFactory : public kv::test::enemies::EnemyCreation {
 protected:
  static void load_kind(const char* name) {
    const EnemyKindTable& table = enemy_kind_table();
    std::size_t row = table.size();
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (std::strcmp(table[i].name, name) == 0) row = i;
    }
    ASSERT_LT(row, table.size());
    load_kind_module(table[row], {0x27BDFFE8u, 0xAFBF0010u, 0x03E00008u, static_cast<std::uint32_t>(row)});
    ASSERT_EQ(enemy_slot_kind(table[row].slot_group), static_cast<std::int32_t>(row));
  }
  kv::test::BattleHarness harness;
};

// Each kind comes from the factory for its monster types with no "not ported" report; the Zerith's shadow is
// drawn 1.5 times as large.
TEST_F(FennikFactory, KindsComeFromTheirMonsterTypesWithoutReport) {
  struct Case {
    const char* kind;
    Create create;
    std::vector<int> types;
    std::int16_t shadow;
  };
  const Case cases[] = {
      {"fennik", create_enemy_fennik, {16, 18, 129, 131}, 256},
      {"controller", create_enemy_controller, {44, 46}, 256},
      {"zerith", create_enemy_zerith, {53, 61, 81, 152, 204}, 384},
  };
  kv::test::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    load_kind(c.kind);
    const std::unique_ptr<EnemyUnit> sample = c.create();
    for (int type : c.types) {
      const std::unique_ptr<EnemyUnit> made = create_enemy_unit(type);
      ASSERT_NE(made, nullptr);
      const EnemyUnit& m = *made;
      const EnemyUnit& s = *sample;
      EXPECT_EQ(typeid(m), typeid(s)) << type;
      EXPECT_NE(typeid(m), typeid(EnemyUnit)) << type;
      EXPECT_EQ(made->shadow_scale, c.shadow) << type;
    }
  }
  EXPECT_EQ(log.text().find("not ported"), std::string::npos) << log.text();
}

// ---- played in MoveRunner ----

class FennikKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    runtime::rng_reset();
  }
  void TearDown() override { drop(); }
  void drop() {
    if (runner_ == nullptr) return;
    effect_tasks_destroy_all();
    enemy_units_clear();  // the split copies the battle owns
    runner_.reset();
  }
  // A runner with the enemies of the records: slot 0 (and every slot listed in `same`) of the class `make`,
  // the others plain; every enemy draws from the same one-tick sprites of `key_frames` frames (attack boxes on
  // frames 1 to 3).
  kv::test::MoveRunner& start(Create make, std::vector<PartyRecordBuilder> enemies, int key_frames = 8,
                              std::vector<int> same = {}, std::vector<PartyRecordBuilder> party = {}) {
    drop();
    data_ = kv::test::moves::one_tick_sprites({1, 2, 3}, key_frames, 0);
    set_ = kv::test::moves::sprite_set_over(data_);
    kv::test::MoveRunnerOptions options;
    options.enemies = std::move(enemies);
    options.party = std::move(party);
    options.sound_effects = 96;
    options.make_enemy = [make, same](int slot) -> std::unique_ptr<EnemyUnit> {
      bool own = slot == 0;
      for (int s : same) own = own || s == slot;
      return own ? make() : std::make_unique<EnemyUnit>();
    };
    runner_ = std::make_unique<kv::test::MoveRunner>(options);
    for (Unit* u : battle_globals().enemy_units) {
      if (u == nullptr) continue;
      u->sprite_set = &set_;
      u->own_sprite_data[0] = set_.animations.data();
    }
    battle_globals().enemies_present = static_cast<std::uint8_t>(options.enemies.size());
    return *runner_;
  }

  kv::test::SpriteDataBuilder data_;
  SpriteSet set_{};
  std::unique_ptr<kv::test::MoveRunner> runner_;
};

// ---- EnemyFennik ----

// The think: the shot first (two draws within reach), then one draw for the split, which needs a type other
// than 129, no family unit in state 11, a free slot and both sides clear; otherwise the base think.
TEST_F(FennikKinds, FennikThinkChoosesShotSplitOrBase) {
  struct Case {
    const char* name;
    std::int16_t type;
    std::vector<std::uint32_t> script;
    int others;           // further type-17 enemies in slots 1..
    bool busy_other;      // slot 1 is in state 11
    bool blocked_left;    // slot 1 stands where the left probe ends
    std::uint8_t action;  // 2 shot, 3 split, 0 neither (the base think)
  };
  const Case cases[] = {
      {"shot", 16, {11999, 24999}, 0, false, false, 2},
      {"split", 16, {12000, 11999}, 0, false, false, 3},
      {"split draw 12000: base", 16, {12000, 12000, 0x7FFF, 0x7FFF, 0x7FFF}, 0, false, false, 0},
      {"type 129 never splits", 129, {12000, 0, 0x7FFF, 0x7FFF, 0x7FFF}, 0, false, false, 0},
      {"another family unit splitting", 17, {12000, 0, 0x7FFF, 0x7FFF, 0x7FFF}, 1, true, false, 0},
      {"all eight slots taken", 131, {12000, 0, 0x7FFF, 0x7FFF, 0x7FFF}, 7, false, false, 0},
      {"left side blocked", 16, {12000, 0, 0x7FFF, 0x7FFF, 0x7FFF}, 1, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PartyRecordBuilder> enemies{enemy_record(c.type)};
    for (int i = 0; i < c.others; ++i) enemies.push_back(enemy_record(17));
    kv::test::MoveRunner& r = start(create_enemy_fennik, enemies);
    EnemyUnit& f = r.enemy(0);
    if (c.busy_other) r.enemy(1).state = 11;
    if (c.blocked_left) {
      r.enemy(1).x = f.x - 144 * kUnit;
      r.enemy(1).z = f.z;
    } else if (c.others > 0) {
      for (int i = 1; i <= c.others; ++i) r.enemy(i).z = f.z + 2000 * kUnit;  // far out of the probes' way
    }
    r.member(0).x = f.x - 400 * kUnit;  // within the shot's reach of 700
    r.member(0).z = f.z + 200 * kUnit;  // and out of the probes' way
    RngDrawLog draws = RngDrawLog::Scripted(c.script, 0x7FFF);
    f.choose_target();
    const std::vector<std::uint32_t> v = draws.values();
    ASSERT_GE(v.size(), 2u);
    EXPECT_EQ(v[0], c.script[0]);
    EXPECT_EQ(v[1], c.script[1]);
    if (c.action != 0) {
      EXPECT_EQ(f.action, c.action);
    } else {
      EXPECT_NE(f.action, 3);
      EXPECT_NE(f.state, 11);
    }
    if (c.action == 3) {
      EXPECT_EQ(f.state, 11);
      EXPECT_EQ(f.action_counter_b, 0);
      EXPECT_EQ(draws.count(), 2u);
    }
    if (c.action == 2) {
      EXPECT_EQ(f.state, kEnemyWalk);
    }
  }
}

// The straight shot: one kind-22 shot once the frame index is past 5, from 128 ahead and 144 up; with frames
// 0..5 only, or while paused, none; the action ends at the end of its animation.
TEST_F(FennikKinds, FennikShotLeavesOnceAfterFrameFive) {
  struct Case {
    const char* name;
    int key_frames;
    std::uint8_t flags;
    std::size_t shots;
  };
  const Case cases[] = {{"eight frames", 8, 0, 1}, {"six frames", 6, 0, 0}, {"paused", 8, kFlagPaused, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::MoveRunner& r = start(create_enemy_fennik, {enemy_record(16)}, c.key_frames);
    EnemyUnit& f = r.enemy(0);
    r.member(0).z = f.z + 1000 * kUnit;  // out of the shot's way
    r.start_enemy_action(2);
    battle_globals().flags = c.flags;
    const kv::test::MoveRun run = r.run(40);
    ASSERT_EQ(run.shots.size(), c.shots);
    if (c.shots == 1) {
      const kv::test::MoveShot& s = run.shots[0];
      EXPECT_EQ(s.kind, 22);
      EXPECT_EQ(s.owner, &f);
      EXPECT_EQ(s.target, nullptr);
      // The enemy faces -x: 128 units ahead is x - 128.
      EXPECT_EQ(s.position[0], f.x - 128 * kUnit);
      EXPECT_EQ(s.position[1], f.y - 144 * kUnit);
      EXPECT_EQ(s.position[2], f.z);
    }
    EXPECT_EQ(run.ended, c.flags == 0);
  }
}

// A split of a Fennik with 7 HP: the copy in the lowest free slot, 144 units to the left, the origin 144 to
// the right, 3 HP each, a stats record of its own in the battle's table, one more enemy present.
TEST_F(FennikKinds, FennikSplitsIntoTheLowestFreeSlotWithHalvedHpOfItsOwn) {
  kv::test::MoveRunner& r = start(create_enemy_fennik, {enemy_record(16, 7), enemy_record(17)}, 4);
  EnemyUnit& f = r.enemy(0);
  const std::int32_t x0 = f.x;
  TexCacheRecord* cache = tex_cache_alloc(0, 0, 64, 64);
  f.tex_cache = cache;
  f.shared_cache = 0;
  r.start_enemy_action(3);
  ASSERT_EQ(f.state, 11);
  const kv::test::MoveRun run = r.run(20);
  ASSERT_TRUE(run.ended);
  BattleGlobals& g = battle_globals();
  ASSERT_NE(g.enemy_units[2], nullptr);
  auto* copy = dynamic_cast<EnemyUnit*>(g.enemy_units[2]);
  ASSERT_NE(copy, nullptr);
  const EnemyUnit& made = *copy;
  EXPECT_EQ(typeid(made), typeid(f));
  EXPECT_EQ(copy->slot, 2);
  EXPECT_EQ(g.enemy_stats[2], copy->stats);
  EXPECT_NE(copy->stats, f.stats);
  EXPECT_EQ(current_hp(f), 3);
  EXPECT_EQ(current_hp(*copy), 3);
  EXPECT_EQ(copy->stats->s16(0), 16);
  EXPECT_EQ(f.x, x0 + 144 * kUnit);
  EXPECT_EQ(copy->x, x0 - 144 * kUnit);
  EXPECT_EQ(g.enemies_present, 3);
  EXPECT_EQ(f.state, kEnemyIdle);
  EXPECT_EQ(copy->state, kEnemyIdle);
  EXPECT_EQ(g.enemy_units[3], nullptr);
  EXPECT_EQ(copy->sprite_set, f.sprite_set);
  EXPECT_EQ(copy->tex_cache, cache);
  EXPECT_EQ(copy->shared_cache, 1);
  EXPECT_EQ(f.shared_cache, 0);

  // Damage to the copy is its own.
  copy->change_hp(2);
  EXPECT_EQ(current_hp(*copy), 1);
  EXPECT_EQ(current_hp(f), 3);
}

// With all eight enemy slots taken the split animation plays out, the Fennik goes idle and nothing changes.
TEST_F(FennikKinds, FennikWithNoFreeSlotPlaysTheSplitAndStaysWhole) {
  std::vector<PartyRecordBuilder> enemies{enemy_record(16, 7)};
  for (int i = 1; i < 8; ++i) enemies.push_back(enemy_record(17));
  kv::test::MoveRunner& r = start(create_enemy_fennik, enemies, 4);
  EnemyUnit& f = r.enemy(0);
  const std::int32_t x0 = f.x;
  std::array<Unit*, 8> before = battle_globals().enemy_units;
  r.start_enemy_action(3);
  r.run(1, false);
  EXPECT_EQ(f.anim, 7) << "the split's own animation";
  const kv::test::MoveRun run = r.run(20);
  ASSERT_TRUE(run.ended);
  EXPECT_GE(run.end_frame, 2);
  EXPECT_EQ(battle_globals().enemy_units, before);
  EXPECT_EQ(current_hp(f), 7);
  EXPECT_EQ(f.x, x0);
  EXPECT_EQ(battle_globals().enemies_present, 8);
  EXPECT_EQ(enemy_units_owned(), 0u);
}

// Killing one half leaves the other drawing and firing; destroying the copy leaves the origin so too.
TEST_F(FennikKinds, FennikHalvesFightOnAfterTheOtherIsGone) {
  for (const bool kill_origin : {true, false}) {
    SCOPED_TRACE(kill_origin ? "origin knocked out" : "copy destroyed");
    kv::test::MoveRunner& r = start(create_enemy_fennik, {enemy_record(16, 40)}, 8);
    EnemyUnit& f = r.enemy(0);
    r.member(0).z = f.z + 1000 * kUnit;
    r.start_enemy_action(3);
    ASSERT_TRUE(r.run(20).ended);
    ASSERT_NE(battle_globals().enemy_units[1], nullptr);
    EnemyUnit* survivor = &f;
    if (kill_origin) {
      survivor = dynamic_cast<EnemyUnit*>(battle_globals().enemy_units[1]);
      ASSERT_NE(survivor, nullptr);
      f.change_hp(current_hp(f));
      r.run(30, false);  // the origin goes down
    } else {
      enemy_units_clear();
      EXPECT_EQ(battle_globals().enemy_units[1], nullptr);
    }
    survivor->target = &r.member(0);
    survivor->action = 2;
    survivor->begin_action();
    const kv::test::MoveRun run = r.run(20, false);
    ASSERT_EQ(run.shots.size(), 1u);
    EXPECT_EQ(run.shots[0].owner, survivor);
    EXPECT_NE(survivor->state, 11);
    EXPECT_EQ(current_hp(*survivor), 20);
  }
}

// Only a type-131 Fennik heals, by half the damage of its last hit (rounded toward zero), and forgets it.
TEST_F(FennikKinds, FennikOfType131HealsHalfItsLastHit) {
  struct Case {
    std::int16_t type;
    std::int32_t damage;
    std::int32_t heal;
    std::int32_t left;  // last-hit damage afterwards
  };
  const Case cases[] = {{131, 9, 4, 0}, {131, 1, 0, 0}, {131, 0, 0, 0}, {130, 9, 0, 9}, {16, 9, 0, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type * 100 + c.damage);
    kv::test::MoveRunner& r = start(create_enemy_fennik, {PartyRecordBuilder().id(c.type).hp(100, 100, 50)});
    EnemyUnit& f = r.enemy(0);
    f.last_damage = c.damage;
    popups_reset();
    EXPECT_EQ(f.frame_hook(), 0);
    EXPECT_EQ(current_hp(f), 50 + c.heal);
    EXPECT_EQ(f.last_damage, c.left);
    // The heal is shown over the Fennik as a healing number (drifting left), only when it heals.
    std::vector<std::int32_t> shown;
    for (int i = 0; i < kDamagePopups; ++i) {
      const DamagePopup* p = damage_popup_at(i);
      if (p != nullptr && p->active != 0) {
        shown.push_back(p->value);
        EXPECT_EQ(p->drift, -8192);
        EXPECT_EQ(p->mp, 0);
      }
    }
    const bool heals = c.type == 131 && c.damage != 0;
    EXPECT_EQ(shown, heals ? std::vector<std::int32_t>{-c.heal} : std::vector<std::int32_t>{});
  }
}

// ---- EnemyController ----

// A strike that takes effect only damages; one that does not latches onto the first unit listed, which is
// held (status bit 0x10) while the Controller stands on its move point, until the hold passes 600 ticks. A
// second member in reach is neither damaged nor held.
TEST_F(FennikKinds, ControllerHoldsOnlyWhenTheStrikeDoesNotTakeEffect) {
  for (const bool evaded : {false, true}) {
    SCOPED_TRACE(evaded ? "evaded" : "took effect");
    const PartyRecordBuilder member = PartyRecordBuilder().hp(1000, 1000, 1000).field(3, 100, 100, 100);
    kv::test::MoveRunner& r = start(create_enemy_controller, {enemy_record(44).field(3, 200, 200, 200)}, 8, {},
                                    {PartyRecordBuilder(member).id(1), PartyRecordBuilder(member).id(2)});
    EnemyUnit& c = r.enemy(0);
    PartyUnit& m = r.member(0);
    // The Controller at the origin facing +x, both members 100 units ahead within its attack boxes.
    c.x = c.y = c.z = 0;
    c.facing = {0x40000, 0, 0};
    for (int i = 0; i < 2; ++i) {
      PartyUnit& p = r.member(i);
      p.x = 100 * kUnit;
      p.y = 0;
      p.z = 8 * i * kUnit;
      give_body(p, 20, 120);
    }
    if (evaded) m.untouchable = 10000;
    r.start_enemy_action(1);
    const kv::test::MoveRun run = r.run(6, false);
    EXPECT_EQ(run.member_damage[1], 0);
    EXPECT_EQ(r.member(1).timed_status & 0x10u, 0u);
    if (!evaded) {
      EXPECT_GT(run.member_damage[0], 0);
      EXPECT_EQ(c.state_timer, 0);
      EXPECT_EQ(m.timed_status & 0x10u, 0u);
      continue;
    }
    EXPECT_EQ(run.member_damage[0], 0);
    ASSERT_NE(c.state_timer, 0);
    EXPECT_EQ(c.target, &m);
    EXPECT_EQ(c.loop_limit, 0);
    EXPECT_NE(m.timed_status & 0x10u, 0u);
    EXPECT_EQ(c.state, kEnemyAttack1);
    // The hold ends once counter A passes 600.
    c.state_timer = 598;
    r.run(2, false);
    EXPECT_EQ(c.state, kEnemyAttack1);
    r.run(1, false);
    EXPECT_EQ(c.state, kEnemyIdle);
  }
}

// The Controller's strike plays animation 4 once and, when it holds nobody, ends with it back in idle; while the
// battle is paused it deals no damage.
TEST_F(FennikKinds, ControllerStrikeEndsWithItsAnimationAndSparesThePause) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "running");
    kv::test::MoveRunner& r = start(create_enemy_controller, {enemy_record(44).field(3, 200, 200, 200)}, 8);
    EnemyUnit& c = r.enemy(0);
    PartyUnit& m = r.member(0);
    c.x = c.y = c.z = 0;
    c.facing = {0x40000, 0, 0};
    m.x = 100 * kUnit;
    m.y = m.z = 0;
    give_body(m, 20, 120);
    r.start_enemy_action(1);
    ASSERT_EQ(c.state, kEnemyAttack1);
    const std::int32_t hp = current_hp(m);
    if (paused) battle_globals().flags = 0x04;
    int frames = 0;
    while (c.state == kEnemyAttack1 && frames < 40) {
      c.attack();
      if (c.state == kEnemyAttack1) EXPECT_EQ(c.anim, 4);
      ++frames;
    }
    if (paused) {
      EXPECT_EQ(current_hp(m), hp) << "no hit while paused";
      EXPECT_EQ(c.state_timer, 0) << "no hold while paused";
      battle_globals().flags = 0;
      continue;
    }
    EXPECT_EQ(c.state, kEnemyIdle) << "the strike ends with its animation";
    EXPECT_LT(frames, 40);
    EXPECT_LT(current_hp(m), hp);
  }
}

// While it holds a member the Controller turns to it: heading x = +256 units when the member stands beyond its
// move point in x, else -256 units. Its drawing takes the heading in whole units (a heading below one unit
// would be drawn as no heading at all, neither side), so the value is 256 x 4096.
TEST_F(FennikKinds, ControllerHoldingFacesTheMemberItHolds) {
  for (const std::int32_t member_x : {300, -300}) {
    SCOPED_TRACE(member_x);
    kv::test::MoveRunner& r = start(create_enemy_controller, {enemy_record(44)}, 8);
    EnemyUnit& c = r.enemy(0);
    PartyUnit& m = r.member(0);
    c.x = c.y = c.z = 0;
    m.x = member_x * kUnit;
    m.y = m.z = 0;
    r.start_enemy_action(1);
    c.target = &m;
    c.state_timer = 1;  // holding
    Vec4 point{};
    ASSERT_TRUE(c.next_move_point(point));
    c.attack();
    ASSERT_EQ(c.state, kEnemyAttack1);
    // It stands on the point beside the member that the walk would lead it to.
    EXPECT_EQ(c.x, point[0]);
    EXPECT_EQ(c.y, point[1]);
    EXPECT_EQ(c.z, point[2]);
    const std::int32_t want = m.x > c.x ? 256 * kUnit : -256 * kUnit;
    EXPECT_EQ(c.facing[0], want);
    EXPECT_EQ(c.facing[0] > 0, member_x > 0) << "it faces the member it holds";
    // Seen through an unturned view, the drawing's screen heading has the side of the member.
    ViewGlobals& view = view_globals();
    view.rolled_view_matrix.m = {{{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}}};
    c.project();
    EXPECT_EQ(c.screen_dx > 0, member_x > 0);
    EXPECT_NE(c.screen_dx, 0);
  }
}

// The look change: no draw while paused; one draw in 32 (bits 0x7C00 clear) then picks table section k of 5
// entries.
TEST_F(FennikKinds, ControllerLookChangeDrawsOnlyWhenUnpaused) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::vector<std::uint32_t> script;
    std::uint32_t draws;
    std::ptrdiff_t table_bytes;  // the table in use, from the base; -1 unchanged (starts at +20)
  };
  const Case cases[] = {
      {"paused", kFlagPaused, {0}, 0, -1},
      {"bit 0x0400 set", 0, {0x0400}, 1, -1},
      {"bits clear, k = 1", 0, {0x83FF, 1}, 2, 20},
      {"bits clear, k = 0", 0, {0, 2}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::MoveRunner& r = start(create_enemy_controller, {enemy_record(44)});
    EnemyUnit& e = r.enemy(0);
    set_.animations = set_.animations.subspan(20);
    battle_globals().flags = c.flags;
    RngDrawLog draws = RngDrawLog::Scripted(c.script);
    EXPECT_EQ(e.frame_hook(), 0);
    EXPECT_EQ(draws.count(), c.draws);
    const std::ptrdiff_t expected = c.table_bytes < 0 ? 20 : c.table_bytes;
    EXPECT_EQ(set_.animations.data() - data_.animations.data(), expected);
  }
}

// ---- EnemyZerith ----

// The partner choice: an empty slot, a unit out of the fight or a busy one gives nothing; another type clears
// the partner kind; a partner is stopped and approached.
TEST_F(FennikKinds, ZerithPicksOnlyAFreePartner) {
  struct Case {
    const char* name;
    std::uint32_t draw;  // rng_below(8): the slot
    std::int32_t kind;   // counter C afterwards (7 = untouched)
    bool approach;
  };
  const Case cases[] = {
      {"empty slot", 6, 7, false},   {"out of the fight", 4, 7, false}, {"busy (state 2)", 3, 7, false},
      {"another type", 2, 0, false}, {"partner of kind 1", 1, 1, true}, {"partner of kind 3", 5, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::MoveRunner& r = start(create_enemy_zerith, {enemy_record(53), enemy_record(56), enemy_record(17),
                                                          enemy_record(71), enemy_record(58), enemy_record(95)});
    EnemyUnit& z = r.enemy(0);
    r.enemy(3).state = 2;
    r.units().enemy_stats(4).set_u8(kStatsStatus, 1);
    EnemyUnit& p = r.enemy(static_cast<int>(c.draw) < 6 ? static_cast<int>(c.draw) : 1);
    p.facing = {-0x1000, 0x300, 0};
    p.action = 2;
    z.action_counter_c = 7;
    RngDrawLog draws = RngDrawLog::Scripted({c.draw});
    z.choose_target();
    EXPECT_EQ(draws.values().at(0), c.draw);
    EXPECT_EQ(z.action_counter_c, c.kind);
    if (c.approach) {
      EXPECT_EQ(z.target, &p);
      EXPECT_EQ(z.state, kEnemyWalk);
      EXPECT_EQ(z.action, 1);
      EXPECT_EQ(z.facing[0], -0x1000);
      EXPECT_EQ(p.action, 0);
      EXPECT_EQ(p.facing[1], 0);
    } else {
      EXPECT_EQ(z.target, nullptr);
      EXPECT_EQ(z.state, kEnemyIdle);
    }
  }
}

// The partner kinds by monster type, at the ends of each run: 56-58 kind 1, 71-73 kind 2, 93-95 kind 3; the
// types just outside them are no partners (the partner kind is cleared). The slot is rng_below(8) of the draw.
TEST_F(FennikKinds, ZerithPartnerKindsEndAtTheirTypes) {
  struct Case {
    std::int16_t type;
    std::int32_t kind;
  };
  const Case cases[] = {{55, 0}, {56, 1}, {57, 1}, {58, 1}, {59, 0}, {70, 0}, {71, 2}, {72, 2},
                        {73, 2}, {74, 0}, {92, 0}, {93, 3}, {95, 3}, {96, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    kv::test::MoveRunner& r = start(create_enemy_zerith, {enemy_record(53), enemy_record(c.type)});
    EnemyUnit& z = r.enemy(0);
    EnemyUnit& p = r.enemy(1);
    z.action_counter_c = 7;
    // A partner walking (state 1) is still free; it is stopped and stands idle for the Zerith.
    p.state = kEnemyWalk;
    p.action = 1;
    static_cast<void>(RngDrawLog::Scripted({9}));  // rng_below(8) of 9: enemy slot 1
    z.choose_target();
    EXPECT_EQ(z.action_counter_c, c.kind);
    EXPECT_EQ(z.target, c.kind != 0 ? &p : nullptr);
    if (c.kind != 0) {
      EXPECT_EQ(p.state, kEnemyIdle);
      EXPECT_EQ(p.action, 0);
      EXPECT_EQ(z.state, kEnemyWalk);
    } else {
      EXPECT_EQ(p.state, kEnemyWalk);
    }
  }
}

// The point behind the partner and the merge height by partner kind and facing; with no target the resting
// object at the origin (facing right); other states leave everything alone.
TEST_F(FennikKinds, ZerithKeepsThePointAboveItsPartner) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::int32_t kind;
    bool has_target;
    std::int32_t facing;
    std::int32_t dx;     // from the target's x, whole units
    std::int32_t above;  // merge height above the target's y, whole units
  };
  const Case cases[] = {
      {"kind 1 right", 1, 1, true, 0, -26, 240},       {"kind 1 left", 9, 1, true, -1, 26, 240},
      {"kind 2 right", 1, 2, true, 5, -88, 112},       {"kind 2 left", 1, 2, true, -5, 88, 112},
      {"kind 3 right", 9, 3, true, 256, -32, 144},     {"kind 3 left", 1, 3, true, -256, 32, 144},
      {"no target, kind 1", 1, 1, false, 0, -26, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::MoveRunner& r = start(create_enemy_zerith, {enemy_record(53), enemy_record(56)});
    EnemyUnit& z = r.enemy(0);
    EnemyUnit& p = r.enemy(1);
    p.y = -50 * kUnit;
    p.facing[0] = c.facing;
    z.y = -500 * kUnit;
    z.state = c.state;
    z.action_counter_c = c.kind;
    z.target = c.has_target ? &p : nullptr;
    EXPECT_EQ(z.frame_hook(), 0);
    const std::int32_t tx = c.has_target ? p.x : 0;
    const std::int32_t ty = c.has_target ? p.y : 0;
    EXPECT_EQ(z.fixed_destination, 1);
    EXPECT_EQ(z.destination[0], tx + c.dx * kUnit);
    EXPECT_EQ(z.destination[1], z.y);
    EXPECT_EQ(z.destination[2], c.has_target ? p.z : 0);
    EXPECT_EQ(z.state_timer, ty - c.above * kUnit);
  }
  // Another partner kind leaves x and counter A; another state does nothing.
  kv::test::MoveRunner& r = start(create_enemy_zerith, {enemy_record(53), enemy_record(56)});
  EnemyUnit& z = r.enemy(0);
  z.target = &r.enemy(1);
  z.destination = {11, 22, 33, 0};
  z.state_timer = 44;
  z.state = 1;
  z.action_counter_c = 0;
  z.frame_hook();
  EXPECT_EQ(z.destination[0], 11);
  EXPECT_EQ(z.destination[2], r.enemy(1).z);
  EXPECT_EQ(z.state_timer, 44);
  z.fixed_destination = 0;
  z.state = 2;
  z.action_counter_c = 1;
  z.frame_hook();
  EXPECT_EQ(z.fixed_destination, 0);
  EXPECT_EQ(z.state_timer, 44);
}

// Sinking 4 units a tick; below the merge height the Zerith leaves the fight and its partner takes its stats
// (words 46, 42, 44, HP, max HP, MP, max MP), counter D 2 and a new look; paused it only draws.
TEST_F(FennikKinds, ZerithSinksAndMergesIntoItsPartner) {
  struct Case {
    const char* name;
    std::int16_t partner_type;
    std::int32_t kind;
    std::ptrdiff_t table_bytes;
    std::uint8_t spell_chance;  // the partner's afterwards
  };
  const Case cases[] = {
      {"kind 1", 57, 1, 17 * 4, 90},
      {"kind 2", 72, 2, 9 * 4, 10},
      {"kind 3", 94, 3, 7 * 4, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::MoveRunner& r = start(create_enemy_zerith, {enemy_record(53), enemy_record(c.partner_type)});
    EnemyUnit& z = r.enemy(0);
    EnemyUnit& p = r.enemy(1);
    UnitStats& zs = r.units().enemy_stats(0);
    UnitStats& ps = r.units().enemy_stats(1);
    zs.set_s16(46, 5);
    zs.set_s16(42, 6);
    zs.set_s16(44, 7);
    zs.set_s32(24, 1000);
    zs.set_s32(28, 900);
    zs.set_s16(34, 30);
    zs.set_s16(36, 20);
    ps.set_s16(46, 100);
    ps.set_s16(42, -1);
    ps.set_s16(44, 32767);
    ps.set_s32(24, 300);
    ps.set_s32(28, 250);
    ps.set_s16(34, 40);
    ps.set_s16(36, 35);
    z.ai_odds[kOddsSpell] = 90;
    p.ai_odds[kOddsSpell] = 10;
    battle_globals().enemies_present = 2;
    z.target = &p;
    z.action_counter_c = c.kind;
    z.action = 1;
    z.state = kEnemyAttack1;
    z.hovering = 1;
    z.state_timer = -100 * kUnit;  // merge height
    z.y = -107 * kUnit;
    z.destination = {77 * kUnit, 0, 55 * kUnit, 0};
    battle_globals().flags = kFlagPaused;
    z.attack();  // paused: no sinking
    EXPECT_EQ(z.y, -107 * kUnit);
    battle_globals().flags = 0;
    z.attack();  // -103: not below yet
    EXPECT_EQ(z.y, -103 * kUnit);
    EXPECT_EQ(z.anim, 4);  // the sinking pose, looping
    EXPECT_EQ(z.loop_limit, 0);
    EXPECT_EQ(z.x, 77 * kUnit);
    EXPECT_EQ(z.z, 55 * kUnit);
    EXPECT_EQ(z.removed, 0);
    EXPECT_FALSE(r.sounds().heard(40));
    z.attack();  // -99: merged
    EXPECT_EQ(z.removed, 1);
    EXPECT_TRUE(r.sounds().heard(40));
    EXPECT_TRUE(r.sounds().heard(37));
    EXPECT_EQ(p.action_counter_d, 2);
    EXPECT_EQ(battle_globals().enemies_present, 1);
    EXPECT_EQ(set_.animations.data() - data_.animations.data(), c.table_bytes);
    EXPECT_EQ(p.ai_odds[kOddsSpell], c.spell_chance);
    EXPECT_EQ(ps.s16(46), 105);
    EXPECT_EQ(ps.s16(42), 5);
    EXPECT_EQ(ps.s16(44), -32762);  // 16-bit words wrap
    EXPECT_EQ(ps.s32(24), 1300);
    EXPECT_EQ(ps.s32(28), 1150);
    EXPECT_EQ(ps.s16(34), 70);
    EXPECT_EQ(ps.s16(36), 55);
  }
  // A partner out of the fight sends it idle.
  kv::test::MoveRunner& r = start(create_enemy_zerith, {enemy_record(53), enemy_record(57)});
  EnemyUnit& z = r.enemy(0);
  z.target = &r.enemy(1);
  z.action_counter_c = 1;
  z.action = 1;
  z.state = kEnemyAttack1;
  r.units().enemy_stats(1).set_u8(kStatsStatus, 1);
  z.attack();
  EXPECT_EQ(z.state, kEnemyIdle);
  EXPECT_EQ(z.removed, 0);
}

}  // namespace
}  // namespace kv::game::battle
