// Enemy kinds: the code-slot A guardian in its three phases, played through MoveRunner.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_guardian.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/unit_base.h"
#include "runtime/base/log.h"
#include "tests/support/battle/battle_harness.h"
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
using kv::test::enemies::current_hp;
using kv::test::enemies::give_body;
namespace moves = kv::test::moves;

using kv::test::kUnit;
constexpr std::size_t kElements = 92;

PartyRecordBuilder guardian_record(std::int32_t hp, std::int32_t max_hp) {
  return PartyRecordBuilder().id(34).hp(max_hp, max_hp, hp).field(3, 400, 400, 400);
}

// The built-in kind of slot A: monster type 34 gets the guardian once the slots are reset, with no report and
// the base sounds.
TEST(GuardianFactory, SlotAGivesTheGuardianWithoutReport) {
  kv::test::BattleHarness harness;
  runtime::warn_once_reset();
  reset_enemy_slots();
  kv::test::LogCapture log;
  const std::unique_ptr<EnemyUnit> made = create_enemy_unit(34);
  ASSERT_NE(made, nullptr);
  ASSERT_NE(guardian_phase(made.get()), nullptr);
  EXPECT_EQ(*guardian_phase(made.get()), 0);
  EXPECT_EQ(made->hit_se[0], 74);
  EXPECT_EQ(made->hit_se[1], 72);
  EXPECT_EQ(made->hit_se[2], 79);
  EXPECT_EQ(log.text().find("not ported"), std::string::npos) << log.text();
  const EnemyUnit plain;
  EXPECT_EQ(guardian_phase(const_cast<EnemyUnit*>(&plain)), nullptr);
  enemy_registry_reset();
  runtime::warn_once_reset();
}

class GuardianKind : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    runtime::rng_reset();
  }
  void TearDown() override { drop(); }
  void drop() {
    if (runner_ == nullptr) return;
    effect_tasks_destroy_all();
    runner_.reset();
  }
  // A runner with the guardian in enemy slot 0 (HP of max HP) and plain enemies in the others; one-tick
  // sprites of `key_frames` frames with the attack boxes on frames 1 to 3.
  kv::test::MoveRunner& start(std::int32_t hp = 3000, std::int32_t max_hp = 3000, int key_frames = 20, int others = 0) {
    drop();
    data_ = moves::one_tick_sprites({1, 2, 3}, key_frames, 0);
    // Room for the looks of phases 1 and 2 (54 more entries, all like the first).
    const std::vector<std::uint8_t> first(data_.animations.begin(), data_.animations.begin() + 4);
    for (int i = 0; i < 60; ++i) data_.animations.insert(data_.animations.end(), first.begin(), first.end());
    set_ = moves::sprite_set_over(data_);
    kv::test::MoveRunnerOptions options;
    options.enemies = {guardian_record(hp, max_hp)};
    for (int i = 0; i < others; ++i) options.enemies.push_back(PartyRecordBuilder().id(17).hp(300, 300, 300));
    options.sound_effects = 96;
    options.make_enemy = [](int slot) -> std::unique_ptr<EnemyUnit> {
      return slot == 0 ? create_enemy_guardian() : std::make_unique<EnemyUnit>();
    };
    runner_ = std::make_unique<kv::test::MoveRunner>(options);
    for (Unit* u : battle_globals().enemy_units) {
      if (u == nullptr) continue;
      u->sprite_set = &set_;
      u->own_sprite_data[0] = set_.animations.data();
    }
    battle_globals().enemies_present = static_cast<std::uint8_t>(options.enemies.size());
    battle_globals().ticks = 1;
    battle_globals().flags = 0;
    // The guardian at the origin facing +x (ahead is +x), the member 150 units ahead.
    EnemyUnit& g = runner_->enemy(0);
    g.x = g.y = g.z = 0;
    g.facing = {0x40000, 0, 0};
    place_member(150);
    return *runner_;
  }
  void place_member(std::int32_t gap, std::int32_t z = 0) {
    PartyUnit& m = runner_->member(0);
    m.x = gap * kUnit;
    m.y = 0;
    m.z = z * kUnit;
    m.facing = {0x40000, 0, 0};  // turned away: the guardian's blows land from behind, with no guard roll
    give_body(m, 20, 120);
  }
  std::uint8_t& phase() { return *guardian_phase(&runner_->enemy(0)); }

  kv::test::SpriteDataBuilder data_;
  SpriteSet set_{};
  std::unique_ptr<kv::test::MoveRunner> runner_;
};

