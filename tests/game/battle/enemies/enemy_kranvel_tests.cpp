// Enemy kinds: two kinds, the swirl shot and the prepared special cast, played through MoveRunner.
#include "game/battle/enemies/enemy_kranvel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <set>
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
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_test_hooks.h"
#include "game/battle/units/damage.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_harness.h"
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
using kv::test::enemies::live_sprites;
using kv::test::enemies::units;
using kv::test::enemies::StillMember;
using kv::test::enemies::party_records;
using kv::test::enemies::all_boxed;
using kv::test::enemies::expect_types_made_as;
using kv::test::enemies::load_indexed_module;

using kv::test::kUnit;
constexpr std::size_t kKranvelRow = 27;
constexpr std::size_t kNoctharRow = 28;

// ---- Creation through the factory ----

class EnemyKranvelFactory : public kv::test::enemies::EnemyCreation {};

// Every monster type routed to the shared slot-0 entry gets the class of the kind whose module is loaded, with
// no "not ported" or module report.
TEST_F(EnemyKranvelFactory, TypesOfTheRoutineGetTheLoadedKindsClassWithoutReport) {
  struct Case {
    std::size_t row;
    const char* name;
    std::unique_ptr<EnemyUnit> (*create)();
  };
  for (const Case& c :
       {Case{kKranvelRow, "kranvel", create_enemy_kranvel}, Case{kNoctharRow, "nocthar", create_enemy_nocthar}}) {
    SCOPED_TRACE(c.name);
    reset_enemy_slots();
    const EnemyKind* kind = load_indexed_module(c.row, c.name);
    ASSERT_NE(kind, nullptr);
    ASSERT_EQ(enemy_slot_kind(kind->slot_group), static_cast<std::int32_t>(c.row));

    const std::unique_ptr<EnemyUnit> sample = c.create();
    ASSERT_NE(sample, nullptr);
    const EnemyUnit& sample_unit = *sample;
    const std::type_info& own = typeid(sample_unit);
    EXPECT_NE(own, typeid(EnemyUnit));
    expect_types_made_as({34, 38, 148, 200}, own);
    disc::code_module_reset();
    enemy_registry_reset();
  }
}

// ---- Fights ----

// An enemy that takes no turn of its own (the owner of shots played alone) and counts the apply_damage calls
// made for it (each call asks its attacker's flag word 1 for bit 0x200000 first).
class StillOwner : public EnemyUnit {
 public:
  void update() override {}
  bool flag_test(std::int32_t word, std::uint32_t bits) override {
    if (word == 1 && bits == 0x200000u) ++damage_calls;
    return false;
  }
  int damage_calls = 0;
};

// The enemy of slot 0 (made by `make`) at the origin and `members` standing party members at -300, -400, ...
// units, every unit with one-tick animations of `key_frames` frames; the stage area is 1000 units each way.
class KranvelFight {
 public:
  explicit KranvelFight(std::function<std::unique_ptr<EnemyUnit>()> make, int members = 1, int key_frames = 4) {
    MoveRunnerOptions options;
    options.make_enemy = [make](int) { return make(); };
    options.make_member = [](int) { return std::make_unique<StillMember>(); };
    options.sound_effects = 96;
    options.enemies.push_back(PartyRecordBuilder().id(34).hp(5000, 5000, 5000).field(3, 100, 100, 100));
    options.party = party_records(members);
    runner_ = std::make_unique<MoveRunner>(options);
    data_ = kv::test::moves::one_tick_sprites(all_boxed(key_frames), key_frames, 0);
    set_ = kv::test::moves::sprite_set_over(data_);
    EnemyUnit& b = boss();
    b.sprite_set = &set_;
    b.x = b.y = b.z = 0;
    for (int i = 0; i < members; ++i) {
      PartyUnit& p = runner_->member(i);
      p.x = units(-300 - 100 * i);
      p.y = 0;
      p.z = 0;
    }
    auto& area = stage_globals().area;
    area[kAreaXMin] = units(-1000);
    area[kAreaXMax] = units(1000);
    area[kAreaZMin] = units(-1000);
    area[kAreaZMax] = units(1000);
    battle_globals().state = kStateFight;
    spell_cache_reset();  // no file table: requests are refused and nothing waits for data
    last_enemy_spell() = -1;
    runtime::rng_seed(0x3602);
  }
  ~KranvelFight() {
    spell_cache_reset();
    last_enemy_spell() = -1;
  }

  MoveRunner& runner() { return *runner_; }
  EnemyUnit& boss() { return runner_->enemy(0); }
  PartyUnit& member(int i = 0) { return runner_->member(i); }

