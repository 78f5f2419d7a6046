#include "game/battle/enemies/common_enemies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "game/battle/core/battle_globals.h"
#include "game/battle/core/battle_math.h"
#include "game/battle/effects/effect_tasks.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/scene/model_render.h"
#include "game/battle/scene/sprite_pool.h"
#include "game/battle/scene/stage.h"
#include "game/battle/scene/tex_cache.h"
#include "game/battle/units/enemy_base.h"
#include "runtime/base/log.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/battle_ot_reader.h"
#include "tests/support/battle/battle_program_image.h"
#include "tests/support/battle/battle_scene.h"
#include "tests/support/battle/battle_sound_probe.h"
#include "tests/support/battle/battle_units_builder.h"
#include "tests/support/battle/rng_draw_log.h"
#include "tests/support/battle/world_unit.h"
#include "tests/support/field/party_record_builder.h"

namespace kv::game::battle {
namespace {

using kv::test::BattleUnitsOptions;
using kv::test::MakeBattleUnits;
using kv::test::PartyRecordBuilder;
using kv::test::RngDrawLog;

using Creator = std::unique_ptr<EnemyUnit> (*)();

using kv::test::kUnit;

PartyRecordBuilder member_with_mp(std::int16_t id) {
  return PartyRecordBuilder().id(id).hp(500, 500, 500).mp(80, 80, 80);
}

class CommonEnemies : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::warn_once_reset();
    harness_ = std::make_unique<kv::test::BattleHarness>();
    harness_->put_party_blocks();
    harness_->install_program_image(kv::test::BattleProgramImage().math_tables());
    probe_ = std::make_unique<kv::test::BattleSoundProbe>(std::vector<std::uint32_t>(96, 0));
    runtime::rng_reset();
    shot_pool_create();
    sprite_pool_create();
    stage_globals().area = {-4000 * kUnit, -4000 * kUnit, 4000 * kUnit, 4000 * kUnit};
    BattleGlobals& g = battle_globals();
    g.game_header = harness_->header();
    g.state = kStateFight;
    g.ticks = 1;
    g.flags = 0;
  }
  void TearDown() override {
    drop_units();
    sprite_pool_destroy();
    shot_pool_destroy();
    probe_.reset();
    harness_.reset();
  }
  // One party member (slot 0, 400 units from enemy slot 0) and enemies of the types, made by `make`.
  EnemyUnit& fight(Creator make, std::vector<std::int16_t> types, std::int32_t hp = 300, std::int32_t max = 300) {
    drop_units();
    std::vector<PartyRecordBuilder> enemies;
    for (std::int16_t t : types) enemies.push_back(PartyRecordBuilder().id(t).hp(max, max, hp).field(3, 40, 40, 40));
    BattleUnitsOptions options;
    options.make_enemy = [make](int) { return make(); };
    units_ = MakeBattleUnits({member_with_mp(1)}, enemies, options);
    give_bodies();
    return *units_->enemy(0);
  }
  // The effect tasks go before the units whose pointers to them they clear, as at the battle's end.
  void drop_units() {
    effect_tasks_destroy_all();
    units_.reset();
  }
  // Bodies of 32 x 32 units, so that the base target choice finds an approach point before its target.
  void give_bodies() {
    for (int i = 0; i < 8; ++i) {
      Unit* u = i < 4 ? static_cast<Unit*>(units_->member(i)) : nullptr;
      for (Unit* unit : {u, static_cast<Unit*>(units_->enemy(i))}) {
        if (unit == nullptr) continue;
        unit->half_width = 16;
        unit->half_depth = 16;
        unit->height = 32;
      }
    }
  }
  // Shots of the kind now in the pool, in slot order.
  static std::vector<Shot*> shots_of(std::uint16_t kind) {
    std::vector<Shot*> out;
    for (unsigned i = 0; i < kShotPoolSize; ++i) {
      if (Shot* s = shot_at(i); s != nullptr && s->kind == kind) out.push_back(s);
    }
    return out;
  }
  static int sprites_taken() {
    int n = 0;
    for (int i = 0; i < 296; ++i) {
      if (const Sprite* s = sprite_at(i); s != nullptr && s->kind != 0) ++n;
    }
    return n;
  }

  std::unique_ptr<kv::test::BattleHarness> harness_;
  std::unique_ptr<kv::test::BattleSoundProbe> probe_;
  std::unique_ptr<kv::test::BattleUnits> units_;
};

