// Enemy kinds: the bark and its spell routine, played through MoveRunner; and the spell cast record that runs
// the enemy routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/commands/info_windows.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/enemies/enemy_bark.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/screen_fade.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::enemies::scene_tint_target;

using kv::test::MoveRun;
using kv::test::MoveRunner;
using kv::test::MoveRunnerOptions;
using kv::test::MoveTaken;
using kv::test::PartyRecordBuilder;

// ---- The spell cast record ----

// A handler that counts its calls and ends the cast on its third call with 30 wait frames.
int g_handler_calls = 0;
void counting_handler(SpellCast* cast) {
  ++g_handler_calls;
  if (g_handler_calls == 3) {
    cast->done = 1;
    cast->wait_frames = 30;
  }
}
// A handler that never ends its cast.
void endless_handler(SpellCast*) {}

bool in_task_table(const SpellCast* cast) {
  const auto& tasks = battle_globals().tasks;
  return std::find(tasks.begin(), tasks.end(), cast) != tasks.end();
}

class SpellCastSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    runner = std::make_unique<MoveRunner>(MoveRunnerOptions{});
    battle_globals().flags = 0;
    battle_globals().ticks = 1;
    g_handler_calls = 0;
  }
  void TearDown() override { runner.reset(); }
  Unit* caster() { return &runner->enemy(0); }
  Unit* target() { return &runner->member(0); }
  std::unique_ptr<MoveRunner> runner;
};

TEST_F(SpellCastSlots, TwoSlotsThenRefusedAndTheFightOverRefusesAll) {
  SpellCast* first = start_spell_cast(99, caster(), target(), -5, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->slot, 0);
  EXPECT_EQ(first->kind, 99);
  EXPECT_EQ(first->power, -5);
  EXPECT_EQ(first->caster, caster());
  EXPECT_EQ(first->target, target());
  EXPECT_EQ(first->done, 0);
  EXPECT_TRUE(in_task_table(first));
  EXPECT_NE(battle_globals().flags & kFlagSpellCast, 0);
  EXPECT_NE(first->anchor.sprite_set, nullptr);  // a set from the pool
  first->handler = endless_handler;

  SpellCast* second = start_spell_cast(54, caster(), target(), 0, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->slot, 1);
  second->handler = endless_handler;
  EXPECT_EQ(start_spell_cast(54, caster(), target(), 0, nullptr), nullptr);
  EXPECT_EQ(spell_cast_in_slot(0), first);
  EXPECT_EQ(spell_cast_in_slot(1), second);
  EXPECT_EQ(spell_cast_in_slot(2), nullptr);
  EXPECT_EQ(spell_cast_kind(second), 54);

  spell_cast_reset();
  close_battle_info_windows();  // the second cast opened the clash window, a task of its own
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(spell_cast_in_slot(1), nullptr);
  EXPECT_FALSE(std::any_of(battle_globals().tasks.begin(), battle_globals().tasks.end(),
                           [](const Task* t) { return t != nullptr; }));

  battle_globals().state = kStateOver;
  EXPECT_EQ(start_spell_cast(54, caster(), target(), 0, nullptr), nullptr);
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
}

// A handler ending its cast with 30 wait frames is not called again; the wait falls by the frame's ticks and the
// cast finishes on the frame after it reaches 0.
TEST_F(SpellCastSlots, HandlerUntilDoneThenWaitFramesThenTheCastEnds) {
  struct Case {
    std::int32_t ticks;
    int frames_in_slot;  // frames run while the cast still exists afterwards
  };
  // 3 handler frames, then 30 / ticks counting frames, then the finishing frame.
  for (const Case c : {Case{1, 3 + 30}, Case{2, 3 + 15}, Case{4, 3 + 8}}) {
    SCOPED_TRACE(c.ticks);
    g_handler_calls = 0;
    battle_globals().ticks = c.ticks;
    SpellCast* cast = start_spell_cast(99, caster(), target(), 0, nullptr);
    ASSERT_NE(cast, nullptr);
    cast->handler = counting_handler;
    runner->run(c.frames_in_slot, false);
    EXPECT_EQ(g_handler_calls, 3);
    ASSERT_EQ(spell_cast_in_slot(0), cast);
    EXPECT_EQ(cast->wait_frames, 0);
    EXPECT_NE(battle_globals().flags & kFlagSpellCast, 0);
    battle_globals().camera_idle_ticks = 0;
    runner->run(1, false);
    EXPECT_EQ(spell_cast_in_slot(0), nullptr);
    EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);
    EXPECT_EQ(battle_globals().camera_idle_ticks, 120);
  }
  EXPECT_TRUE(runtime::warned_keys().empty());
}

