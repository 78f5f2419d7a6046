// Enemy kinds: the two-form boss, played through MoveRunner.
#include "game/battle/enemies/enemy_sorvald.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/spell_cache_probe.h"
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
constexpr std::size_t kHpNowAt = 28;
constexpr std::size_t kMpNowAt = 36;

using kv::test::enemies::units;

// Pool shots of the kind in use.
std::size_t pool_shots(std::uint16_t kind) { return kv::test::enemies::live_shots(kind).size(); }

// Pool sprites of kinds from..to in use.
std::size_t pool_sprites(std::int16_t from, std::int16_t to) {
  std::size_t n = 0;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    const Sprite* s = sprite_at(i);
    n += s != nullptr && s->kind >= from && s->kind <= to ? 1 : 0;
  }
  return n;
}

// Sprite slots in use.
int sprites_in_use() {
  int n = 0;
  for (int i = 0; i < 296; ++i) {
    const Sprite* s = sprite_at(i);
    n += s != nullptr && s->kind != 0 ? 1 : 0;
  }
  return n;
}

const EnemyKind& sorvald_kind() { return *kv::test::enemies::kind_row("sorvald"); }

// Loads a fixture module as the sorvald's code block, with the three words of its spell table.
void load_sorvald_module(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  const EnemyKind& kind = sorvald_kind();
  kv::test::EnemyCodeBlockRecipe recipe;
  recipe.slot = static_cast<std::int32_t>(kind.slot_group);
  recipe.identity = kind.identity;
  recipe.words = {0x27BDFFE8u, 0xAFBF0010u, 0x03E00008u, 42u};
  kv::test::DataBytes table;
  for (std::uint32_t w : {a, b, c}) {
    for (int i = 0; i < 4; ++i) table.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  recipe.constants = {{0x8008BBF8u, table}};
  const kv::test::EnemyCodeBlock block = kv::test::BuildEnemyCodeBlock(recipe);
  static disc::KnownCodeModule module;
  module = block.module;
  disc::set_known_code_modules(std::span<const disc::KnownCodeModule>(&module, 1));
  identify_enemy_code(recipe.slot, block.packed);
}

// ---- Creation ----

// Both forms' monster types get the class through the factory once the module is loaded, with no "not ported"
// report; the class carries its opening voice and its fast spell charge; enemy_sorvald_flag tells a transformed
// sorvald from every other unit.
TEST(SorvaldFactory, BothFormsGetTheClassAndTheFlagNeedsTheChange) {
  kv::test::BattleHarness harness;
  runtime::warn_once_reset();
  reset_enemy_slots();
  load_sorvald_module(3, 20, 25);
  ASSERT_EQ(enemy_slot_kind(sorvald_kind().slot_group),
            static_cast<std::int32_t>(&sorvald_kind() - enemy_kind_table().data()));
  kv::test::LogCapture log;
  for (int type : {206, 207}) {
    const std::unique_ptr<EnemyUnit> made = create_enemy_unit(type);
    ASSERT_NE(made, nullptr) << "type " << type;
    const auto* s = dynamic_cast<const EnemySorvald*>(made.get());
    ASSERT_NE(s, nullptr) << "type " << type;
    EXPECT_EQ(s->pending_voice, 1260);
    EXPECT_EQ(s->voice_choices, 2);
    EXPECT_EQ(s->transformed, 0);
    EXPECT_EQ(s->special_cooldown, 0);
  }
  EXPECT_EQ(log.text().find("not ported"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("monster type"), std::string::npos) << log.text();

  EnemySorvald s;
  EnemyUnit plain;
  EXPECT_FALSE(enemy_sorvald_flag(nullptr));
  EXPECT_FALSE(enemy_sorvald_flag(&plain));
  EXPECT_FALSE(enemy_sorvald_flag(&s));
  s.transformed = 1;
  EXPECT_TRUE(enemy_sorvald_flag(&s));
  disc::code_module_reset();
  enemy_registry_reset();
  runtime::warn_once_reset();
}

// Slot 9 answers 22 only for key 39 (above every rng_below(20) draw of the charge); slot 14 is true exactly for
// word 0 with bit 0x1000000.
TEST(SorvaldSlots, AbilityValueAndFlagTest) {
  EnemySorvald s;
  for (int n : {0, 38, 40, 22}) EXPECT_EQ(s.data_byte(n), 0) << n;
  EXPECT_EQ(s.data_byte(39), 22);
  struct Case {
    std::int32_t word;
    std::uint32_t bits;
    bool answer;
  };
  const Case cases[] = {{0, 0x1000000u, true},
                        {0, 0x1000001u, true},
                        {0, 0xFFFFFFu, false},
                        {1, 0x1000000u, false},
                        {3, 0xFFFFFFFFu, false}};
  for (const Case& c : cases) EXPECT_EQ(s.flag_test(c.word, c.bits), c.answer) << c.word << " " << c.bits;
}

// ---- Fights ----

// A party member that takes no turn of its own, so that a run records only what the sorvald and its shots do.
using kv::test::enemies::StillMember;

// A sorvald of the given monster type (enemy slot 0) at the origin facing +x with 9000 HP, and four still
// members: member 0 `near` units ahead, the others 2000 units and more away.
class Sorvald : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    make(207);
  }
  void TearDown() override {
    disc::code_module_reset();
    enemy_registry_reset();
    runtime::warn_once_reset();
  }

  void make(std::int16_t type, std::int32_t near = 100) {
    MoveRunnerOptions options;
    options.make_enemy = [](int) { return create_enemy_sorvald(); };
    options.make_member = [](int) { return std::make_unique<StillMember>(); };
    options.sound_effects = 96;
    options.enemies.push_back(
        PartyRecordBuilder().id(type).hp(9000, 9000, 9000).mp(99, 99, 99).field(3, 100, 100, 100));
    options.party = kv::test::enemies::party_records(4);
    runner_.reset();
    runner_ = std::make_unique<MoveRunner>(options);
    EnemySorvald& s = sorvald();
    s.sprite_set = &set_;
    s.x = s.y = s.z = 0;
    s.facing = {kUnit, 0, 0};
    for (int i = 0; i < 4; ++i) {
      PartyUnit& m = member(i);
      m.x = i == 0 ? units(near) : units(2000 + 300 * i);
      m.y = 0;
      m.z = 0;
      kv::test::enemies::give_body(m, 20, 120);
    }
    battle_globals().ticks = 1;
  }

  MoveRunner& runner() { return *runner_; }
  EnemySorvald& sorvald() { return dynamic_cast<EnemySorvald&>(runner_->enemy(0)); }
  PartyUnit& member(int i = 0) { return runner_->member(i); }

  static kv::test::SpriteDataBuilder sprites() {
    kv::test::SpriteDataBuilder b = moves::one_tick_sprites(kv::test::enemies::all_boxed(40), 40, 1);
    for (int n = 21; n <= 47; ++n) b.animation(n, 0, 0);
    return b;
  }

  kv::test::SpriteDataBuilder data_ = sprites();
  SpriteSet set_ = moves::sprite_set_over(data_);
  std::unique_ptr<MoveRunner> runner_;
};