// The shared target routine: out of reach one draw (act below 25000), within reach two (the first below the
// chance), and no draw at all in the air, under unit status 0x80 or outside the fight.
TEST_F(CommonEnemies, TryAttackDrawsByReachAndActsOnBothThresholds) {
  struct Case {
    const char* name;
    std::int32_t reach;  // the member stands 400 units away
    std::uint8_t ground;
    std::uint32_t timed_status;
    std::uint8_t battle_state;
    std::vector<std::uint32_t> script;
    std::int32_t result;
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"out of reach, draw below 25000", 300, 0, 0, kStateFight, {24999}, 1, 1},
      {"out of reach, draw 25000", 300, 0, 0, kStateFight, {25000}, 0, 1},
      {"within reach, both below", 1000, 0, 0, kStateFight, {8191, 24999}, 1, 2},
      {"within reach, first at the chance", 1000, 0, 0, kStateFight, {8192, 0}, 0, 1},
      {"within reach, second at 25000 (upper bits ignored)", 1000, 0, 0, kStateFight, {0x8000, 0x8000 | 25000}, 0, 2},
      {"in the air", 1000, 1, 0, kStateFight, {}, 1, 0},
      {"unit status 0x80", 1000, 0, 0x80, kStateFight, {}, 0, 0},
      {"before the fight", 1000, 0, 0, kStateOpening, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnemyUnit& e = fight(create_enemy_knight, {1});
    battle_globals().state = c.battle_state;
    e.ground_state = c.ground;
    e.timed_status = c.timed_status;
    e.action_counter_b = 5;
    RngDrawLog draws = RngDrawLog::Scripted(c.script);
    EXPECT_EQ(e.try_attack(c.reach, 8192, 2, 512), c.result);
    EXPECT_EQ(draws.count(), c.draws);
    if (c.result == 1 && c.ground == 0) {
      EXPECT_EQ(e.target, units_->member(0));
      EXPECT_EQ(e.action, 2);
      EXPECT_EQ(e.keep_distance, 512);
      EXPECT_EQ(e.action_counter_b, 0);
    } else {
      EXPECT_EQ(e.target, nullptr);
      EXPECT_EQ(e.action, 0);
      EXPECT_EQ(e.action_counter_b, 5);
    }
  }
}

// Kobolds: a walk-up with action kind 1 draws once more; both bits 0x6000 clear make it the two-part attack.
TEST_F(CommonEnemies, KoboldWalkUpTurnsIntoTheTwoPartAttackOneInFour) {
  struct Case {
    std::uint32_t extra;
    std::uint8_t action;
  };
  for (const Case c : {Case{0x1FFF, 2}, Case{0x2000, 1}, Case{0x4000, 1}, Case{0x9FFF, 2}}) {
    SCOPED_TRACE(c.extra);
    EnemyUnit& e = fight(create_enemy_kobold, {19});
    RngDrawLog draws = RngDrawLog::Scripted({c.extra});
    e.choose_target();
    EXPECT_EQ(e.state, kEnemyWalk);
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(draws.count(), 1u);
  }
}

// The type-132 thief flees on a draw of at most 9215 and leaves neither EXP nor money; type 22 never draws.
TEST_F(CommonEnemies, ThiefFleesWithoutRewardOnALowDraw) {
  struct Case {
    std::int16_t type;
    std::uint32_t draw;
    bool flees;
    std::uint32_t draws;
  };
  for (const Case c : {Case{132, 9215, true, 1}, Case{132, 0x8000 | 9215, true, 1}, Case{132, 9216, false, 1},
                       Case{22, 0, false, 0}}) {
    SCOPED_TRACE(c.type * 100000 + static_cast<int>(c.draw));
    EnemyUnit& e = fight(create_enemy_thief, {c.type});
    units_->enemy_stats(0).set_s32(16, 120);
    e.reward = 55;
    const std::int32_t facing = e.facing[0];
    RngDrawLog draws = RngDrawLog::Scripted({c.draw});
    e.choose_target();
    EXPECT_EQ(draws.count(), c.draws);
    if (c.flees) {
      EXPECT_EQ(e.pending_state, 5);
      EXPECT_EQ(e.facing[0], -facing);
      EXPECT_EQ(units_->enemy_stats(0).s32(16), 0);
      EXPECT_EQ(e.reward, 0);
      EXPECT_TRUE(probe_->heard(29));
    } else {
      EXPECT_EQ(e.pending_state, 0);
      EXPECT_EQ(e.reward, 55);
      EXPECT_EQ(e.state, kEnemyWalk);  // the base target choice
    }
  }
}

