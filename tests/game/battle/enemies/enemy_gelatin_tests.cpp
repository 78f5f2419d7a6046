// Enemy kinds: the splitting gelatin and the quillam, played through MoveRunner.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/attack_shot.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/members/move_helpers.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/log_capture.h"

namespace kv::game::battle {
namespace {

using kv::test::MoveRun;
using kv::test::MoveRunner;
using kv::test::MoveRunnerOptions;
using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
using kv::test::enemies::current_hp;
using kv::test::enemies::load_indexed_module;
using kv::test::enemies::row_index;

using kv::test::kUnit;
constexpr std::int16_t kGelatinType = 34;

using kv::test::enemies::dynamic_class;

// Gelatins in enemy slots 0..count-1 (type 34, the HP given) on animations of 12 one-tick frames.
class Gelatin : public ::testing::Test {
 protected:
  void SetUp() override { runtime::warn_once_reset(); }

  MoveRunner& make(int count, std::int32_t hp) {
    MoveRunnerOptions options;
    options.make_enemy = [](int) { return create_enemy_gelatin(); };
    for (int i = 0; i < count; ++i) options.enemies.push_back(PartyRecordBuilder().id(kGelatinType).hp(hp, hp, hp));
    options.sound_effects = 96;
    runner_.reset();  // one battle at a time: the old runner's teardown would clear the new one's
    runner_ = std::make_unique<MoveRunner>(options);
    for (int i = 0; i < count; ++i) runner_->enemy(i).sprite_set = &set_;
    return *runner_;
  }
  static Unit* slot(int n) { return battle_globals().enemy_units[static_cast<std::size_t>(n)]; }
  static EnemyUnit* enemy_in(int n) { return dynamic_cast<EnemyUnit*>(slot(n)); }