// The first of two casts to finish leaves the task table but stays in its slot, done, until the other finishes.
TEST_F(SpellCastSlots, FirstFinishedCastWaitsInItsSlotForTheOther) {
  SpellCast* first = start_spell_cast(99, caster(), target(), 0, nullptr);
  SpellCast* second = start_spell_cast(99, caster(), target(), 0, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->handler = endless_handler;
  second->handler = endless_handler;
  first->done = 1;
  runner->run(1, false);
  EXPECT_EQ(spell_cast_in_slot(0), first);
  EXPECT_FALSE(in_task_table(first));
  EXPECT_NE(battle_globals().flags & kFlagSpellCast, 0);
  EXPECT_EQ(start_spell_cast(99, caster(), target(), 0, nullptr), nullptr);  // slot 0 is still taken
  second->done = 1;
  runner->run(1, false);
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(spell_cast_in_slot(1), nullptr);
  EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);
}

// A kind without a handler reports once and ends; kind 59 runs its routine (which ends a cast whose caster is not
// a sorvald, with its report).
TEST_F(SpellCastSlots, KindsWithoutHandlerEndAndReportOnce) {
  struct Case {
    std::int32_t kind;
    const char* key;
  };
  for (const Case c : {Case{99, "battle-spellcast-kind-99"}, Case{59, "battle-spellcast-59-caster"}}) {
    SCOPED_TRACE(c.kind);
    runtime::warn_once_reset();
    SpellCast* cast = start_spell_cast(c.kind, caster(), target(), 0, nullptr);
    ASSERT_NE(cast, nullptr);
    runner->run(1, false);
    EXPECT_EQ(cast->done, 1);
    EXPECT_EQ(runtime::warned_keys(), std::set<std::string>{c.key});
    runner->run(1, false);
    EXPECT_EQ(spell_cast_in_slot(0), nullptr);
    EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);
  }
}

// ---- The Bark ----

using kv::test::kUnit;
using kv::test::enemies::expect_kind_class;
using kv::test::enemies::kind_row;
using kv::test::enemies::load_kind_module;

// The Bark in enemy slot 0 (max HP `max_hp`, at full HP) at the origin; member 0 stands `gap` units ahead,
// member 1 (when `second` is set) is knocked out.
class BarkFight : public kv::test::enemies::KindFight {
 public:
  explicit BarkFight(std::int32_t max_hp = 1000, std::int32_t gap = 60, bool second = false)
      : KindFight(options(max_hp, gap, second)) {}
  BarkFight(const BarkFight&) = delete;
  BarkFight& operator=(const BarkFight&) = delete;

  void set_hp(std::int32_t hp) { enemy().stats->set_s32(kStatsHpNow, hp); }
  std::array<std::uint8_t, 3> tint() { return enemy().tint; }

 private:
  static kv::test::enemies::FightOptions options(std::int32_t max_hp, std::int32_t gap, bool second) {
    kv::test::enemies::FightOptions o;
    o.makers = {create_enemy_bark};
    o.enemies = {PartyRecordBuilder().id(34).hp(max_hp, max_hp, max_hp).field(3, 60, 60, 60)};
    o.party = {PartyRecordBuilder().id(1).hp(1000, 1000, 1000).mp(99, 99, 99).field(3, 100, 100, 100)};
    if (second) o.party.push_back(PartyRecordBuilder().id(2).hp(1000, 1000, 0).conditions(1));
    o.sound_effects = 96;
    o.seed = 20261215;
    o.frames = 4;
    o.first_boxed = 4;  // no attack boxes
    o.face_plus_x = false;
    o.gap = gap;
    o.member_body = false;
    return o;
  }
};

