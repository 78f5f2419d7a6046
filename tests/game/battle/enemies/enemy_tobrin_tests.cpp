// Enemy kinds: the teleporting caster with its spell cycle, played through MoveRunner.
#include "game/battle/enemies/enemy_tobrin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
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
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_charge.h"
#include "game/battle/spells/spell_test_hooks.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/spell_cache_probe.h"
#include "tests/support/battle/world_unit.h"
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

using kv::test::kUnit;
constexpr std::size_t kTobrinRow = 3;
// The cast kind the fixture's program image gives the tobrin's spell 69 (a kind with no handler of its own: the
// cast ends on its first update and leaves its slot on the next).
constexpr std::uint8_t kSpellKind = 40;

// ---- Creation through the factory ----

class EnemyTobrinFactory : public kv::test::enemies::EnemyCreation {};

// Every monster type routed to the slot-0 entry of the tobrin gets the tobrin class once its module is loaded,
// with no "not ported" or module report; the class carries its opening voice and its quick spell charge.
TEST_F(EnemyTobrinFactory, TypesOfItsRoutineGetTheClassWithoutReport) {
  const EnemyKind* kind = load_indexed_module(kTobrinRow, "tobrin");
  ASSERT_NE(kind, nullptr);
  ASSERT_EQ(enemy_slot_kind(kind->slot_group), static_cast<std::int32_t>(kTobrinRow));

  const std::unique_ptr<EnemyUnit> sample = create_enemy_tobrin();
  ASSERT_NE(sample, nullptr);
  const EnemyUnit& sample_unit = *sample;
  const std::type_info& tobrin = typeid(sample_unit);
  EXPECT_NE(tobrin, typeid(EnemyUnit));
  EXPECT_EQ(sample->pending_voice, 1237);
  EXPECT_EQ(sample->voice_choices, 2);
  EXPECT_EQ(sample->data_byte(39), 15);
  EXPECT_EQ(sample->data_byte(38), 0);
  EXPECT_EQ(sample->data_byte(40), 0);
  expect_types_made_as({34, 39, 57, 92, 148, 205}, tobrin);
}

// ---- Fights ----

// A tobrin (enemy slot 0) at the origin and one still party member 300 units to its left, both with one-tick
// sprite animations 0..27 of `key_frames` frames (all boxed).
class TobrinFight {
 public:
  explicit TobrinFight(int key_frames = 8) {
    MoveRunnerOptions options;
    options.make_enemy = [](int) { return create_enemy_tobrin(); };
    options.make_member = [](int) { return std::make_unique<StillMember>(); };
    options.sound_effects = 96;
    options.enemies.push_back(PartyRecordBuilder().id(34).hp(5000, 5000, 5000).field(3, 100, 100, 100));
    options.party = party_records(1);
    runner_ = std::make_unique<MoveRunner>(options);
    runner_->harness().install_program_image(kv::test::BattleProgramImage().math_tables().spell_kind(69, kSpellKind));
    data_ = kv::test::moves::one_tick_sprites(all_boxed(key_frames), key_frames, 0);
    // Animations up to 27: the strike's 26 and the pool sprites' (kind k plays animation k - 1).
    for (int n = 21; n <= 27; ++n) data_.animation(n, 0, 0);
    set_ = kv::test::moves::sprite_set_over(data_);
    EnemyUnit& t = tobrin();
    t.sprite_set = &set_;
    t.x = t.y = t.z = 0;
    PartyUnit& p = member();
    p.x = units(-300);
    p.y = p.z = 0;
    spell_cache_reset();
    kv::test::spell_cache_fixture_files();
    last_enemy_spell() = -1;
    enemy_cast_flag() = 0;
    runtime::rng_seed(0x3131);
  }
  ~TobrinFight() {
    spell_cache_reset();
    last_enemy_spell() = -1;
    enemy_cast_flag() = 0;
  }
  TobrinFight(const TobrinFight&) = delete;
  TobrinFight& operator=(const TobrinFight&) = delete;

  MoveRunner& runner() { return *runner_; }
  EnemyUnit& tobrin() { return runner_->enemy(0); }
  PartyUnit& member() { return runner_->member(0); }

  // A live body box around the member, 20 units each way and 40 up.
  void give_body() { kv::test::enemies::give_body(member()); }

 private:
  std::unique_ptr<MoveRunner> runner_;
  kv::test::SpriteDataBuilder data_;
  SpriteSet set_{};
};

// Requests of the tobrin's spell 69 with its countdown 60 in the cache's queue.
std::size_t spell_requests_of(const Unit* owner) { return kv::test::queued_spell_requests(owner, 69, 60); }

// A queued request of another spell that only a cancel of its owner removes: queue_marker before the step under
// test, then cancels_of tells whether the step cancelled the owner's requests.
constexpr int kMarkerSpell = 1;
void queue_marker(Unit& owner) { spell_cache_request(kMarkerSpell, 500, &owner); }
std::size_t cancels_of(const Unit* owner) { return kv::test::queued_spell_requests(owner, kMarkerSpell) == 0 ? 1 : 0; }

class EnemyTobrin : public kv::test::enemies::ReportsCleared {};