  kv::test::SpriteDataBuilder data_ = kv::test::moves::one_tick_sprites({}, 12, 1);
  SpriteSet set_ = kv::test::moves::sprite_set_over(data_);
  std::unique_ptr<MoveRunner> runner_;
};

// The factory makes the class for a gelatin type while the gelatin's module is in code slot 0, with no
// "not ported" report, and with its own hit and critical-hit sounds.
TEST_F(Gelatin, FactoryMakesTheClassFromTheModuleWithoutReport) {
  kv::test::BattleHarness harness;
  reset_enemy_slots();
  ASSERT_NE(load_indexed_module(row_index("gelatin"), "gelatin"), nullptr);
  kv::test::LogCapture log;
  const std::unique_ptr<EnemyUnit> made = create_enemy_unit(kGelatinType);
  ASSERT_NE(made, nullptr);
  const std::unique_ptr<EnemyUnit> direct = create_enemy_gelatin();
  EXPECT_EQ(dynamic_class(*made), dynamic_class(*direct));
  EXPECT_EQ(log.text().find("not ported"), std::string::npos) << log.text();
  EXPECT_EQ(made->hit_se[0], 76);
  EXPECT_EQ(made->hit_se[1], 78);
  disc::code_module_reset();
  enemy_registry_reset();
}

// The hit reaction rolls once per reaction: the burst on one in 32 (or on the spell trigger with a second draw
// below 12000), the split when bit 0x4000 is clear and both sides are free at 128 units, kind 2 after a heavy
// hit, else the base body.
TEST_F(Gelatin, HitReactionRollsBurstSplitAndStrikeBack) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::int32_t counter_a;
    std::uint8_t trigger;
    bool wall_left;
    bool paused;
    std::vector<std::uint32_t> script;
    std::uint8_t state_after;  // 12 burst, 11 split, 10 kind 2; kBase the base body (no action state)
    std::uint8_t trigger_after;
    std::uint32_t draws;
  };
  constexpr std::uint8_t kBase = 255;
  const Case cases[] = {
      {"light, one in 32", 3, 0, 0, false, false, {0x83FF}, 12, 0, 1},
      {"light, trigger and second below 12000", 3, 0, 1, false, false, {0x0400, 11999}, 12, 0, 2},
      {"light, trigger but second at 12000: split", 3, 0, 1, false, false, {0x0400, 12000, 0xBFFF}, 11, 1, 3},
      {"light, no trigger, bit 0x4000: base", 3, 0, 0, false, false, {0x0400, 0x4000}, kBase, 0, 2},
      {"light, counter A set: base, no draw", 3, 1, 1, false, false, {}, kBase, 1, 0},
      {"heavy, split roll", 4, 0, 0, false, false, {0x3FFF}, 11, 0, 1},
      {"heavy, bit 0x4000: kind 2", 4, 0, 0, false, false, {0x4000}, 10, 0, 1},
      {"heavy, wall on the left: kind 2", 4, 0, 0, true, false, {0}, 10, 0, 1},
      {"heavy, counter A set: kind 2", 4, 1, 0, false, false, {}, 10, 0, 0},
      {"paused: base, no draw", 3, 0, 1, false, true, {}, kBase, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveRunner& r = make(1, 100);
    EnemyUnit& e = r.enemy();
    PartyUnit& m = r.member();
    if (c.wall_left) {
      m.x = e.x - 128 * kUnit;
      m.z = e.z;
      m.y = e.y;
    }
    e.state = c.state;
    e.state_timer = c.counter_a;
    *spell_trigger_flag() = c.trigger;
    battle_globals().flags = c.paused ? kFlagPaused : 0;
    const RngDrawLog log = RngDrawLog::Scripted(c.script, 0x7FFF);
    e.hit_reaction();
    battle_globals().flags = 0;
    if (c.state_after == kBase) {
      EXPECT_LT(e.state, kEnemyAttack1);
    } else {
      EXPECT_EQ(e.state, c.state_after);
    }
    EXPECT_EQ(*spell_trigger_flag(), c.trigger_after);
    EXPECT_EQ(log.count(), c.draws);
    // A reaction that stayed in the base body has used its roll: a second call draws nothing more.
    if (c.state_after == kBase && !c.paused && e.state >= 3 && e.state <= 4) {
      const RngDrawLog again;
      e.hit_reaction();
      EXPECT_EQ(again.count(), 0u);
    }
    *spell_trigger_flag() = 0;
    runner_.reset();
  }
}

// The split: at the end of its animation the gelatin goes idle and the new half stands in the lowest free slot,
// 128 units to the left, with its own stats record, half of the HP (7 gives 3 and 3) and the origin's look.
TEST_F(Gelatin, SplitMakesAHalfWithItsOwnStatsInTheLowestFreeSlot) {
  MoveRunner& r = make(3, 7);
  battle_globals().enemy_units[1] = nullptr;  // slot 1 free, slot 2 taken
  EnemyUnit& e = r.enemy();
  TexCacheRecord* cache = tex_cache_alloc(0, 0, 64, 64);
  e.tex_cache = cache;
  e.shared_cache = 0;
  const std::int32_t x0 = e.x;
  const std::uint8_t present = battle_globals().enemies_present;
  r.start_enemy_action(3);
  const MoveRun run = r.run(40);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(kv::test::moves::count_sound(run, 15), 1u);
  EnemyUnit* half = enemy_in(1);
  ASSERT_NE(half, nullptr);
  ASSERT_NE(half, &e);
  EXPECT_EQ(dynamic_class(*half), dynamic_class(e));
  EXPECT_EQ(half->slot, 1);
  EXPECT_EQ(half->x, x0 - 128 * kUnit);
  EXPECT_EQ(e.x, x0 + 128 * kUnit);
  EXPECT_EQ(current_hp(e), 3);
  EXPECT_EQ(current_hp(*half), 3);
  EXPECT_NE(half->stats, e.stats);
  EXPECT_EQ(battle_globals().enemy_stats[1], half->stats);
  EXPECT_EQ(half->stats->s16(kStatsType), kGelatinType);
  EXPECT_EQ(battle_globals().enemies_present, present + 1);
  EXPECT_EQ(half->sprite_set, e.sprite_set);
  EXPECT_EQ(half->tex_cache, cache);
  EXPECT_EQ(half->shared_cache, 1);
  EXPECT_EQ(e.shared_cache, 0);
  EXPECT_EQ(enemy_units_owned(), 1u);
  // The half's stats are its own: damage to it leaves the origin's HP alone.
  half->stats->set_s32(kStatsHpNow, 1);
  EXPECT_EQ(current_hp(e), 3);
}

// With all eight enemy slots taken the split plays its animation, goes idle and changes nothing.
TEST_F(Gelatin, SplitWithAllSlotsTakenChangesNothing) {
  MoveRunner& r = make(8, 7);
  EnemyUnit& e = r.enemy();
  const std::int32_t x0 = e.x;
  const std::uint8_t present = battle_globals().enemies_present;
  r.start_enemy_action(3);
  const MoveRun run = r.run(40);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(e.state, 0);
  EXPECT_EQ(e.x, x0);
  EXPECT_EQ(current_hp(e), 7);
  EXPECT_EQ(battle_globals().enemies_present, present);
  EXPECT_EQ(enemy_units_owned(), 0u);
  EXPECT_EQ(kv::test::moves::count_sound(run, 15), 0u);
}

// After the split each half fights on its own: with the half destroyed the origin still plays its blob, and with
// the origin gone from the fight (its burst) the half still draws and fires (clean under the sanitizers).
TEST_F(Gelatin, EachHalfFightsOnWhenTheOtherIsGone) {
  MoveRunner& r = make(1, 40);
  EnemyUnit& e = r.enemy();
  PartyUnit& m = r.member();
  r.start_enemy_action(3);
  ASSERT_TRUE(r.run(40).ended);
  EnemyUnit* half = enemy_in(1);
  ASSERT_NE(half, nullptr);

  // The origin bursts and leaves the fight; the half then plays its blob to the end.
  r.start_enemy_action(4);
  r.run(40, false);
  EXPECT_EQ(e.removed, 1);
  EXPECT_EQ(current_hp(e), 0);
  EXPECT_EQ(current_hp(*half), 20);
  half->target = &m;
  half->action = 1;
  half->begin_action();
  int blobs = 0;
  for (int frame = 0; frame < 30 && half->state != 0; ++frame) {
    for (const auto& s : r.run(1, false).shots) blobs += s.owner == half ? 1 : 0;
  }
  EXPECT_EQ(half->state, 0);
  EXPECT_EQ(blobs, 1);

  // Destroying the half leaves the origin's slot state alone.
  enemy_units_clear();
  EXPECT_EQ(slot(1), nullptr);
  EXPECT_EQ(slot(0), &e);
}

// Kind 2 plays animation 3 to its end with the base contact hits.
TEST_F(Gelatin, KindTwoPlaysToTheEnd) {
  MoveRunner& r = make(1, 100);
  r.start_enemy_action(2);
  EXPECT_EQ(r.enemy().state, 10);
  const MoveRun run = r.run(40);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(r.enemy().anim, 0);
}

// ---- Quillam ----

constexpr std::int16_t kQuillamType = 38;

// A quillam in enemy slot 0 (type 38) on animations of 60 one-tick frames, the member 200 units to its left.
class Quillam : public ::testing::Test {
 protected:
  void SetUp() override { runtime::warn_once_reset(); }