class BarkCreation : public kv::test::enemies::EnemyCreation {};

// A monster type routed to slot group 0 comes out of the factory as the Bark once the bark's module is there.
TEST_F(BarkCreation, FactoryMakesTheBarkFromItsModule) {
  const EnemyKind* row = kind_row("bark");
  ASSERT_NE(row, nullptr);
  load_kind_module(*row, {0x27BDFFE8u, 0xAFBF0010u, 0x03E00008u, 0u});
  const std::unique_ptr<EnemyUnit> made = create_enemy_unit(34);
  ASSERT_NE(made, nullptr);
  const std::unique_ptr<EnemyUnit> sample = create_enemy_bark();
  expect_kind_class(*made, *sample);
  EXPECT_TRUE(runtime::warned_keys().empty());
}

// The glow: c = (HP at the last attack - HP) x 128 / (max HP / 10), at most 127; red 128 - c, green and blue
// 128 + c. A max HP below 10 divides by nothing and keeps the neutral colour. It always faces right.
TEST(BarkGlow, ShiftsTowardCyanWithTheDamageSinceTheLastAttack) {
  struct Case {
    std::int32_t max_hp, hp;
    std::array<std::uint8_t, 3> tint;
  };
  const Case cases[] = {{1000, 1000, {128, 128, 128}}, {1000, 990, {116, 140, 140}}, {1000, 950, {64, 192, 192}},
                        {1000, 901, {2, 254, 254}},    {1000, 900, {1, 255, 255}},   {1000, 10, {1, 255, 255}},
                        {9, 3, {128, 128, 128}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.max_hp) + " " + std::to_string(c.hp));
    BarkFight f(c.max_hp, 2000);
    f.runner->run(1, false);  // the first frame marks the full HP
    f.set_hp(c.hp);
    f.enemy().facing[0] = -kUnit;
    f.runner->run(1, false);
    EXPECT_EQ(f.tint(), c.tint);
    EXPECT_EQ(f.enemy().tint_kind, 1);
    EXPECT_EQ(f.enemy().facing[0], 1000 * kUnit);
  }
}

// Idle and fighting it floats sparks of kind 6 around itself, one a frame; paused, none.
TEST(BarkGlow, SparksOnlyWhileIdleAndFighting) {
  BarkFight f(1000, 2000);
  const MoveRun run = f.runner->run(3, false);
  ASSERT_EQ(run.sprites.size(), 3u);
  for (const auto& s : run.sprites) EXPECT_EQ(s.kind, 6);
  battle_globals().flags = kFlagPaused;
  EXPECT_TRUE(f.runner->run(3, false).sprites.empty());
}

// It attacks only once the damage since its last attack reaches a tenth of its max HP, with a member within
// reach: a never-damaged Bark never does, one a point short neither.
TEST(BarkThink, AttacksOnlyAfterATenthOfItsMaxHp) {
  struct Case {
    std::int32_t hp;
    bool attacks;
  };
  for (const Case c : {Case{1000, false}, Case{901, false}, Case{900, true}}) {
    SCOPED_TRACE(c.hp);
    BarkFight f(1000, 60);
    f.enemy().ai_odds = {255, 0, 0, 0, 0};  // the think's target branch at a quarter of its turns
    f.runner->run(1, false);
    f.set_hp(c.hp);
    bool cast = false;
    for (int frame = 0; frame < 400 && !cast; ++frame) {
      f.runner->run(1, false);
      const SpellCast* sc = spell_cast_in_slot(0);
      cast = sc != nullptr;
      if (cast) {
        EXPECT_EQ(sc->kind, 54);
        EXPECT_EQ(sc->caster, &f.enemy());
        EXPECT_EQ(sc->power, 0);
        EXPECT_EQ(enemy_cast_flag(), 1);
      }
    }
    EXPECT_EQ(cast, c.attacks);
    if (cast) {
      f.runner->run(1, false);
      EXPECT_EQ(f.tint(), (std::array<std::uint8_t, 3>{128, 128, 128}));  // the damage count starts again
    }
    EXPECT_EQ(f.enemy().x, 0);  // it never walks
  }
}