// The spell effects reach the overlay only of a tobrin: null for null and for other classes; for a tobrin the
// overlay object, which its draw keeps on the unit (animation 7, same place, scale and sprite set, shaken in x
// while the hit shake runs).
TEST_F(EnemyTobrin, OverlayIsReachedOnlyThroughATobrin) {
  TobrinFight fight;
  EnemyUnit& t = fight.tobrin();
  EXPECT_EQ(as_enemy_tobrin(nullptr), nullptr);
  EnemyUnit plain;
  EXPECT_EQ(as_enemy_tobrin(&plain), nullptr);
  const std::unique_ptr<EnemyUnit> other = create_enemy_morikan();
  EXPECT_EQ(as_enemy_tobrin(other.get()), nullptr);
  EXPECT_EQ(as_enemy_tobrin(&fight.member()), nullptr);
  BObj* overlay = as_enemy_tobrin(&t);
  ASSERT_NE(overlay, nullptr);
  EXPECT_NE(static_cast<void*>(overlay), static_cast<void*>(&t));
  EXPECT_EQ(as_enemy_tobrin(&t), overlay) << "the same layer every time";

  t.x = units(10);
  t.z = units(-5);
  t.scale_x = 3000;
  t.scale_y = 5000;
  t.shake_amp = 3;
  t.shake_time = 4;
  t.anim = 0;
  t.draw(AnimHold{});
  EXPECT_EQ(overlay->anim, 7);
  // The unit's projection took the shake (+3) and turned its sign for the next frame; the overlay takes the
  // amplitude as it then stands.
  EXPECT_EQ(t.shake_amp, -3);
  EXPECT_EQ(overlay->x, units(7));
  EXPECT_EQ(overlay->y, 0);
  EXPECT_EQ(overlay->z, units(-5));
  EXPECT_EQ(overlay->scale_x, 3000);
  EXPECT_EQ(overlay->scale_y, 5000);
  EXPECT_EQ(overlay->sprite_set, t.sprite_set);
  EXPECT_EQ(overlay->draw_list, battle_globals().scene_list);
  t.shake_time = 0;
  t.draw(AnimHold{});
  EXPECT_EQ(overlay->x, units(10)) << "no shake once its ticks are over";
}

// The think with no cooldown: the cast starts where it stands (state 10, counters C and D cleared) with the
// cast voice's draw after the two draws of the attempt; a failed attempt leaves the think to the base.
TEST_F(EnemyTobrin, ThinkCastsWhenTheAttemptPasses) {
  struct Case {
    const char* name;
    std::int32_t distance;  // of the member, in units along -x
    std::vector<std::uint32_t> script;
    bool casts;
    std::uint32_t draws;  // checked when the cast starts
  };
  const Case cases[] = {
      {"near, both draws pass", 300, {0x1fff, 24999, 1}, true, 3},
      {"beyond 500 units only the second draw", 600, {24999, 0}, true, 2},
      {"near, in-range draw at the chance fails", 300, {0x2000, 24999}, false, 0},
      {"near, second draw at 25000 fails", 300, {0, 25000}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TobrinFight fight;
    EnemyUnit& t = fight.tobrin();
    fight.member().x = units(-c.distance);
    battle_globals().state = kStateFight;
    t.action_counter_c = 7;
    t.action_counter_d = 9;
    RngDrawLog log = RngDrawLog::Scripted(c.script, 0x7fff);
    t.choose_target();
    if (c.casts) {
      EXPECT_EQ(log.count(), c.draws);
      EXPECT_EQ(t.action, 2);
      EXPECT_EQ(t.state, 10);
      EXPECT_EQ(t.target, &fight.member());
      EXPECT_EQ(t.x, 0) << "no approach";
      EXPECT_EQ(t.action_counter_c, 0);
      EXPECT_EQ(t.action_counter_d, 0);
      EXPECT_EQ(t.state_timer, 0);
      EXPECT_EQ(t.action_counter_b, 0);
    } else {
      EXPECT_NE(t.state, 10);
      EXPECT_NE(t.action, 2);
      EXPECT_EQ(t.action_counter_c, 7);
    }
  }
}

// After a cast the next 19 thinks are the base's even when the attempt's draws would pass; the 20th (cooldown
// 1) counts down and tries the cast in the same think.
TEST_F(EnemyTobrin, CastCooldownLeavesTwentyThinksToTheBase) {
  TobrinFight fight;
  EnemyUnit& t = fight.tobrin();
  battle_globals().state = kStateFight;
  fight.runner().start_enemy_action(2);
  // Ready, and the animation has played through once: this frame casts and sets the cooldown.
  t.action_counter_c = 1;
  t.action_counter_b = 1;
  t.loops = 1;
  t.attack_2();
  const SpellCast* cast = spell_cast_in_slot(0);
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->spell_id, 69);
  EXPECT_EQ(cast->caster, &t);
  for (int think = 1; think <= 19; ++think) {
    SCOPED_TRACE(think);
    t.action = 0;
    t.begin_action();
    [[maybe_unused]] const RngDrawLog script = RngDrawLog::Scripted({0, 0, 0, 0, 0, 0}, 0);
    t.choose_target();
    EXPECT_NE(t.state, 10);
    EXPECT_NE(t.action, 2);
  }
  t.action = 0;
  t.begin_action();
  RngDrawLog log = RngDrawLog::Scripted({0x1fff, 24999, 0}, 0x7fff);
  t.choose_target();
  EXPECT_EQ(log.count(), 3u);
  EXPECT_EQ(t.state, 10);
  EXPECT_EQ(t.action, 2);
}

