// Enemy kinds: the splitting slime and the swallowing eyegaunt, played through MoveRunner.
#include <gtest/gtest.h>

#include <cstdint>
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
using kv::test::enemies::all_boxed;
using kv::test::enemies::give_body;
using kv::test::enemies::load_indexed_module;
using kv::test::enemies::row_index;

using kv::test::kUnit;

using kv::test::enemies::dynamic_class;

// Enemies in slots 0..types.size()-1 of the types given (slot 0 a slime, the others slimes unless `others`
// makes them), with the HP given, on animations of 40 one-tick frames.
class Slime : public ::testing::Test {
 protected:
  void SetUp() override { runtime::warn_once_reset(); }

  MoveRunner& make(std::vector<std::int16_t> types, std::int32_t hp) {
    MoveRunnerOptions options;
    options.make_enemy = [](int) { return create_enemy_slime(); };
    for (std::int16_t t : types) options.enemies.push_back(PartyRecordBuilder().id(t).hp(hp, hp, hp));
    options.sound_effects = 96;
    runner_.reset();  // one battle at a time: the old runner's teardown would clear the new one's
    runner_ = std::make_unique<MoveRunner>(options);
    for (std::size_t i = 0; i < types.size(); ++i) runner_->enemy(static_cast<int>(i)).sprite_set = &set_;
    return *runner_;
  }
  static EnemyUnit* enemy_in(int n) {
    return dynamic_cast<EnemyUnit*>(battle_globals().enemy_units[static_cast<std::size_t>(n)]);
  }

  kv::test::SpriteDataBuilder data_ = kv::test::moves::one_tick_sprites({}, 40, 1);
  SpriteSet set_ = kv::test::moves::sprite_set_over(data_);
  std::unique_ptr<MoveRunner> runner_;
};

// The factory makes the class for slime types while the slime's module is in code slot 2, with no report.
TEST_F(Slime, FactoryMakesTheClassFromTheModuleWithoutReport) {
  kv::test::BattleHarness harness;
  reset_enemy_slots();
  ASSERT_NE(load_indexed_module(row_index("slime"), "slime"), nullptr);
  kv::test::LogCapture log;
  const std::unique_ptr<EnemyUnit> direct = create_enemy_slime();
  for (int type : {31, 139}) {
    const std::unique_ptr<EnemyUnit> made = create_enemy_unit(type);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(dynamic_class(*made), dynamic_class(*direct)) << type;
    EXPECT_EQ(made->hit_se[0], 76);
    EXPECT_EQ(made->hit_se[1], 77);
  }
  EXPECT_EQ(log.text().find("not ported"), std::string::npos) << log.text();
  disc::code_module_reset();
  enemy_registry_reset();
}