// The think by phase: the phase-change branches compare strictly against integer thirds of max HP; a unit 240
// units behind allows the kind-2 blow; the stage or an obstacle behind counts as nothing.
TEST_F(GuardianKind, ThinkFollowsThePhaseAndItsHpThresholds) {
  struct Case {
    const char* name;
    std::uint8_t phase;
    std::int32_t hp, max_hp;
    bool unit_behind;
    std::vector<std::uint32_t> script;
    std::uint8_t action;
    std::uint8_t phase_after;
    std::int32_t draws;  // -1: not checked
  };
  const Case cases[] = {
      // 2 x 3001 / 3 = 2000: HP 2000 is not below it, HP 1999 is.
      {"phase 0 at two thirds: the bolt", 0, 2000, 3001, false, {0, 0}, 4, 0, 2},
      {"phase 0 below two thirds: the orbs", 0, 1999, 3001, false, {0, 0}, 5, 0, 2},
      {"phase 0, a unit behind: the blade", 0, 3000, 3000, true, {27999, 0}, 2, 0, 2},
      {"phase 0, blade draw fails: the bolt", 0, 3000, 3000, true, {28000, 0, 0}, 4, 0, 3},
      {"phase 0, dash", 0, 3000, 3000, false, {0x2000, 0, 0}, 3, 0, 3},
      {"phase 0, blow", 0, 3000, 3000, false, {0x2000, 0x2000, 0, 0}, 1, 0, 4},
      // 3001 / 3 = 1000.
      {"phase 1 at one third: the blow", 1, 1000, 3001, false, {0, 0}, 1, 1, 2},
      {"phase 1 below one third: the transformation", 1, 999, 3001, false, {}, 5, 2, 0},
      {"phase 1, a unit behind: the blade", 1, 3000, 3000, true, {0, 0}, 2, 1, 2},
      {"phase 2: the spinning blade", 2, 3000, 3000, false, {0, 0}, 2, 2, 2},
      {"phase 2: the ring", 2, 3000, 3000, false, {0x2000, 0, 0}, 1, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::MoveRunner& r = start(c.hp, c.max_hp, 20, 1);
    EnemyUnit& g = r.enemy(0);
    phase() = c.phase;
    // The member stands 150 units ahead (within every reach); enemy 1 stands 240 behind or far away.
    r.enemy(1).x = g.x - 240 * kUnit;
    r.enemy(1).z = c.unit_behind ? g.z : g.z + 2000 * kUnit;
    RngDrawLog draws = RngDrawLog::Scripted(c.script, 0x7FFF);
    g.choose_target();
    EXPECT_EQ(g.action, c.action);
    EXPECT_EQ(phase(), c.phase_after);
    if (c.draws >= 0) {
      EXPECT_EQ(draws.count(), static_cast<std::uint32_t>(c.draws));
    }
    if (c.name == std::string("phase 1 below one third: the transformation")) {
      EXPECT_EQ(g.state, 8 + 5);  // started where it stands
    }
  }
}

// A stage obstacle or the stage edge behind is no unit: the blade is not tried (its draws are not made).
TEST_F(GuardianKind, StageBehindIsNothingBehind) {
  kv::test::MoveRunner& r = start();
  EnemyUnit& g = r.enemy(0);
  stage_globals().area = {g.x - 100 * kUnit, g.z - 1000 * kUnit, g.x + 1000 * kUnit,
                          g.z + 1000 * kUnit};  // edge 100 behind
  RngDrawLog draws = RngDrawLog::Scripted({0, 0}, 0x7FFF);
  g.choose_target();
  EXPECT_EQ(g.action, 4);  // straight to the bolt with the first two draws
  EXPECT_EQ(draws.count(), 2u);
}

// The contact hit of the melee blow: in phase 1 it carries element bit 0x10, which the fixture's element table
// (all zero) turns into no damage, so its spark is the kind-18 miss; in phase 0 the blow lands with spark kind
// 12. The element bits of the stats record are the same after the hit test as before, with or without a hit.
TEST_F(GuardianKind, ContactHitCarriesPhaseOneElementAndRestoresIt) {
  struct Case {
    const char* name;
    std::uint8_t phase;
    bool in_reach;
    bool hurt;
    std::int32_t spark_kind;
  };
  const Case cases[] = {
      {"phase 0", 0, true, true, 12}, {"phase 1", 1, true, false, 18}, {"phase 1, no hit", 1, false, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::MoveRunner& r = start();
    EnemyUnit& g = r.enemy(0);
    phase() = c.phase;
    g.stats->set_s16(kElements, 0);
    place_member(30, c.in_reach ? 0 : 1000);
    r.start_enemy_action(1);
    const kv::test::MoveRun run = r.run(40);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(g.stats->s16(kElements), 0);
    EXPECT_EQ(run.member_damage[0] > 0, c.hurt);
    if (c.in_reach) {
      EXPECT_EQ(moves::sprites_of(run, c.spark_kind), 1u);
      EXPECT_EQ(moves::sprites_of(run, 15), c.hurt ? 1u : 0u);  // the second spark only for a landed hit
      EXPECT_EQ(run.particles.size(), 12u);
    } else {
      EXPECT_TRUE(run.particles.empty());
    }
  }
}

// The orbs of phase 0: two orb shots 350 and 160 units ahead, 270 up, then phase 1 and its look; without a
// target the phase and the look change all the same, with no orb.
TEST_F(GuardianKind, OrbsSwitchToPhaseOneWithOrWithoutTarget) {
  for (const bool with_target : {true, false}) {
    SCOPED_TRACE(with_target ? "target" : "no target");
    kv::test::MoveRunner& r = start(1000, 3000, 24);
    EnemyUnit& g = r.enemy(0);
    place_member(600);
    r.start_enemy_action(5);
    if (!with_target) g.target = nullptr;
    const kv::test::MoveRun run = r.run(17, false);
    EXPECT_EQ(phase(), 1);
    EXPECT_EQ(set_.animations.data(), data_.animations.data() + 27 * 4);
    const auto orbs = moves::shots_of(run, guardian_orb_step);
    if (with_target) {
      ASSERT_EQ(orbs.size(), 2u);
      EXPECT_EQ(orbs[0]->position[0], 350 * kUnit);
      EXPECT_EQ(orbs[0]->position[1], -270 * kUnit);
      EXPECT_EQ(orbs[1]->position[0], 160 * kUnit);
      EXPECT_EQ(orbs[1]->position[1], -270 * kUnit);
      EXPECT_EQ(orbs[0]->owner, &g);
      EXPECT_EQ(orbs[0]->target, &r.member(0));
      EXPECT_EQ(moves::sprites_of(run, 14), 16u);
    } else {
      EXPECT_TRUE(orbs.empty());
    }
    EXPECT_EQ(moves::count_sound(run, 52), 1u);
    EXPECT_EQ(moves::count_sound(run, 35), 1u);
  }
}

// The phase-2 ring: once from frame index 2 with a target, sounds 52 and 60, one ring shot 136 ahead and 224
// up and 12 kind-50 beams, no contact damage; without a target nothing is fired.
TEST_F(GuardianKind, PhaseTwoRingFiresOnceWithATarget) {
  for (const bool with_target : {true, false}) {
    SCOPED_TRACE(with_target ? "target" : "no target");
    kv::test::MoveRunner& r = start(3000, 3000, 8);
    EnemyUnit& g = r.enemy(0);
    phase() = 2;
    place_member(30);
    r.start_enemy_action(1);
    if (!with_target) g.target = nullptr;
    const kv::test::MoveRun run = r.run(4, false);
    const auto rings = moves::shots_of(run, guardian_ring_step);
    std::size_t beams = 0;
    for (const auto& s : run.shots) beams += s.kind == 50 ? 1 : 0;
    EXPECT_EQ(run.member_damage[0], 0);
    if (!with_target) {
      EXPECT_TRUE(rings.empty());
      EXPECT_EQ(beams, 0u);
      continue;
    }
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0]->frame, 2);
    EXPECT_EQ(rings[0]->position[0], 136 * kUnit);
    EXPECT_EQ(rings[0]->position[1], -224 * kUnit);
    EXPECT_EQ(beams, 12u);
    EXPECT_EQ(moves::count_sound(run, 52), 1u);
    EXPECT_EQ(moves::count_sound(run, 60), 1u);
  }
}