// Runs the cast (action 2) until a spell cast stands in slot 0; the frame count, or -1 within `limit` frames.
// A spell effect that keeps running (its phase set by the test) until the test ends it.
void running_effect(SpellCast* /*cast*/) {}

SpellCast* start_effect(std::int32_t kind, EnemyUnit& caster, Unit& target) {
  SpellCast* cast = start_spell_cast(kind, &caster, &target, 0, nullptr);
  if (cast != nullptr) cast->handler = running_effect;
  return cast;
}

int run_until_slot_cast(TobrinFight& fight, int limit) {
  for (int f = 0; f < limit; ++f) {
    fight.runner().run(1, false);
    if (spell_cast_in_slot(0) != nullptr) return f;
  }
  return -1;
}

// The spell cycle: the request is made once on the first frame; the cast waits until its clock passes 40 ticks
// and the data is not loading, then plays animation 9 through and casts spell 69 at its target with power 0.
// While its request stays queued the cache reports it loading; once the cache has loaded it and made it ready
// the cast goes on. While cast_spell does not set the enemy cast
// flag the tobrin tries again every frame; every frame of the cast it stays invulnerable.
TEST_F(EnemyTobrin, CastWaitsForItsDataAndTheAnimationThenCasts) {
  constexpr int kKeyFrames = 8;
  TobrinFight fight(kKeyFrames);
  EnemyUnit& t = fight.tobrin();
  MoveRunner& r = fight.runner();
  r.start_enemy_action(2);
  ASSERT_EQ(t.state, 10);
  for (int f = 0; f < 60; ++f) {  // the request stays queued: loading
    r.run(1, false);
    ASSERT_EQ(t.untouchable, 8 - 1) << "refreshed to 8 each frame, counted down once";
  }
  EXPECT_EQ(spell_requests_of(&t), 1u);
  EXPECT_EQ(t.action_counter_b, 1);
  EXPECT_EQ(t.action_counter_d, 60);
  EXPECT_EQ(t.action_counter_c, 0) << "still loading";
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(last_enemy_spell(), -1);
  EXPECT_EQ(t.anim, 9);

  // The cache loads it and makes it ready: the cast goes on, then the animation plays once.
  kv::test::spell_cache_load_all();
  EXPECT_EQ(spell_cache_state(69, &t), 2);
  r.run(1, false);
  EXPECT_EQ(t.action_counter_c, 1);
  const int cast_frame = run_until_slot_cast(fight, 40);
  ASSERT_GE(cast_frame, 0);
  // Frames 0..7 show frame indexes 0..7 of the restarted animation; frame 8 wraps it (one play completed).
  EXPECT_EQ(cast_frame, kKeyFrames) << "not before the animation has played through";
  const SpellCast* cast = spell_cast_in_slot(0);
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->kind, kSpellKind);
  EXPECT_EQ(cast->spell_id, 69);
  EXPECT_EQ(cast->caster, &t);
  EXPECT_EQ(cast->target, &fight.member());
  EXPECT_EQ(cast->power, 0);
  EXPECT_EQ(last_enemy_spell(), 69);
  // Spell 69 goes the generic way, which sets the enemy cast flag (whether or not a cast starts): counter C 2.
  EXPECT_EQ(t.action_counter_c, 2) << "the cast flag of the generic path";
  EXPECT_EQ(kv::test::queued_spell_requests(&t), 0u) << "the data is requested only once";
  EXPECT_EQ(spell_cache_state(69, &t), 0) << "the cast took the loaded data";

  // Not cast again once the flag has moved the action on: the cast ends and its slot stays empty.
  last_enemy_spell() = -1;
  r.run(3, false);
  EXPECT_EQ(spell_cast_in_slot(0), nullptr);
  EXPECT_EQ(last_enemy_spell(), -1);
}

