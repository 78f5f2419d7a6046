// Enemy kinds: four kinds, the guardbox throwing commands to its wards, played through MoveRunner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/effects/thrown_shots.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_magichand.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/hud/popups.h"
#include "game/battle/units/enemy_base.h"
#include "game/battle/units/member_status.h"
#include "game/battle/units/movement.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::MoveRun;
using kv::test::MoveRunner;
using kv::test::MoveRunnerOptions;
using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;
using kv::test::enemies::clear_kind_modules;
using kv::test::enemies::expect_made_as;
using kv::test::enemies::shot_count;

using kv::test::kUnit;

using Maker = std::unique_ptr<EnemyUnit> (*)();

// Enemies of the given makers and types (slot order, 2000 of 4000 HP each, spread 1000 units apart in z from
// enemy 0 at the origin facing +x) against one member `gap` units to the right of enemy 0 (1000 HP, body box 20
// units around it and 120 up). Every animation plays `frames` one-tick frames, all with attack boxes.
class KindFight : public kv::test::enemies::KindFight {
 public:
  KindFight(std::vector<Maker> makers, std::vector<std::int16_t> types, std::int32_t gap, int frames = 12)
      : kv::test::enemies::KindFight(options(std::move(makers), types, gap, frames)) {
    place_member(gap, 0);
  }
  KindFight(const KindFight&) = delete;
  KindFight& operator=(const KindFight&) = delete;

  // Places the member as the shared fixture does, standing (state 0) with no knock-back pending and touchable.
  void place_member(std::int32_t gap, std::int32_t z) {
    kv::test::enemies::KindFight::place_member(gap, z);
    PartyUnit& m = member();
    m.state = 0;
    m.pending_knockback = 0;
    m.untouchable = 0;
  }

 private:
  static kv::test::enemies::FightOptions options(std::vector<Maker> makers, const std::vector<std::int16_t>& types,
                                                 std::int32_t gap, int frames) {
    kv::test::enemies::FightOptions o;
    o.makers = std::move(makers);
    for (const std::int16_t t : types) {
      o.enemies.push_back(PartyRecordBuilder().id(t).hp(4000, 4000, 2000).field(3, 40, 40, 40));
    }
    o.party = {PartyRecordBuilder().id(1).hp(1000, 1000, 1000).field(3, 100, 100, 100)};
    o.sound_effects = 96;
    o.frames = frames;
    o.enemy_spread = 1000;
    o.gap = gap;
    return o;
  }
};

// The types of each routine fight as its class while its module is loaded, with no report; the Brisa carries
// hit sounds 76 and 78.
TEST(VethrixGroup, FactoryMakesEachKindForTheTypesOfItsRoutine) {
  struct Case {
    const char* name;
    Maker make;
    std::vector<int> types;
  };
  const Case cases[] = {{"vethrix", create_enemy_vethrix, {105, 106, 107}},
                        {"guardbox", create_enemy_guardbox, {87, 88, 89}},
                        {"lover", create_enemy_lover, {108, 109}},
                        {"brisa", create_enemy_brisa, {149, 150}}};
  for (const Case& c : cases) {
    const std::unique_ptr<EnemyUnit> sample = c.make();
    const EnemyUnit& want = *sample;
    EXPECT_NE(typeid(want), typeid(EnemyUnit));
    for (const int type : c.types) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(type));
      ASSERT_NE(expect_made_as(c.name, type, want), nullptr);
    }
  }
  clear_kind_modules();
  const std::unique_ptr<EnemyUnit> brisa = create_enemy_brisa();
  EXPECT_EQ(brisa->hit_se[0], 76);
  EXPECT_EQ(brisa->hit_se[1], 78);
}