// The first form transforms at exactly two thirds of its max HP (integer division), not one HP above; the
// second form (type 207) never does.
TEST_F(Sorvald, FirstFormTransformsAtTwoThirds) {
  struct Case {
    const char* name;
    std::int16_t type;
    std::int32_t hp;
    bool transforms;
  };
  const Case cases[] = {
      {"206 at 6000 of 9000", 206, 6000, true},
      {"206 at 6001", 206, 6001, false},
      {"206 at 1", 206, 1, true},
      {"207 at 6000", 207, 6000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.type, 2000);
    EnemySorvald& s = sorvald();
    s.stats->set_s32(kHpNowAt, c.hp);
    s.stats->set_s16(kMpNowAt, 0);  // no spells
    RngDrawLog::Scripted({}, 0x7FFF);
    const RngDrawLog log;
    s.choose_target();
    EXPECT_EQ(s.action == 4, c.transforms);
    EXPECT_EQ(s.state == kEnemyAttack1 + 3, c.transforms);
    if (c.transforms) {
      EXPECT_EQ(log.count(), 0u);  // the transformation draws nothing
    }
  }
}

// The second form's own spells: the target is the last attacker under the revenge timer; 54 on itself under any
// of its status bits 0x2A7, else 61 on a target with other status bits when a draw has bits 0x6000 clear, else 59
// on itself when its bit 0x2000 is clear and a draw is at most 11999, else the module's table word (on the
// target); a word of 0 chooses nothing. The 17000 test is drawn first and needs the second form.
TEST_F(Sorvald, OwnSpellsByStatusAndDraws) {
  struct Case {
    const char* name;
    std::int16_t type;
    std::uint32_t own_status;
    std::uint32_t target_status;
    bool module;
    std::vector<std::uint32_t> draws;
    std::uint8_t spell;  // 0: no spell begun
    bool on_itself;
    std::size_t used;  // draws used by the spell choice
  };
  const Case cases[] = {
      {"own bad status", 207, 0x20, 0x10, true, {16999}, 54, true, 1},
      {"target held, draw 0x1FFF", 207, 0, 0x10, true, {0, 0x1FFF}, 61, false, 2},
      {"target held, draw 0x2000, then 11999", 207, 0, 0x10, true, {0, 0x2000, 11999}, 59, true, 3},
      {"plain target: 59 without the 61 draw", 207, 0, 0x2A7 & ~0x6u, true, {0, 11999}, 59, true, 2},
      {"own bit 0x2000: table word 1", 207, 0x2000, 0, true, {0, 1}, 20, false, 2},
      {"draw 12000: table word 2", 207, 0, 0, true, {0, 12000, 5}, 25, false, 3},
      {"no module: word 0 chooses nothing", 207, 0, 0, false, {0, 12000, 0}, 0, false, 3},
      {"transformed first form", 206, 0, 0, true, {0, 12000, 3}, 3, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.type, 2000);
    disc::code_module_reset();
    enemy_registry_reset();
    if (c.module) load_sorvald_module(3, 20, 25);
    EnemySorvald& s = sorvald();
    if (c.type == 206) s.transformed = 1;
    s.timed_status = c.own_status;
    member(1).timed_status = c.target_status;
    s.counter_countdown = 5;
    s.last_attacker = &member(1);
    std::vector<std::uint32_t> script = c.draws;
    RngDrawLog::Scripted(script, 0x7FFF);
    const RngDrawLog log;
    s.choose_target();
    EXPECT_EQ(s.counter_countdown, 0);
    EXPECT_EQ(s.last_attacker, nullptr);
    if (c.spell == 0) {
      EXPECT_EQ(s.spell, 0);
      EXPECT_NE(s.state, kEnemyAttack1 + 4);
      EXPECT_EQ(log.count(), c.used);  // stopped: nothing more drawn this think
      continue;
    }
    EXPECT_EQ(s.spell, c.spell);
    EXPECT_EQ(s.target, c.on_itself ? static_cast<Unit*>(&s) : &member(1));
    EXPECT_EQ(s.action, 5);
    EXPECT_EQ(s.state, kEnemyAttack1 + 4);
    EXPECT_EQ(s.fixed_destination, 0);
    EXPECT_GE(log.count(), c.used);
  }
}