  // A body box around member i, 20 units each way and 40 up, marked live.
  void give_body(int i) { kv::test::enemies::give_body(member(i)); }

 private:
  std::unique_ptr<MoveRunner> runner_;
  kv::test::SpriteDataBuilder data_;
  SpriteSet set_{};
};

std::unique_ptr<EnemyUnit> make_still_owner() { return std::make_unique<StillOwner>(); }

using kv::test::enemies::live_thrown_shots;

class EnemyKranvel : public kv::test::enemies::ReportsCleared {};

// The think: the swirl's approach (kind 2), else the spikes at once where it stands (kind 1; only the second
// draw can fail), else nothing at all: the base target choice (which would start an approach) never runs.
TEST_F(EnemyKranvel, ThinkChoosesSwirlApproachThenSpikesElseNothing) {
  struct Case {
    const char* name;
    std::int32_t distance;  // of the only party member, in units along -x
    std::vector<std::uint32_t> script;
    std::uint8_t action;
    std::uint8_t state;
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"near, swirl approach", 300, {0x1fff, 24999}, 2, kEnemyWalk, 2},
      {"far, one draw, swirl approach", 600, {24999}, 2, kEnemyWalk, 1},
      {"near, swirl's chance missed, spikes", 300, {0x2000, 0x7fff, 24999}, 1, 9, 3},
      {"far, swirl fails, spikes", 600, {25000, 24999}, 1, 9, 2},
      {"near, both fail: nothing", 300, {0x2000, 0x7fff, 25000}, 0, kEnemyIdle, 3},
      {"far, both fail: nothing", 600, {25000, 25000}, 0, kEnemyIdle, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KranvelFight fight(create_enemy_kranvel);
    EnemyUnit& k = fight.boss();
    fight.member().x = units(-c.distance);
    RngDrawLog log = RngDrawLog::Scripted(c.script, 0x7fff);
    k.choose_target();
    EXPECT_EQ(log.count(), c.draws);
    EXPECT_EQ(k.action, c.action);
    EXPECT_EQ(k.state, c.state);
    if (c.action == 1) {
      EXPECT_EQ(k.x, 0) << "the spikes start where it stands";
    }
  }
}

// The walk vanishes (animation 1) and reappears (animation 6): at its next move point when it has one (sound
// 38 as it vanishes), else in place and then idle.
TEST_F(EnemyKranvel, WalkVanishesAndReappearsAtTheMovePointOrInPlace) {
  struct Case {
    const char* name;
    bool point;
    std::uint8_t end_state;
  };
  for (const Case& c : {Case{"with a move point", true, 10}, Case{"without a move point", false, kEnemyIdle}}) {
    SCOPED_TRACE(c.name);
    KranvelFight fight(create_enemy_kranvel);
    EnemyUnit& k = fight.boss();
    k.target = c.point ? &fight.member() : nullptr;
    k.fixed_destination = c.point ? 1 : 0;
    k.destination = {units(-120), 0, units(60), 0};
    k.action = 2;
    k.state = kEnemyWalk;
    k.walk_distance = 0;
    MoveRun run = fight.runner().run(4, false);
    EXPECT_EQ(k.anim, 1);
    EXPECT_EQ(k.x, 0) << "still there while vanishing";
    EXPECT_EQ(kv::test::moves::count_sound(run, 38), 0u);
    run = fight.runner().run(1, false);
    EXPECT_EQ(kv::test::moves::count_sound(run, 38), 1u);
    EXPECT_EQ(k.x, c.point ? units(-120) : 0);
    EXPECT_EQ(k.z, c.point ? units(60) : 0);
    EXPECT_EQ(k.action, c.point ? 2 : 0);
    EXPECT_EQ(k.state, kEnemyWalk);
    run = fight.runner().run(4, false);
    EXPECT_EQ(k.anim, 6);
    EXPECT_EQ(k.state, kEnemyWalk);
    run = fight.runner().run(1, false);
    EXPECT_EQ(k.state, c.end_state);
    EXPECT_EQ(kv::test::moves::count_sound(run, 38), 0u);
  }
}