// The throw: one kind-39 shot from the Guardbox carrying command 5 + rng_below(4), sized 0, sound 32; it goes up
// at -(h / 2) with h = ((d + 0x20000) / 2) / 16. Thrown at an idle ward 1000 units away (d = 1000.0) it comes
// down on the ward, which takes action 1 with counter A = the command; a busy ward only gets action kind 1; with
// no ward chosen (counter D 0) the object flies toward the origin, falls to the floor and is released, waking
// nobody.
TEST(VethrixGroup, GuardboxThrowWakesAnIdleWardOnly) {
  struct Case {
    const char* name;
    bool chosen;
    std::uint8_t ward_state;
    std::uint32_t draw;
    std::uint8_t ward_state_after;
    std::uint8_t ward_action_after;
  };
  const Case cases[] = {
      {"idle ward", true, 0, 2, kEnemyAttack1, 1},
      {"busy ward", true, 11, 2, 11, 1},
      {"no ward chosen", false, 0, 3, kEnemyIdle, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KindFight f({create_enemy_guardbox, create_enemy_magichand}, {87, 84}, 3000, 30);
    EnemyUnit& ward = f.enemy(1);
    ward.x = 1000 * kUnit;
    ward.z = 0;
    if (c.chosen) {
      RngDrawLog pick = RngDrawLog::Scripted({0});
      f.enemy().choose_target();
      EXPECT_EQ(pick.count(), 1u);
    } else {
      f.enemy().action = 1;
      f.enemy().begin_action();
    }
    ward.state = c.ward_state;
    RngDrawLog draws = RngDrawLog::Scripted({c.draw}, 0);
    const MoveRun first = f.runner->run(1, false);
    EXPECT_GE(draws.count(), 1u);
    ASSERT_EQ(shot_count(first, kShotThrown), 1u);
    const kv::test::MoveShot& s = first.shots[0];
    EXPECT_EQ(s.position[0], 0);
    EXPECT_EQ(s.target, c.chosen ? &ward : nullptr);
    EXPECT_EQ(kv::test::moves::count_sound(first, 32), 1u);
    Shot* shot = shot_at(static_cast<unsigned>(s.slot));
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->work0, 5 + static_cast<std::int32_t>(c.draw));
    // h = ((d + 0x20000) / 2) / 16 and the y speed -(h / 2), with d the point distance to the aim point (the
    // ward, or the origin where the guardbox stands: d = 0, h = 0x1000, y speed -0x800). The first frame of the
    // shot has run (gravity 2048).
    const std::int32_t d = c.chosen ? point_distance({ward.x, ward.y, ward.z}, {0, 0, 0}).raw : 0;
    const std::int32_t h = ((d + 0x20000) / 2) / 16;
    EXPECT_EQ(shot->velocity[1], -(h / 2) + 2048);
    if (c.chosen) {
      EXPECT_GT(shot->velocity[0], 0);
    } else {
      EXPECT_EQ(shot->velocity[0], 0);
    }
    EXPECT_EQ(shot->velocity[2], 0);

    // Until the object is released.
    for (int i = 0; i < 200 && shot->kind != 0; ++i) f.runner->run(1, false);
    EXPECT_EQ(ward.state, c.ward_state_after);
    EXPECT_EQ(ward.action, c.ward_action_after);
    if (c.ward_state_after == kEnemyAttack1) {
      EXPECT_EQ(ward.state_timer, static_cast<std::int32_t>(c.draw));
    }
    EXPECT_EQ(shot->kind, 0) << "the object is released";
  }
}

// A Guardbox faces left every frame and shakes in place when hit: amplitude min(16, whole units of push x times
// 8) (the draw of begin_action uses one tick and flips the sign), stagger 20, idle, not moved.
TEST(VethrixGroup, GuardboxFacesLeftAndShakesUpToSixteen) {
  struct Case {
    std::int32_t push;
    std::int16_t amp;
  };
  for (const Case c : {Case{0xFFF, 0}, Case{0x1000, 8}, Case{-0x2000, 16}, Case{0x9000, 16}}) {
    SCOPED_TRACE(c.push);
    KindFight f({create_enemy_guardbox}, {87}, 3000);
    EnemyUnit& g = f.enemy();
    f.runner->run(1, false);
    EXPECT_EQ(g.facing[0], -100 * kUnit);
    g.push = {c.push, 0, 0, 0};
    g.state = 3;   // hit while it was throwing:
    g.action = 1;  // the reaction drops the throw and goes idle
    g.hit_reaction();
    EXPECT_EQ(g.action, 0);
    EXPECT_EQ(g.shake_amp, -c.amp);
    EXPECT_EQ(g.shake_time, 19);
    EXPECT_EQ(g.cooldown, 20);
    EXPECT_EQ(g.state, kEnemyIdle);
    EXPECT_EQ(g.x, 0);
  }
}