// No spell draw at all without the second form's rules, without MP, or outside the fight state; with the 17000
// draw failing, the think goes on. Counted against the same think with the draw made and failed.
TEST_F(Sorvald, SpellDrawNeedsMpTheFightAndTheSecondForm) {
  const auto draws = [&](std::int16_t type, std::int16_t mp, std::uint8_t battle_state) {
    make(type, 2000);
    EnemySorvald& s = sorvald();
    s.stats->set_s16(kMpNowAt, mp);
    battle_globals().state = battle_state;
    RngDrawLog::Scripted({17000}, 0x7FFF);
    const RngDrawLog log;
    s.choose_target();
    battle_globals().state = kStateFight;
    EXPECT_EQ(s.spell, 0);
    return log.count();
  };
  const std::size_t failed = draws(207, 99, kStateFight);
  EXPECT_EQ(draws(207, 0, kStateFight) + 1, failed);
  EXPECT_EQ(draws(206, 99, kStateFight), failed);  // the first form draws the test too, but casts nothing
}

// The special cast is chosen when its cooldown is (or counts down to) 0, try_attack(1000, 9216) passes and the
// second form's rules apply: message, voice draw, action 2 (state 10), counters C and D cleared. Otherwise the
// shock ring's try_attack(550, 0x2000) may choose action 3.
TEST_F(Sorvald, ThinkChoosesSpecialCastOrShockRing) {
  struct Case {
    const char* name;
    std::int16_t type;
    std::int32_t cooldown;
    std::int32_t near;
    std::vector<std::uint32_t> draws;
    std::uint8_t action;
    std::int32_t cooldown_after;
  };
  const Case cases[] = {
      {"special", 207, 0, 300, {9215, 24999, 2}, 2, 0},
      {"special after the last cooldown think", 207, 1, 300, {9215, 24999, 2}, 2, 0},
      {"cooldown: shock ring", 207, 2, 300, {0x1FFF, 24999}, 3, 1},
      {"special draw 9216: shock ring", 207, 0, 300, {9216, 0x1FFF, 24999}, 3, 0},
      {"first form: special approach, then the ring", 206, 0, 300, {0, 0, 0x1FFF, 24999}, 3, 0},
      {"ring draw 0x2000: neither", 207, 2, 300, {0x2000}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.type, c.near);
    EnemySorvald& s = sorvald();
    s.stats->set_s16(kMpNowAt, 0);
    s.special_cooldown = c.cooldown;
    s.action_counter_c = s.action_counter_d = 7;
    RngDrawLog::Scripted(c.draws, 0x7FFF);
    s.choose_target();
    EXPECT_EQ(s.special_cooldown, c.cooldown_after);
    if (c.action == 0) {
      EXPECT_NE(s.state, kEnemyAttack1 + 2);
      continue;
    }
    EXPECT_EQ(s.action, c.action);
    EXPECT_EQ(s.state, kEnemyAttack1 + c.action - 1);
    EXPECT_EQ(s.target, &member(0));
    if (c.action == 2) {
      EXPECT_EQ(s.action_counter_c, 0);
      EXPECT_EQ(s.action_counter_d, 0);
    }
  }
}