// The cast flag set by a started cast moves counter C to 2; a kind-57 cast in slot 0 with the spell flag and
// a phase of 5 or less moves it to 3 (no drawing: the animation stands); once the cast's phase passes 5 the
// tobrin goes idle. A cast of another kind is not its own and changes nothing.
TEST_F(EnemyTobrin, CastFollowsItsEffectUntilThePhasePassesFive) {
  TobrinFight fight;
  EnemyUnit& t = fight.tobrin();
  MoveRunner& r = fight.runner();
  r.start_enemy_action(2);
  t.action_counter_c = 2;
  t.action_counter_b = 1;
  SpellCast* other = start_effect(54, t, fight.member());
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(spell_cast_in_slot(0), other);
  r.run(2, false);
  EXPECT_EQ(t.action_counter_c, 2) << "another kind's cast";
  spell_cast_reset();
  battle_globals().flags = 0;

  SpellCast* cast = start_effect(57, t, fight.member());
  ASSERT_NE(cast, nullptr);
  ASSERT_NE(battle_globals().flags & kFlagSpellCast, 0);
  const std::uint8_t frame_before = t.frame;
  const std::int16_t timer_before = t.frame_timer;
  r.run(1, false);
  EXPECT_EQ(t.action_counter_c, 3);
  EXPECT_EQ(t.untouchable, 8) << "refreshed; no count-down while the battle flags are set";
  cast->phase = 5;
  r.run(3, false);
  EXPECT_EQ(t.state, 10);
  EXPECT_EQ(t.frame, frame_before);
  EXPECT_EQ(t.frame_timer, timer_before) << "not drawn while the effect runs";
  cast->phase = 6;
  const MoveRun run = r.run(1, false);
  EXPECT_EQ(t.state, kEnemyIdle);
  EXPECT_EQ(last_enemy_spell(), -1) << "following a cast casts nothing";
}

// The following starts with the running-cast flag and a phase of at most 5: phase 5 is followed, phase 6 is
// not, and without the flag the cast goes on with its looping pose.
TEST_F(EnemyTobrin, CastFollowsItsEffectOnlyWithTheFlagUpToPhaseFive) {
  struct Case {
    const char* what;
    bool flag;
    std::int32_t phase;
    std::int32_t want_c;
  };
  for (const Case c : {Case{"flag, phase 5", true, 5, 3}, Case{"flag, phase 6", true, 6, 2},
                       Case{"no flag, phase 0", false, 0, 2}}) {
    SCOPED_TRACE(c.what);
    TobrinFight fight;
    EnemyUnit& t = fight.tobrin();
    MoveRunner& r = fight.runner();
    r.start_enemy_action(2);
    t.action_counter_c = 2;
    t.action_counter_b = 1;
    SpellCast* cast = start_effect(57, t, fight.member());
    ASSERT_NE(cast, nullptr);
    cast->phase = c.phase;
    if (!c.flag) battle_globals().flags = 0;
    r.run(1, false);
    EXPECT_EQ(t.action_counter_c, c.want_c);
    EXPECT_EQ(t.state, 10);
    if (c.want_c == 2) {
      EXPECT_EQ(t.anim, 9);
      EXPECT_EQ(t.loop_limit, 0) << "the casting pose loops";
    }
    spell_cast_reset();
    battle_globals().flags = 0;
  }
}

// The cast's clock must pass 40 ticks: with its data ready at once, the 40th tick still waits, the 41st goes on.
TEST_F(EnemyTobrin, CastWaitsUntilItsClockPasses40) {
  TobrinFight fight;
  EnemyUnit& t = fight.tobrin();
  MoveRunner& r = fight.runner();
  r.start_enemy_action(2);
  r.run(1, false);  // the request
  kv::test::spell_cache_load_all();
  ASSERT_EQ(spell_cache_state(69, &t), 2);
  r.run(39, false);
  EXPECT_EQ(t.action_counter_d, 40);
  EXPECT_EQ(t.action_counter_c, 0);
  r.run(1, false);
  EXPECT_EQ(t.action_counter_d, 41);
  EXPECT_EQ(t.action_counter_c, 1);
}

// Two ticks a frame, the un-stretch grows back 128 in x and shrinks 256 in y, and its timer counts 2.
TEST_F(EnemyTobrin, UnstretchScalesWithTicks) {
  TobrinFight fight(8);
  EnemyUnit& t = fight.tobrin();
  t.walk_distance = 2;
  t.walk_ticks = 5;
  t.scale_x = 2112;
  t.scale_y = 8064;
  battle_globals().ticks = 2;
  t.walk();
  battle_globals().ticks = 1;
  EXPECT_EQ(t.scale_x, 2112 + 128);
  EXPECT_EQ(t.scale_y, 8064 - 256);
  EXPECT_EQ(t.walk_ticks, 7);
  EXPECT_EQ(t.walk_distance, 2);
}

// A cast of its kind past phase 5 that the tobrin has not followed (counter C below 3) does not end its action;
// the running cast's flag holds it like a pause (no request, no clock) while it stays invulnerable.
TEST_F(EnemyTobrin, LateCastOfItsKindDoesNotEndAnUnfollowedCast) {
  TobrinFight fight;
  EnemyUnit& t = fight.tobrin();
  MoveRunner& r = fight.runner();
  r.start_enemy_action(2);
  SpellCast* cast = start_effect(57, t, fight.member());
  ASSERT_NE(cast, nullptr);
  cast->phase = 9;
  r.run(2, false);
  EXPECT_EQ(t.state, 10);
  EXPECT_EQ(t.action_counter_c, 0);
  EXPECT_EQ(t.action_counter_d, 0);
  EXPECT_EQ(spell_requests_of(&t), 0u);
  EXPECT_EQ(t.untouchable, 8);
}