// The Lover's think: the spark when try_attack succeeds (then at once, state 10); else a heal only below half its
// max HP and only for r <= 19999; else the base think.
TEST(VethrixGroup, LoverHealsOnlyBelowHalfAndOnTheDraw) {
  struct Case {
    const char* name;
    std::int32_t gap;
    std::int32_t hp;
    std::vector<std::uint32_t> script;
    std::uint8_t action;
    std::uint8_t state;
  };
  const Case cases[] = {
      {"spark in reach", 300, 1000, {0x3FFF, 24999}, 2, 10},
      {"heal", 300, 1999, {0x4000, 19999}, 3, 11},
      {"heal, upper bits ignored", 300, 1999, {0x4000, 0x8000 | 19999}, 3, 11},
      {"draw too high: the base approach", 300, 1999, {0x4000, 20000}, 1, kEnemyWalk},
      {"exactly half: the base approach", 300, 2000, {0x4000, 0}, 1, kEnemyWalk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KindFight f({create_enemy_lover}, {108}, c.gap, 30);
    f.enemy().stats->set_s32(kStatsHpNow, c.hp);
    f.enemy().stats->set_s32(kStatsHpMax, 4000);
    f.enemy().ai_odds = {0, 0, 0, 0, 0};
    RngDrawLog draws = RngDrawLog::Scripted(c.script, 0x7FFF);
    f.enemy().choose_target();
    EXPECT_GE(draws.count(), 2u);
    EXPECT_EQ(f.enemy().action, c.action);
    EXPECT_EQ(f.enemy().state, c.state);
  }
}

// The spark: from frame 18 one kind-51 shot at the target with sound 38; it hits the member (stood up again each
// frame) on its first frame and then every fifth frame (4 ticks of pause after each hit).
TEST(VethrixGroup, LoverSparkHitsAtMostOnceEveryFourTicks) {
  KindFight f({create_enemy_lover}, {108}, 300, 30);
  f.runner->start_enemy_action(2);
  std::vector<int> hit_frames;
  int spark_frame = -1;
  std::size_t sparks = 0;
  for (int i = 0; i < 45; ++i) {
    f.place_member(300, 0);
    const MoveRun run = f.runner->run(1, false);
    if (shot_count(run, 51) != 0) {
      spark_frame = i;
      sparks += shot_count(run, 51);
      EXPECT_EQ(run.shots[0].position[0], 300 * kUnit);
      EXPECT_EQ(kv::test::moves::count_sound(run, 38), 1u);
    }
    if (run.member_damage[0] > 0) hit_frames.push_back(i);
  }
  EXPECT_EQ(sparks, 1u);
  EXPECT_EQ(spark_frame, 18);
  ASSERT_GE(hit_frames.size(), 3u);
  EXPECT_EQ(hit_frames[0], 18);
  EXPECT_EQ(hit_frames[1], 23);
  EXPECT_EQ(hit_frames[2], 28);
}

// The heal: animation 6, three rising sparkles a frame from frame 9; a quarter of max HP back (1000 of 4000),
// shown as a heal, with sound 19 when its animation ends.
TEST(VethrixGroup, LoverHealRestoresAQuarterAtItsEnd) {
  KindFight f({create_enemy_lover}, {108}, 3000, 12);
  popups_reset();
  f.runner->start_enemy_action(3);
  f.runner->run(1, false);
  EXPECT_EQ(f.enemy().anim, 6);
  const MoveRun run = f.runner->run(40);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.enemy_damage[0], -1000);
  // The heal shows as a healing number drifting left.
  std::vector<std::int32_t> shown;
  for (int i = 0; i < 16; ++i) {
    const DamagePopup* p = damage_popup_at(i);
    if (p != nullptr && p->active != 0) {
      shown.push_back(p->value);
      EXPECT_EQ(p->drift, -8192);
      EXPECT_EQ(p->mp, 0);
    }
  }
  EXPECT_EQ(shown, std::vector<std::int32_t>{-1000});
  EXPECT_EQ(kv::test::moves::count_sound(run, 19), 1u);
  // Frames 9, 10 and 11: three sparkles each.
  EXPECT_EQ(kv::test::moves::sprites_of(run, 8), 9u);
}

}  // namespace
}  // namespace kv::game::battle