// The phase-2 spinning blade: frames 4 to 8 spin (sounds 52 and 69 once; the angle falls by 455 a tick), the
// first frame after them releases the blast: sounds 80 (at itself and at its target) and 45, two kind-17 rings
// and 32 dust sprites of kinds 15 to 17.
TEST_F(GuardianKind, PhaseTwoBladeSpinsThenReleases) {
  kv::test::MoveRunner& r = start(3000, 3000, 12);
  EnemyUnit& g = r.enemy(0);
  phase() = 2;
  place_member(150, 1000);  // out of the blast
  r.start_enemy_action(2);
  kv::test::MoveRun run = r.run(9, false);  // frame indexes 0..8
  EXPECT_EQ(g.state_timer, -5 * 455);
  EXPECT_EQ(g.action_counter_b, 1);
  EXPECT_EQ(moves::count_sound(run, 52), 1u);
  EXPECT_EQ(moves::count_sound(run, 69), 1u);
  run = r.run(1, false);  // frame index 9: the release
  EXPECT_EQ(g.action_counter_b, 0);
  EXPECT_EQ(moves::count_sound(run, 80), 2u);
  EXPECT_EQ(moves::count_sound(run, 45), 1u);
  std::size_t rings = 0;
  for (const auto& s : run.shots) rings += s.kind == 17 ? 1 : 0;
  EXPECT_EQ(rings, 2u);
  EXPECT_EQ(moves::sprites_of(run, 15) + moves::sprites_of(run, 16) + moves::sprites_of(run, 17), 32u);
  EXPECT_EQ(run.member_damage[0], 0);
}