// The fight's end: with the battle state above 2 and the end timer at 19 or less the cast stops (idle), a
// squeezed scale is restored, and the spell request is dropped only when the tobrin is not shielded.
TEST_F(EnemyTobrin, CastStopsAsTheFightEnds) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::int8_t end_timer;
    std::int16_t untouchable;
    bool stops;
    std::size_t cancels;
  };
  const Case cases[] = {
      {"state 3, timer 19, shielded", 3, 19, 8, true, 0},
      {"state 3, timer 0, not shielded", 3, 0, 0, true, 1},
      {"state 3, timer 20 casts on", 3, 20, 0, false, 0},
      {"fight state casts on", kStateFight, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TobrinFight fight;
    EnemyUnit& t = fight.tobrin();
    fight.runner().start_enemy_action(2);
    t.scale_x = 2048;
    t.scale_y = 8192;
    t.untouchable = c.untouchable;
    battle_globals().state = c.state;
    battle_globals().end_timer = c.end_timer;
    queue_marker(t);
    t.attack_2();
    EXPECT_EQ(cancels_of(&t), c.cancels);
    if (c.stops) {
      EXPECT_EQ(t.state, kEnemyIdle);
      EXPECT_EQ(t.scale_x, kUnit);
      EXPECT_EQ(t.scale_y, kUnit);
      EXPECT_EQ(spell_requests_of(&t), 0u);
    } else {
      EXPECT_EQ(t.state, 10);
      EXPECT_EQ(t.untouchable, 8);
      EXPECT_EQ(spell_requests_of(&t), 1u);
    }
    battle_globals().state = kStateFight;
    battle_globals().end_timer = 0;
  }
}

// The interruption hook (slot 5): the pending request is dropped only in state 10 without invulnerability; a
// scale x below 1.0 is restored together with y.
TEST_F(EnemyTobrin, InterruptionDropsTheRequestAndUndoesTheSqueeze) {
  struct Case {
    const char* name;
    std::uint8_t state;
    std::int16_t untouchable;
    std::int32_t scale_x, scale_y;
    std::size_t cancels;
    std::int32_t scale_x_after, scale_y_after;
  };
  const Case cases[] = {
      {"casting, unshielded", 10, 0, kUnit, kUnit, 1, kUnit, kUnit},
      {"casting, shielded", 10, 8, kUnit, kUnit, 0, kUnit, kUnit},
      {"striking", 9, 0, kUnit, kUnit, 0, kUnit, kUnit},
      {"squeezed", 1, 0, 2048, 8192, 0, kUnit, kUnit},
      {"stretched wide keeps its scale", 1, 0, 5000, 3000, 0, 5000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TobrinFight fight;
    EnemyUnit& t = fight.tobrin();
    t.state = c.state;
    t.untouchable = c.untouchable;
    t.scale_x = c.scale_x;
    t.scale_y = c.scale_y;
    queue_marker(t);
    t.pre_action_hook();
    EXPECT_EQ(cancels_of(&t), c.cancels);
    EXPECT_EQ(t.scale_x, c.scale_x_after);
    EXPECT_EQ(t.scale_y, c.scale_y_after);
  }
}

// The lightning strike: once, on the frame the animation reaches frame index 4 (sound 82): a kind-51 strike
// shot at the target owned by the tobrin with its sprite set, and a fading sprite of kind 28 768 units above the
// target (depth bias 4, scale 1.5). The action ends idle with the animation.
TEST_F(EnemyTobrin, LightningStrikesOnceFromFrameFour) {
  constexpr int kKeyFrames = 8;
  TobrinFight fight(kKeyFrames);
  EnemyUnit& t = fight.tobrin();
  PartyUnit& m = fight.member();
  m.z = units(12);
  MoveRunner& r = fight.runner();
  r.start_enemy_action(1);
  const MoveRun run = r.run(40);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(t.state, kEnemyIdle);
  const auto strikes = kv::test::moves::shots_of(run, tobrin_strike_step);
  ASSERT_EQ(strikes.size(), 1u);
  const kv::test::MoveShot& shot = *strikes[0];
  EXPECT_EQ(shot.owner, &t);
  EXPECT_EQ(shot.position[0], units(-300));
  EXPECT_EQ(shot.position[1], 0);
  EXPECT_EQ(shot.position[2], units(12));
  EXPECT_EQ(kv::test::moves::count_sound(run, 82), 1u);
  ASSERT_GT(run.sounds.size(), static_cast<std::size_t>(shot.frame));
  const auto& at_strike = run.sounds[static_cast<std::size_t>(shot.frame)];
  EXPECT_EQ(std::count(at_strike.begin(), at_strike.end(), 82u), 1);
  ASSERT_EQ(kv::test::moves::sprites_of(run, 28), 1u);
  for (const auto& taken : run.sprites) {
    if (taken.kind != 28) continue;
    EXPECT_EQ(taken.frame, shot.frame);
  }
  // One-tick frames from the restarted animation: index 4 on frame 4; the draw after index 7 ends it.
  EXPECT_EQ(shot.frame, 4);
  EXPECT_EQ(run.end_frame, kKeyFrames);
}

// The sprite of the strike as it was placed (the pool's own step has not run yet).
TEST_F(EnemyTobrin, LightningSpriteHangsAboveTheTarget) {
  TobrinFight fight(8);
  EnemyUnit& t = fight.tobrin();
  t.state = kEnemyAttack1;
  t.action = 1;
  t.target = &fight.member();
  t.action_counter_b = 0;
  t.reset_animation();
  // Frame index 4 is reached on the fifth draw.
  for (int i = 0; i < 5; ++i) t.attack();
  EXPECT_EQ(t.action_counter_b, 1);
  const Sprite* found = nullptr;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    const Sprite* s = sprite_at(i);
    if (s != nullptr && s->kind == 28) found = s;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->y, units(-768));
  EXPECT_EQ(found->depth_bias, 4);
  EXPECT_EQ(found->scale_x, 6144);
  EXPECT_EQ(found->scale_y, 6144);
  EXPECT_EQ(found->tint_kind, 2);
  EXPECT_EQ(found->tint[0], 128);
}