// The think: the spit first (its two draws), then one roll below 12000 for the split, which needs a type other
// than 31, no slime of the family in its own split, a free enemy slot and both sides free at 136 units.
TEST_F(Slime, ThinkSpitsOrSplitsOnlyWhenNothingStopsIt) {
  enum class Block { None, Busy, Full, WallRight };
  struct Case {
    const char* name;
    std::int16_t type;
    Block block;
    std::vector<std::uint32_t> script;
    bool split;
    bool spit;
  };
  const Case cases[] = {
      {"spit: both draws below", 32, Block::None, {11999, 24999}, false, true},
      {"split roll below 12000", 32, Block::None, {12000, 11999}, true, false},
      {"split roll at 12000", 32, Block::None, {12000, 12000}, false, false},
      {"upper bits of the roll ignored", 32, Block::None, {12000, 0x8000}, true, false},
      {"type 31 never splits", 31, Block::None, {12000, 0}, false, false},
      {"another slime splitting", 32, Block::Busy, {12000, 0}, false, false},
      {"all eight slots taken", 32, Block::Full, {12000, 0}, false, false},
      {"right side blocked", 32, Block::WallRight, {12000, 0}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int16_t> types{c.type};
    if (c.block == Block::Busy) types.push_back(138);
    if (c.block == Block::Full) types.resize(8, 33);
    MoveRunner& r = make(types, 100);
    EnemyUnit& e = r.enemy();
    if (c.block == Block::Busy) r.enemy(1).state = 11;
    if (c.block == Block::WallRight) {
      PartyUnit& m = r.member();
      m.x = e.x + 136 * kUnit;
      m.y = e.y;
      m.z = e.z;
    }
    e.target = nullptr;
    const RngDrawLog log = RngDrawLog::Scripted(c.script, 0x7FFF);
    e.choose_target();
    EXPECT_EQ(e.state == 11, c.split) << int(e.state);
    if (c.split) {
      EXPECT_EQ(e.action_counter_b, 0);
      EXPECT_EQ(log.count(), 2u);
    }
    if (c.spit) {
      EXPECT_EQ(e.action, 2);
    }
    runner_.reset();
  }
}

// The spit's try: its reach is 800 units (a member 820 units away is out of it: one draw; 780 away: two), and it
// walks up to 800 units of its target for type 139, to 500 for the others.
TEST_F(Slime, SpitTryReachesEightHundredAndWalksUpByType) {
  struct Case {
    std::int16_t type;
    std::int32_t gap;
    std::uint32_t draws;
    std::int16_t approach;
  };
  const Case cases[] = {{32, 820, 1, 500}, {32, 780, 2, 500}, {139, 820, 1, 800}, {139, 780, 2, 800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " at " << c.gap);
    MoveRunner& r = make({c.type}, 100);
    EnemyUnit& e = r.enemy();
    PartyUnit& m = r.member();
    m.x = e.x + c.gap * kUnit;
    m.y = e.y;
    m.z = e.z;
    battle_globals().state = kStateFight;
    const RngDrawLog log = RngDrawLog::Scripted({0, 0}, 0x7FFF);
    e.choose_target();
    EXPECT_EQ(log.count(), c.draws);
    EXPECT_EQ(e.action, 2);
    EXPECT_EQ(e.target, &m);
    EXPECT_EQ(e.keep_distance, c.approach);
    runner_.reset();
  }
}

// When neither the spit nor the split is tried, the Slime takes the base choice: it walks at the member.
TEST_F(Slime, ThinkFallsBackToTheBaseChoice) {
  MoveRunner& r = make({32}, 100);
  EnemyUnit& e = r.enemy();
  PartyUnit& m = r.member();
  m.x = e.x + 2000 * kUnit;  // out of the spit's reach: one draw
  m.y = e.y;
  m.z = e.z;
  battle_globals().state = kStateFight;
  e.target = nullptr;
  // The spit's draw at 25000 fails, the split's roll at 12000 fails; the base's own draws read 0x7FFF.
  static_cast<void>(RngDrawLog::Scripted({25000, 12000}, 0x7FFF));
  e.choose_target();
  EXPECT_EQ(e.target, &m);
  EXPECT_EQ(e.action, 1);
  EXPECT_EQ(e.state, kEnemyWalk);
  runner_.reset();
}

// The spit: one shot from 96 units ahead and 128 up toward 192 ahead, without a target, from frame 4 on; its
// life is 72 ticks for type 139, else 36.
TEST_F(Slime, SpitShotOnceFromFrameFourWithLifeByType) {
  for (std::int16_t type : {32, 139}) {
    SCOPED_TRACE(type);
    MoveRunner& r = make({type}, 100);
    EnemyUnit& e = r.enemy();
    r.start_enemy_action(2);
    MoveRun first;
    int frame = 0;
    for (; frame < 20 && first.shots.empty(); ++frame) first = r.run(1, false);
    ASSERT_EQ(first.shots.size(), 1u);
    EXPECT_EQ(frame - 1, 4);
    const kv::test::MoveShot& s = first.shots[0];
    EXPECT_EQ(s.owner, &e);
    EXPECT_EQ(s.target, nullptr);
    EXPECT_EQ(s.position[0], e.x_ahead(runtime::Whole{96}).raw);
    EXPECT_EQ(s.position[1], e.y - 128 * kUnit);
    // One tick of its life has run with the pool's update of that frame.
    EXPECT_EQ(shot_at(static_cast<unsigned>(s.slot))->work2 >> 16, (type == 139 ? 72 : 36) - 1);
    const MoveRun rest = r.run(60);
    EXPECT_TRUE(rest.ended);
    EXPECT_TRUE(rest.shots.empty());
    runner_.reset();
  }
}

// The hop and split: past frame 7 the slime hops up and splits; the half stands in the lowest free slot with its
// own stats, the halves 96 units apart each way moving apart, both with HP / 2 (7 gives 3); both fall back to
// the floor and the action ends idle.
TEST_F(Slime, HopAndSplitHalvesHpAndBothLand) {
  MoveRunner& r = make({32}, 7);
  EnemyUnit& e = r.enemy();
  const std::int32_t x0 = e.x;
  const std::int32_t floor = e.floor_below().raw;
  const std::uint8_t present = battle_globals().enemies_present;
  r.start_enemy_action(3);
  EnemyUnit* half = nullptr;
  for (int frame = 0; frame < 20 && half == nullptr; ++frame) {
    r.run(1, false);
    half = enemy_in(1);
  }
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(dynamic_class(*half), dynamic_class(e));
  EXPECT_EQ(e.action_counter_b, 1);
  EXPECT_EQ(half->action_counter_b, 1);
  EXPECT_EQ(half->slot, 1);
  EXPECT_EQ(e.velocity[0], 0x4000);
  EXPECT_EQ(half->velocity[0], -0x4000);
  EXPECT_LT(e.y, floor);
  EXPECT_LT(half->y, floor);
  EXPECT_LT(half->x, x0 - 96 * kUnit + 1);
  EXPECT_GT(e.x, x0 + 96 * kUnit - 1);
  EXPECT_EQ(current_hp(e), 3);
  EXPECT_EQ(current_hp(*half), 3);
  EXPECT_NE(half->stats, e.stats);
  EXPECT_EQ(battle_globals().enemy_stats[1], half->stats);
  EXPECT_EQ(battle_globals().enemies_present, present + 1);
  r.run(60, false);
  for (EnemyUnit* u : {&e, half}) {
    EXPECT_EQ(u->y, floor);
    EXPECT_EQ(u->velocity[0], 0);
    EXPECT_NE(u->state, 11);
  }
  EXPECT_GT(e.x, x0 + 96 * kUnit);
  EXPECT_LT(half->x, x0 - 96 * kUnit);
}

// With no free enemy slot the split step is still used up: the slime hops nowhere and finishes its animation.
TEST_F(Slime, SplitWithoutFreeSlotHopsNowhere) {
  MoveRunner& r = make({32, 33, 33, 33, 33, 33, 33, 33}, 7);
  EnemyUnit& e = r.enemy();
  const std::int32_t x0 = e.x;
  const std::int32_t y0 = e.y;
  r.start_enemy_action(3);
  bool high = false;
  int frames = 0;
  for (; frames < 60 && (frames == 0 || e.state == 11); ++frames) {
    r.run(1, false);
    high = high || e.y != y0;
  }
  EXPECT_EQ(e.state, 0);
  EXPECT_FALSE(high);
  EXPECT_EQ(e.x, x0);
  EXPECT_EQ(current_hp(e), 7);
  EXPECT_EQ(enemy_units_owned(), 0u);
}

// The mend of the split copy: the half takes none of the effect tasks attached to the origin, so
// ending the origin's afterimage and then ending the half's action (which ends its own attached effects), and
// destroying the half, leave the other drawing with nothing dangling (clean under the sanitizers).
TEST_F(Slime, HalfOwnsNoneOfTheOriginsEffectsAndEachHalfDrawsOn) {
  MoveRunner& r = make({32}, 40);
  EnemyUnit& e = r.enemy();
  r.start_enemy_action(3);
  e.afterimage = afterimage_spawn(&e, 2, 0x703000, 1);
  ASSERT_NE(e.afterimage, nullptr);
  e.afterimage->back_ref = &e.afterimage;
  EnemyUnit* half = nullptr;
  for (int frame = 0; frame < 20 && half == nullptr; ++frame) {
    r.run(1, false);
    half = enemy_in(1);
  }
  ASSERT_NE(half, nullptr);
  EXPECT_NE(e.afterimage, nullptr);
  EXPECT_EQ(half->afterimage, nullptr);
  EXPECT_EQ(half->ghost, nullptr);
  EXPECT_EQ(half->ribbon, nullptr);
  EXPECT_EQ(half->shared_cache, 1);

  // The origin's afterimage ends and its task goes; the half then ends its action and its own effects.
  e.stop_effects();
  effect_tasks_destroy_all();
  r.run(60, false);
  EXPECT_NE(half->state, 11);
  half->action = 0;
  half->begin_action();

  // The half is destroyed; the origin plays a spit to its end.
  enemy_units_clear();
  EXPECT_EQ(enemy_in(1), nullptr);
  r.start_enemy_action(2);
  const MoveRun spit = r.run(60);
  EXPECT_TRUE(spit.ended);
  EXPECT_EQ(spit.shots.size(), 1u);
}

// ---- Eyegaunt ----

// An eyegaunt (the type given) in enemy slot 0 biting with attack boxes on every frame of 12-frame animations, the
// member 100 units from it; the member's record as the runner's default, with 1000 HP.
class Eyegaunt : public ::testing::Test {
 protected:
  void SetUp() override { runtime::warn_once_reset(); }

  MoveRunner& make(std::int16_t type) {
    MoveRunnerOptions options;
    options.make_enemy = [](int) { return create_enemy_eyegaunt(); };
    options.enemies.push_back(PartyRecordBuilder().id(type).hp(900, 900, 900).field(3, 100, 100, 100));
    options.sound_effects = 96;
    runner_.reset();  // one battle at a time: the old runner's teardown would clear the new one's
    runner_ = std::make_unique<MoveRunner>(options);
    EnemyUnit& e = runner_->enemy();
    e.sprite_set = &set_;
    PartyUnit& m = runner_->member();
    m.x = e.x + 100 * kUnit;  // within its attack boxes, which reach 160 units toward +x
    m.y = e.y;
    m.z = e.z;
    give_body(m, 20, 120);
    return *runner_;
  }
  // Bites with every draw of the bite frames scripted to `draw` (the hit's own draws included, so a value whose
  // remainder by 100 is large keeps the member from dodging); true when the member was swallowed.
  bool bite(std::uint32_t draw) {
    MoveRunner& r = *runner_;
    r.start_enemy_action(1);
    bool swallowed = false;
    for (int frame = 0; frame < 20 && r.enemy().state == kEnemyAttack1; ++frame) {
      RngDrawLog::Scripted({draw, draw, draw, draw}, draw);
      r.run(1, false);
      swallowed = swallowed || r.member().removed != 0;
    }
    return swallowed;
  }

  kv::test::SpriteDataBuilder data_ = kv::test::moves::one_tick_sprites(all_boxed(12), 12, 1);
  SpriteSet set_ = kv::test::moves::sprite_set_over(data_);
  std::unique_ptr<MoveRunner> runner_;
};

// The bite swallows the member it hits only on a draw with bit 0x4000 clear, and never a member already out.
TEST_F(Eyegaunt, BiteSwallowsOnlyOnTheDrawAndOnlyAMemberInTheFight) {
  struct Case {
    const char* name;
    std::uint32_t draw;
    bool out;
    bool swallowed;
  };
  const Case cases[] = {
      {"bit 0x4000 clear", 0x3FFF, false, true},
      {"bit 0x4000 set", 0x7FFF, false, false},
      {"member already out", 0x3FFF, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveRunner& r = make(157);
    if (c.out) r.units().member_stats(0).set_u8(kStatsStatus, 0x04);
    EXPECT_EQ(bite(c.draw), c.swallowed);
    runner_.reset();
  }
}

// An Eyegaunt that leaves the fight quietly (pending knock-out 2, with no death fade to run its release) gives
// back what it holds through its slot 5; a fading knock-out (1) leaves the release to the death fade.
TEST_F(Eyegaunt, LeavingTheFightGivesBackTheSwallowedMember) {
  for (const std::uint8_t knock_out : {std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{1}}) {
    SCOPED_TRACE(int(knock_out));
    MoveRunner& r = make(157);
    ASSERT_TRUE(bite(0x3FFF));
    EnemyUnit& e = r.enemy();
    ASSERT_NE(r.member().removed, 0);
    e.pending_state = knock_out;
    e.pre_action_hook();
    EXPECT_EQ(r.member().removed != 0, knock_out == 1);
    runner_.reset();
  }
}

// A bite that does not swallow hurts the member once, however many of its frames touch it.
TEST_F(Eyegaunt, BiteHurtsOncePerBite) {
  MoveRunner& r = make(157);
  EnemyUnit& e = r.enemy();
  r.start_enemy_action(1);
  int hurt_frames = 0;
  for (int frame = 0; frame < 20 && e.state == kEnemyAttack1; ++frame) {
    const std::int32_t before = current_hp(r.member());
    // Bit 0x4000 set: no swallow (and a large remainder by 100: no dodge).
    RngDrawLog::Scripted({0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}, 0x7FFF);
    r.run(1, false);
    if (current_hp(r.member()) < before) ++hurt_frames;
    r.member().untouchable = 0;  // nothing but the bite's own once-guard keeps it from hitting again
  }
  EXPECT_EQ(hurt_frames, 1);
  EXPECT_EQ(r.member().removed, 0);
  runner_.reset();
}

// A light hit on an Eyegaunt that holds someone makes it spit (action kind 2) at once: always below type 158,
// on rng_below(100) < 20 from type 158 on; a heavy hit, a second roll of the same reaction (counter A set), an
// empty Eyegaunt or a paused battle keep the plain hit reaction.
TEST_F(Eyegaunt, LightHitMakesItSpitWhatItHolds) {
  struct Case {
    const char* name;
    std::int16_t type;
    std::uint8_t state;
    std::int32_t counter_a;
    bool holding;
    std::uint8_t flags;
    std::uint32_t draw;
    bool spits;
  };
  const Case cases[] = {
      {"type 157", 157, 3, 0, true, 0, 99, true},
      {"type 158, draw 19", 158, 3, 0, true, 0, 19, true},
      {"type 158, draw 20", 158, 3, 0, true, 0, 20, false},
      {"heavy hit", 157, 4, 0, true, 0, 0, false},
      {"counter A set", 157, 3, 1, true, 0, 0, false},
      {"holding nobody", 157, 3, 0, false, 0, 0, false},
      {"paused", 157, 3, 0, true, 0x04, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveRunner& r = make(c.type);
    EnemyUnit& e = r.enemy();
    if (c.holding) ASSERT_TRUE(bite(0x3FFF));
    e.state = c.state;
    e.state_timer = c.counter_a;
    battle_globals().flags = c.flags;
    static_cast<void>(RngDrawLog::Scripted({c.draw}, 0x7FFF));
    e.hit_reaction();
    battle_globals().flags = 0;
    EXPECT_EQ(e.action == 2 && e.state == kEnemyAttack1 + 1, c.spits) << int(e.state) << " " << int(e.action);
    runner_.reset();
  }
}

// Knocked out and fading, an Eyegaunt holding a member gives it back (with sound 36) and fades on.
TEST_F(Eyegaunt, DeathFadeGivesBackTheSwallowedMember) {
  MoveRunner& r = make(157);
  EnemyUnit& e = r.enemy();
  ASSERT_TRUE(bite(0x3FFF));
  e.state = 5;
  e.state_timer = 0;
  e.death_fade();
  EXPECT_EQ(r.member().removed, 0);
  EXPECT_TRUE(r.sounds().heard(36));
  EXPECT_GT(e.state_timer, 0) << "the fade counts on";
  runner_.reset();
}

// Digestion stops while the battle is paused (pause flags other than the spell-cast 0x40); under 0x40 alone it
// digests, but its timer does not count.
TEST_F(Eyegaunt, DigestionHoldsWhilePaused) {
  struct Case {
    std::uint8_t flags;
    std::int32_t digested;
    std::int32_t timer;
  };
  for (const Case& c : {Case{0x04, 0, 5}, Case{0x40, 1, 5}, Case{0x00, 1, 6}}) {
    SCOPED_TRACE(int(c.flags));
    MoveRunner& r = make(158);
    EnemyUnit& e = r.enemy();
    ASSERT_TRUE(bite(0x3FFF));
    r.member().stats->set_s32(28, 500);
    e.action_counter_d = 5;
    battle_globals().flags = c.flags;
    EXPECT_EQ(e.frame_hook(), 0);
    battle_globals().flags = 0;
    // Type 158 takes one HP a tick from the held unit (Unit::change_hp by the frame's ticks).
    EXPECT_EQ(current_hp(r.member()), 500 - c.digested);
    EXPECT_EQ(e.action_counter_d, c.timer);
    runner_.reset();
  }
}

// After 300 ticks of digestion type 159 puts its victim out of action (status value 4) and type 160 takes all
// its HP and knocks it out (pending knock-out 1); either then spits, when idle or walking, not in mid-action.
TEST_F(Eyegaunt, Types159And160FinishTheirVictimAfter300Ticks) {
  struct Case {
    std::int16_t type;
    std::int32_t timer;
    std::uint8_t state;
    bool done;
    bool spits;
  };
  const Case cases[] = {
      {159, 299, 0, false, false}, {159, 300, 0, true, true}, {159, 300, 1, true, true}, {159, 300, 9, true, false},
      {160, 299, 0, false, false}, {160, 300, 0, true, true}, {160, 300, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " at " << c.timer << " in state " << int(c.state));
    MoveRunner& r = make(c.type);
    EnemyUnit& e = r.enemy();
    ASSERT_TRUE(bite(0x3FFF));
    PartyUnit& m = r.member();
    m.stats->set_u8(kStatsStatus, 0);
    m.stats->set_s32(kStatsHpNow, 700);
    m.pending_state = 0;
    e.state = c.state;
    e.action = c.state == 9 ? 1 : 0;
    e.action_counter_d = c.timer - 1;  // the hook counts this frame's tick first
    EXPECT_EQ(e.frame_hook(), 0);
    if (c.type == 159) {
      EXPECT_EQ(m.stats->u8(kStatsStatus), c.done ? 4 : 0);
      EXPECT_EQ(m.stats->s32(kStatsHpNow), 700);
    } else {
      EXPECT_EQ(m.stats->s32(kStatsHpNow), c.done ? 0 : 700);
      EXPECT_EQ(m.pending_state, c.done ? 1 : 0);
    }
    EXPECT_EQ(e.state == kEnemyAttack1 + 1 && e.action == 2, c.spits) << int(e.state);
    runner_.reset();
  }
}

// The spit puts the held members back 144 units ahead of the Eyegaunt, spread in z over free places: the first
// at its z, the next 128 units on; with the first place taken, they stand at +128 and -128.
TEST_F(Eyegaunt, ReleasedMembersAreSpreadInZOverFreePlaces) {
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "first place taken" : "all free");
    MoveRunnerOptions options;
    options.make_enemy = [](int) { return create_enemy_eyegaunt(); };
    options.enemies.push_back(PartyRecordBuilder().id(157).hp(900, 900, 900).field(3, 100, 100, 100));
    if (blocked) options.enemies.push_back(PartyRecordBuilder().id(17).hp(900, 900, 900));
    options.party = {PartyRecordBuilder().id(1).hp(1000, 1000, 1000).field(3, 100, 100, 100),
                     PartyRecordBuilder().id(2).hp(1000, 1000, 1000).field(3, 100, 100, 100)};
    options.sound_effects = 96;
    runner_.reset();
    runner_ = std::make_unique<MoveRunner>(options);
    MoveRunner& r = *runner_;
    EnemyUnit& e = r.enemy();
    e.sprite_set = &set_;
    e.x = e.y = e.z = 0;
    e.facing = {0x40000, 0, 0};
    for (int i = 0; i < 2; ++i) {
      PartyUnit& m = r.member(i);
      m.x = 100 * kUnit;
      m.y = 0;
      m.z = 0;
      give_body(m, 20, 120);
    }
    ASSERT_TRUE(bite(0x3FFF));
    ASSERT_NE(r.member(0).removed, 0);
    // The first bite hit it too: back in place, standing, touchable.
    PartyUnit& second = r.member(1);
    second.untouchable = 0;
    second.state = 0;
    second.pending_knockback = 0;
    second.x = 100 * kUnit;
    second.y = 0;
    second.z = 0;
    second.velocity = {0, 0, 0};
    give_body(second, 20, 120);
    ASSERT_TRUE(bite(0x3FFF));
    ASSERT_NE(r.member(1).removed, 0);
    if (blocked) {
      EnemyUnit& wall = r.enemy(1);
      wall.x = 144 * kUnit;
      wall.y = 0;
      wall.z = 0;
    }
    e.action = 2;
    e.begin_action();
    for (int frame = 0; frame < 40 && e.state == kEnemyAttack1 + 1; ++frame) e.attack_2();
    ASSERT_EQ(r.member(0).removed, 0);
    ASSERT_EQ(r.member(1).removed, 0);
    EXPECT_EQ(r.member(0).x, 144 * kUnit);
    EXPECT_EQ(r.member(1).x, 144 * kUnit);
    EXPECT_EQ(r.member(0).z, blocked ? 128 * kUnit : 0);
    EXPECT_EQ(r.member(1).z, blocked ? -128 * kUnit : 128 * kUnit);
  }
  runner_.reset();
}

// While the battle is paused the bite (animation 4) neither hits nor swallows.
TEST_F(Eyegaunt, BiteHoldsWhilePaused) {
  MoveRunner& r = make(157);
  EnemyUnit& e = r.enemy();
  r.start_enemy_action(1);
  const std::int32_t hp = current_hp(r.member());
  battle_globals().flags = 0x04;
  for (int frame = 0; frame < 10; ++frame) {
    RngDrawLog::Scripted({0x3FFF, 0x3FFF, 0x3FFF, 0x3FFF}, 0x3FFF);
    e.attack();
    EXPECT_EQ(e.anim, 4);
  }
  EXPECT_EQ(current_hp(r.member()), hp);
  EXPECT_EQ(r.member().removed, 0);
  battle_globals().flags = 0;
  runner_.reset();
}

// Held units come back at the spit's end 144 units ahead at the eyegaunt's z (the first free place), with sound
// 36; type 158 digests one HP per tick meanwhile.
TEST_F(Eyegaunt, SpitReleasesAheadAndType158Digests) {
  MoveRunner& r = make(158);
  EnemyUnit& e = r.enemy();
  ASSERT_TRUE(bite(0x3FFF));
  PartyUnit& m = r.member();
  const std::int32_t hp = m.stats->s32(kStatsHpNow);
  r.run(10, false);
  EXPECT_EQ(hp - m.stats->s32(kStatsHpNow), 10 * battle_globals().ticks);
  EXPECT_EQ(m.removed, 1);
  r.start_enemy_action(2);
  const MoveRun spit = r.run(30);
  EXPECT_TRUE(spit.ended);
  EXPECT_EQ(m.removed, 0);
  EXPECT_EQ(m.x, e.x_ahead(runtime::Whole{144}).raw);
  EXPECT_EQ(m.z, e.z);
  EXPECT_EQ(kv::test::moves::count_sound(spit, 36), 1u);
}

// Type 160 knocks out what it holds after 300 ticks and then spits it out.
TEST_F(Eyegaunt, Type160KnocksOutAfter300TicksAndSpits) {
  MoveRunner& r = make(160);
  ASSERT_TRUE(bite(0x3FFF));
  PartyUnit& m = r.member();
  const int ticks = battle_globals().ticks;  // the digestion timer counts ticks, a frame is `ticks` of them
  // The timer has counted from the swallow during the rest of the bite: run it to 299.
  r.run((299 - r.enemy().action_counter_d) / ticks, false);
  EXPECT_EQ(r.enemy().action_counter_d, 299);
  EXPECT_GT(m.stats->s32(kStatsHpNow), 0);
  const MoveRun rest = r.run(60, false);
  EXPECT_EQ(m.stats->s32(kStatsHpNow), 0);
  EXPECT_EQ(m.removed, 0);
  EXPECT_EQ(kv::test::moves::count_sound(rest, 36), 1u);
}

}  // namespace
}  // namespace kv::game::battle