// The bolt: one bolt shot 350 ahead and 200 up and a kind-17 ring 360 ahead; the guardian recoils backward
// (it faces +x, so -0x6000) and brakes by 2048 a tick.
TEST_F(GuardianKind, BoltFiresOnceAndRecoils) {
  kv::test::MoveRunner& r = start(3000, 3000, 12);
  EnemyUnit& g = r.enemy(0);
  place_member(600);
  r.start_enemy_action(4);
  const kv::test::MoveRun run = r.run(8, false);  // frame index 6 is reached in the seventh frame
  const auto bolts = moves::shots_of(run, guardian_bolt_step);
  ASSERT_EQ(bolts.size(), 1u);
  EXPECT_EQ(bolts[0]->position[0], 350 * kUnit);
  EXPECT_EQ(bolts[0]->position[1], -200 * kUnit);
  std::size_t rings = 0;
  for (const auto& s : run.shots) rings += s.kind == 17 ? 1 : 0;
  EXPECT_EQ(rings, 1u);
  // The shot frame sets 0x6000, the next frame moves by it and brakes to 0x5800.
  EXPECT_EQ(g.velocity[0], -0x6000 + 2048);
  EXPECT_EQ(g.x, -0x6000);
}

// The transformation: invulnerable every frame (damage refused), its second step after 60 ticks, sound 15 after 300
// more, and the action ends after 150 more.
TEST_F(GuardianKind, TransformationIsInvulnerableAndEndsAfterItsThreeSteps) {
  kv::test::MoveRunner& r = start(900, 3000);
  EnemyUnit& g = r.enemy(0);
  phase() = 2;
  place_member(150, 1000);
  r.start_enemy_action(5);
  kv::test::MoveRun run = r.run(62, false);
  EXPECT_GT(g.untouchable, 0);  // refreshed to 8 every frame, counted down at the frame's end
  // The step sets the airborne state; without the suspended flag the common fall step puts a guardian that
  // stands on the floor back on it within the frame.
  EXPECT_EQ(g.ground_state, 0);
  EXPECT_EQ(g.launched, 0);
  EXPECT_EQ(g.action_counter_b, 1);
  EXPECT_EQ(PartyUnit::hit_check(&r.member(0), &g, 256, 100, 0), 0);  // refused while invulnerable
  run = r.run(500);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(moves::count_sound(run, 15), 1u);
  EXPECT_EQ(current_hp(g), 900);
}