// The strike shot hits the first party unit it overlaps once (for its owner, attribute bits 16; a spark of kind 20
// owned by the shot at the unit, scale 1.5, fading after 8 ticks) and is released when its animation ends. The member
// stands behind the tobrin's line (to its right, facing away), so that the blow is not guarded.
TEST_F(EnemyTobrin, StrikeShotHitsOnceAndEndsWithItsAnimation) {
  constexpr int kKeyFrames = 6;
  TobrinFight fight(kKeyFrames);
  EnemyUnit& t = fight.tobrin();
  t.cooldown = 10000;  // no think of its own during the run
  PartyUnit& m = fight.member();
  m.x = units(300);
  fight.give_body();
  Shot* s = shot_spawn_51(tobrin_strike_step);
  ASSERT_NE(s, nullptr);
  s->place_at_unit(&m, 0, 0, 0);
  s->owner = &t;
  t.share_sprite_set(s);
  MoveRun run = fight.runner().run(1, false);
  // The blow lands (the owner's hit sound 74, its hit mark); it carries attribute bit 16, which the fixture's
  // element table (all zero) scales to no damage.
  EXPECT_EQ(kv::test::moves::count_sound(run, 74), 1u);
  EXPECT_EQ(t.hit_landed, 1);
  EXPECT_EQ(run.member_damage[0], 0);
  EXPECT_EQ(s->hit_landed, 1);
  // The shot's own step took the spark after the runner's records of the frame: read the pool.
  std::size_t sparks = 0;
  for (int i = 0; i < kSpritePoolSize; ++i) {
    const Sprite* p = sprite_at(i);
    if (p == nullptr || p->kind != 20 || p->scale_x != 6144) continue;
    EXPECT_EQ(p->scale_y, 6144);
    EXPECT_EQ(p->x, m.x);
    EXPECT_EQ(p->z, m.z);
    ++sparks;
  }
  EXPECT_EQ(sparks, 1u);
  run = fight.runner().run(kKeyFrames + 1, false);
  EXPECT_EQ(kv::test::moves::count_sound(run, 74), 0u) << "once only";
  EXPECT_EQ(s->kind, 0) << "released at the end of its animation";

  // A strike without an owner is drawn and released but hits nobody.
  Shot* orphan = shot_spawn_51(tobrin_strike_step);
  ASSERT_NE(orphan, nullptr);
  orphan->place_at_unit(&m, 0, 0, 0);
  t.share_sprite_set(orphan);
  const MoveRun lone = fight.runner().run(kKeyFrames + 2, false);
  EXPECT_EQ(lone.member_damage[0], 0);
  EXPECT_EQ(orphan->hit_landed, 0);
  EXPECT_EQ(orphan->kind, 0);
}