// The sandglass's animation table follows its HP; HP of exactly a quarter keeps the table it had.
TEST_F(CommonEnemies, SandglassTableFollowsHpAndKeepsItAtAQuarter) {
  struct Case {
    std::int32_t hp;
    int table;  // -1: the one it had (table 1 from the first call)
  };
  const Case cases[] = {{400, 0}, {301, 0}, {300, 1}, {201, 1}, {200, 2}, {101, 2}, {100, -1}, {99, 3}, {0, 3}};
  for (const Case c : cases) {
    SCOPED_TRACE(c.hp);
    EnemyUnit& e = fight(create_enemy_sandglass, {41}, 250, 400);
    static const std::array<std::uint8_t, 28 * 5> table_bytes{};
    SpriteSet set{};
    set.animations = table_bytes;
    SpriteSet* const own = e.sprite_set;
    e.sprite_set = &set;
    EXPECT_EQ(e.frame_hook(), 0);  // HP 250: table 1
    ASSERT_EQ(e.sprite_set->animations.data(), table_bytes.data() + 28);
    units_->enemy_stats(0).set_s32(28, c.hp);
    EXPECT_EQ(e.frame_hook(), 0);
    const int expected = c.table < 0 ? 1 : c.table;
    EXPECT_EQ(e.sprite_set->animations.data(), table_bytes.data() + 28 * expected);
    e.sprite_set = own;
  }
}

