// Enemy kinds: three lesser kinds with their own attacks, played through MoveRunner.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "disc/code_module.h"
#include "game/battle/core/battle_globals.h"
#include "game/battle/effects/shot_pool.h"
#include "game/battle/enemies/enemy_factory.h"
#include "game/battle/enemies/enemy_registry.h"
#include "game/battle/scene/sprite_draw.h"
#include "game/battle/scene/stage.h"
#include "game/battle/units/enemy_base.h"
#include "game/field/core/battle_handover.h"
#include "runtime/base/log.h"
#include "runtime/host/game_blocks.h"
#include "runtime/host/game_context.h"
#include "runtime/host/program_loop.h"
#include "runtime/host/rng.h"
#include "tests/support/battle/battle_data_builder.h"
#include "tests/support/battle/battle_harness.h"
#include "tests/support/battle/enemy_code_builder.h"
#include "tests/support/battle/enemy_kind_fixture.h"
#include "tests/support/battle/move_runner.h"
#include "tests/support/battle/rng_draw_log.h"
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
using kv::test::enemies::made_through_factory;
using kv::test::enemies::shot_count;
using kv::test::moves::count_sound;

using kv::test::enemies::Create;

using kv::test::kUnit;

// A fight of one member against enemy slot 0 of the kind (monster type `type`) standing at the origin, facing
// +x, with `gap` units between them; the enemy plays `frames` one-tick frames (all with attack boxes reaching
// 160 units ahead) and the member's body box spans 20 units around it and 120 up.
class SlotZeroKindFight : public kv::test::enemies::KindFight {
 public:
  SlotZeroKindFight(Create create, std::int16_t type, std::int32_t gap, int frames = 12)
      : KindFight(options(create, type, gap, frames)) {}

 private:
  static kv::test::enemies::FightOptions options(Create create, std::int16_t type, std::int32_t gap, int frames) {
    kv::test::enemies::FightOptions o;
    o.makers = {create};
    o.enemies = {PartyRecordBuilder().id(type).hp(5000, 5000, 5000).field(3, 40, 40, 40)};
    o.frames = frames;
    o.gap = gap;
    return o;
  }
};

// ---- Creation ----

TEST(SlotZeroKinds, CreatedWithoutReportAndKittyHovers) {
  runtime::warn_once_reset();
  for (Create create : {create_enemy_hounddog, create_enemy_salamander, create_enemy_kitty}) {
    const std::unique_ptr<EnemyUnit> made = create();
    ASSERT_NE(made, nullptr);
    const EnemyUnit& unit = *made;
    EXPECT_NE(typeid(unit), typeid(EnemyUnit));
    EXPECT_EQ(made->hover_amp, create == create_enemy_kitty ? 8 : 0);
  }
  EXPECT_TRUE(runtime::warned_keys().empty());
}