// The strike: from frame index 2 on, once, sounds 33 and 45 and one strike shot at the target's centre; the shot
// hits only the first unit it touches, once (the owner's hit sound 74; attribute 16, which the fixture's element
// table scales to no damage), with 8 sprites of kinds 43-45 and one kind-17 ring, and plays out.
TEST_F(Sorvald, StrikeHitsTheFirstUnitOnce) {
  member(1).x = member(0).x;
  member(1).boxes[0] = member(0).boxes[0];
  runner().start_enemy_action(1);
  MoveRun run = runner().run(3, false);
  const std::vector<const kv::test::MoveShot*> strikes = moves::shots_of(run, sorvald_strike_step);
  ASSERT_EQ(strikes.size(), 1u);
  EXPECT_EQ(strikes[0]->frame, 2);
  EXPECT_EQ(strikes[0]->owner, &sorvald());
  EXPECT_EQ(strikes[0]->position, (Vec4{units(100), units(-16), 0, 0}));  // body height 8: centre 16 units up
  EXPECT_EQ(moves::count_sound(run, 33), 1u);
  EXPECT_EQ(moves::count_sound(run, 45), 1u);
  // The shot's first own step (in the pool pass of frame 2) hit member 0 only.
  EXPECT_EQ(moves::count_sound(run, 74), 1u);
  EXPECT_EQ(member(0).last_attacker, &sorvald());
  EXPECT_EQ(member(1).last_attacker, nullptr);
  EXPECT_EQ(pool_sprites(43, 45), 8u);
  EXPECT_EQ(pool_shots(17), 1u);
  run = runner().run(80, false);
  EXPECT_EQ(moves::count_sound(run, 74), 0u) << "once only";
  EXPECT_EQ(pool_shots(51), 0u) << "released at the end of its animation";
  EXPECT_EQ(sorvald().state, kEnemyIdle);
}