// The spikes action sends one spike from frame index 1 on, 64 units ahead at 48 units a tick toward the target,
// with sound 52, and ends with its animation.
TEST_F(EnemyKranvel, SpikesActionSendsOneSpikeTowardTheTarget) {
  KranvelFight fight(create_enemy_kranvel, 1, 4);
  MoveRunner& r = fight.runner();
  r.start_enemy_action(1);
  const MoveRun run = r.run(60);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.end_frame, 4);
  const auto spikes = kv::test::moves::shots_of(run, kranvel_wave_step);
  ASSERT_EQ(spikes.size(), 1u);
  EXPECT_EQ(spikes[0]->frame, 1);
  EXPECT_EQ(spikes[0]->position[0], units(-64));
  EXPECT_EQ(spikes[0]->owner, &fight.boss());
  ASSERT_GT(run.sounds.size(), 1u);
  EXPECT_EQ(std::count(run.sounds[1].begin(), run.sounds[1].end(), 52u), 1);
}

// A spike chain: every spike older than 3 ticks adds the next one 4 velocity steps (192 units at 48 a tick)
// further on, until a spike stands outside the stage area (it fades and adds none) or one hits (the hit-done
// flag passes on, so the chain stops there).
TEST_F(EnemyKranvel, SpikeChainGrowsUntilTheStageEdgeOrAHit) {
  struct Case {
    const char* name;
    bool body;
    std::set<std::int32_t> xs;  // spike positions seen, in units
    bool damage;
  };
  const Case cases[] = {
      {"to the stage edge", false, {0, -192, -384, -576, -768, -960, -1152}, false},
      {"until the hit at -384", true, {0, -192, -384}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KranvelFight fight(make_still_owner, 1, 8);
    EnemyUnit& owner = fight.boss();
    fight.member().x = units(-384);
    if (c.body) fight.give_body(0);
    Shot* first = shot_spawn_51(kranvel_wave_step);
    ASSERT_NE(first, nullptr);
    first->velocity = {-units(48), 0, 0};
    first->owner = &owner;
    owner.share_sprite_set(first);
    std::set<std::int32_t> seen;
    std::int32_t lost = 0;
    for (int f = 0; f < 120; ++f) {
      const MoveRun run = fight.runner().run(1, false);
      lost += run.member_damage[0];
      for (Shot* s : live_thrown_shots(kranvel_wave_step)) {
        seen.insert(s->x / kUnit);
        EXPECT_EQ(s->y, 0) << "spikes stand on the floor";
      }
    }
    EXPECT_EQ(seen, c.xs);
    EXPECT_EQ(lost > 0, c.damage);
    EXPECT_TRUE(live_thrown_shots(kranvel_wave_step).empty()) << "each spike lives one play of its animation";
  }
}

// The kranvel's swirl: grows while its owner stays in action state 10, for at most 70 ticks, hitting every 4
// ticks (apply_damage is called also with nobody inside); then shrinks by 16 a tick and is released below 0.
// An owner leaving the action makes it shrink at once. The hit area is [x, x + 768) ahead (mirrored facing -x)
// within 800 units of the axis point.
TEST_F(EnemyKranvel, SwirlHitsEveryFourTicksWhileItsOwnerStaysInTheAction) {
  struct Case {
    const char* name;
    std::int32_t facing;
    std::int32_t member_x, member_z;
    int owner_leaves;  // frame (1-based) from which the owner is in another state; 0: never
    int damage_calls;
    bool hit;
    int released;  // the frame (1-based) in which the swirl is released
  };
  const Case cases[] = {
      {"member ahead facing -x", -kUnit, -300, 0, 0, 18, true, 87},
      {"member behind facing -x", -kUnit, 100, 0, 0, 18, false, 87},
      {"member ahead facing +x", kUnit, 700, 0, 0, 18, true, 87},
      {"member past the far end", kUnit, 768, 0, 0, 18, false, 87},
      {"member too far to the side", kUnit, 300, 820, 0, 18, false, 87},
      {"owner hit at frame 10", -kUnit, -300, 0, 10, 3, true, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KranvelFight fight(make_still_owner);
    auto& owner = static_cast<StillOwner&>(fight.boss());
    owner.state = 10;
    fight.member().x = units(c.member_x);
    fight.member().z = units(c.member_z);
    Shot* swirl = shot_spawn_51(kranvel_swirl_step);
    ASSERT_NE(swirl, nullptr);
    swirl->facing[0] = c.facing;
    swirl->owner = &owner;
    owner.share_sprite_set(swirl);
    std::int32_t lost = 0;
    int released = -1;
    for (int f = 1; f <= 120 && released < 0; ++f) {
      if (c.owner_leaves != 0 && f == c.owner_leaves) owner.state = 9;
      lost += fight.runner().run(1, false).member_damage[0];
      if (swirl->kind == 0) released = f;
      if (f == 16 && c.owner_leaves == 0) {
        EXPECT_EQ(swirl->aux2, 256) << "full size after 16 ticks";
      }
    }
    EXPECT_EQ(owner.damage_calls, c.damage_calls);
    EXPECT_EQ(lost > 0, c.hit);
    EXPECT_EQ(released, c.released);
  }
}

// The swirl action blows one swirl (48 ahead, 128 up, facing as the kranvel) from frame index 1 and a flying
// ring every 16 ticks from then on (8 plays of a 4-frame animation end in frame 32; its ring still leaves).
TEST_F(EnemyKranvel, SwirlActionBlowsTheSwirlAndARingEverySixteenTicks) {
  KranvelFight fight(create_enemy_kranvel, 1, 4);
  MoveRunner& r = fight.runner();
  r.start_enemy_action(2);
  EXPECT_EQ(fight.boss().state, 10);
  const MoveRun run = r.run(100);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.end_frame, 32);
  const auto swirls = kv::test::moves::shots_of(run, kranvel_swirl_step);
  ASSERT_EQ(swirls.size(), 1u);
  EXPECT_EQ(swirls[0]->frame, 1);
  EXPECT_EQ(swirls[0]->position[0], units(-48));
  EXPECT_EQ(swirls[0]->position[1], units(-128));
  std::vector<int> ring_frames;
  for (const auto& s : run.shots) {
    if (s.kind == 17) ring_frames.push_back(s.frame);
  }
  EXPECT_EQ(ring_frames, (std::vector<int>{16, 32}));
}

// ---- The nocthar ----

class EnemyNocthar : public kv::test::enemies::ReportsCleared {};

// run_until_cast plays the special cast from its start until the nocthar has cast a spell. Spell 67 has no cast
// kind in the fixture's image, so the cast starts no SpellCast and leaves the slots to the test.
using kv::test::enemies::run_until_cast;

// The special cast: the data is requested once (spell 67, countdown 60), the unit is ready once more than 60
// ticks passed and the cache no longer loads, and casts after its animation (4 one-tick frames) looped once.
TEST_F(EnemyNocthar, SpecialCastRequestsWaitsForTheDataAndCasts) {
  struct Case {
    const char* name;
    int loading_until;  // frames during which the cache does not load the request
    int cast_frame;
  };
  for (const Case& c : {Case{"data at once", 0, 66}, Case{"data loads until frame 80", 80, 86}}) {
    SCOPED_TRACE(c.name);
    KranvelFight fight(create_enemy_nocthar);
    MoveRunner& r = fight.runner();
    // Spell 67 starts a cast of kind 40 (no handler: it ends on its first update and leaves on the next).
    r.harness().install_program_image(kv::test::BattleProgramImage().math_tables().spell_kind(67, 40));
    kv::test::spell_cache_fixture_files();
    r.start_enemy_action(3);
    EnemyUnit& n = fight.boss();
    EXPECT_EQ(n.state, 11);
    // Requests made show up in the queue until the cache loads them; count each new one.
    std::size_t requests = kv::test::queued_spell_requests(&n);
    std::size_t queued = requests;
    bool spell_67_queued = kv::test::queued_spell_requests(&n, 67, 60) == 1;
    int cast = -1;
    for (int f = 1; f <= 120 && cast < 0; ++f) {
      if (f > c.loading_until) {
        kv::test::spell_cache_load_all();
        queued = kv::test::queued_spell_requests(&n);
      }
      r.run(1, false);
      const std::size_t now = kv::test::queued_spell_requests(&n);
      if (now > queued) requests += now - queued;
      queued = now;
      spell_67_queued = spell_67_queued || kv::test::queued_spell_requests(&n, 67, 60) == 1;
      if (spell_cast_in_slot(0) != nullptr) cast = f;
    }
    EXPECT_EQ(cast, c.cast_frame);
    EXPECT_EQ(requests, 1u);
    EXPECT_TRUE(spell_67_queued) << "spell 67 with the countdown 60";
    const SpellCast* started = spell_cast_in_slot(0);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->kind, 40);
    EXPECT_EQ(started->spell_id, 67);
    EXPECT_EQ(started->caster, &n);
    EXPECT_EQ(started->target, &fight.member());
    EXPECT_EQ(last_enemy_spell(), 67);
    EXPECT_EQ(n.action_counter_c, 2);
  }
}