// Each kind's monster types fight as its class while its module is loaded, with no report.
TEST(SlotZeroKinds, FactoryMakesTheClassForTheTypesOfItsRoutine) {
  struct Case {
    const char* row;
    int type;
    Create create;
  };
  const Case cases[] = {
      {"hounddog", 47, create_enemy_hounddog},
      {"hounddog", 49, create_enemy_hounddog},
      {"hounddog", 147, create_enemy_hounddog},
      {"salamander", 113, create_enemy_salamander},
      {"salamander", 116, create_enemy_salamander},
      {"salamander", 165, create_enemy_salamander},
      {"kitty", 34, create_enemy_kitty},
      {"kitty", 90, create_enemy_kitty},
      {"kitty", 205, create_enemy_kitty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    runtime::warn_once_reset();
    kv::test::LogCapture log;
    const std::unique_ptr<EnemyUnit> made = made_through_factory(c.row, c.type);
    ASSERT_NE(made, nullptr);
    const std::unique_ptr<EnemyUnit> sample = c.create();
    const EnemyUnit& got = *made;
    const EnemyUnit& want = *sample;
    EXPECT_EQ(typeid(got), typeid(want));
    EXPECT_EQ(log.text(), "");
  }
  disc::code_module_reset();
  enemy_registry_reset();
  runtime::warn_once_reset();
}

// ---- Hounddog ----

// The think tries the shot first, the bite leap from type 48 and the pounce for type 49 only; each try within
// reach draws the chance, then the act draw.
TEST(Hounddog, ThinkTriesItsAttacksByMonsterType) {
  struct Case {
    const char* name;
    std::int16_t type;
    std::vector<std::uint32_t> script;
    std::uint8_t action;  // 1: the base choice
    std::uint32_t draws;  // at least these (the base choice may draw on)
  };
  const Case cases[] = {
      {"type 47 shot", 47, {8191, 24999}, 4, 2},
      {"type 47 no second try", 47, {8192, 0}, 1, 1},
      {"type 48 bite leap", 48, {8192, 6143, 24999}, 2, 3},
      {"type 48 no pounce try", 48, {8192, 6144, 0}, 1, 2},
      {"type 49 pounce", 49, {8192, 6144, 8191, 24999}, 3, 4},
      {"type 147 shot", 147, {0, 0}, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotZeroKindFight f(create_enemy_hounddog, c.type, 300);
    RngDrawLog draws = RngDrawLog::Scripted(c.script, 0x7FFF);
    f.enemy().choose_target();
    EXPECT_EQ(f.enemy().action, c.action);
    EXPECT_GE(draws.count(), c.draws);
    const std::vector<std::uint32_t> seen = draws.values();
    ASSERT_GE(seen.size(), c.draws);
    EXPECT_TRUE(std::equal(c.script.begin(), c.script.begin() + c.draws, seen.begin()));
  }
}

// A bite leap that meets nothing: 12 units forward and 14 up per tick, gravity 1 per tick; y returns to the
// floor after 29 ticks (-14 x 29 + 29 x 28 / 2 = 0, not below it) and passes it on the 30th, where it lands.
TEST(Hounddog, BiteLeapArcsAndLandsOnTheThirtiethTick) {
  SlotZeroKindFight f(create_enemy_hounddog, 47, 2000);
  f.runner->start_enemy_action(2);
  const MoveRun run = f.runner->run(60);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.end_frame, 29);
  EXPECT_EQ(f.enemy().x, 30 * 12 * kUnit);
  EXPECT_EQ(f.enemy().y, 0);
  EXPECT_EQ(f.enemy().ground_state, 0);
  EXPECT_EQ(f.enemy().launched, 0);
  EXPECT_EQ(run.member_damage[0], 0);
}

// A leap that bumps into a unit above it ends at once, still in the air, and the common fall step brings it
// down afterwards.
TEST(Hounddog, LeapIntoSomethingAboveEndsAirborneAndFalls) {
  SlotZeroKindFight f(create_enemy_hounddog, 47, 2000);
  // A second enemy right above the Hounddog, which starts 100 units up.
  auto above = std::make_unique<EnemyUnit>();
  f.enemy().y = -100 * kUnit;
  f.enemy().ground_state = 1;
  above->x = 0;
  above->y = -140 * kUnit;
  above->half_width = 4;
  above->height = 8;
  above->half_depth = 4;
  above->slot = 5;
  battle_globals().enemy_units[5] = above.get();
  f.runner->start_enemy_action(2);
  const std::int32_t start_y = f.enemy().y;  // the start of the action drew once (and fell a little)
  const MoveRun run = f.runner->run(5);
  battle_globals().enemy_units[5] = nullptr;
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.end_frame, 0);
  EXPECT_EQ(f.enemy().y, start_y);
  EXPECT_NE(f.enemy().ground_state, 0);
  EXPECT_EQ(f.enemy().launched, 0);
  EXPECT_EQ(f.enemy().x, 12 * kUnit);  // the forward probe met nothing
  f.runner->run(30, false);
  EXPECT_GT(f.enemy().y, start_y);
  EXPECT_LT(f.enemy().y, 0);
}