// The shock ring: from frame index 2 on, once, sounds 42, 33 and 34 and one ring shot at the unit's x and z at
// an absolute height of -192 units, owned by it.
TEST_F(Sorvald, ShockRingSendsOneRing) {
  sorvald().x = units(30);
  sorvald().z = units(-40);
  sorvald().y = units(-80);
  sorvald().hovering = 1;
  runner().start_enemy_action(3);
  const MoveRun run = runner().run(10, false);
  const std::vector<const kv::test::MoveShot*> rings = moves::shots_of(run, sorvald_ring_step);
  ASSERT_EQ(rings.size(), 1u);
  EXPECT_EQ(rings[0]->frame, 2);
  EXPECT_EQ(rings[0]->owner, &sorvald());
  EXPECT_EQ(rings[0]->position[0], units(30));
  EXPECT_EQ(rings[0]->position[1], units(-192));
  EXPECT_EQ(rings[0]->position[2], units(-40));
  for (std::uint32_t id : {42u, 33u, 34u}) EXPECT_EQ(moves::count_sound(run, id), 1u) << id;
}

// The prepared special cast (kind 2, state 10): spell 70's data requested once with countdown 60, cast after the
// wait and one loop of animation 9, special cooldown 20; the second form keeps its distance meanwhile. It then
// watches cast slot 0 until a kind-58 cast reaches phase 8; when the battle stops fighting in it, the interruption
// hook cancels its data.
TEST_F(Sorvald, SpecialCastCastsSpell70AndWatchesItsCast) {
  make(207, 300);
  EnemySorvald& s = sorvald();
  spell_cache_reset();  // no file table: the request is refused (shown by the trace) and nothing waits for data
  // Spell 70 starts a cast of kind 40 (no handler: it ends on its first update and leaves on the next).
  runner().harness().install_program_image(kv::test::BattleProgramImage().math_tables().spell_kind(70, 40));
  std::optional<kv::test::SpellCacheTrace> trace(std::in_place);
  runner().start_enemy_action(2);
  ASSERT_EQ(s.state, 10);
  runner().run(1, false);
  EXPECT_EQ(s.fixed_destination, 1);
  EXPECT_EQ(s.anim, 9);
  int cast = -1;
  for (int f = 2; f <= 160 && cast < 0; ++f) {
    runner().run(1, false);
    if (spell_cast_in_slot(0) != nullptr) cast = f;
  }
  ASSERT_GT(cast, 61);
  EXPECT_EQ(trace->requests(70, 60), 1u);
  const SpellCast* cast70 = spell_cast_in_slot(0);
  ASSERT_NE(cast70, nullptr);
  EXPECT_EQ(cast70->kind, 40);
  EXPECT_EQ(cast70->spell_id, 70);
  EXPECT_EQ(cast70->caster, &s);
  EXPECT_EQ(spell_cast_in_slot(1), nullptr);
  EXPECT_EQ(s.special_cooldown, 20);
  spell_cast_reset();  // the slots are the test's from here
  SpellCast* watched = start_spell_cast(58, &s, &member(0), 0, nullptr);
  ASSERT_NE(watched, nullptr);
  watched->handler = [](SpellCast*) {};
  watched->phase = 7;
  runner().run(1, false);
  EXPECT_EQ(s.state, 10);
  watched->phase = 8;
  runner().run(1, false);
  EXPECT_EQ(s.state, kEnemyIdle);
  spell_cast_reset();
  battle_globals().flags = 0;

  // The battle stops fighting during the special: its data is cancelled (through the hook) and it goes idle.
  make(207, 300);
  EnemySorvald& t = sorvald();
  trace.reset();
  trace.emplace();
  runner().start_enemy_action(2);
  runner().run(1, false);
  battle_globals().state = kStateOver;
  battle_globals().end_timer = 19;
  t.attack_2();
  battle_globals().state = kStateFight;
  EXPECT_EQ(t.state, kEnemyIdle);
  EXPECT_EQ(trace->cancels(&t), 1u);
}