// After the cast the nocthar watches cast slot 0: a kind-55 cast in phase 3 or 4 marks the showing step
// (counter C 3, animation 14 once the phase moves on); once no cast runs it goes idle.
TEST_F(EnemyNocthar, SpecialCastWatchesTheCastUntilItEnds) {
  KranvelFight fight(create_enemy_nocthar);
  MoveRunner& r = fight.runner();
  r.start_enemy_action(3);
  EnemyUnit& n = fight.boss();
  ASSERT_GT(run_until_cast(r, 120), 0);
  SpellCast* cast = start_spell_cast(55, &n, &fight.member(), 0, nullptr);
  ASSERT_NE(cast, nullptr);
  cast->handler = [](SpellCast*) {};  // the cast runs on until the test ends it
  cast->phase = 2;
  r.run(1, false);
  EXPECT_EQ(n.action_counter_c, 2);
  cast->phase = 3;
  r.run(1, false);
  EXPECT_EQ(n.action_counter_c, 3);
  cast->phase = 5;
  r.run(1, false);
  EXPECT_EQ(n.anim, 14);
  EXPECT_EQ(n.state, 11);
  spell_cast_reset();
  battle_globals().flags = 0;
  r.run(1, false);
  EXPECT_EQ(n.state, kEnemyIdle);
  EXPECT_EQ(n.action, 0);
}