// Type 147 chains bite, pounce and shot when the bite lands, and goes idle when it misses; other types never
// pounce after a landed bite.
TEST(Hounddog, Type147ChainsOnALandedBiteOnly) {
  struct Case {
    const char* name;
    std::int16_t type;
    std::int32_t gap;
    std::vector<std::uint8_t> actions;  // the action kinds seen, in order
    std::size_t shots;
    bool hurt;
  };
  const Case cases[] = {
      {"147 bite lands", 147, 60, {2, 3, 4}, 1, true},
      {"147 bite misses", 147, 2000, {2}, 0, false},
      {"47 bite lands", 47, 60, {2}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotZeroKindFight f(create_enemy_hounddog, c.type, c.gap);
    f.runner->start_enemy_action(2);
    std::vector<std::uint8_t> actions;
    std::size_t shots = 0;
    std::size_t shot_sounds = 0;
    std::int32_t hurt = 0;
    bool trailed = false;
    for (int frame = 0; frame < 200 && f.enemy().state != kEnemyIdle; ++frame) {
      trailed = trailed || f.enemy().afterimage != nullptr;
      if (actions.empty() || actions.back() != f.enemy().action) actions.push_back(f.enemy().action);
      const MoveRun run = f.runner->run(1, false);
      shots += shot_count(run, 22);
      shot_sounds += count_sound(run, 31);
      hurt += run.member_damage[0];
    }
    EXPECT_EQ(f.enemy().state, kEnemyIdle);
    EXPECT_EQ(actions, c.actions);
    EXPECT_EQ(shots, c.shots);
    EXPECT_EQ(shot_sounds, c.shots);
    EXPECT_EQ(hurt > 0, c.hurt);
    EXPECT_EQ(trailed, c.type == 147);
  }
}

// The pounce: the first hit on an even frame staggers the member 8 ticks, stops the forward motion and makes
// the Hounddog hang at its height; on odd frames the hit-done flag is cleared.
TEST(Hounddog, PounceHitStaggersAndHangs) {
  SlotZeroKindFight f(create_enemy_hounddog, 49, 60);
  f.runner->start_enemy_action(3);
  std::int32_t hang_y = 1;
  bool hit = false;
  for (int frame = 0; frame < 40 && f.enemy().state == 11; ++frame) {
    const std::int32_t damage = f.runner->run(1, false).member_damage[0];
    if (!hit && damage > 0) {
      hit = true;
      EXPECT_EQ(f.member().cooldown, 8);
      EXPECT_EQ(f.enemy().action_counter_b, 1);
      EXPECT_EQ(f.enemy().velocity[0], 0);
      EXPECT_EQ(f.enemy().velocity[2], 0);
      EXPECT_EQ(static_cast<std::int8_t>(f.enemy().frame) & 1, 0);
      hang_y = f.enemy().y;
    } else if (hit && f.enemy().state == 11) {
      EXPECT_EQ(f.enemy().y, hang_y);
    }
    if (f.enemy().state == 11 && (static_cast<std::int8_t>(f.enemy().frame) & 1) != 0) {
      EXPECT_EQ(f.enemy().hit_landed, 0);
    }
  }
  EXPECT_TRUE(hit);
  EXPECT_EQ(f.enemy().state, kEnemyIdle);  // type 49 does not fire after it
}

// ---- Salamander ----

TEST(Salamander, ThinkSuccessClearsTheFlameSoundHandle) {
  for (const std::uint32_t chance_draw : {10999u, 11000u}) {
    SCOPED_TRACE(chance_draw);
    SlotZeroKindFight f(create_enemy_salamander, 113, 300);
    f.enemy().action_counter_c = 77;
    RngDrawLog draws = RngDrawLog::Scripted({chance_draw, 0}, 0x7FFF);
    f.enemy().choose_target();
    EXPECT_EQ(f.enemy().action_counter_c, chance_draw < 11000 ? 0 : 77);
    EXPECT_EQ(f.enemy().action, chance_draw < 11000 ? 2 : 1);
    EXPECT_EQ(draws.values().front(), chance_draw);
  }
}

// The flame breath fires one shot per two ticks from frame index 10 on (the loop makes up the count at
// several ticks per frame), two draws per shot, and ends once more than 100 ticks have run, whatever its frame.
TEST(Salamander, FlameBreathOneShotPerTwoTicksFromFrameTen) {
  struct Case {
    std::int32_t ticks;
    int end_frame;  // the frame in which counter A passes 100
  };
  for (const Case c : {Case{1, 100}, Case{2, 50}, Case{3, 33}}) {
    SCOPED_TRACE(c.ticks);
    SlotZeroKindFight f(create_enemy_salamander, 113, 2000, 120);
    f.runner->start_enemy_action(2);
    battle_globals().ticks = c.ticks;
    std::int32_t from_ten = 0;  // ticks run in frames whose index was 10 or more
    std::size_t shots = 0;
    std::size_t draws = 0;
    int end = -1;
    for (int frame = 0; frame < 200 && end < 0; ++frame) {
      const MoveRun run = f.runner->run(1, false);
      shots += shot_count(run, 22);
      draws += run.draws.size();
      for (const kv::test::MoveShot& s : run.shots) {
        EXPECT_EQ(s.position[0], 256 * kUnit);
        EXPECT_EQ(s.position[1], -64 * kUnit);
        EXPECT_EQ(s.target, nullptr);
        EXPECT_EQ(s.aux, 4);  // type 113 burns
      }
      if (f.enemy().state != 10) {
        end = frame;
        from_ten += c.ticks;  // the last frame runs from frame 10 too before it ends
      } else if (static_cast<std::int8_t>(f.enemy().frame) >= 10) {
        from_ten += c.ticks;
      }
    }
    EXPECT_EQ(end, c.end_frame);
    EXPECT_GT(from_ten, 0);
    EXPECT_EQ(shots, static_cast<std::size_t>(from_ten / 2));
    EXPECT_EQ(draws, 2 * shots);
  }
}

// ---- Kitty ----

// The think tries the dash (700 units) first, then the hop (400 units) unless the type is 90.
TEST(Kitty, ThinkTriesTheDashThenTheHopExceptForType90) {
  struct Case {
    const char* name;
    std::int16_t type;
    std::vector<std::uint32_t> script;
    std::uint8_t action;
    std::uint32_t draws;
  };
  const Case cases[] = {
      {"dash", 34, {8191, 24999}, 3, 2},
      {"hop", 34, {8192, 8191, 24999}, 2, 3},
      {"neither: the base", 34, {8192, 8192}, 1, 2},
      {"type 90 has no hop", 90, {8192, 0}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotZeroKindFight f(create_enemy_kitty, c.type, 300);
    RngDrawLog draws = RngDrawLog::Scripted(c.script, 0x7FFF);
    f.enemy().choose_target();
    EXPECT_EQ(f.enemy().action, c.action);
    const std::vector<std::uint32_t> seen = draws.values();
    ASSERT_GE(seen.size(), c.draws);
    EXPECT_TRUE(std::equal(c.script.begin(), c.script.begin() + c.draws, seen.begin()));
  }
}

// The swipe hits twice: the hit-done flag is cleared once from frame 6 on. (The member is kept in place and
// touchable, so only the hit-done flag decides.)
TEST(Kitty, SwipeLandsASecondHitAfterFrameSix) {
  SlotZeroKindFight f(create_enemy_kitty, 34, 60);
  f.runner->start_enemy_action(1);
  int hits = 0;
  int first_hit_frame = -1;
  int second_hit_frame = -1;
  for (int frame = 0; frame < 40 && f.enemy().state == kEnemyAttack1; ++frame) {
    f.member().untouchable = 0;
    f.member().state = 0;
    f.place_member(60);
    if (f.runner->run(1, false).member_damage[0] > 0) {
      ++hits;
      (hits == 1 ? first_hit_frame : second_hit_frame) = static_cast<std::int8_t>(f.enemy().frame);
    }
  }
  EXPECT_EQ(hits, 2);
  EXPECT_LT(first_hit_frame, 6);
  EXPECT_GE(second_hit_frame, 6);
}

// Moves meeting nothing: the hop goes 1 unit a tick until counter B passes 8 (9 ticks), the dash 16 units a
// tick until it passes 24 (25 ticks); the straight dash 16 units a tick until it passes 32 (33 ticks).
TEST(Kitty, HopDashAndDashDistancesAndEnds) {
  struct Case {
    std::int32_t kind;
    int end_frame;
    std::int32_t x;
  };
  for (const Case c : {Case{2, 9 + 25 - 1, 9 + 25 * 16}, Case{3, 32, 33 * 16}}) {
    SCOPED_TRACE(c.kind);
    SlotZeroKindFight f(create_enemy_kitty, 34, 3000);
    f.runner->start_enemy_action(c.kind);
    const MoveRun run = f.runner->run(80);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.end_frame, c.end_frame);
    EXPECT_EQ(f.enemy().x, c.x * kUnit);
    EXPECT_EQ(run.member_damage[0], 0);
  }
}

// Both dashes end the moment they land a hit; the hop-and-dash hits with the attack doubled for the call only.
TEST(Kitty, DashesEndOnTheirHitAndTheHopHitsHarder) {
  std::int32_t damage[2] = {};
  for (const std::int32_t kind : {2, 3}) {
    SCOPED_TRACE(kind);
    SlotZeroKindFight f(create_enemy_kitty, 34, 60);
    const std::int16_t attack = f.enemy().stats->s16(46);
    f.runner->start_enemy_action(kind);
    const MoveRun run = f.runner->run(80);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.end_frame, 0);
    EXPECT_GT(run.member_damage[0], 0);
    EXPECT_EQ(f.enemy().stats->s16(46), attack);
    damage[kind - 2] = run.member_damage[0];
  }
  EXPECT_GT(damage[0], damage[1]);
}