// Type 146 draws the heal test first even at full health, then the time stop; type 41 draws nothing.
TEST_F(CommonEnemies, SandglassChoosesHealThenTimeStopWithItsDraws) {
  struct Case {
    const char* name;
    std::int16_t type;
    std::int32_t hp;  // of 400
    std::vector<std::uint32_t> script;
    std::uint32_t draws;
    std::uint8_t state;  // after: 10 heal, 11 time stop, 1 the base walk
  };
  const Case cases[] = {
      {"hurt, low first draw: heal", 42, 199, {9999}, 1, 10},
      {"hurt, first draw 10000: base", 42, 199, {10000}, 1, 1},
      {"half HP is not hurt", 42, 200, {0}, 1, 1},
      {"146 at full HP draws twice, time stop", 146, 400, {0, 6143}, 2, 11},
      {"146, second draw 6144: base", 146, 400, {0, 6144}, 2, 1},
      {"41 uses the base", 41, 10, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnemyUnit& e = fight(create_enemy_sandglass, {c.type}, c.hp, 400);
    RngDrawLog draws = RngDrawLog::Scripted(c.script);
    e.choose_target();
    EXPECT_EQ(draws.count(), c.draws);
    EXPECT_EQ(e.state, c.state);
  }
}

// Heal and time stop happen once per action from frame 10: a quarter of the maximum HP back, and every party
// member in action held for 180 ticks with sound 51.
TEST_F(CommonEnemies, SandglassHealAndTimeStopRunOncePerActionFromFrameTen) {
  EnemyUnit& e = fight(create_enemy_sandglass, {146}, 100, 400);
  e.action = 2;
  e.begin_action();
  e.frame = 9;
  e.attack_2();
  EXPECT_EQ(units_->enemy_stats(0).s32(28), 100);
  e.frame = 10;
  e.attack_2();
  e.attack_2();
  EXPECT_EQ(units_->enemy_stats(0).s32(28), 200);
  EXPECT_TRUE(probe_->heard(19));

  e.action = 3;
  e.begin_action();
  e.frame = 12;
  battle_globals().flags = 1;  // paused: nothing happens
  e.attack_3();
  EXPECT_EQ(units_->member(0)->cooldown, 0);
  battle_globals().flags = 0;
  e.attack_3();
  EXPECT_EQ(units_->member(0)->cooldown, 180);
  EXPECT_TRUE(probe_->heard(51));
  units_->member(0)->cooldown = 0;
  e.attack_3();
  EXPECT_EQ(units_->member(0)->cooldown, 0);
}

// A dying sandglass leaves one ring and four sprites, plays sound 80 and is never removed. The sprites scatter
// within 16 units of its middle height: 30 height steps of 4.0 units make the middle 60 units above its feet.
TEST_F(CommonEnemies, DyingSandglassLeavesOneRingAndFourSprites) {
  EnemyUnit& e = fight(create_enemy_sandglass, {43});
  e.state = kEnemyFade;
  e.height = 30;
  std::vector<const Sprite*> before;
  for (int i = 0; i < 296; ++i) {
    if (const Sprite* sp = sprite_at(i); sp != nullptr && sp->kind != 0) before.push_back(sp);
  }
  for (int i = 0; i < 5; ++i) e.death_fade();
  EXPECT_EQ(shots_of(17).size(), 1u);
  int scattered = 0;
  for (int i = 0; i < 296; ++i) {
    const Sprite* sp = sprite_at(i);
    if (sp == nullptr || sp->kind == 0 || std::find(before.begin(), before.end(), sp) != before.end()) continue;
    ++scattered;
    EXPECT_GE(sp->y, e.y - 60 * 4096 - 0x10000);
    EXPECT_LE(sp->y, e.y - 60 * 4096 + 0x10000);
  }
  EXPECT_EQ(scattered, 4);
  EXPECT_TRUE(probe_->heard(80));
  EXPECT_EQ(e.removed, 0);
}

// Guards of types 125 and 127 take their stance on the spot; in it they blink and take no damage for 300 ticks.
TEST_F(CommonEnemies, GuardStanceBlinksUntouchableFor300Ticks) {
  for (std::int16_t type : {125, 127, 7}) {
    SCOPED_TRACE(type);
    EnemyUnit& e = fight(create_enemy_guard, {type});
    RngDrawLog::Scripted({0, 0});
    e.choose_target();
    if (type == 7) {
      EXPECT_EQ(e.state, kEnemyWalk);
      continue;
    }
    ASSERT_EQ(e.state, 10);
    std::array<std::uint8_t, 3> previous{};
    for (int t = 1; t <= 300; ++t) {
      e.attack_2();
      ASSERT_EQ(e.state, 10) << t;
      EXPECT_EQ(e.untouchable, 4);
      EXPECT_EQ(e.tint_kind, 1);
      EXPECT_NE(e.tint, previous);
      previous = e.tint;
    }
    e.attack_2();
    EXPECT_EQ(e.state, kEnemyIdle);
    EXPECT_EQ(e.tint_kind, 0);
  }
}

// A type-98 volley: seven arrows turned by 0, 170, -170, 341, -341, 512 and -512 from the straight line.
TEST_F(CommonEnemies, ArcherVolleyFansItsArrows) {
  struct Case {
    std::int16_t type;
    std::vector<int> turns;
  };
  const Case cases[] = {{96, {0, 170, -170}}, {98, {0, 170, -170, 341, -341, 512, -512}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EnemyUnit& e = fight(create_enemy_archer, {c.type});
    for (Shot* s : shots_of(22)) shot_release(s);
    e.target = units_->member(0);
    e.action = 3;
    e.begin_action();
    e.frame = 4;
    e.attack_3();
    e.attack_3();  // once per action
    const std::vector<Shot*> arrows = shots_of(22);
    ASSERT_EQ(arrows.size(), c.turns.size());
    const std::int32_t straight = battle_atan2(arrows[0]->velocity[2], arrows[0]->velocity[0]);
    for (std::size_t i = 0; i < arrows.size(); ++i) {
      SCOPED_TRACE(i);
      // The turn as a signed 12-bit angle.
      const std::int32_t turn =
          ((battle_atan2(arrows[i]->velocity[2], arrows[i]->velocity[0]) - straight + 2048) & 4095) - 2048;
      EXPECT_NEAR(turn, c.turns[i], 4);
      EXPECT_EQ(arrows[i]->half_width, 24);
      EXPECT_EQ(arrows[i]->height, 10);
    }
  }
}

// A type-161 archer acts with kind 3 at once (in the air without a draw), and does nothing when its test fails.
TEST_F(CommonEnemies, ArcherOf161ActsAtOnceOrDoesNothing) {
  struct Case {
    const char* name;
    std::uint8_t ground;
    std::uint32_t timed_status;
    std::vector<std::uint32_t> script;  // the member stands 400 units away: out of reach, one draw
    std::uint32_t draws;
    std::uint8_t state;
  };
  const Case cases[] = {
      {"in the air", 1, 0, {}, 0, 11},
      {"draw below 25000", 0, 0, {0}, 1, 11},
      {"draw 25000: nothing", 0, 0, {25000}, 1, 0},
      {"status 0x80: nothing", 0, 0x80, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnemyUnit& e = fight(create_enemy_archer, {161});
    e.ground_state = c.ground;
    e.timed_status = c.timed_status;
    RngDrawLog draws = RngDrawLog::Scripted(c.script);
    e.choose_target();
    EXPECT_EQ(draws.count(), c.draws);
    EXPECT_EQ(e.state, c.state);
    if (c.state == 0) {
      EXPECT_EQ(e.target, nullptr);
    }
  }
}

// The beastmaster heals the first hurt wolf, calls its wolves, or tries an attack, with its draws in order.
TEST_F(CommonEnemies, BeastmasterHealsOrCallsItsWolves) {
  struct Case {
    const char* name;
    std::int32_t wolf_hp;  // of 1000 (enemy slot 1), wolf in slot 2 unhurt
    std::int32_t wolf_c;
    std::vector<std::uint32_t> script;
    std::uint32_t draws;
    std::uint8_t order;
    std::uint8_t state;
    std::uint8_t action;  // 2 the attack try, 1 the base target choice
  };
  const Case cases[] = {
      {"bit 0x4000 clear, hurt wolf: heal", 499, 0, {0}, 1, 4, 0, 0},
      {"bit 0x4000 set: the call", 499, 0, {0x4000, 0x1FFF}, 2, 0, 11, 3},
      {"no hurt wolf: the call", 500, 0, {0, 0}, 2, 0, 11, 3},
      {"wolves busy: the attack try", 500, 75, {0, 0, 24999}, 3, 0, 1, 2},
      {"call bits set, try fails: the base", 500, 0, {0, 0x2000, 25000}, 3, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drop_units();
    BattleUnitsOptions options;
    options.make_enemy = [](int slot) { return slot == 0 ? create_enemy_beastmaster() : create_enemy_wolf(); };
    units_ = MakeBattleUnits(
        {member_with_mp(1)},
        {PartyRecordBuilder().id(65).hp(500, 500, 500), PartyRecordBuilder().id(68).hp(1000, 1000, c.wolf_hp),
         PartyRecordBuilder().id(69).hp(2000, 2000, 2000)},
        options);
    give_bodies();
    EnemyUnit& e = *units_->enemy(0);
    for (int i = 1; i <= 2; ++i) units_->enemy(i)->action_counter_c = c.wolf_c;
    RngDrawLog draws = RngDrawLog::Scripted(c.script);
    e.choose_target();
    EXPECT_EQ(draws.count(), c.draws);
    EXPECT_EQ(e.order, c.order);
    EXPECT_EQ(e.state, c.state);
    EXPECT_EQ(e.action, c.action);
    if (c.order == 4) {
      EXPECT_EQ(e.target, units_->enemy(1));
      EXPECT_EQ(e.spell, 47);
      EXPECT_EQ(units_->enemy(1)->action_counter_b, 90);
    }
    if (c.state == 11) {
      e.frame = 2;
      e.attack_3();
      for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(units_->enemy(i)->action_counter_b, 1);
        EXPECT_EQ(units_->enemy(i)->action_counter_c, 75);
      }
      EXPECT_TRUE(probe_->heard(77));
    }
  }
}

// A called wolf attacks with kind 3 at once with its attack doubled while C runs; a healed one with kind 4 once
// B has counted down to 2.
TEST_F(CommonEnemies, WolfAnswersTheCallAndTheHeal) {
  EnemyUnit& w = fight(create_enemy_wolf, {68});
  UnitStats& s = units_->enemy_stats(0);
  w.action_counter_b = 1;
  w.action_counter_c = 2;
  EXPECT_EQ(w.frame_hook(), 0);
  EXPECT_EQ(w.state, 11);
  EXPECT_EQ(s.s16(46), 80);
  w.frame_hook();
  EXPECT_EQ(s.s16(46), 80);  // C was 1 before this frame
  w.frame_hook();
  EXPECT_EQ(s.s16(46), 40);
  EXPECT_EQ(w.action_counter_c, 0);

  w.action = 0;
  w.begin_action();
  w.action_counter_b = 90;
  battle_globals().ticks = 2;
  int frames = 0;
  while (w.state == kEnemyIdle && frames < 100) {
    w.frame_hook();
    ++frames;
  }
  EXPECT_EQ(frames, 44);  // 90 - 2 x 44 = 2
  EXPECT_EQ(w.state, 12);
  EXPECT_EQ(w.action_counter_b, 0);
}

// The magius starts bouncing where it stands (one angle draw, then its time of 300..600 ticks), turns at the
// stage edge and only type 135 casts fast.
TEST_F(CommonEnemies, MagiusBouncesOffTheStageEdge) {
  EnemyUnit& e = fight(create_enemy_magius, {135});
  RngDrawLog draws;
  e.choose_target();
  EXPECT_EQ(draws.count(), 2u);
  EXPECT_EQ(e.state, kEnemyAttack1);
  EXPECT_GE(e.action_counter_b, 300);
  EXPECT_LT(e.action_counter_b, 600);
  e.velocity = {8 * kUnit, 0, 0};
  // The edge lies 2 units ahead: the next step would cross it.
  stage_globals().area = {-4000 * kUnit, -4000 * kUnit, e.x + 2 * kUnit, 4000 * kUnit};
  e.attack();
  EXPECT_EQ(e.velocity[0], -8 * kUnit);
  EXPECT_EQ(e.state, kEnemyAttack1);
  EXPECT_EQ(e.data_byte(39), 9);
  EXPECT_EQ(e.data_byte(38), 0);
  EXPECT_EQ(fight(create_enemy_magius, {25}).data_byte(39), 0);
}

// The frame in which the bouncing time runs out begins action kind 2 and still moves by its velocity. (Its hit test finds nothing in that frame: beginning the action reset the animation, and with
// it the frame's hit boxes.)
TEST_F(CommonEnemies, MagiusStillMovesInTheFrameItsBounceEnds) {
  EnemyUnit& e = fight(create_enemy_magius, {25});
  e.target = units_->member(0);
  e.state = kEnemyAttack1;
  e.action = 1;
  e.action_counter_b = 1;  // one tick left: it runs out in this frame
  e.velocity = {8 * kUnit, 0, 0};
  const std::int32_t x0 = e.x;
  e.attack();
  EXPECT_EQ(e.action, 2);
  EXPECT_EQ(e.state, 10);         // action kind 2 has begun
  EXPECT_EQ(e.x, x0 + 8 * kUnit);  // and the frame still moved
}

// Knights throw one blade (two, 8 ticks apart, for types 121, 123, 124) from frame 10, then hold their throwing
// pose (slot 31 takes the frame) until the blades are home, and then take up the fight again.
TEST_F(CommonEnemies, KnightThrowsBladesAndHoldsItsPoseUntilTheyAreHome) {
  struct Case {
    std::int16_t type;
    int blades;
    int frames;  // frames of slot 27 from frame 10 until the knight is idle again
  };
  // The second blade: D = 0 - 1 + 8 = 7 after the first, thrown when it has counted down to 0.
  for (const Case c : {Case{1, 1, 1}, Case{121, 2, 8}}) {
    SCOPED_TRACE(c.type);
    EnemyUnit& e = fight(create_enemy_knight, {c.type});
    for (Shot* s : shots_of(2)) shot_release(s);
    e.target = units_->member(0);
    e.action = 2;
    e.begin_action();
    e.frame = 9;
    e.attack_2();
    EXPECT_TRUE(shots_of(2).empty());
    e.frame = 10;
    int frames = 0;
    while (e.state == 10 && frames < 50) {
      e.attack_2();
      ++frames;
    }
    EXPECT_EQ(frames, c.frames);
    const std::vector<Shot*> blades = shots_of(2);
    ASSERT_EQ(static_cast<int>(blades.size()), c.blades);
    EXPECT_EQ(blades[0]->owner, &e);
    EXPECT_NEAR(blades[0]->work0, 400, 1);  // whole units to the member (table square root)
    EXPECT_LT(blades[0]->velocity[0], 0);
    EXPECT_EQ(e.action_counter_b, 1);
    EXPECT_EQ(units_->enemy_stats(0).u8(2) & 0x80, 0x80);
    // Blades out: the frame hook holds the pose at frame 10 and takes the frame.
    e.frame = 3;
    EXPECT_EQ(e.frame_hook(), 1);
    EXPECT_EQ(e.anim, 5);
    EXPECT_EQ(e.frame, 10);
    // The blades fly out, turn and come home by their own steps; each lowers the knight's counter B as it ends,
    // and with the last one home the knight leaves its pose.
    int steps = 0;
    while (!shots_of(2).empty() && steps < 300) {
      shot_pool_update();
      ++steps;
    }
    ASSERT_TRUE(shots_of(2).empty()) << "the blades never came home";
    EXPECT_EQ(e.action_counter_b, 0);
    EXPECT_EQ(e.frame_hook(), 0);
    EXPECT_EQ(units_->enemy_stats(0).u8(2) & 0x80, 0);
  }
}

// Types 122-124 strike behind an afterimage; a strike that hit goes on with the blades (122 at once, 123 and 124
// after a second strike).
TEST_F(CommonEnemies, KnightStrikesChainIntoTheBlades) {
  struct Case {
    std::int16_t type;
    std::array<std::uint8_t, 2> states;  // after the first and the second hitting strike
    bool afterimage;
  };
  for (const Case c : {Case{122, {10, 10}, true}, Case{123, {9, 10}, true}, Case{1, {9, 9}, false}}) {
    SCOPED_TRACE(c.type);
    EnemyUnit& e = fight(create_enemy_knight, {c.type});
    e.target = units_->member(0);
    e.action = 1;
    e.begin_action();
    for (std::uint8_t expected : c.states) {
      e.hit_landed = 1;
      e.attack();
      EXPECT_EQ(e.state, expected);
    }
    EXPECT_EQ(e.afterimage != nullptr, c.afterimage);
  }
}

// The plant's ring: eight attack shots once per action from frame 6.
TEST_F(CommonEnemies, PlantFiresEightShotsOncePerAction) {
  EnemyUnit& e = fight(create_enemy_plant, {13});
  e.action = 2;
  e.begin_action();
  e.frame = 5;
  e.attack_2();
  EXPECT_TRUE(shots_of(22).empty());
  e.frame = 6;
  e.attack_2();
  e.attack_2();
  const std::vector<Shot*> ring = shots_of(22);
  ASSERT_EQ(ring.size(), 8u);
  for (Shot* s : ring) EXPECT_EQ(s->owner, &e);
}

// The shout's drain: a shot flows from the target every frame below 60 ticks, sound 58 every 4 ticks; past 90
// ticks the target loses the smaller of its MP and the enemy's attack value and the enemy gains it.
TEST_F(CommonEnemies, ShoutDrainsTheSmallerOfMpAndItsAttack) {
  struct Case {
    std::int16_t member_mp;
    std::int16_t moved;
  };
  for (const Case c : {Case{80, 40}, Case{25, 25}}) {
    SCOPED_TRACE(c.member_mp);
    EnemyUnit& e = fight(create_enemy_shout, {110});
    for (Shot* s : shots_of(22)) shot_release(s);
    units_->member_stats(0).set_s16(kStatsMp, c.member_mp);
    units_->enemy_stats(0).set_s16(34, 500);
    units_->enemy_stats(0).set_s16(kStatsMp, 0);
    e.target = units_->member(0);
    e.action = 1;
    e.begin_action();
    battle_globals().ticks = 2;
    for (int i = 0; i < 29; ++i) e.attack();  // 58 ticks: 29 shots
    EXPECT_EQ(shots_of(22).size(), 29u);
    for (int i = 0; i < 17 && e.state == kEnemyAttack1; ++i) e.attack();  // 92 ticks > 90
    EXPECT_EQ(e.state, kEnemyIdle);
    EXPECT_EQ(units_->member_stats(0).s16(kStatsMp), c.member_mp - c.moved);
    EXPECT_EQ(units_->enemy_stats(0).s16(kStatsMp), c.moved);
  }
}

// A heavy hit on a type-137 axe throws eight debris shots out in its facing's direction (three draws each).
TEST_F(CommonEnemies, AxeOf137ThrowsDebrisOnAHeavyHit) {
  for (std::int16_t type : {137, 28}) {
    SCOPED_TRACE(type);
    EnemyUnit& e = fight(create_enemy_axe, {type});
    for (Shot* s : shots_of(44)) shot_release(s);
    e.pending_knockback = 2;
    RngDrawLog draws;
    e.apply_hit_reaction();
    const std::vector<Shot*> debris = shots_of(44);
    if (type == 28) {
      EXPECT_TRUE(debris.empty());
      continue;
    }
    ASSERT_EQ(debris.size(), 8u);
    EXPECT_GE(draws.count(), 24u);
    for (Shot* s : debris) {
      // The enemy faces -x: 8.0 to 16.0 units per tick that way.
      EXPECT_LE(s->velocity[0], -8 * kUnit);
      EXPECT_GT(s->velocity[0], -16 * kUnit);
      EXPECT_GE(s->velocity[1], -0xC000);
      EXPECT_LT(s->velocity[1], 0x3000);
      EXPECT_EQ(s->owner, &e);
    }
  }
}

// The wizard's bolt: an attack shot and a growing spark sprite, once per action from frame 4.
TEST_F(CommonEnemies, WizardCastsABoltWithASpark) {
  EnemyUnit& e = fight(create_enemy_wizard, {179});
  e.target = units_->member(0);
  e.action = 1;
  e.begin_action();
  const int sprites = sprites_taken();
  e.frame = 4;
  e.attack();
  e.attack();
  ASSERT_EQ(shots_of(22).size(), 1u);
  EXPECT_EQ(sprites_taken() - sprites, 1);
  EXPECT_TRUE(probe_->heard(52));
  EXPECT_EQ(e.hit_se[0], 76);
  EXPECT_EQ(e.hit_se[1], 78);
}

// The type-133 thief strikes behind an afterimage that captures every frame; other thieves make none.
TEST_F(CommonEnemies, ThiefOf133StrikesBehindAnAfterimage) {
  for (std::int16_t type : {133, 22}) {
    SCOPED_TRACE(type);
    EnemyUnit& e = fight(create_enemy_thief, {type});
    e.target = units_->member(0);
    e.action = 1;
    e.begin_action();
    e.attack();
    if (type == 22) {
      EXPECT_EQ(e.afterimage, nullptr);
      continue;
    }
    ASSERT_NE(e.afterimage, nullptr);
    Afterimage* first = e.afterimage;
    EXPECT_EQ(first->length, 4);
    EXPECT_EQ(first->capture_kind, 1);
    // A strike that has hit once may hit once more in the same action.
    e.hit_landed = 1;
    e.attack();
    EXPECT_EQ(e.afterimage, first);
    EXPECT_EQ(e.action_counter_b, 1);
    EXPECT_EQ(e.hit_landed, 0);
    e.hit_landed = 1;
    e.attack();
    EXPECT_EQ(e.hit_landed, 1);
  }
}

// The giant's blow doubles its attack only while the blow plays, and leaves one effect sprite from frame 2.
TEST_F(CommonEnemies, GiantDoublesItsAttackForTheBlowOnly) {
  EnemyUnit& e = fight(create_enemy_giant, {74});
  e.target = units_->member(0);
  e.action = 2;
  e.begin_action();
  const int sprites = sprites_taken();
  e.frame = 1;
  e.attack_2();
  EXPECT_EQ(sprites_taken(), sprites);
  e.frame = 2;
  e.attack_2();
  e.attack_2();
  EXPECT_EQ(sprites_taken() - sprites, 1);
  EXPECT_EQ(units_->enemy_stats(0).s16(46), 40);
}

// After a heavy hit the goat glows in a pyramid of four semi-transparent shaded triangles, corner colours (A, B,
// A) scaled by the level; a light hit draws none.
TEST_F(CommonEnemies, GoatGlowsInAPyramidAfterAHeavyHit) {
  for (std::uint8_t reaction : {4, 3}) {
    SCOPED_TRACE(static_cast<int>(reaction));
    kv::test::BattleScene scene = kv::test::MakeBattleScene(62000, kModelOtEntries);
    kv::test::SetGteView1000();
    ViewGlobals& v = view_globals();
    for (int i = 0; i < 3; ++i) v.rolled_view_matrix.m[i][i] = 4096;
    v.frame_eye = {0, 0, -1000 * kUnit};
    BattleGlobals& g = battle_globals();
    g.game_header = harness_->header();
    g.state = kStateFight;
    g.battle_frames = 5;  // bit 16 clear: level (16 q + 5) x 4
    EnemyUnit& e = fight(create_enemy_goat, {78});
    EXPECT_EQ(e.hover_amp, 8);
    e.state = reaction;
    e.knockback_ticks = 30;
    e.hit_reaction();
    std::vector<std::uint32_t> firsts;
    for (const kv::test::BattleOtPacket& p : kv::test::ReadBattleOt(*scene.list)) {
      if (p.words.size() == 6 && (p.words[0] >> 24) == 0x32) firsts.push_back(p.words[0]);  // shaded triangles
    }
    if (reaction == 3) {
      EXPECT_TRUE(firsts.empty());
      continue;
    }
    ASSERT_EQ(firsts.size(), 4u);
    // q = 0, level 20: 0x3080FF scaled by 20 / 256 is (0xFF x 20) >> 8 = 19, (0x80 x 20) >> 8 = 10, (0x30 x
    // 20) >> 8 = 3.
    EXPECT_NE(std::find(firsts.begin(), firsts.end(), 0x32030A13u), firsts.end());
    drop_units();
  }
}

// With real sprite data the kobold's first part loops four times, may hit again after each wrap, then goes on
// with the second part, which plays four loops without hits and returns to idle.
TEST_F(CommonEnemies, KoboldLoopsItsAttackThenPlaysTheSecondPart) {
  EnemyUnit& e = fight(create_enemy_kobold, {20});
  // Every animation: sequence 0 of two one-tick frames.
  kv::test::SpriteDataBuilder b;
  for (int n = 0; n <= 6; ++n) b.animation(n, 0, 0);
  b.sequence(0, {{0, 0, 1}, {0, 0, 1}});
  b.resident_image(0, 0, {2, 0, 16, 32, 48, 80, 16, 40});
  b.cell(0, 0, {0, 40, 50, 0});
  const auto block = [](const std::vector<std::uint8_t>& bytes) { return SpriteBlock{bytes.data(), bytes.size()}; };
  SpriteSet set;
  set.animations = block(b.animations);
  set.sequences = block(b.sequences);
  for (std::size_t r = 0; r < 8; ++r) {
    set.images[r] = block(b.images[r]);
    set.layouts[r] = block(b.layouts[r]);
  }
  SpriteSet* const own = e.sprite_set;
  e.sprite_set = &set;
  e.target = units_->member(0);
  e.action = 2;
  e.begin_action();
  int frames = 0;
  int cleared = 0;
  while (e.state == 10 && frames < 40) {
    e.hit_landed = 1;
    e.attack_2();
    if (e.state == 10 && e.hit_landed == 0) ++cleared;
    ++frames;
  }
  EXPECT_EQ(e.state, 11);
  EXPECT_EQ(cleared, 3);  // each wrap of the four loops
  frames = 0;
  while (e.state == 11 && frames < 40) {
    e.attack_3();
    ++frames;
  }
  EXPECT_EQ(e.state, kEnemyIdle);
  e.sprite_set = own;
}

}  // namespace
}  // namespace kv::game::battle