// The teleport: dissolve (16 sparks, 8 motes, the widening pillar, sound 38), 31 frames of stretch (x -64,
// y +128 a tick), the jump to the move point on the 32nd (8 + 8 sparks), 31 frames of un-stretch, then the
// re-form (16 sparks, 8 motes, the closing pillar, sounds 40 and 33, scale 1.0) and the pending action.
TEST_F(EnemyTobrin, TeleportStretchesJumpsAndStartsThePendingAction) {
  TobrinFight fight(8);
  EnemyUnit& t = fight.tobrin();
  MoveRunner& r = fight.runner();
  t.target = &fight.member();
  t.state = kEnemyWalk;
  t.action = 1;
  t.walk_distance = 0;
  t.walk_ticks = 0;
  t.fixed_destination = 1;
  t.destination = {units(-200), 0, units(100), 0};

  // The opening voice is out of the way, so the first frame draws only for the dissolve.
  t.pending_voice = 0;
  MoveRun run = r.run(1, false);
  EXPECT_EQ(run.draws.size(), 16u * 3u + 8u * 2u);
  EXPECT_EQ(kv::test::moves::count_sound(run, 38), 1u);
  EXPECT_EQ(kv::test::moves::sprites_of(run, 15), 8u);
  std::size_t sparks = 0;
  for (std::int32_t k = 16; k <= 19; ++k) sparks += kv::test::moves::sprites_of(run, k);
  EXPECT_EQ(sparks, 16u);
  const auto pillars = kv::test::moves::shots_of(run, tobrin_pillar_step);
  ASSERT_EQ(pillars.size(), 1u);
  const Shot* pillar = shot_at(static_cast<unsigned>(pillars[0]->slot));
  ASSERT_NE(pillar, nullptr);
  EXPECT_EQ(pillar->work2, 320 - 12) << "one tick of its own step";
  EXPECT_EQ(pillar->work3, -12);
  EXPECT_EQ(t.walk_distance, 1);
  EXPECT_EQ(t.scale_x, kUnit);

  run = r.run(30, false);
  EXPECT_EQ(t.walk_distance, 1);
  EXPECT_EQ(t.scale_x, kUnit - 64 * 30);
  EXPECT_EQ(t.scale_y, kUnit + 128 * 30);
  EXPECT_EQ(t.x, 0);

  run = r.run(1, false);
  EXPECT_EQ(t.walk_distance, 2);
  EXPECT_EQ(t.x, units(-200));
  EXPECT_EQ(t.z, units(100));
  EXPECT_EQ(t.y, t.floor_below().raw);
  EXPECT_EQ(t.walk_ticks, 1);
  EXPECT_EQ(t.scale_x, kUnit - 64 * 31);
  EXPECT_EQ(kv::test::moves::sprites_of(run, 20), 8u);
  EXPECT_EQ(kv::test::moves::sprites_of(run, 21), 8u);

  run = r.run(31, false);
  EXPECT_EQ(t.walk_distance, 3);
  EXPECT_EQ(t.scale_x, kUnit);
  EXPECT_EQ(t.scale_y, kUnit);

  t.scale_x = 4000;  // the re-form sets the scale whatever it was
  run = r.run(1, false);
  EXPECT_EQ(kv::test::moves::count_sound(run, 40), 1u);
  EXPECT_EQ(kv::test::moves::count_sound(run, 33), 1u);
  EXPECT_EQ(kv::test::moves::sprites_of(run, 15), 8u);
  EXPECT_EQ(kv::test::moves::shots_of(run, tobrin_pillar_step).size(), 1u);
  EXPECT_EQ(t.scale_x, kUnit);
  EXPECT_EQ(t.state, kEnemyAttack1) << "the pending strike starts";
}

// A teleport whose move point cannot be found re-forms on the spot and ends idle; while paused it stands still.
TEST_F(EnemyTobrin, TeleportWithoutAPointReformsOnTheSpotIdle) {
  TobrinFight fight(8);
  EnemyUnit& t = fight.tobrin();
  MoveRunner& r = fight.runner();
  t.target = nullptr;
  t.state = kEnemyWalk;
  t.action = 1;
  t.x = units(40);
  battle_globals().flags = kFlagPaused;
  MoveRun run = r.run(3, false);
  battle_globals().flags = 0;
  EXPECT_TRUE(run.sprites.empty());
  EXPECT_EQ(t.walk_distance, 0);
  EXPECT_EQ(t.walk_ticks, 0);
  run = r.run(64, false);
  EXPECT_EQ(t.x, units(40));
  EXPECT_EQ(t.state, kEnemyIdle);
  EXPECT_EQ(t.action, 0);
  EXPECT_EQ(t.scale_x, kUnit);
  EXPECT_EQ(t.scale_y, kUnit);
}

// The pillar: each unpaused tick it fades (grey level 128 - work1, work1 +4), spins (+20) and changes its radius
// by work3; it is released on the tick its fade passes 128. While paused nothing changes.
TEST_F(EnemyTobrin, PillarSpinsFadesAndIsReleased) {
  TobrinFight fight(8);
  EnemyUnit& t = fight.tobrin();
  Shot* p = shot_spawn_51(tobrin_pillar_step);
  ASSERT_NE(p, nullptr);
  p->work2 = 64;
  p->work3 = 12;
  t.share_sprite_set(p);
  fight.runner().run(1, false);
  EXPECT_EQ(p->tint_kind, 2);
  EXPECT_EQ(p->tint[0], 128);
  EXPECT_EQ(p->work1, 4);
  EXPECT_EQ(p->work0, 20);
  EXPECT_EQ(p->work2, 76);
  EXPECT_EQ(p->depth_bias, 3);
  battle_globals().flags = kFlagPaused;
  fight.runner().run(4, false);
  battle_globals().flags = 0;
  EXPECT_EQ(p->work1, 4);
  EXPECT_EQ(p->work0, 20);
  fight.runner().run(30, false);
  EXPECT_EQ(p->work1, 124);
  EXPECT_EQ(p->tint[0], 128 - 120);
  EXPECT_EQ(p->work2, 64 + 12 * 31);
  fight.runner().run(1, false);
  EXPECT_EQ(p->work1, 128);
  EXPECT_NE(p->kind, 0) << "a fade of 128 is not past it";
  fight.runner().run(1, false);
  EXPECT_EQ(p->kind, 0);
}

