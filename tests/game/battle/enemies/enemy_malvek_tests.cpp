// Enemy kinds: the malvek and the code-slot B hollan, played through MoveRunner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_objects.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_kranvel.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/sound/battle_sound.h"
#include "game/battle/spells/spell_cache.h"
#include "game/battle/spells/spell_cast.h"
#include "game/battle/spells/spell_test_hooks.h"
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
#include "tests/support/battle/voice_clip_builder.h"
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
constexpr std::size_t kMalvekRow = 38;
constexpr std::size_t kHollanRow = 1;
// Monster types whose routine is the slot-B entry 0x80089f18.
constexpr int kSlotBTypes[] = {53, 59, 81, 151, 158, 201, 204};

using kv::test::enemies::units;

using kv::test::enemies::dynamic_class;

// ---- Creation through the factory ----

// After the slot reset every slot-B monster type is a hollan; with the malvek's module loaded into slot B it is a
// malvek. Neither gives a "not ported" report.
TEST(EnemyMalvekFactory, SlotBTypesGiveTheHollanOrTheLoadedMalvek) {
  kv::test::BattleHarness harness;
  runtime::warn_once_reset();
  for (bool malvek : {false, true}) {
    SCOPED_TRACE(malvek ? "malvek module" : "built-in hollan");
    reset_enemy_slots();
    ASSERT_STREQ(enemy_kind_table()[kMalvekRow].name, "malvek");
    if (malvek) {
      kv::test::enemies::load_kind_module(enemy_kind_table()[kMalvekRow],
                                          {0x27BDFFE8u, 0xAFBF0010u, 0x03E00008u, static_cast<std::uint32_t>(kMalvekRow)});
    }
    EXPECT_EQ(enemy_slot_kind(1), static_cast<std::int32_t>(malvek ? kMalvekRow : kHollanRow));
    const std::unique_ptr<EnemyUnit> sample = malvek ? create_enemy_malvek() : create_enemy_hollan();
    ASSERT_NE(sample, nullptr);
    EXPECT_NE(dynamic_class(*sample), typeid(EnemyUnit));
    kv::test::LogCapture log;
    for (int type : kSlotBTypes) {
      const std::unique_ptr<EnemyUnit> made = create_enemy_unit(type);
      ASSERT_NE(made, nullptr) << "type " << type;
      EXPECT_EQ(dynamic_class(*made), dynamic_class(*sample)) << "type " << type;
    }
    EXPECT_EQ(log.text().find("not ported"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("monster type"), std::string::npos) << log.text();
    // The malvek's opening voice: entry 1219 with 2 variants; the hollan has none.
    EXPECT_EQ(sample->pending_voice, malvek ? 1219 : 0);
    EXPECT_EQ(sample->voice_choices, malvek ? 2 : 0);
    disc::code_module_reset();
    enemy_registry_reset();
  }
  runtime::warn_once_reset();
}

// ---- Fights ----

// A party member that takes no turn of its own.
using kv::test::enemies::StillMember;

// The enemy of slot 0 (made by `make`) at the origin and one standing party member `gap` units to its left (to its
// right for a negative gap) with a body box 20 units around it and 120 up; every animation has `key_frames`
// one-tick frames, the attack boxes (160 units along +x, 120 up, whatever the facing) live on the `boxed` ones.
// The stage area is 1000 units each way.
class Fight {
 public:
  Fight(std::function<std::unique_ptr<EnemyUnit>()> make, std::int32_t gap, const std::vector<int>& boxed = {},
        int key_frames = 4, std::int32_t member_hp = 1000) {
    MoveRunnerOptions options;
    options.make_enemy = [make](int) { return make(); };
    options.make_member = [](int) { return std::make_unique<StillMember>(); };
    options.sound_effects = 96;
    options.enemies.push_back(PartyRecordBuilder().id(53).hp(5000, 5000, 5000).field(3, 100, 100, 100));
    options.party.push_back(
        PartyRecordBuilder().id(1).hp(member_hp, member_hp, member_hp).mp(99, 99, 99).field(3, 60, 60, 60));
    runner_ = std::make_unique<MoveRunner>(options);
    data_ = moves::one_tick_sprites(boxed, key_frames, 0);
    set_ = moves::sprite_set_over(data_);
    EnemyUnit& e = enemy();
    e.sprite_set = &set_;
    e.x = e.y = e.z = 0;
    PartyUnit& m = member();
    m.x = units(-gap);
    m.y = 0;
    m.z = 0;
    give_body();
    auto& area = stage_globals().area;
    area[kAreaXMin] = units(-1000);
    area[kAreaXMax] = units(1000);
    area[kAreaZMin] = units(-1000);
    area[kAreaZMax] = units(1000);
    battle_globals().state = kStateFight;
    spell_cache_reset();  // no file table: requests are refused and nothing waits for data
    last_enemy_spell() = -1;
    runtime::rng_seed(0x3702);
  }
  ~Fight() {
    spell_cache_reset();
    last_enemy_spell() = -1;
  }

  MoveRunner& runner() { return *runner_; }
  EnemyUnit& enemy() { return runner_->enemy(0); }
  PartyUnit& member() { return runner_->member(0); }

  void give_body() { kv::test::enemies::give_body(member(), 20, 120); }

  // Roster entries 0..4, each a clip of 8 + n ADPCM blocks kept as its own block (so each record's size tells
  // which entry it is).
  void give_roster_records() {
    for (int n = 0; n < 5; ++n) {
      const std::vector<std::uint8_t>* kept = enemy_kind_block_keep(kv::test::BuildVoiceClip(8 + n));
      ASSERT_TRUE(enemy_roster_append(kept->data()));
      record_sizes_.push_back(kept->size());
    }
  }
  // The roster entries whose records hold a sound channel now, in channel order.
  std::vector<int> records_playing() const {
    std::vector<int> out;
    const BattleSeTable& t = battle_se_slots();
    for (std::size_t i = 0; i < t.clip.size(); ++i) {
      if (t.channel[i] == 0 || t.clip[i] == nullptr) continue;
      const auto at = std::find(record_sizes_.begin(), record_sizes_.end(), t.clip[i]->size());
      out.push_back(at == record_sizes_.end() ? -1 : static_cast<int>(at - record_sizes_.begin()));
    }
    return out;
  }

 private:
  std::unique_ptr<MoveRunner> runner_;
  kv::test::SpriteDataBuilder data_;
  SpriteSet set_{};
  std::vector<std::size_t> record_sizes_;
};

// The sprites of the kind taken in one frame of the run.
std::size_t sprites_in_frame(const MoveRun& run, std::int32_t kind, int frame) {
  return static_cast<std::size_t>(std::count_if(run.sprites.begin(), run.sprites.end(),
                                                [&](const auto& s) { return s.kind == kind && s.frame == frame; }));
}

class EnemyMalvek : public ::testing::Test {
 protected:
  void SetUp() override { runtime::warn_once_reset(); }
  void TearDown() override { runtime::warn_once_reset(); }
};

// The think: the special where it stands (reach 500, chance 9216, one voice draw after the two reach draws),
// else the swing's approach (reach 300, chance 0x2000), else the base target choice.
TEST_F(EnemyMalvek, ThinkChoosesTheSpecialWhereItStandsThenTheSwingsApproach) {
  struct Case {
    const char* name;
    std::int32_t distance;
    std::vector<std::uint32_t> script;
    std::uint8_t action;
    std::uint8_t state;
    std::uint32_t draws;  // 0: not counted (the base choice draws on)
  };
  const Case cases[] = {
      {"near, special", 200, {9215, 24999, 1}, 3, 11, 3},
      {"near, special's chance missed, swing approach", 200, {9216, 0x1fff, 24999}, 2, kEnemyWalk, 3},
      {"far, special's second draw fails, swing approach", 600, {25000, 24999}, 2, kEnemyWalk, 2},
      {"far, special", 600, {24999, 0}, 3, 11, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fight fight(create_enemy_malvek, c.distance);
    EnemyUnit& e = fight.enemy();
    RngDrawLog log = RngDrawLog::Scripted(c.script, 0x7fff);
    e.choose_target();
    EXPECT_EQ(log.count(), c.draws);
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(e.state, c.state);
    if (c.action == 3) {
      EXPECT_EQ(e.x, 0) << "the special starts where it stands";
      EXPECT_EQ(e.target, &fight.member());
      EXPECT_EQ(e.action_counter_c, 0);
      EXPECT_EQ(e.action_counter_d, 0);
    }
  }
  // Both tries fail: the base choice runs (it draws past the two failed tries).
  Fight fight(create_enemy_malvek, 200);
  EnemyUnit& e = fight.enemy();
  RngDrawLog log = RngDrawLog::Scripted({9216, 0x2000}, 0x7fff);
  e.choose_target();
  EXPECT_GE(log.count(), 2u);
  EXPECT_NE(e.action, 3);
  EXPECT_NE(e.action, 2);
  EXPECT_NE(e.state, 11);
}

// run_until_cast plays the special cast from its start until the malvek has cast a spell. Spell 68 has no cast
// kind in the fixture's image, so the cast starts no SpellCast and leaves the slots to the test.
using kv::test::enemies::run_until_cast;

// The special cast: spell 68's data is requested once (countdown 45); the malvek is ready once more than 45 ticks
// passed and the cache no longer loads, and casts after its animation (4 one-tick frames) looped once. Every
// frame before the cast a spark (kind 16) a tick gathers in toward it.
TEST_F(EnemyMalvek, SpecialCastRequestsChargesAndCasts) {
  Fight fight(create_enemy_malvek, 300);
  MoveRunner& r = fight.runner();
  // Spell 68 starts a cast of kind 40 (no handler: it ends on its first update and leaves on the next).
  r.harness().install_program_image(kv::test::BattleProgramImage().math_tables().spell_kind(68, 40));
  kv::test::SpellCacheTrace trace;  // the request shows in the trace although the cache has no file for it
  r.start_enemy_action(3);
  EnemyUnit& e = fight.enemy();
  EXPECT_EQ(e.state, 11);
  // The first frame's spark, after one step of its own: within 600 units of the malvek on the floor plane,
  // fading, pause mode 2, moving toward it at 13 units a tick.
  const MoveRun first = r.run(1, false);
  ASSERT_EQ(moves::sprites_of(first, 16), 1u);
  const Sprite* spark = nullptr;
  for (const auto& t : first.sprites) {
    if (t.kind == 16) spark = sprite_at(t.slot);
  }
  ASSERT_NE(spark, nullptr);
  EXPECT_EQ(spark->pause_class, 2);
  EXPECT_EQ(spark->depth_bias, 2);
  EXPECT_EQ(spark->y, 0);
  const std::int64_t dx = spark->x, dz = spark->z;
  EXPECT_LE(dx * dx + dz * dz, std::int64_t{600 * kUnit} * (600 * kUnit));
  EXPECT_LE(static_cast<std::int64_t>(spark->velocity[0]) * dx, 0);
  EXPECT_LE(static_cast<std::int64_t>(spark->velocity[2]) * dz, 0);
  const std::int64_t vx = spark->velocity[0], vz = spark->velocity[2];
  EXPECT_NEAR(std::sqrt(static_cast<double>(vx * vx + vz * vz)), 13.0 * kUnit, 0.05 * 13 * kUnit);

  const MoveRun run = r.run(50, false);
  // The cast of the run's last frame stands in slot 0 (ended by its first update, not yet gone).
  const SpellCast* cast = spell_cast_in_slot(0);
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->kind, 40);
  EXPECT_EQ(cast->spell_id, 68);
  EXPECT_EQ(cast->caster, &e);
  EXPECT_EQ(cast->target, &fight.member());
  EXPECT_EQ(last_enemy_spell(), 68);
  EXPECT_EQ(e.action_counter_c, 2);
  EXPECT_EQ(e.anim, 9);
  EXPECT_EQ(trace.requests(68, 45), 1u);
  EXPECT_EQ(trace.cancels(&e), 0u);
  // Cast in frame 51 (run index 49 here); a spark on each of the 50 frames before, none in the cast's frame.
  EXPECT_EQ(moves::sprites_of(run, 16) + 1, 50u);
  EXPECT_EQ(sprites_in_frame(run, 16, 48), 1u);
  EXPECT_EQ(sprites_in_frame(run, 16, 49), 0u);
}

// After the cast the malvek watches cast slot 0: a kind-56 cast in phase 1..5 marks the showing step (counter C
// 3); once that cast's phase passes 5 the malvek goes idle. A cast of another kind is not watched.
TEST_F(EnemyMalvek, SpecialCastWatchesTheKind56CastUntilItsPhasePassesFive) {
  struct Case {
    const char* name;
    std::int32_t kind;
    bool idle;
  };
  for (const Case& c : {Case{"kind 56", 56, true}, Case{"kind 55", 55, false}}) {
    SCOPED_TRACE(c.name);
    Fight fight(create_enemy_malvek, 300);
    MoveRunner& r = fight.runner();
    r.start_enemy_action(3);
    EnemyUnit& e = fight.enemy();
    ASSERT_GT(run_until_cast(r, 120), 0);
    SpellCast* cast = start_spell_cast(c.kind, &e, &fight.member(), 0, nullptr);
    ASSERT_NE(cast, nullptr);
    cast->handler = [](SpellCast*) {};  // the cast runs on until the test ends it
    cast->phase = 0;
    r.run(1, false);
    EXPECT_EQ(e.action_counter_c, 2);
    cast->phase = 1;
    r.run(1, false);
    EXPECT_EQ(e.action_counter_c, c.idle ? 3 : 2);
    cast->phase = 5;
    r.run(1, false);
    EXPECT_EQ(e.state, 11);
    cast->phase = 6;
    r.run(1, false);
    EXPECT_EQ(e.state, c.idle ? kEnemyIdle : 11);
    spell_cast_reset();
    battle_globals().flags = 0;
  }
}

// The special's spell-data request is cancelled when the malvek is knocked out or hit in its special cast
// (slot 5); not in a swing.
TEST_F(EnemyMalvek, SpecialCastCancelsItsRequestWhenInterrupted) {
  struct Case {
    const char* name;
    std::int32_t kind;
    bool knock_out;
    bool cancelled;
  };
  const Case cases[] = {
      {"knocked out in the special", 3, true, true},
      {"hit in the special", 3, false, true},
      {"hit in a swing", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fight fight(create_enemy_malvek, 300);
    MoveRunner& r = fight.runner();
    r.start_enemy_action(c.kind);
    EnemyUnit& e = fight.enemy();
    r.run(2, false);
    kv::test::SpellCacheTrace trace;
    if (c.knock_out) {
      e.pending_state = 1;
    } else {
      e.pending_knockback = 1;
    }
    e.apply_hit_reaction();
    EXPECT_EQ(trace.cancels(&e) > 0, c.cancelled);
  }
}

// After a special cast the special is tried again only on the 10th think (with 1 left the decrement to 0 allows
// the try in that same think); meanwhile the swing's approach is chosen. Every draw passes here.
TEST_F(EnemyMalvek, SpecialIsTriedOnlyEveryTenthThinkAfterACast) {
  Fight fight(create_enemy_malvek, 200);
  MoveRunner& r = fight.runner();
  EnemyUnit& e = fight.enemy();
  r.start_enemy_action(3);
  ASSERT_GT(run_until_cast(r, 120), 0);
  std::vector<int> kinds;
  for (int think = 1; think <= 11; ++think) {
    e.state = kEnemyIdle;
    e.action = 0;
    [[maybe_unused]] const RngDrawLog log = RngDrawLog::Scripted({}, 0);
    e.choose_target();
    kinds.push_back(e.action);
  }
  EXPECT_EQ(kinds, (std::vector<int>{2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3}));
}

// The swings (4 one-tick frames, attack boxes on every frame). A kind-2 swing that touches nobody plays to its
// end and goes idle without the follow-up; one that touches the member hits and begins the kind-1 swing in the
// same frame (its begin clears the hit-done flag, so the second swing hits once more in the next frame); a
// swing hits once (the hit-done flag) and ends with its animation. Each landed hit leaves a kind-12 spark.
TEST_F(EnemyMalvek, SwingsHitAndTheFirstChainsIntoTheSecond) {
  struct Case {
    const char* name;
    std::int32_t kind;
    std::int32_t gap;
    std::vector<int> hit_frames;
    std::vector<int> states;  // the action state after each frame until idle
  };
  const Case cases[] = {
      {"kind 2, nobody near", 2, -300, {}, {10, 10, 10, 10, 0}},
      {"kind 2 touching: the kind-1 swing follows", 2, -30, {0, 1}, {9, 9, 9, 9, 9, 0}},
      {"kind 1 touching", 1, -30, {0}, {9, 9, 9, 9, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fight fight(create_enemy_malvek, c.gap, {0, 1, 2, 3});
    MoveRunner& r = fight.runner();
    EnemyUnit& e = fight.enemy();
    r.start_enemy_action(c.kind);
    std::vector<int> states;
    std::vector<int> hit_frames;
    std::vector<int> spark_frames;
    for (int f = 0; f < 12 && (states.empty() || states.back() != 0); ++f) {
      const MoveRun run = r.run(1, false);
      states.push_back(e.state);
      if (run.member_damage[0] > 0) hit_frames.push_back(f);
      for (std::size_t k = moves::sprites_of(run, 12); k > 0; --k) spark_frames.push_back(f);
    }
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(hit_frames, c.hit_frames);
    EXPECT_EQ(spark_frames, c.hit_frames) << "one kind-12 spark at the hit point of each landed hit";
    EXPECT_EQ(e.action, 0);
  }
}

// Slot 33 plays roster record 3 for kinds 1 and 2 and record 4 for a light hit (0); nothing for other kinds or
// without records. When the kind-2 swing chains, record 3 starts twice in that frame.
TEST_F(EnemyMalvek, ActionStartPlaysTheRosterRecords) {
  {
    Fight fight(create_enemy_malvek, 300);
    EnemyUnit& e = fight.enemy();
    fight.runner().sounds().clear();
    for (std::int32_t k : {0, 1, 2}) e.on_begin_action(k);
    EXPECT_TRUE(fight.records_playing().empty()) << "no roster entries";
  }
  struct Case {
    std::int32_t kind;
    std::vector<int> records;
  };
  for (const Case& c : {Case{0, {4}}, Case{1, {3}}, Case{2, {3}}, Case{3, {}}, Case{5, {}}}) {
    SCOPED_TRACE(c.kind);
    Fight fight(create_enemy_malvek, 300);
    fight.give_roster_records();
    fight.runner().sounds().clear();
    fight.enemy().on_begin_action(c.kind);
    EXPECT_EQ(fight.records_playing(), c.records);
  }
  Fight fight(create_enemy_malvek, -30, {0, 1, 2, 3});
  fight.give_roster_records();
  MoveRunner& r = fight.runner();
  EnemyUnit& e = fight.enemy();
  r.start_enemy_action(2);
  r.run(1, false);
  ASSERT_EQ(e.state, 9) << "chained in the first frame";
  EXPECT_EQ(fight.records_playing(), (std::vector<int>{3, 3}));
}

// The ability value is 15 for the fast spell charge (key 39) and 0 for every other key; the death fade is the
// burst of the malvek's row (64 rays).
TEST_F(EnemyMalvek, AbilityValueAndDeathBurst) {
  Fight fight(create_enemy_malvek, 300);
  EnemyUnit& e = fight.enemy();
  EXPECT_EQ(e.data_byte(39), 15);
  for (std::int32_t k : {0, 34, 38, 40}) EXPECT_EQ(e.data_byte(k), 0) << k;
  e.state = kEnemyKnockedOut;
  e.state_timer = 0;
  const RngDrawLog log;
  e.death_fade();
  // 64 rays of two draws each, then the voice's one draw.
  EXPECT_EQ(log.count(), 2u * 64 + 1);
  EXPECT_EQ(e.state_timer, 2);
}

// ---- The hollan ----

class EnemyHollan : public ::testing::Test {
 protected:
  void SetUp() override { runtime::warn_once_reset(); }
  void TearDown() override { runtime::warn_once_reset(); }
};

// The think: the beams' approach (counters A..D = 0, -341, 341, 0), else the base choice.
TEST_F(EnemyHollan, ThinkChoosesTheBeamsApproachElseTheBase) {
  {
    Fight fight(create_enemy_hollan, 300);
    EnemyUnit& e = fight.enemy();
    e.state_timer = 7;
    e.action_counter_d = 9;
    RngDrawLog log = RngDrawLog::Scripted({0x1fff, 24999}, 0x7fff);
    e.choose_target();
    EXPECT_EQ(log.count(), 2u);
    EXPECT_EQ(e.action, 2);
    EXPECT_EQ(e.state, kEnemyWalk);
    EXPECT_EQ(e.state_timer, 0);
    EXPECT_EQ(e.action_counter_b, -341);
    EXPECT_EQ(e.action_counter_c, 341);
    EXPECT_EQ(e.action_counter_d, 0);
    // Beginning the action clears A and B again: beam 1 starts at angle 0, beam 2 at 341.
    e.begin_action();
    EXPECT_EQ(e.action_counter_b, 0);
    EXPECT_EQ(e.action_counter_c, 341);
  }
  Fight fight(create_enemy_hollan, 300);
  EnemyUnit& e = fight.enemy();
  [[maybe_unused]] const RngDrawLog log = RngDrawLog::Scripted({0x2000}, 0x7fff);
  e.choose_target();
  EXPECT_NE(e.action, 2);
  EXPECT_NE(e.action_counter_b, -341) << "the counters are set only for the beams";
  EXPECT_NE(e.action_counter_c, 341);
}

// The charged swirl: a kind-15 glow and sound 69 at once, a kind-9 spark a frame while it charges for 30 ticks,
// then sound 70 and (with a target) one swirl 48 ahead and 128 up with sound 52; the action ends once 70 more
// ticks have passed. Without a target no swirl, but the same sounds and the same end.
TEST_F(EnemyHollan, ChargedSwirlBlowsItsSwirlOnlyWithATarget) {
  for (bool with_target : {true, false}) {
    SCOPED_TRACE(with_target ? "with a target" : "without a target");
    Fight fight(create_enemy_hollan, 300);
    MoveRunner& r = fight.runner();
    EnemyUnit& e = fight.enemy();
    r.start_enemy_action(1);
    if (!with_target) e.target = nullptr;
    const MoveRun run = r.run(200);
    ASSERT_TRUE(run.ended);
    // Frame 0: A 0 -> 1, B 1; frame 29: B 30, blown, A 2, B 0 -> 1; B passes 70 at frame 29 + 70 = 99.
    EXPECT_EQ(run.end_frame, 99);
    EXPECT_EQ(moves::sprites_of(run, 15), 1u);
    EXPECT_EQ(sprites_in_frame(run, 15, 0), 1u);
    EXPECT_EQ(moves::sprites_of(run, 9), 30u);
    EXPECT_EQ(sprites_in_frame(run, 9, 29), 1u);
    EXPECT_EQ(sprites_in_frame(run, 9, 30), 0u);
    ASSERT_EQ(run.sounds.size(), 100u);
    const auto has = [&](int frame, std::uint32_t id) {
      const auto& f = run.sounds[static_cast<std::size_t>(frame)];
      return std::find(f.begin(), f.end(), id) != f.end();
    };
    EXPECT_TRUE(has(0, 69));
    EXPECT_TRUE(has(29, 70));
    EXPECT_EQ(moves::count_sound(run, 70), 1u);
    const auto swirls = moves::shots_of(run, hollan_swirl_step);
    ASSERT_EQ(swirls.size(), with_target ? 1u : 0u);
    EXPECT_EQ(moves::count_sound(run, 52), with_target ? 1u : 0u);
    if (!with_target) continue;
    EXPECT_EQ(swirls[0]->frame, 29);
    EXPECT_EQ(swirls[0]->owner, &e);
    EXPECT_EQ(swirls[0]->position[0], units(-48)) << "facing the member on its left";
    EXPECT_EQ(swirls[0]->position[1], units(-128));
  }
}

// The beams (beam 1 from angle 0, beam 2 from 341): every 4 ticks a kind-13 spark at each beam end and a hit of
// whoever stands there, with no single-hit limit; the action ends on the first frame whose counter A passes 120
// (frame index 120). Facing the member on its left, beam 1's end starts at (-496, -28, -32) units and sweeps
// within 130 units of z -32; beam 2's stays beyond z 150.
TEST_F(EnemyHollan, BeamsHitAtTheirEndsEveryFourTicks) {
  struct Case {
    const char* name;
    bool in_beam;
  };
  for (const Case& c : {Case{"member at beam 1's end", true}, Case{"member far away", false}}) {
    SCOPED_TRACE(c.name);
    Fight fight(create_enemy_hollan, 300, {}, 4, 9999);  // 30 hits of about 105 each
    MoveRunner& r = fight.runner();
    EnemyUnit& e = fight.enemy();
    PartyUnit& m = fight.member();
    r.start_enemy_action(2);
    e.action_counter_c = 341;
    if (c.in_beam) {
      m.x = units(-496);
      m.z = units(-40);
    } else {
      m.x = units(-900);
    }
    fight.give_body();
    std::vector<int> spark_frames;
    std::vector<int> hit_frames;
    int end = -1;
    for (int f = 0; f < 200 && end < 0; ++f) {
      m.untouchable = 0;
      const MoveRun run = r.run(1, false);
      const std::size_t sparks = moves::sprites_of(run, 13);
      if (sparks != 0) {
        EXPECT_EQ(sparks, 2u) << "frame " << f;
        spark_frames.push_back(f);
      }
      if (run.member_damage[0] > 0) hit_frames.push_back(f);
      if (e.state == kEnemyIdle) end = f;
    }
    EXPECT_EQ(end, 120);
    ASSERT_EQ(spark_frames.size(), 30u);
    for (std::size_t k = 0; k < spark_frames.size(); ++k) EXPECT_EQ(spark_frames[k], 3 + 4 * static_cast<int>(k));
    for (int f : hit_frames) EXPECT_EQ(f % 4, 3) << "hits only on the spark frames";
    if (c.in_beam) {
      EXPECT_GT(hit_frames.size(), 25u) << "the beam hits again and again";
    } else {
      EXPECT_TRUE(hit_frames.empty());
    }
  }
}

// While paused the beams are still drawn but nothing moves on: no tick counted, no sweep, no spark, no hit.
TEST_F(EnemyHollan, PausedBeamsHoldStill) {
  Fight fight(create_enemy_hollan, 300);
  MoveRunner& r = fight.runner();
  EnemyUnit& e = fight.enemy();
  r.start_enemy_action(2);
  e.action_counter_c = 341;
  r.run(3, false);
  const std::int32_t a = e.state_timer, b = e.action_counter_b, c = e.action_counter_c, d = e.action_counter_d;
  EXPECT_EQ(a, 3);
  battle_globals().flags = 0x04;
  const MoveRun run = r.run(2, false);
  battle_globals().flags = 0;
  EXPECT_EQ(e.state_timer, a);
  EXPECT_EQ(e.action_counter_b, b);
  EXPECT_EQ(e.action_counter_c, c);
  EXPECT_EQ(e.action_counter_d, d);
  EXPECT_EQ(moves::sprites_of(run, 13), 0u);
  EXPECT_EQ(e.state, 10);
}

// The hollan's frame hook forgets the unit's cached frames and leaves the frame to the shared update; its death
// fade is the burst of its row (48 rays, no voice).
TEST_F(EnemyHollan, FrameHookAndDeathBurst) {
  Fight fight(create_enemy_hollan, 300);
  EnemyUnit& e = fight.enemy();
  EXPECT_EQ(e.frame_hook(), 0);
  e.state = kEnemyKnockedOut;
  e.state_timer = 0;
  const RngDrawLog log;
  e.death_fade();
  EXPECT_EQ(log.count(), 2u * 48);
  EXPECT_EQ(e.state_timer, 2);
}


// ---- The beams' sweep, worked by hand ----

// The beams start at angles 0 (beam 1, counter B cleared by the start of the action) and 341 (beam 2, counter C
// from the think). The action clock counts first, then the sweep turns by 6 a tick: while clock / 30 is even beam
// 2 turns up and beam 1 down, while it is odd the other way. After 29 frames: -174 and 515; the 30th frame already
// turns back: -168 and 509; after 60 frames both are back at 0 and 341; the 121st frame passes 120 and ends it.
TEST_F(EnemyHollan, BeamsSweepSixATickAndTurnBackEveryThirtyTicks) {
  Fight fight(create_enemy_hollan, 300, {}, 200);
  EnemyUnit& h = fight.enemy();
  fight.member().z = units(900);  // out of the beams' reach
  fight.runner().start_enemy_action(2);
  h.action_counter_c = 341;
  h.action_counter_d = 0;
  fight.runner().run(29, false);
  EXPECT_EQ(h.state_timer, 29);
  EXPECT_EQ(h.action_counter_b, -174);
  EXPECT_EQ(h.action_counter_c, 515);
  fight.runner().run(1, false);
  EXPECT_EQ(h.action_counter_b, -168);
  EXPECT_EQ(h.action_counter_c, 509);
  fight.runner().run(30, false);
  EXPECT_EQ(h.action_counter_b, 0);
  EXPECT_EQ(h.action_counter_c, 341);
  fight.runner().run(60, false);
  EXPECT_EQ(h.state_timer, 120);
  EXPECT_EQ(h.state, kEnemyAttack1 + 1);
  EXPECT_EQ(h.action_counter_b, 0);
  EXPECT_EQ(h.action_counter_c, 341);
  fight.runner().run(1, false);
  EXPECT_EQ(h.state, kEnemyIdle);
}

}  // namespace
}  // namespace kv::game::battle