// A hit shakes it in place: stagger 20, shake ticks 20, amplitude min(8, (|push x| >> 12) x 8); it stays put.
TEST(BarkHit, ShakesWithoutKnockBack) {
  struct Case {
    std::int32_t push;
    std::int16_t amp;
  };
  for (const Case c : {Case{0x800, 0}, Case{0x1000, 8}, Case{-0x5000, 8}}) {
    SCOPED_TRACE(c.push);
    BarkFight f(1000, 2000);
    EnemyUnit& e = f.enemy();
    e.pending_knockback = 1;
    e.push = {c.push, 0, 0, 0};
    f.runner->run(1, false);
    // Set to 20 and counted down by the frame's tick; the shake swings to either side.
    EXPECT_EQ(std::abs(e.shake_amp), c.amp);
    EXPECT_EQ(e.shake_time, 19);
    EXPECT_EQ(e.cooldown, 19);
    EXPECT_EQ(e.state, kEnemyIdle);
    EXPECT_EQ(e.x, 0);
  }
}

// Knocked out: once, a flash (11) and a tumbling sprite (17, then 16) at each of its two points with 24 falling
// streaks each, then sounds 80 and 34; later frames add nothing.
TEST(BarkDeath, TwoSpriteFountainsOnce) {
  BarkFight f(1000, 2000);
  f.runner->run(1, false);
  EnemyUnit& e = f.enemy();
  e.state = kEnemyFade;
  e.state_timer = 0;
  const MoveRun first = f.runner->run(1, false);
  std::vector<std::int32_t> kinds;
  for (const auto& s : first.sprites) kinds.push_back(s.kind);
  EXPECT_EQ(kinds, (std::vector<std::int32_t>{11, 17, 11, 16}));
  EXPECT_EQ(first.particles.size(), 48u);
  EXPECT_EQ(std::set<std::uint32_t>(first.sounds[0].begin(), first.sounds[0].end()), (std::set<std::uint32_t>{80, 34}));
  EXPECT_EQ(e.anim, 14);
  const MoveRun later = f.runner->run(3, false);
  EXPECT_TRUE(later.sprites.empty());
  EXPECT_TRUE(later.particles.empty());
}