// The phase-2 hit reaction: no knock-back, stagger 20, a shake of at most 8.
TEST_F(GuardianKind, PhaseTwoHitReactionStaggersWithoutKnockBack) {
  struct Case {
    std::int32_t push_x;
    std::int16_t amp;
  };
  // amplitude = min(8, (|push x| >> 12) x 8)
  for (const Case& c : {Case{0x0FFF, 0}, Case{-0x1000, 8}, Case{0x5000, 8}}) {
    kv::test::MoveRunner& r = start();
    EnemyUnit& g = r.enemy(0);
    phase() = 2;
    const std::int32_t x0 = g.x;
    g.push[0] = c.push_x;
    g.state = 3;
    g.hit_reaction();
    EXPECT_EQ(g.cooldown, 20);
    EXPECT_GE(g.shake_time, 19);  // the draw of slot 12 may already have shaken once
    EXPECT_EQ(std::abs(g.shake_amp), c.amp) << c.push_x;
    EXPECT_EQ(g.state, kEnemyIdle);
    EXPECT_EQ(g.x, x0);
  }
}

// An orb that reaches a party unit hits it with power 513 and leaves a kind-17 ring on the floor under it; the
// orb is released and the guardian's hold cleared.
TEST_F(GuardianKind, OrbHitLeavesARingUnderTheUnitHit) {
  kv::test::MoveRunner& r = start();
  EnemyUnit& g = r.enemy(0);
  PartyUnit& m = r.member(0);
  Shot* orb = shot_spawn_51(guardian_orb_step);
  ASSERT_NE(orb, nullptr);
  orb->owner = &g;
  orb->target = &m;
  g.share_sprite_set(orb);
  orb->x = m.x;
  orb->y = m.y - 4 * kUnit;
  orb->z = m.z;
  orb->boxes[2] = {Vec4{m.x - 20 * kUnit, m.y - 40 * kUnit, m.z - 20 * kUnit, 0},
                   Vec4{m.x + 20 * kUnit, m.y, m.z + 20 * kUnit, 0}};
  orb->box_valid = 4;
  g.hit_stop = 5;
  const std::int32_t hp0 = current_hp(m);
  guardian_shot_hit(orb, 513);
  EXPECT_LT(current_hp(m), hp0);
  EXPECT_EQ(orb->kind, 0);  // released
  EXPECT_EQ(g.hit_stop, 0);  // the owner's animation hold
  EXPECT_FALSE(no_shot_of_kind(17));
}

// With the sprite pool full the death burst draws fewer numbers: per dust sprite only the kind draw.
TEST_F(GuardianKind, DeathBurstDrawsLessWithTheSpritePoolFull) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "pool full" : "pool free");
    kv::test::MoveRunner& r = start();
    EnemyUnit& g = r.enemy(0);
    if (full) {
      while (sprite_spawn(1, 0, &g, nullptr) != nullptr) {
      }
    }
    RngDrawLog draws = RngDrawLog::Scripted({}, 0x7FFF);
    g.state = kEnemyFade;
    g.death_fade();
    // 8 dust sprites (kind, then circle 2, scale 1 and delay 1 with a sprite), 16 beams of 2 draws each.
    EXPECT_EQ(draws.count(), full ? 8u + 32u : 40u + 32u);
    EXPECT_EQ(g.state_timer, 2);
    draws = RngDrawLog::Scripted({}, 0x7FFF);
    g.death_fade();
    EXPECT_EQ(draws.count(), 0u);  // once
  }
}

}  // namespace
}  // namespace kv::game::battle