// The death burst: once, 96 rays from the centre (palette 5, half width 32; length, speed and acceleration
// drawn after each end point), two rings at the centre (the second rising), one at the floor, the falling voice
// (one draw), sounds 80, 33 and 34; then only the base fade.
TEST_F(EnemyTobrin, DeathBurstSpawnsOnceThenOnlyFades) {
  TobrinFight fight(8);
  EnemyUnit& t = fight.tobrin();
  t.x = units(50);
  t.height = 10;
  t.state = kEnemyFade;
  RngDrawLog log;
  t.death_fade();
  EXPECT_EQ(log.count(), 96u * 5u + 1u);
  const std::vector<std::uint32_t> v = log.values();
  std::vector<const Shot*> rays, rings;
  for (unsigned i = 0; i < kShotPoolSize; ++i) {
    const Shot* s = shot_at(i);
    if (s != nullptr && s->kind == 50) rays.push_back(s);
    if (s != nullptr && s->kind == 17) rings.push_back(s);
  }
  ASSERT_EQ(rays.size(), 96u);
  const Shot& first = *rays[0];
  EXPECT_EQ(first.x, units(50));
  EXPECT_EQ(first.y, units(-20));
  ASSERT_GE(v.size(), 5u);
  EXPECT_EQ(first.work1, 5);
  EXPECT_EQ(first.work2, 32);
  EXPECT_EQ(first.work4, 320 + static_cast<std::int32_t>(v[2] % 320u));
  EXPECT_EQ(first.work3, 4096 + static_cast<std::int32_t>(v[3] % 12288u));
  EXPECT_EQ(first.work0, 1024 + static_cast<std::int32_t>(v[4] % 3072u));
  ASSERT_EQ(rings.size(), 3u);
  EXPECT_EQ(rings[0]->y, units(-20));
  EXPECT_EQ(rings[0]->velocity[2], 0);
  EXPECT_EQ(rings[1]->velocity[2], 1024);
  EXPECT_EQ(rings[2]->y, t.floor_below().raw);
  EXPECT_EQ(t.state_timer, 2) << "the burst sets counter A to 1, the base fade adds its tick";

  // Through the enemy update: the burst is not repeated, only the fade goes on.
  t.pending_voice = 0;
  const MoveRun run = fight.runner().run(1, false);
  EXPECT_TRUE(run.shots.empty());
  EXPECT_TRUE(run.all_sounds().empty());
  EXPECT_EQ(t.state_timer, 3);
}

// Knocked out through the enemy update, the burst plays with its sounds.
TEST_F(EnemyTobrin, KnockedOutTobrinPlaysItsBurstAndSounds) {
  TobrinFight fight(8);
  EnemyUnit& t = fight.tobrin();
  t.pending_voice = 0;
  t.state = kEnemyFade;
  const MoveRun run = fight.runner().run(1, false);
  EXPECT_EQ(run_shots(run, 50).size(), 96u);
  EXPECT_EQ(run_shots(run, 17).size(), 3u);
  for (std::uint32_t id : {80u, 33u, 34u}) EXPECT_EQ(kv::test::moves::count_sound(run, id), 1u) << id;
}

// The roster's sound records are played from their bounds: a record reaches from its entry to the end of the
// kept kind block that holds it; an entry in no kept block, an empty entry or an index past 15 gives no bytes.
TEST_F(EnemyTobrin, RosterRecordsAreBoundedByTheirKindBlock) {
  TobrinFight fight(8);
  enemy_units_clear();
  const std::vector<std::uint8_t>* block = enemy_kind_block_keep(std::vector<std::uint8_t>(48, 0x11));
  ASSERT_NE(block, nullptr);
  const std::array<std::uint8_t, 8> loose{};
  ASSERT_TRUE(enemy_roster_append(block->data() + 40));
  ASSERT_TRUE(enemy_roster_append(block->data() + 8));
  ASSERT_TRUE(enemy_roster_append(loose.data()));
  const std::span<const std::uint8_t> r0 = enemy_roster_record(0);
  EXPECT_EQ(r0.data(), block->data() + 40);
  EXPECT_EQ(r0.size(), 8u);
  const std::span<const std::uint8_t> r1 = enemy_roster_record(1);
  EXPECT_EQ(r1.data(), block->data() + 8);
  EXPECT_EQ(r1.size(), 40u);
  EXPECT_TRUE(enemy_roster_record(2).empty()) << "in no kept block";
  EXPECT_TRUE(enemy_roster_record(3).empty()) << "empty entry";
  EXPECT_TRUE(enemy_roster_record(16).empty());
  EXPECT_TRUE(enemy_roster_record(-1).empty());
  enemy_units_clear();
  EXPECT_TRUE(enemy_roster_record(0).empty());
}

// Without roster records the action start plays nothing, whatever the kind.
TEST_F(EnemyTobrin, ActionStartWithoutRosterRecordsIsSilent) {
  TobrinFight fight(8);
  EnemyUnit& t = fight.tobrin();
  kv::test::BattleSoundProbe& probe = fight.runner().sounds();
  enemy_units_clear();
  probe.clear();
  for (std::int32_t n : {0, 1, 2}) {
    t.on_begin_action(n);
    EXPECT_TRUE(probe.playing().empty()) << "kind " << n;
  }
}

}  // namespace
}  // namespace kv::game::battle