// The whole cast of kind 54, frame by frame: set-up (frame 0), charge until its counter passes 100 ticks
// (frames 1-101), burst (102), pillar growth until 320 ticks pass (103-423), fade by 4 a tick to 128 (424-455),
// strike (456); then 60 wait frames and the finish on frame 517.
TEST(BarkSpell, RunsItsPhasesThenHitsThePartyInTheFight) {
  BarkFight f(1000, 60, true);
  f.runner->start_enemy_action(1);
  std::vector<int> phase_starts;  // the frame on which each phase 1..6 was first seen
  std::vector<MoveTaken> sprites;
  std::vector<MoveTaken> particles;
  std::vector<int> ring_frames;
  std::array<std::int32_t, 4> damage{};
  std::array<std::int32_t, 3> tint_at_charge{};
  int finished = -1;
  int flash_frame = -1;  // the first frame on which a screen fade lives
  for (int frame = 0; frame < 530 && finished < 0; ++frame) {
    const MoveRun run = f.runner->run(1, false);
    if (flash_frame < 0 && !screen_fades().empty()) flash_frame = frame;
    for (std::size_t i = 0; i < 4; ++i) damage[i] += run.member_damage[i];
    for (MoveTaken s : run.sprites) {
      s.frame = frame;
      if (s.kind != 6) sprites.push_back(s);
    }
    for (MoveTaken p : run.particles) {
      p.frame = frame;
      particles.push_back(p);
    }
    for (const auto& s : run.shots) {
      if (s.kind == 17) ring_frames.push_back(frame);
    }
    const SpellCast* c = spell_cast_in_slot(0);
    if (c == nullptr) {
      finished = frame;
      break;
    }
    if (frame == 1) tint_at_charge = scene_tint_target();
    while (static_cast<int>(phase_starts.size()) < c->phase) phase_starts.push_back(frame);
    EXPECT_NE(battle_globals().flags & kFlagSpellCast, 0);
    EXPECT_EQ(c->done != 0, frame >= 456) << frame;
  }
  EXPECT_EQ(phase_starts, (std::vector<int>{0, 101, 102, 423, 455, 456}));
  EXPECT_EQ(finished, 517);
  EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);
  EXPECT_EQ(tint_at_charge, (std::array<std::int32_t, 3>{64, 64, 64}));
  EXPECT_EQ(scene_tint_target(), (std::array<std::int32_t, 3>{128, 128, 128}));
  EXPECT_EQ(ring_frames, std::vector<int>{102});
  EXPECT_GT(damage[0], 0);
  EXPECT_EQ(damage[1], 0);                                                              // knocked out: not in the fight
  EXPECT_EQ(flash_frame, 101);  // the white flash as the charge ends

  // Sparks of kind 12 while charging; 8 and 14 at the burst; 13 with three of kind 10 while the pillar grows.
  std::set<std::int32_t> charge_kinds, burst_kinds, growth_kinds;
  for (const MoveTaken& s : sprites) {
    if (s.frame >= 1 && s.frame <= 101) charge_kinds.insert(s.kind);
    if (s.frame == 102) burst_kinds.insert(s.kind);
    if (s.frame >= 103 && s.frame <= 423) growth_kinds.insert(s.kind);
    EXPECT_FALSE(s.frame >= 424 && s.frame <= 455) << s.kind;  // the fade spawns nothing
  }
  EXPECT_EQ(charge_kinds, std::set<std::int32_t>{12});
  EXPECT_EQ(burst_kinds, (std::set<std::int32_t>{8, 14}));
  EXPECT_EQ(growth_kinds, (std::set<std::int32_t>{10, 13}));
  // A ray (kind 4) every sixth charge tick: the counter passes 5 on frames 6, 12, ..., 96.
  std::vector<int> ray_frames;
  for (const MoveTaken& p : particles) {
    if (p.kind == 4) ray_frames.push_back(p.frame);
  }
  std::vector<int> expected_rays;
  for (int frame = 6; frame <= 101; frame += 6) expected_rays.push_back(frame);
  EXPECT_EQ(ray_frames, expected_rays);
}

// The burst's sounds (80, 42, 41 and the faded 45) are placed at the Bark, as every sound of the kind is unless
// told otherwise; the flash as the charge ends (33 and 34) is the one with no position.
TEST(BarkSpell, BurstSoundsFollowTheBarkAndTheFlashSoundsNothing) {
  BarkFight f(1000, 60, true);
  f.runner->start_enemy_action(1);
  const auto placed = [] {
    std::vector<const BObj*> out;
    const BattleSeTable& t = battle_se_slots();
    for (int e = 0; e < kSeChannels; ++e) {
      if (t.channel[static_cast<std::size_t>(e)] != 0) out.push_back(t.follow[static_cast<std::size_t>(e)]);
    }
    return out;
  };
  for (int frame = 0; frame <= 102; ++frame) {
    const MoveRun run = f.runner->run(1, false);
    if (frame == 101) {
      // The flash frame: 33 and 34 with no position.
      ASSERT_EQ(std::multiset<std::uint32_t>(run.sounds[0].begin(), run.sounds[0].end()),
                (std::multiset<std::uint32_t>{33, 34}));
      EXPECT_EQ(placed(), (std::vector<const BObj*>{nullptr, nullptr}));
    }
    if (frame == 102) {
      ASSERT_EQ(std::multiset<std::uint32_t>(run.sounds[0].begin(), run.sounds[0].end()),
                (std::multiset<std::uint32_t>{80, 42, 41, 45}));
      const BObj* bark = &f.enemy();
      EXPECT_EQ(placed(), (std::vector<const BObj*>{bark, bark, bark, bark}));
    }
  }
}

// With nobody in the fight the strike hits nothing, and the cast still finishes.
TEST(BarkSpell, NobodyInTheFightTakesNothingAndTheCastEnds) {
  BarkFight f(1000, 60);
  f.runner->start_enemy_action(1);
  f.member().stats->set_u8(kStatsStatus, 1);
  const MoveRun run = f.runner->run(530, false);
  EXPECT_EQ(run.member_damage[0], 0);
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(battle_globals().flags & kFlagSpellCast, 0);
}