  MoveRunner& make() {
    MoveRunnerOptions options;
    options.make_enemy = [](int) { return create_enemy_quillam(); };
    options.enemies.push_back(PartyRecordBuilder().id(kQuillamType).hp(900, 900, 900));
    options.sound_effects = 96;
    runner_.reset();  // one battle at a time: the old runner's teardown would clear the new one's
    runner_ = std::make_unique<MoveRunner>(options);
    EnemyUnit& e = runner_->enemy();
    e.sprite_set = &set_;
    PartyUnit& m = runner_->member();
    m.x = e.x - 200 * kUnit;
    m.z = e.z;
    return *runner_;
  }

  kv::test::SpriteDataBuilder data_ = kv::test::moves::one_tick_sprites({}, 60, 1);
  SpriteSet set_ = kv::test::moves::sprite_set_over(data_);
  std::unique_ptr<MoveRunner> runner_;
};

// The think tries the leap (clearing counter C), the rising strike and the plain strike in that order, each with
// its own reach and chance, and falls back to the base think.
TEST_F(Quillam, ThinkTriesLeapRisingStrikeAndStrikeInOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> script;
    std::uint8_t action;  // 0: the base think
    std::int32_t counter_c;
  };
  const Case cases[] = {
      {"leap", {14383, 0}, 4, 0},
      {"rising strike", {14384, 8191, 0}, 3, 5},
      {"strike", {14384, 8192, 23999, 0}, 2, 5},
      {"base", {14384, 8192, 24000}, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveRunner& r = make();
    EnemyUnit& e = r.enemy();
    e.action_counter_c = 5;
    e.action = 0;
    const RngDrawLog log = RngDrawLog::Scripted(c.script, 0x7FFF);
    e.choose_target();
    if (c.action != 0) {
      EXPECT_EQ(e.action, c.action);
      EXPECT_EQ(log.count(), c.script.size());
    } else {
      EXPECT_TRUE(e.action < 2 || e.action > 4) << int(e.action);
    }
    EXPECT_EQ(e.action_counter_c, c.counter_c);
    runner_.reset();
  }
}

// The afterimage of a kind-1 strike stays with the unit after the strike and through idling; the next kind 2
// strike uses it and tells it to finish at its end.
TEST_F(Quillam, KindOneAfterimageLastsUntilALaterStrikeEnds) {
  MoveRunner& r = make();
  EnemyUnit& e = r.enemy();
  r.start_enemy_action(1);
  ASSERT_TRUE(r.run(90).ended);
  Afterimage* kept = bound_afterimage(&e);
  ASSERT_NE(kept, nullptr);
  e.action = 0;
  e.begin_action();
  EXPECT_EQ(bound_afterimage(&e), kept);
  r.start_enemy_action(2);
  r.run(2, false);
  EXPECT_EQ(bound_afterimage(&e), kept);
  ASSERT_TRUE(r.run(90).ended);
  EXPECT_EQ(bound_afterimage(&e), nullptr);
}

// The leap: after frame 12 it takes off and lands with sound 30 and eight scatter sprites; with something right
// above it the first upward step is refused: sound 30, airborne state 2 and the suspended flag cleared at once.
TEST_F(Quillam, LeapLandsOrStopsUnderSomethingAbove) {
  for (bool ceiling : {false, true}) {
    SCOPED_TRACE(ceiling ? "something above" : "open sky");
    MoveRunner& r = make();
    EnemyUnit& e = r.enemy();
    PartyUnit& m = r.member();
    m.x = e.x - 600 * kUnit;  // out of reach of the contact tests
    r.start_enemy_action(4);
    MoveRun before;
    for (int frame = 0; frame < 30 && e.action_counter_b == 0; ++frame) before = r.run(1, false);
    ASSERT_EQ(e.action_counter_b, 1);
    // The take-off after frame 12: 10 units a tick up and 0x6000 forward; the flight step of the same frame has
    // already added one tick of gravity (3072).
    EXPECT_EQ(e.frame, 13);
    EXPECT_EQ(std::abs(e.velocity[0]), 0x6000);
    EXPECT_EQ(e.velocity[1], -40960 + 3072);
    if (ceiling) {
      EXPECT_EQ(e.ground_state, 1);
      m.x = e.x;
      m.z = e.z;
      m.y = e.y - 30 * kUnit;
      const MoveRun bump = r.run(1, false);
      EXPECT_EQ(e.ground_state, 2);
      EXPECT_EQ(e.launched, 0);
      EXPECT_EQ(kv::test::moves::count_sound(bump, 30), 1u);
      m.x = e.x - 600 * kUnit;
      r.run(90);
      continue;
    }
    EXPECT_LT(e.y, 0);
    EXPECT_EQ(e.launched, 1);
    // The scatter sprites take their look from the first screen anchor.
    if (battle_globals().anchors[0] == nullptr) battle_globals().anchors[0] = std::make_unique<BObj>();
    const MoveRun rest = r.run(90);
    EXPECT_TRUE(rest.ended);
    EXPECT_EQ(e.y, e.floor_below().raw);
    EXPECT_EQ(kv::test::moves::count_sound(rest, 30), 1u);
    EXPECT_EQ(kv::test::moves::sprites_of(rest, 43), 8u);
    EXPECT_EQ(e.launched, 0);
  }
}

// The death: 48 beams from the centre and sounds 33 and 34, once; the fade runs every frame.
TEST_F(Quillam, DeathBeamsOnceThenFades) {
  MoveRunner& r = make();
  EnemyUnit& e = r.enemy();
  e.state = kEnemyFade;
  e.state_timer = 0;
  const MoveRun run = r.run(3, false);
  std::size_t beams = 0;
  for (const auto& s : run.shots) beams += s.kind == 50 ? 1 : 0;
  EXPECT_EQ(beams, 48u);
  EXPECT_EQ(kv::test::moves::count_sound(run, 33), 1u);
  EXPECT_EQ(kv::test::moves::count_sound(run, 34), 1u);
  EXPECT_GT(e.state_timer, 0);
}

}  // namespace
}  // namespace kv::game::battle