// The interruption hook drops the spell field, and raises a column of light (radius 240) only for a heavy hit
// (pending hit reaction 2) under the second form's rules while counter A is 0.
TEST_F(Sorvald, ColumnOfLightOnlyForAHeavyHitInTheSecondForm) {
  struct Case {
    const char* name;
    std::int16_t type;
    std::uint8_t transformed;
    std::uint8_t reaction;
    std::int32_t counter_a;
    bool column;
  };
  const Case cases[] = {
      {"207 heavy", 207, 0, 2, 0, true},       {"206 transformed heavy", 206, 1, 2, 0, true},
      {"206 heavy", 206, 0, 2, 0, false},      {"207 light", 207, 0, 1, 0, false},
      {"207 reaction 3", 207, 0, 3, 0, false}, {"207 heavy, counter A 1", 207, 0, 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.type);
    EnemySorvald& s = sorvald();
    s.transformed = c.transformed;
    s.spell = 61;
    s.pending_knockback = c.reaction;
    s.state_timer = c.counter_a;
    const int free_before = free_shot_count();
    s.pre_action_hook();
    EXPECT_EQ(s.spell, 0);
    EXPECT_EQ(free_shot_count(), free_before - (c.column ? 1 : 0));
    if (!c.column) continue;
    s.pending_knockback = 0;
    // The column follows its owner, turns 20 a tick and fades out: released once its fade passes 128 (33 ticks).
    const MoveRun run = runner().run(40, false);
    EXPECT_EQ(free_shot_count(), free_before);
    (void)run;
  }
}