// The strike's hit point is the member's centre, twice its body height above its feet: the hit spark (kind 17)
// stands there.
TEST(BarkSpell, StrikeSparkStandsAtTheMembersCentre) {
  BarkFight f(1000, 60);
  f.runner->start_enemy_action(1);
  const Unit& m = f.member();
  ASSERT_NE(m.height, 0);
  const std::int32_t centre_y = m.y - m.height * 2 * kUnit;
  bool struck = false;
  for (int frame = 0; frame < 530 && !struck; ++frame) {
    const MoveRun run = f.runner->run(1, false);
    struck = run.member_damage[0] > 0;
  }
  ASSERT_TRUE(struck);
  const std::vector<Sprite*> sparks = kv::test::enemies::live_sprites(17);
  ASSERT_EQ(sparks.size(), 1u);
  EXPECT_EQ(sparks[0]->x, m.x);
  EXPECT_EQ(sparks[0]->y, centre_y);
  EXPECT_EQ(sparks[0]->z, m.z);
}

// While the pause flags 0x04 or 0x08 are set the routine only draws: no phase, growth or turn advances.
TEST(BarkSpell, PauseFlagsHoldEveryStage) {
  for (const std::uint8_t flags : {kFlagPaused, kFlagFrozen}) {
    SCOPED_TRACE(static_cast<int>(flags));
    BarkFight f(1000, 60);
    f.runner->start_enemy_action(1);
    f.runner->run(150, false);  // into the pillar growth
    SpellCast* c = spell_cast_in_slot(0);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->phase, 3);
    const std::int32_t growth = c->count_c;
    const std::int32_t turn = c->count_a;
    battle_globals().flags = flags;
    f.runner->run(20, false);
    EXPECT_EQ(c->phase, 3);
    EXPECT_EQ(c->count_c, growth);
    EXPECT_EQ(c->count_a, turn);
    battle_globals().flags = 0;
    f.runner->run(1, false);
    EXPECT_EQ(c->count_c, growth + 1);
  }
}

// One charge frame whose spark counter passes 5: the ray's two angles and two speeds, then the target draw
// (0 moves the target point 160 to the right), then the spark's height offset; the spark of kind 12 starts 512
// to the right of the target point.
TEST(BarkSpell, ChargeFrameDrawsInOrder) {
  struct Case {
    std::uint32_t side, height;
    std::int32_t dx, dy;
  };
  for (const Case c : {Case{0, 200, 160 + 512, 72}, Case{0x7FFF, 0, 512, -128}}) {
    SCOPED_TRACE(c.side);
    BarkFight f(1000, 2000);
    EnemyUnit& e = f.enemy();
    e.x = 100 * kUnit;
    e.y = 0;
    e.z = -50 * kUnit;
    SpellCast* cast = start_spell_cast(54, &e, nullptr, 0, nullptr);
    ASSERT_NE(cast, nullptr);
    cast->phase = 1;
    cast->count_a = 5;
    const kv::test::RngDrawLog log = kv::test::RngDrawLog::Scripted({10, 20, 30, 40, c.side, c.height});
    enemy_spell_routine_a(cast);
    EXPECT_EQ(log.count(), 6u);
    EXPECT_EQ(cast->count_a, 0);
    EXPECT_EQ(cast->count_b, 1);
    EXPECT_EQ(cast->phase, 1);
    std::vector<Sprite*> sparks;
    for (int i = 0; i < kSpritePoolSize; ++i) {
      if (Sprite* s = sprite_at(i); s != nullptr && s->kind == 12) sparks.push_back(s);
    }
    ASSERT_EQ(sparks.size(), 1u);
    EXPECT_EQ(sparks[0]->x, (100 + c.dx) * kUnit);
    EXPECT_EQ(sparks[0]->y, (-450 + c.dy) * kUnit);
    EXPECT_EQ(sparks[0]->z, -50 * kUnit);
    EXPECT_LT(sparks[0]->velocity[0], 0);  // toward the target point
    EXPECT_EQ(e.facing[0], 100 * kUnit);
    EXPECT_EQ(e.anim, 4);
  }
}

}  // namespace
}  // namespace kv::game::battle