// The special's spell-data request is cancelled when the nocthar is knocked out or hit in its special cast
// (slot 5), and when the battle stops fighting during it; not for a knock-out in another action.
TEST_F(EnemyNocthar, SpecialCastCancelsItsRequestWhenInterrupted) {
  struct Case {
    const char* name;
    std::int32_t kind;
    int how;  // 0 knock-out, 1 hit reaction, 2 the battle ends, 3 the battle ends but its countdown is 20
    bool cancelled;
  };
  const Case cases[] = {
      {"knocked out in the special", 3, 0, true},     {"hit in the special", 3, 1, true},
      {"knocked out in the swirl", 1, 0, false},      {"battle over in the special", 3, 2, true},
      {"battle ending at countdown 20", 3, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KranvelFight fight(create_enemy_nocthar);
    MoveRunner& r = fight.runner();
    r.start_enemy_action(c.kind);
    EnemyUnit& n = fight.boss();
    r.run(2, false);
    kv::test::spell_cache_fixture_files();
    spell_cache_request(1, 500, &n);  // a marker that only a cancel of the nocthar removes
    if (c.how == 0) {
      n.pending_state = 1;
      n.apply_hit_reaction();
    } else if (c.how == 1) {
      n.pending_knockback = 1;
      n.apply_hit_reaction();
    } else {
      battle_globals().state = kStateOver;
      battle_globals().end_timer = c.how == 3 ? 20 : 0;
      n.attack_3();
      EXPECT_EQ(n.state, c.how == 3 ? 11 : kEnemyIdle);
    }
    const bool cancelled = kv::test::queued_spell_requests(&n, 1) == 0;
    EXPECT_EQ(cancelled, c.cancelled);
  }
}

// The think: after a special cast the special is tried again only on the 10th think (the cooldown counts
// thinks; with 1 left the decrement to 0 allows the try in that same think); meanwhile the blast's approach is
// chosen. Every draw passes here.
TEST_F(EnemyNocthar, SpecialIsTriedOnlyEveryTenthThinkAfterACast) {
  KranvelFight fight(create_enemy_nocthar);
  MoveRunner& r = fight.runner();
  EnemyUnit& n = fight.boss();
  {
    [[maybe_unused]] const RngDrawLog log = RngDrawLog::Scripted({}, 0);
    n.choose_target();
  }
  EXPECT_EQ(n.action, 3) << "no cooldown at creation";
  r.start_enemy_action(3);
  ASSERT_GT(run_until_cast(r, 120), 0);
  std::vector<int> kinds;
  for (int think = 1; think <= 11; ++think) {
    n.state = kEnemyIdle;
    n.action = 0;
    [[maybe_unused]] const RngDrawLog log = RngDrawLog::Scripted({}, 0);
    n.choose_target();
    kinds.push_back(n.action);
  }
  EXPECT_EQ(kinds, (std::vector<int>{2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3}));
  EXPECT_EQ(n.action_counter_c, 0);
  EXPECT_EQ(n.action_counter_d, 0);
}

// The nocthar's swirl action: winds up until frame index 6, then blows its swirl (224 ahead, 256 up) with the
// held sound 70, a spark a frame and a ring every 16 ticks until its counter passes 70, then closes (animation
// 5, play limit 1).
TEST_F(EnemyNocthar, SwirlActionBlowsRingsUntilItsCounterPassesSeventy) {
  KranvelFight fight(create_enemy_nocthar, 1, 8);
  MoveRunner& r = fight.runner();
  r.start_enemy_action(1);
  const MoveRun run = r.run(200);
  ASSERT_TRUE(run.ended);
  const auto swirls = kv::test::moves::shots_of(run, nocthar_swirl_step);
  ASSERT_EQ(swirls.size(), 1u);
  EXPECT_EQ(swirls[0]->frame, 6);
  EXPECT_EQ(swirls[0]->position[0], units(-224));
  EXPECT_EQ(swirls[0]->position[1], units(-256));
  EXPECT_EQ(kv::test::moves::count_sound(run, 70), 1u);
  // Counter B reaches 71 on the 71st blowing frame (frames 6..76); sparks on each, rings when D reaches 16.
  EXPECT_EQ(kv::test::moves::sprites_of(run, 14), 71u);
  std::vector<int> ring_frames;
  for (const auto& s : run.shots) {
    if (s.kind == 17) ring_frames.push_back(s.frame);
  }
  EXPECT_EQ(ring_frames, (std::vector<int>{21, 37, 53, 69}));
  // The closing animation takes over the loop count of the looping wind-up (the draw does not restart on a
  // change of animation), so its single play is already spent: the action ends in the next frame.
  EXPECT_EQ(run.end_frame, 77);
}

// The aimed blast leaves at frame index 7 from 156 ahead and 288 up with a flash sprite, sounds 45 and 52 and a
// 32 x 24 body, aimed at the target.
TEST_F(EnemyNocthar, AimedBlastLeavesAtFrameSeven) {
  KranvelFight fight(create_enemy_nocthar, 1, 10);
  MoveRunner& r = fight.runner();
  r.start_enemy_action(2);
  const MoveRun run = r.run(60);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.end_frame, 10);
  std::vector<const kv::test::MoveShot*> blasts;
  for (const auto& s : run.shots) {
    if (s.kind == 22) blasts.push_back(&s);
  }
  ASSERT_EQ(blasts.size(), 1u);
  EXPECT_EQ(blasts[0]->frame, 7);
  EXPECT_EQ(blasts[0]->target, &fight.member());
  EXPECT_EQ(blasts[0]->position[0], units(-156));
  EXPECT_EQ(kv::test::moves::sprites_of(run, 18), 1u);
  const auto& sounds = run.sounds[7];
  EXPECT_EQ(std::count(sounds.begin(), sounds.end(), 45u), 1);
  EXPECT_EQ(std::count(sounds.begin(), sounds.end(), 52u), 1);
}