// ---- In the battle program ----

// An encounter whose roster carries a block the disc layer names as the "kitty" module in slot 0: its monsters
// of the kitty's routine (types 34 and 90) fight as the Kitty, with no report about their module, and the battle
// runs from its start to the switch back to the field.
TEST(KittyHarness, RosterBlockNamedKittyMakesItsMonstersKitties) {
  runtime::warn_once_reset();
  disc::code_module_reset();
  enemy_registry_reset();
  {
    kv::test::LogCapture log;
    kv::test::BattleHarness harness;
    kv::test::EnemyRosterBuilder roster;
    const std::array<std::int16_t, 2> types{34, 90};
    for (std::size_t i = 0; i < types.size(); ++i) {
      roster.place({types[i], static_cast<std::int16_t>(200 + 150 * i), 0, 0, 0, 0});
      roster.stats(i, 300, 20, 30);
      roster.record(i)[64] = 255;  // the think's target branch: 255 in 1024
    }
    kv::test::enemies::load_roster_module(
        roster, kv::test::EnemyCodeBlockRecipe{0, enemy_kind_table()[9].identity, {0x27BDFFE8u, 0x03E00008u}, {}, 0});

    // Encounter 700; one member (character 1) in party slot 0, so that the fight runs.
    ASSERT_TRUE(kv::test::enemies::start_harness_battle(harness, roster, 700,
                                                        PartyRecordBuilder().id(1).hp(900, 900, 900).field(3, 60, 60, 60)));
    EXPECT_EQ(enemy_slot_kind(0), 9);

    const std::unique_ptr<EnemyUnit> sample = create_enemy_kitty();
    const EnemyUnit& kitty = *sample;
    for (std::size_t i = 0; i < types.size(); ++i) {
      SCOPED_TRACE(types[i]);
      const Unit* made = harness.g().enemy_units[i];
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(typeid(*made), typeid(kitty));
      EXPECT_EQ(made->hover_amp, 8);
    }
    // The Kitties fight until one of them has chosen one of its own attacks, then they are knocked out and the
    // battle goes through its victory to the exit.
    harness.loop_start();
    // The fixture has no stage data: give the fight room and put the member near the Kitties.
    stage_globals().area = {-4000 * kUnit, -4000 * kUnit, 4000 * kUnit, 4000 * kUnit};
    if (Unit* m = harness.g().party_units[0]; m != nullptr) {
      m->x = 150 * kUnit;
      m->y = 0;
      m->z = 0;
    }
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (Unit* u = harness.g().enemy_units[i]; u != nullptr) {
        u->x = 0;
        u->z = static_cast<std::int32_t>(120 * i) * kUnit;
      }
    }
    bool attacked = false;
    for (int frame = 0; frame < 1500 && !attacked; ++frame) {
      harness.frame();
      for (std::size_t i = 0; i < types.size(); ++i) {
        const Unit* u = harness.g().enemy_units[i];
        // Only the Kitty's think walks up for action kind 2 or 3 (the base think picks kind 1).
        attacked = attacked || (u != nullptr && (u->action == 2 || u->action == 3));
      }
    }
    EXPECT_TRUE(attacked);
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (Unit* u = harness.g().enemy_units[i]; u != nullptr) u->change_hp(100000);
    }
    EXPECT_LT(harness.run_until_leave(3000), 3000);
    EXPECT_EQ(harness.exit(), kProgramField);
    EXPECT_EQ(log.text().find("battle: monster type"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("unknown enemy code block"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("enemy kind kitty not ported"), std::string::npos) << log.text();
    for (const std::string& key : runtime::warned_keys()) {
      EXPECT_NE(key.rfind("battle-enemy-module", 0), 0u) << key;
    }
  }
  disc::code_module_reset();
  enemy_registry_reset();
  runtime::warn_once_reset();
}

}  // namespace
}  // namespace kv::game::battle