// The halo needs `transformed`: a type-207 sorvald draws no halo and makes no sparkle draw; a transformed one
// draws one rng_next a frame (unpaused) and takes a kind-36 sparkle when its bits 0x6000 are clear.
TEST_F(Sorvald, HaloAndSparklesNeedTheChange) {
  struct Case {
    const char* name;
    std::uint8_t transformed;
    std::uint32_t draw;
    std::size_t sparkles;
    std::size_t draws;
  };
  const Case cases[] = {
      {"type 207, not transformed", 0, 0, 0, 0},
      {"transformed, bits clear", 1, 0x1FFF, 1, 2},
      {"transformed, bit 0x2000", 1, 0x2000, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(207);
    EnemySorvald& s = sorvald();
    s.transformed = c.transformed;
    s.hover_amp = 16;
    const int sprites_before = sprites_in_use();
    RngDrawLog::Scripted({c.draw, 300}, 0x7FFF);
    const RngDrawLog log;
    s.draw(AnimHold{});
    EXPECT_EQ(log.count(), c.draws);
    EXPECT_EQ(static_cast<std::size_t>(sprites_in_use() - sprites_before), c.sparkles);
    if (c.transformed != 0) {
      EXPECT_EQ(s.halo.anim, 13);
      EXPECT_EQ(s.halo.depth_bias, -10);
      EXPECT_EQ(s.halo.x, s.x);
      EXPECT_EQ(s.halo.sprite_set, s.sprite_set);
    }
  }
}

// The charge (kind 5) counts the spell charge down by the ticks and turns to action 6 (the cast wait, state 15)
// when it reaches 0; meanwhile the second form walks to a move point away from the party.
TEST_F(Sorvald, ChargeKeepsItsDistanceAndEndsInTheCastWait) {
  make(207, 300);
  EnemySorvald& s = sorvald();
  s.spell = 20;
  s.spell_charge = 5;
  s.fixed_destination = 0;
  runner().start_enemy_action(5);
  ASSERT_EQ(s.state, kEnemyAttack1 + 4);
  RngDrawLog::Scripted({}, 0x7FFF);
  runner().run(1, false);
  EXPECT_EQ(s.fixed_destination, 1);  // a move point at least as far as member 0 (300 units) was found
  // Every draw 0x7FFF: dx = -0x400000 + 0x7FFF, rng_below(2) = 1 gives dz = -512 units; no floor grid: y 0.
  EXPECT_EQ(s.destination[0], -0x400000 + 0x7FFF);
  EXPECT_EQ(s.destination[1], 0);
  EXPECT_EQ(s.destination[2], units(-512));
  for (int f = 0; f < 3; ++f) runner().run(1, false);
  EXPECT_EQ(s.state, kEnemyAttack1 + 4);
  runner().run(1, false);
  EXPECT_EQ(s.action, 6);
  EXPECT_EQ(s.state, kEnemyCast);
}

// The move point of the keeping-distance step stands on the floor under it: the floor look-up takes the whole
// units under the point's 1.12 x and z, and x = -1,016.0002 units lies over the column of x = -1,017 (the whole
// part floors). On the ramp below the height at a whole-unit x in -1,100..-1,000 is -100 - (x + 1,100) units,
// so the point stands 183 units up (x cut toward zero to -1,016 would put it 184 up, above the ramp).
TEST_F(Sorvald, KeepsItsDistanceToAPointOnTheFloorUnderIt) {
  make(207, 300);
  StageGlobals& stage = stage_globals();
  // Three rows (z -600, -500, -400) of the same three columns: x -1,100, -1,000 and -900 at heights -100, -200
  // and -300 units.
  stage.floor_grid = kv::test::BuildStageFloorGrid(-1100, -600, -900, -400, 100, 100, 3,
                                                   {-100, -200, -300, -100, -200, -300, -100, -200, -300});
  stage.floor_present = 1;
  EnemySorvald& s = sorvald();
  s.spell = 20;
  s.spell_charge = 5;
  s.fixed_destination = 0;
  runner().start_enemy_action(5);
  RngDrawLog::Scripted({}, 0x7FFF);
  runner().run(1, false);
  EXPECT_EQ(s.fixed_destination, 1);
  // As above: dx = -0x400000 + 0x7FFF, dz = -512 units.
  EXPECT_EQ(s.destination[0], -0x400000 + 0x7FFF);
  EXPECT_EQ(s.destination[1], units(-183));
  EXPECT_EQ(s.destination[2], units(-512));
}

// The transformation (kind 4): invulnerable every frame; once the animation has looped, the cast of kind 59
// starts once (the enemy cast flag set) with the sorvald as its caster.
TEST_F(Sorvald, TransformationStartsItsCastOnce) {
  make(206, 2000);
  EnemySorvald& s = sorvald();
  enemy_cast_flag() = 0;
  runner().start_enemy_action(4);
  s.loop_limit = 0;
  runner().run(1, false);
  EXPECT_EQ(s.state_timer, 0);
  s.untouchable = 0;
  s.attack_4();
  EXPECT_EQ(s.untouchable, 8);
  EXPECT_EQ(s.state_timer, 0);  // the animation has not looped yet
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  s.loops = 1;
  s.attack_4();
  EXPECT_EQ(s.state_timer, 1);
  EXPECT_EQ(enemy_cast_flag(), 1);
  SpellCast* cast = spell_cast_in_slot(0);
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(spell_cast_kind(cast), 59);
  EXPECT_EQ(cast->caster, &s);
  s.attack_4();
  EXPECT_EQ(spell_cast_in_slot(1), nullptr);  // not started twice
  spell_cast_reset();
}

// A seeded fight of the transformed second form: its own think chooses actions and each runs to its end in the
// shared enemy update (a smoke run under the sanitizers; the states it passes through are recorded).
TEST_F(Sorvald, SeededFightPlaysItsActions) {
  make(206, 300);
  EnemySorvald& s = sorvald();
  s.transformed = 1;
  s.hovering = 1;
  s.hover_amp = 16;
  s.ai_odds = {};
  s.ai_odds[kOddsTarget] = 255;  // a think calls slot 25 one time in four
  runtime::rng_seed(0x5150);
  std::vector<int> seen(16, 0);
  for (int f = 0; f < 1200; ++f) {
    runner().run(1, false);
    if (s.state < seen.size()) seen[s.state] = 1;
    if (s.state == kEnemyCast) s.state = kEnemyIdle;  // the cast itself is the spell code's
  }
  int actions = 0;
  for (int st = kEnemyAttack1; st <= kEnemyAttack1 + 4; ++st) actions += seen[static_cast<std::size_t>(st)];
  EXPECT_GE(actions, 2);
  EXPECT_EQ(s.removed, 0);
}

// The death sequence holds the end countdown at 120, plays four rays and a light streak a frame, fades the
// screen after 520 ticks and, once counter B passes 600, ends in the burst (sound 80, 64 more rays, a dome and
// three rings) that removes the unit and counts it out of the remaining enemies.
TEST_F(Sorvald, DeathSequenceRunsAbout600TicksThenBursts) {
  make(207, 2000);
  EnemySorvald& s = sorvald();
  s.state = kEnemyFade;
  s.stats->set_s32(kHpNowAt, 0);
  const std::uint8_t present = battle_globals().enemies_present;
  const MoveRun first = runner().run(1, false);
  EXPECT_EQ(moves::count_sound(first, 70), 1u);
  EXPECT_EQ(moves::count_sound(first, 33), 1u);
  EXPECT_EQ(s.state_timer, 1);
  EXPECT_EQ(battle_globals().end_timer, 120);
  const MoveRun second = runner().run(1, false);
  std::size_t rays = 0;
  for (const auto& shot : second.shots) rays += shot.kind == 50 ? 1 : 0;
  EXPECT_EQ(rays, 4u);
  EXPECT_EQ(second.particles.size(), 1u);
  EXPECT_EQ(s.action_counter_b, 1);
  int removed_at = -1;
  for (int f = 2; f < 700 && s.removed == 0; ++f) {
    const MoveRun run = runner().run(1, false);
    EXPECT_EQ(battle_globals().end_timer, 120);
    if (s.removed != 0) {
      removed_at = f;
      EXPECT_EQ(moves::count_sound(run, 80), 1u);
    }
  }
  EXPECT_EQ(removed_at, 601);        // counter B reaches 601 on the 601st frame of state 1
  EXPECT_EQ(s.action_counter_c, 1);  // the screen fade was started once
  EXPECT_EQ(s.action_counter_d, 1);  // the first voice was asked for once
  EXPECT_EQ(battle_globals().enemies_present, static_cast<std::uint8_t>(present - 1));
}

// The closing burst with an empty shot pool: the frame's 4 rays, then 64 more, the dome and three rings (the
// second with velocity z 1024), 1 + 64 light streaks; sounds 80, 45, 34 and 42.
TEST_F(Sorvald, DeathBurstSpawnsItsShotsOnce) {
  make(207, 2000);
  EnemySorvald& s = sorvald();
  s.state = kEnemyFade;
  s.state_timer = 1;
  s.action_counter_b = 600;
  s.action_counter_c = s.action_counter_d = 1;
  const MoveRun run = runner().run(1, false);
  EXPECT_EQ(s.removed, 1);
  std::size_t rays = 0, domes = 0, rings = 0, turned = 0;
  for (const auto& shot : run.shots) {
    rays += shot.kind == 50 ? 1 : 0;
    domes += shot.kind == 16 ? 1 : 0;
    rings += shot.kind == 17 ? 1 : 0;
  }
  for (unsigned i = 0; i < static_cast<unsigned>(kShotPoolSize); ++i) {
    const Shot* p = shot_at(i);
    turned += p != nullptr && p->kind == 17 && p->velocity[2] == 1024 ? 1 : 0;
  }
  EXPECT_EQ(rays, 68u);
  EXPECT_EQ(domes, 1u);
  EXPECT_EQ(rings, 3u);
  EXPECT_EQ(turned, 1u);
  EXPECT_EQ(run.particles.size(), 65u);
  for (std::uint32_t id : {80u, 45u, 34u, 42u}) EXPECT_EQ(moves::count_sound(run, id), 1u) << id;
}

}  // namespace
}  // namespace kv::game::battle