// The nocthar's swirl row: hit area [x - 64, x + 960) ahead, distance within 400 units measured to the member's
// centre (2 x its height above it); power 128; a kind-17 sprite every 12 ticks.
TEST_F(EnemyNocthar, SwirlRowMeasuresToTheCentre) {
  struct Case {
    const char* name;
    std::int32_t member_x, member_z;
    bool hit;
  };
  // The swirl stands 200 units up; a member of height 8 has its centre 16 up, 184 below the axis: at 350 to the
  // side the centre is within 400 units (395.4) while its feet are not (403.1).
  const Case cases[] = {
      {"just behind, inside the 64", -60, 0, true}, {"behind beyond 64", -70, 0, false},
      {"near the far end", 950, 0, true},           {"centre within 400 though the feet are not", 300, 350, true},
      {"centre beyond 400", 300, 360, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KranvelFight fight(make_still_owner);
    auto& owner = static_cast<StillOwner&>(fight.boss());
    owner.state = 9;
    fight.member().x = units(c.member_x);
    fight.member().z = units(c.member_z);
    Shot* swirl = shot_spawn_51(nocthar_swirl_step);
    ASSERT_NE(swirl, nullptr);
    swirl->facing[0] = kUnit;
    swirl->y = units(-200);
    swirl->owner = &owner;
    owner.share_sprite_set(swirl);
    std::int32_t lost = 0;
    for (int f = 0; f < 30; ++f) {
      const MoveRun run = fight.runner().run(1, false);
      lost += run.member_damage[0];
    }
    EXPECT_EQ(owner.damage_calls, 8);
    EXPECT_EQ(lost > 0, c.hit);
  }
}

// The hollan's swirl row (played here with a still owner in action state 9): every 12 ticks from its 13th a
// kind-8 sprite at the swirl and a kind-14 sprite 960 ahead, and, when rng_next & 0x4000 is 0, a kind-12 sprite
// at a random point along the swirl (four more draws). Its sprites stop with the growth after 70 ticks.
TEST_F(EnemyNocthar, HollanRowSpawnsItsSpritesEveryTwelveTicks) {
  struct Case {
    const char* name;
    std::uint32_t draw;  // every raw draw
    std::size_t draws;
    std::size_t kind12;
  };
  for (const Case& c :
       {Case{"bit 0x4000 clear: kind 12 too", 0, 25, 1}, Case{"bit 0x4000 set: no kind 12", 0x4000, 5, 0}}) {
    SCOPED_TRACE(c.name);
    KranvelFight fight(make_still_owner);
    auto& owner = static_cast<StillOwner&>(fight.boss());
    owner.state = 9;
    fight.member().x = units(-100);  // outside [x, x + 960): the hits draw nothing
    Shot* swirl = shot_spawn_51(hollan_swirl_step);
    ASSERT_NE(swirl, nullptr);
    swirl->facing[0] = kUnit;
    swirl->z = units(10);
    swirl->owner = &owner;
    owner.share_sprite_set(swirl);
    [[maybe_unused]] const RngDrawLog script = RngDrawLog::Scripted({}, c.draw);
    std::size_t draws = fight.runner().run(12, false).draws.size();
    EXPECT_TRUE(live_sprites(8).empty());
    draws += fight.runner().run(1, false).draws.size();
    ASSERT_EQ(live_sprites(8).size(), 1u);
    ASSERT_EQ(live_sprites(14).size(), 1u);
    EXPECT_EQ(live_sprites(14)[0]->x, units(960));
    ASSERT_EQ(live_sprites(12).size(), c.kind12);
    if (c.kind12 != 0) {
      const Sprite& k12 = *live_sprites(12)[0];
      EXPECT_EQ(k12.x, 0);
      EXPECT_EQ(k12.y, -0x80000);
      EXPECT_EQ(k12.z, units(10) - 320);
      EXPECT_EQ(k12.scale_x, 4096);
    }
    draws += fight.runner().run(100, false).draws.size();
    EXPECT_EQ(draws, c.draws) << "five batches (ticks 13, 25, 37, 49, 61)";
    EXPECT_EQ(owner.damage_calls, 18);
  }
}

// Slot 24 of both kinds is the death burst of their row (48 and 64 rays, once) over the base fade.
TEST_F(EnemyNocthar, DeathFadeIsTheBurstOfItsRow) {
  struct Case {
    const char* name;
    std::unique_ptr<EnemyUnit> (*create)();
    std::size_t rays;
  };
  for (const Case& c : {Case{"kranvel", create_enemy_kranvel, 48}, Case{"nocthar", create_enemy_nocthar, 64}}) {
    SCOPED_TRACE(c.name);
    KranvelFight fight(c.create);
    EnemyUnit& b = fight.boss();
    b.state = 5;
    b.state_timer = 0;
    b.death_fade();
    b.death_fade();
    std::size_t rays = 0;
    for (unsigned i = 0; i < static_cast<unsigned>(kShotPoolSize); ++i) {
      const Shot* s = shot_at(i);
      if (s != nullptr && s->kind == 50) ++rays;
    }
    EXPECT_EQ(rays, c.rays);
    EXPECT_EQ(b.state_timer, 3) << "the base fade runs every frame";
  }
}

// The nocthar's walk is the base walk with a fading kind-22 sprite at its floor point each unpaused frame.
TEST_F(EnemyNocthar, WalkLeavesAFloorSpriteEachUnpausedFrame) {
  KranvelFight fight(create_enemy_nocthar);
  EnemyUnit& n = fight.boss();
  n.target = &fight.member();
  n.state = kEnemyWalk;
  n.action = 0;
  MoveRun run = fight.runner().run(3, false);
  EXPECT_EQ(kv::test::moves::sprites_of(run, 22), 3u);
  const auto floor = live_sprites(22);
  ASSERT_FALSE(floor.empty());
  EXPECT_EQ(floor[0]->y, n.floor_below().raw);
  EXPECT_EQ(floor[0]->depth_bias, 1);
  battle_globals().flags = kFlagPaused;
  run = fight.runner().run(2, false);
  battle_globals().flags = 0;
  EXPECT_EQ(kv::test::moves::sprites_of(run, 22), 0u);
}

// Slot 9: the fast spell charge of key 39 is 15; every other key 0. The nocthar opens with voice 1201 or 1202.
TEST_F(EnemyNocthar, AbilityValueIsFifteenForTheFastCharge) {
  const std::unique_ptr<EnemyUnit> n = create_enemy_nocthar();
  EXPECT_EQ(n->pending_voice, 1201);
  EXPECT_EQ(n->voice_choices, 2);
  EXPECT_EQ(n->data_byte(39), 15);
  EXPECT_EQ(n->data_byte(38), 0);
  EXPECT_EQ(n->data_byte(40), 0);
  const std::unique_ptr<EnemyUnit> k = create_enemy_kranvel();
  EXPECT_EQ(k->data_byte(39), 0);
}

// ---- Action start sounds ----

using kv::test::enemies::clip_marker_playing;

// Slot 33 of the four kinds that sound an action start: the roster entry whose sound record each plays for action
// kinds 0..5 (-1: nothing; kinds past the table and negative kinds play nothing). Four records of 64 bytes, each
// starting with its own marker 0x10 + entry.
TEST(EnemyActionStart, KindsPlayTheirRosterEntryForEachActionKind) {
  struct Case {
    const char* name;
    std::unique_ptr<EnemyUnit> (*create)();
    std::array<int, 6> entry;  // by action kind 0..5
  };
  const Case cases[] = {
      {"kaelor", create_enemy_kaelor, {1, 0, 2, 3, 3, -1}},
      {"tobrin", create_enemy_tobrin, {1, 0, -1, -1, -1, -1}},
      {"nocthar", create_enemy_nocthar, {2, 0, 1, -1, -1, -1}},
      {"sorvald", create_enemy_sorvald, {1, 0, -1, 0, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KranvelFight fight(c.create);
    ASSERT_EQ(enemy_roster_entry(0), nullptr);
    std::vector<std::uint8_t> block(4 * 64);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0x10 + i / 64);
    const std::vector<std::uint8_t>* kept = enemy_kind_block_keep(block);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(enemy_roster_append(kept->data() + 64 * i));
    for (std::int32_t kind = -1; kind < 6; ++kind) {
      SCOPED_TRACE(kind);
      fight.runner().sounds().clear();
      fight.boss().on_begin_action(kind);
      const int entry = kind < 0 ? -1 : c.entry[static_cast<std::size_t>(kind)];
      EXPECT_EQ(clip_marker_playing(), entry < 0 ? -1 : 0x10 + entry);
    }
  }
}


// ---- The swirl's life in the Nocthar and Hollan rows, worked by hand ----

// The Nocthar's and the Hollan's swirls (their owner's action state 9, the swirl with rings): while the owner stays
// in it a swirl grows 16 a tick to its full size 256 (frame 16), holds it while its age is 70 or less, then
// shrinks 16 a tick: 240 on frame 71, 0 on frame 86, and on frame 87 it falls below 0 and is released. With the
// owner in another state (10, the Kranvel's swirl state) it shrinks from its first frame: released at once.
TEST_F(EnemyKranvel, NoctharAndHollanSwirlsGrowHoldSeventyTicksThenShrinkAway) {
  struct Case {
    const char* name;
    void (*step)(Shot*);
    std::uint8_t owner_state;
    bool held;
  };
  const Case cases[] = {
      {"nocthar", nocthar_swirl_step, 9, true},
      {"hollan", hollan_swirl_step, 9, true},
      {"nocthar, owner in the Kranvel's swirl state", nocthar_swirl_step, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KranvelFight fight(make_still_owner);
    EnemyUnit& owner = fight.boss();
    owner.state = c.owner_state;
    owner.facing = {0x40000, 0, 0};
    Shot* swirl = shot_spawn_51(c.step);
    ASSERT_NE(swirl, nullptr);
    swirl->owner = &owner;
    swirl->facing = {0x40000, 0, 0};
    swirl->x = units(48);
    swirl->y = units(-128);
    owner.share_sprite_set(swirl);
    if (!c.held) {
      c.step(swirl);
      EXPECT_EQ(swirl->kind, 0);
      continue;
    }
    std::vector<int> size;
    for (int f = 1; f <= 86; ++f) {
      c.step(swirl);
      ASSERT_NE(swirl->kind, 0) << "frame " << f;
      size.push_back(swirl->aux2);
    }
    EXPECT_EQ(size[0], 16);
    EXPECT_EQ(size[14], 240);
    EXPECT_EQ(size[15], 256);
    EXPECT_EQ(size[69], 256);
    EXPECT_EQ(size[70], 240);
    EXPECT_EQ(size[85], 0);
    c.step(swirl);
    EXPECT_EQ(swirl->kind, 0);
  }
}


}  // namespace
}  // namespace kv::game::battle
